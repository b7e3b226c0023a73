#pragma once

// The shop's records exchanged with the panel: its public configuration, a priced quote of a
// purchase, a checkout ready to send (with its idempotency key) and the checkout's answer.

#include "core/json.h"
#include "domain/subscription_option.h"
#include "domain/subscription_payment.h"
#include "domain/subscription_purchase.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace mirvo {

// The shop's public configuration. The balance method is never among `paymentMethods`: the
// shop adds it itself.
struct SubscriptionPublicConfig {
    QString defaultCurrency = QStringLiteral("RUB");
    std::optional<double> minTopupRub;
    bool tariffRenewalEnabled = false;
    bool subscriptionOptionSelectionEnabled = false;
    QList<SubscriptionOptionProduct> sellOptions;
    QList<SubscriptionPaymentMethod> paymentMethods;

    static SubscriptionPublicConfig fromJson(const Json &answer);
};

// A priced quote of a purchase. The read fails with TypeError for a missing or mistyped
// member, and with FormatException "Invalid purchase quote" for a quote that cannot be paid.
struct SubscriptionPurchasePreview {
    QString quoteToken;
    QString currency;
    QDateTime expiresAt;
    double amount = 0;
    qint64 amountMinor = 0;
    std::optional<double> tariffAmount;
    std::optional<double> extrasAmount;
    std::optional<double> discountAmount;
    std::optional<qint64> durationDays;
    QStringList warnings; // top-level first, then the renewal's, each once
    QStringList disabledOptionIds;
    QList<Json> renewalExtras;
    QList<Json> options;
    std::optional<qint64> daysLeft;
    std::optional<qint64> periodDays;
    std::optional<QDateTime> paidUntil;

    // True once `now` is not before the expiry.
    bool expiredAt(const QDateTime &now) const;

    static SubscriptionPurchasePreview fromJson(const Json &answer);
};

// One checkout ready to send. Sending the same intent again repeats its idempotency key, so
// the panel recognises the repeat.
class SubscriptionCheckoutIntent {
public:
    // StateError "Purchase quote expired" when the quote has expired at `now`; ArgumentError
    // for provider fields that do not fit the provider.
    static SubscriptionCheckoutIntent purchase(const QDateTime &now, std::optional<qint64> paymentMethod,
        const std::optional<QString> &paymentType, const SubscriptionPurchasePreview &preview,
        SubscriptionPaymentProvider provider, const SubscriptionPurchase &purchase);
    // ArgumentError "Invalid balance top-up" for balance, a non-positive or non-finite amount,
    // or a currency that is not three letters.
    static SubscriptionCheckoutIntent topUp(double amount, const QString &currency, std::optional<qint64> paymentMethod,
        const std::optional<QString> &paymentType, SubscriptionPaymentProvider provider);

    const QString &idempotencyKey() const { return m_idempotencyKey; }
    const QString &path() const { return m_path; }
    // A fresh copy of the body for every use.
    Json body() const;
    // {"idempotencyKey", "path", "body"}.
    Json toJson() const;

    // The provider-specific members of the body; ArgumentError when they do not fit.
    static Json _providerFields(SubscriptionPaymentProvider provider, std::optional<qint64> paymentMethod,
        const std::optional<QString> &paymentType);
    static QString checkoutPath(SubscriptionPaymentProvider provider, bool extraOption);

private:
    SubscriptionCheckoutIntent(QString key, QString path, QString bodyText);
    static SubscriptionCheckoutIntent _create(const QString &path, const Json &body);

    QString m_idempotencyKey;
    QString m_path;
    QString m_bodyText;
};

// The answer of a checkout.
struct SubscriptionCheckoutResponse {
    std::optional<QString> paymentId;
    std::optional<QString> paymentUrl; // "payUrl", else "paymentUrl", else "confirmationUrl"
    std::optional<QString> confirmationToken;
    std::optional<QString> appReturnUrl;
    std::optional<Json> form;

    bool hasPaymentPage() const;

    static SubscriptionCheckoutResponse fromJson(const Json &answer);
};

} // namespace mirvo
