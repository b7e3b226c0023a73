/*
 * Reads an account payment from JSON and interprets its two status texts, and builds the ids that
 * tell payment methods apart. The predicates compare texts exactly, so they rest on what fromJson
 * stored, including the "UNKNOWN" it puts in for a missing status.
 */
#include "domain/subscription_payment.h"

#include "core/errors.h"
#include "domain/api_record_readers.h"

namespace mirvo {

using namespace api_records;

bool SubscriptionPayment::paid() const
{
    return status == u"PAID";
}

bool SubscriptionPayment::fulfilled() const
{
    // Both texts must agree: "PAID" with "SCHEDULED" is paid but not yet fulfilled, and "REFUNDED"
    // with "FULFILLED" is neither.
    return paid() && fulfillmentStatus == u"FULFILLED";
}

bool SubscriptionPayment::requiresReview() const
{
    // A refunded or failed payment needs no review whatever its fulfillment says, while a
    // "PENDING" or "UNKNOWN" one still can.
    return status != u"REFUNDED" && status != u"FAILED" && fulfillmentStatus == u"REVIEW_REQUIRED";
}

SubscriptionPayment SubscriptionPayment::fromJson(const Json &object)
{
    if (!object.is_object())
        throw TypeError(QStringLiteral("payment: expected an object"));
    SubscriptionPayment payment;
    payment.id = requiredString(object, "id");
    optionalString(object, "orderId");
    payment.amount = requiredNumber(object, "amount");
    optionalInteger(object, "amountMinor");
    payment.currency = optionalString(object, "currency").value_or(QString());
    payment.status = optionalString(object, "status").value_or(QStringLiteral("UNKNOWN"));
    payment.fulfillmentStatus = optionalString(object, "fulfillmentStatus").value_or(QStringLiteral("UNKNOWN"));
    payment.description = optionalString(object, "description").value_or(QString());
    payment.createdAt = _date(object, "createdAt");
    return payment;
}

QString subscriptionPaymentProviderName(SubscriptionPaymentProvider provider)
{
    switch (provider) {
    case SubscriptionPaymentProvider::balance:
        return QStringLiteral("balance");
    case SubscriptionPaymentProvider::yookassa:
        return QStringLiteral("yookassa");
    case SubscriptionPaymentProvider::platega:
        return QStringLiteral("platega");
    case SubscriptionPaymentProvider::yoomoney:
        return QStringLiteral("yoomoney");
    case SubscriptionPaymentProvider::cryptopay:
        return QStringLiteral("cryptopay");
    case SubscriptionPaymentProvider::heleket:
        break;
    }
    return QStringLiteral("heleket");
}

QString SubscriptionPaymentMethod::id() const
{
    // Platega with method id 2 gives "platega:2", and balance with neither value gives "balance:".
    // The label takes no part, so operator== ignores it.
    const QString prefix = subscriptionPaymentProviderName(provider) + u':';
    if (methodId)
        return prefix + QString::number(*methodId);
    return prefix + paymentType.value_or(QString());
}

} // namespace mirvo
