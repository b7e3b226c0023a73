/*
 * Turns a tariff catalog answer into one flat list, in the order of the answer. Groups survive
 * only as the name parseCatalog hands to fromJson for each of their tariffs. An entry that is not
 * an object throws and so discards the whole catalog, whereas a missing list merely adds nothing.
 */
#include "domain/subscription_tariff.h"

#include "core/errors.h"
#include "domain/api_record_readers.h"

namespace mirvo {

using namespace api_records;

SubscriptionTariff SubscriptionTariff::fromJson(const Json &object, const QString &groupName)
{
    if (!object.is_object())
        throw TypeError(QStringLiteral("tariff: expected an object"));
    SubscriptionTariff tariff;
    tariff.id = requiredString(object, "id");
    tariff.name = requiredString(object, "name");
    optionalString(object, "description");
    tariff.groupName = groupName;
    tariff.durationDays = requiredInteger(object, "durationDays");
    tariff.deviceLimit = optionalTruncated(object, "deviceLimit");
    // Zero or a negative number leaves the traffic limit unset, while deviceLimit keeps whatever
    // was read.
    if (const auto traffic = optionalTruncated(object, "trafficLimitBytes"); traffic && *traffic > 0)
        tariff.trafficLimitBytes = traffic;
    // An offer price replaces the regular one, even when it is 0; "price" is required only without
    // an offer.
    if (const auto offer = optionalNumber(object, "offerPrice"))
        tariff.price = *offer;
    else
        tariff.price = requiredNumber(object, "price");
    tariff.currency = requiredString(object, "currency").toUpper();
    tariff.promoCodesDisabled = isTrue(object, "promoCodesDisabled");
    return tariff;
}

QList<SubscriptionTariff> SubscriptionTariff::parseCatalog(const Json &answer)
{
    QList<SubscriptionTariff> tariffs;
    const Json *items = optionalList(answer, "items");
    if (!items)
        return tariffs;
    for (const Json &group : *items) {
        if (!group.is_object())
            throw TypeError(QStringLiteral("\"items\": expected objects"));
        const QString name = optionalString(group, "name").value_or(QString());
        const Json *list = optionalList(group, "tariffs");
        // A group without tariffs is skipped and the groups after it are still read.
        if (!list)
            continue;
        for (const Json &element : *list) {
            if (!element.is_object())
                throw TypeError(QStringLiteral("\"tariffs\": expected objects"));
            tariffs.append(fromJson(element, name));
        }
    }
    return tariffs;
}

} // namespace mirvo
