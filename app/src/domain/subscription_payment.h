#pragma once

// Payments of the account and the ways to pay.

#include "core/json.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace mirvo {

// One payment of the account.
struct SubscriptionPayment {
    QString id;
    QString currency;
    QString status; // "PENDING", "PAID", "FAILED", "REFUNDED", "UNKNOWN"
    QString fulfillmentStatus; // "FULFILLED", "SCHEDULED", …, "UNKNOWN"
    QString description;
    double amount = 0;
    std::optional<QDateTime> createdAt;

    bool paid() const;
    bool fulfilled() const;
    bool requiresReview() const;

    static SubscriptionPayment fromJson(const Json &object);
};

// The payment channels of a checkout, in this order.
enum class SubscriptionPaymentProvider { balance, yookassa, platega, yoomoney, cryptopay, heleket };

// "balance", "yookassa", …
QString subscriptionPaymentProviderName(SubscriptionPaymentProvider provider);

// One payment method offered to the user.
struct SubscriptionPaymentMethod {
    SubscriptionPaymentProvider provider = SubscriptionPaymentProvider::balance;
    QString label;
    std::optional<qint64> methodId; // Platega's method id
    std::optional<QString> paymentType; // YooMoney's "PC" or "AC"

    // The provider's name, ":", then the method id, else the payment type, else nothing.
    QString id() const;
    bool operator==(const SubscriptionPaymentMethod &other) const { return id() == other.id(); }
};

} // namespace mirvo
