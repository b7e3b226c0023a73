/*
 * Reads option records out of JSON answers and decides which products may be offered or picked.
 * The catalogue and inventory readers hand each list element to the fromJson of its type, so an
 * error thrown for one element abandons the whole answer. Reading does not filter by kind: a
 * record of an unknown kind is still built, and only availableFor and selectable, which both
 * consult subscriptionOptionKinds(), turn it down.
 */
#include "domain/subscription_option.h"

#include "core/errors.h"
#include "domain/api_record_readers.h"

#include <QRegularExpression>

#include <cmath>

namespace mirvo {

using namespace api_records;

namespace {

void requireObject(const Json &value, const char *what)
{
    if (!value.is_object())
        throw TypeError(QStringLiteral("%1: expected an object").arg(QString::fromLatin1(what)));
}

} // namespace

const QStringList &subscriptionOptionKinds()
{
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid.
    static const QStringList kinds {QStringLiteral("devices"), QStringLiteral("traffic"), QStringLiteral("servers")};
    return kinds;
}

SubscriptionOption SubscriptionOption::fromJson(const Json &object)
{
    requireObject(object, "option");
    SubscriptionOption option;
    option.id = requiredString(object, "id");
    option.kind = requiredString(object, "kind");
    option.name = optionalString(object, "name").value_or(QString());
    option.productId = optionalString(object, "productId");
    option.status = optionalString(object, "status");
    // With nothing present the field stays empty, which callers can tell apart from an explicit
    // false.
    if (const Json *renew = present(object, "renewEnabled")) {
        if (!renew->is_boolean())
            throw TypeError(QStringLiteral("\"renewEnabled\": expected a boolean"));
        option.renewEnabled = renew->get<bool>();
    }
    option.startsAt = _date(object, "startsAt");
    option.paidUntil = _date(object, "paidUntil");
    return option;
}

SubscriptionOptionProduct SubscriptionOptionProduct::fromJson(const Json &object)
{
    requireObject(object, "option product");
    SubscriptionOptionProduct product;
    product.id = requiredString(object, "id");
    product.kind = requiredString(object, "kind");
    product.name = requiredString(object, "name");
    // The results of this call and the next are dropped: a product keeps neither value, but a
    // failed read still rejects the record.
    requiredString(object, "currency");
    requiredNumber(object, "price");
    const auto eligibility = optionalString(object, "eligibility");
    // Without a stated eligibility the kind decides: "devices" becomes "both", while "traffic" or
    // "servers" becomes "limited_only" and so needs a traffic-limited subscription.
    product.eligibility = eligibility ? *eligibility
        : product.kind == u"devices"  ? QStringLiteral("both")
                                      : QStringLiteral("limited_only");
    // Older panels name the device count "devices".
    product.deviceCount = optionalTruncated(object, "deviceCount");
    // Only an absent count falls back to the older key; a "deviceCount" of 0 is a value and is
    // kept.
    if (!product.deviceCount)
        product.deviceCount = optionalTruncated(object, "devices");
    optionalNumber(object, "trafficGb");
    product.minCurrentDeviceLimit = optionalTruncated(object, "minCurrentDeviceLimit");
    product.maxCurrentDeviceLimit = optionalTruncated(object, "maxCurrentDeviceLimit");
    product.maxResultDeviceLimit = optionalTruncated(object, "maxResultDeviceLimit");
    return product;
}

bool SubscriptionOptionProduct::availableFor(const SubscriptionOptionContext &context) const
{
    // A default-built context is inactive and sells no kinds, so it is refused here.
    if (!subscriptionOptionKinds().contains(kind) || !context.active || !context.kinds.contains(kind))
        return false;
    // "both" passes even when the traffic limit is unknown; every other eligibility needs a known
    // answer, which also makes the dereferences below valid.
    if (eligibility != u"both") {
        if (!context.trafficLimited)
            return false;
        if (eligibility == u"limited_only") {
            if (!*context.trafficLimited)
                return false;
        } else if (eligibility == u"unlimited_only") {
            if (*context.trafficLimited)
                return false;
        } else {
            // An eligibility this code does not know refuses the product instead of offering it to
            // everyone.
            return false;
        }
    }
    if (kind != u"devices")
        return true;
    // An unknown device limit refuses a devices product even if it sets no bounds of its own.
    if (!context.deviceLimit)
        return false;
    const qint64 limit = *context.deviceLimit;
    // Both bounds are inclusive: with a minimum of 3 and a maximum of 5, limits 3 and 5 pass while
    // 2 and 6 fail.
    if (minCurrentDeviceLimit && limit < *minCurrentDeviceLimit)
        return false;
    if (maxCurrentDeviceLimit && limit > *maxCurrentDeviceLimit)
        return false;
    if (!maxResultDeviceLimit)
        return true;
    // With a cap of 5 and a current limit of 4, one more device gives 5 and passes, two give 6 and
    // fail. A capped product without a device count is refused, as its result cannot be worked
    // out.
    return deviceCount && limit + *deviceCount <= *maxResultDeviceLimit;
}

bool CatalogOptionProduct::selectable() const
{
    // Anchored so that the whole text must match: "USD" passes, "USDT" and "usd" do not.
    static const QRegularExpression currencyForm(QRegularExpression::anchoredPattern(QStringLiteral("[A-Z]{3}")));
    return available && subscriptionOptionKinds().contains(kind) && price && std::isfinite(*price) && *price >= 0
        && currencyForm.match(currency).hasMatch();
}

CatalogOptionProduct CatalogOptionProduct::fromJson(const Json &object)
{
    requireObject(object, "catalogue option");
    CatalogOptionProduct product;
    product.kind = requiredString(object, "kind");
    const Json *productId = jsonMember(object, "productId");
    // An absent member is passed on as a JSON null, so _id handles both cases.
    product.productId = _id(productId ? *productId : Json());
    product.name = optionalString(object, "name").value_or(QString());
    optionalString(object, "summary");
    product.price = optionalNumber(object, "price");
    product.currency = optionalString(object, "currency").value_or(QString());
    product.available = isTrue(object, "available");
    optionalString(object, "reason");
    return product;
}

void CatalogCurrentOption::fromJson(const Json &object)
{
    requireObject(object, "current option");
    const Json *id = jsonMember(object, "id");
    _id(id ? *id : Json());
    requiredString(object, "kind");
    for (const char *key : {"productId", "name", "status", "reason", "paidUntil"})
        optionalString(object, key);
}

SubscriptionOptionCatalog SubscriptionOptionCatalog::fromJson(const Json &answer)
{
    requireObject(answer, "option catalogue");
    SubscriptionOptionCatalog catalog;
    if (const Json *context = optionalObject(answer, "context")) {
        // The context is read only for its checks; nothing from it reaches the catalogue.
        for (const char *key : {"tariffId", "mode", "currency"})
            optionalString(*context, key);
    }
    if (const Json *items = optionalList(answer, "items")) {
        for (const Json &element : *items)
            catalog.items.append(CatalogOptionProduct::fromJson(element));
    }
    if (const Json *current = optionalList(answer, "currentOptions")) {
        for (const Json &element : *current)
            CatalogCurrentOption::fromJson(element);
    }
    catalog.historySyncRequired = isTrue(answer, "historySyncRequired");
    optionalString(answer, "note");
    optionalObject(answer, "selectionMode");
    return catalog;
}

SubscriptionOptionInventory SubscriptionOptionInventory::fromJson(const Json &answer)
{
    SubscriptionOptionInventory inventory;
    // A named null for absent members: both conditionals below then yield a reference and copy no
    // list.
    const Json none;
    const Json *items = jsonMember(answer, "items");
    const Json *scheduled = jsonMember(answer, "scheduledItems");
    for (const Json &element : _maps(items ? *items : none))
        inventory.items.append(SubscriptionOption::fromJson(element));
    for (const Json &element : _maps(scheduled ? *scheduled : none))
        inventory.scheduledItems.append(SubscriptionOption::fromJson(element));
    return inventory;
}

} // namespace mirvo
