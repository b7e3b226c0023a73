/*
 * Builds the JSON body that describes one purchase, with a different top-level key for each kind.
 * The factories check their arguments first and only then pass the finished body to the private
 * constructor, so an invalid id or option kind throws before a purchase exists.
 */
#include "domain/subscription_purchase.h"

#include "core/errors.h"
#include "core/text_util.h"
#include "domain/api_record_readers.h"

namespace mirvo {

namespace {

// Ids are checked but stored as given.
QString requiredId(const QString &id)
{
    if (trimText(id).isEmpty())
        throw ArgumentError(QStringLiteral("Must not be empty: \"%1\"").arg(id), QStringLiteral("id"));
    return id;
}

void addPromoCode(Json &body, const std::optional<QString> &promoCode)
{
    // A missing code and a blank one end the same way, with no "promoCode" key; " SALE " goes in
    // as "SALE".
    const QString code = promoCode ? trimText(*promoCode) : QString();
    if (!code.isEmpty())
        body["promoCode"] = toStdString(code);
}

} // namespace

SubscriptionPurchase SubscriptionPurchase::tariff(const QString &tariffId, const std::optional<QString> &promoCode)
{
    Json body = Json::object();
    body["tariffId"] = toStdString(requiredId(tariffId));
    addPromoCode(body, promoCode);
    return SubscriptionPurchase(std::move(body));
}

SubscriptionPurchase SubscriptionPurchase::option(const QString &kind, const QString &productId)
{
    // The match is exact, so "Devices" throws. The kind is tested before the product id and is the
    // error reported when both are bad.
    if (kind != u"devices" && kind != u"traffic" && kind != u"servers")
        throw ArgumentError(QStringLiteral("Unknown option kind: \"%1\"").arg(kind), QStringLiteral("kind"));
    Json extra = Json::object();
    extra["kind"] = toStdString(kind);
    extra["productId"] = toStdString(requiredId(productId));
    Json body = Json::object();
    body["extraOption"] = std::move(extra);
    return SubscriptionPurchase(std::move(body));
}

SubscriptionPurchase SubscriptionPurchase::renewal(bool includeExtras, const std::optional<QString> &promoCode)
{
    Json renewal = Json::object();
    renewal["includeExtras"] = includeExtras;
    Json body = Json::object();
    body["tariffRenewal"] = std::move(renewal);
    addPromoCode(body, promoCode);
    return SubscriptionPurchase(std::move(body));
}

Json SubscriptionPurchase::toJson() const
{
    return api_records::deepPurchaseCopy(m_body);
}

bool SubscriptionPurchase::includesExtraOption() const
{
    // Only option() writes this key, so a renewal answers false even when its includeExtras is
    // true.
    return m_body.contains("extraOption");
}

} // namespace mirvo
