#pragma once

// The guest purchase without an account: its catalogue, the order and the order's status.

#include "core/json.h"
#include "domain/subscription_checkout.h"
#include "domain/subscription_tariff.h"

#include <QList>
#include <QString>

#include <optional>

namespace mirvo {

struct LandingMethod {
    qint64 id = 0;
    QString label;
};

struct LandingCatalog {
    QList<SubscriptionTariff> tariffs; // of the empty group
    QList<LandingMethod> methods;
    bool emailVerification = false;

    static LandingCatalog fromJson(const Json &answer);
};

struct LandingOrder {
    Json data; // the whole answer, as received
    QString token; // 48 lower-case hexadecimal characters

    // The payment page of the order: its "paymentUrl", "confirmationToken" and "returnUrl"
    // (no payment id, no form).
    SubscriptionCheckoutResponse browserResponse() const;

    // FormatException "Invalid landing order token" for a token of another form.
    static LandingOrder fromJson(const Json &answer);
};

struct LandingOrderStatus {
    QString status = QStringLiteral("unknown");
    std::optional<QString> result;
    std::optional<QString> subscriptionUrl; // only when the access may be shown

    bool paid() const { return status == u"paid"; }

    static LandingOrderStatus fromJson(const Json &answer);
};

} // namespace mirvo
