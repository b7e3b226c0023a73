/*
 * Turns the geodata sync status into JSON and back. Writing leaves out optional members that hold
 * no value, while reading trims text and puts a default in place of what is missing or cannot be
 * used. The overall status hands each file's part to the slot type, and both share the small
 * readers at the top, so blank text is treated alike in both.
 */
#include "data/subscription_geo_status.h"

#include "core/iso_time.h"
#include "core/text_util.h"

namespace mirvo {

namespace {

// Indexed by the enum's numeric value in both directions, so the order must match
// SubscriptionGeoSyncState: partial is 4 and gives "partial". A state added to the enum needs its
// name at the same position, or lookups return the wrong name or run past the end.
const char *const syncStateNames[] = {"idle", "loading", "ready", "failed", "partial"};
const char *const errorCodeNames[]
    = {"badUrl", "httpError", "network", "timeout", "tooSmall", "wrongContent", "unknown"};

std::optional<QString> nonEmptyTextMember(const Json &json, const char *key)
{
    // Blank counts as absent: a member holding only spaces gives nullopt, not an empty string.
    const QString text = trimText(jsonMemberText(json, key));
    return text.isEmpty() ? std::nullopt : std::optional(text);
}

std::optional<SubscriptionGeoFileSlotStatus> slotFrom(const Json &json, const char *key)
{
    const Json *member = jsonMember(json, key);
    // A member of another kind, such as a string or null, gives no slot at all rather than a slot
    // in its default "skipped" state.
    if (!member || !member->is_object())
        return std::nullopt;
    return SubscriptionGeoFileSlotStatus::fromJson(*member);
}

std::optional<qint64> integerMember(const Json &json, const char *key)
{
    const Json *member = jsonMember(json, key);
    return member ? jsonInteger(*member) : std::nullopt;
}

} // namespace

QString subscriptionGeoSyncStateName(SubscriptionGeoSyncState state)
{
    return QString::fromLatin1(syncStateNames[int(state)]);
}

// The comparison is exact and case-sensitive, so "Ready" gives idle just as an unknown word does.
SubscriptionGeoSyncState subscriptionGeoSyncStateFromName(const QString &name)
{
    for (int i = 0; i < int(std::size(syncStateNames)); ++i) {
        if (name == QLatin1String(syncStateNames[i]))
            return SubscriptionGeoSyncState(i);
    }
    return SubscriptionGeoSyncState::idle;
}

QString subscriptionGeoFileErrorCodeName(SubscriptionGeoFileErrorCode code)
{
    return QString::fromLatin1(errorCodeNames[int(code)]);
}

Json SubscriptionGeoFileSlotStatus::toJson() const
{
    Json json = Json::object();
    if (url)
        json["url"] = toStdString(*url);
    json["state"] = toStdString(state);
    if (errorCode)
        json["errorCode"] = toStdString(*errorCode);
    if (httpStatus)
        json["httpStatus"] = *httpStatus;
    if (bytes)
        json["bytes"] = *bytes;
    return json;
}

SubscriptionGeoFileSlotStatus SubscriptionGeoFileSlotStatus::fromJson(const Json &json)
{
    SubscriptionGeoFileSlotStatus slot;
    slot.url = nonEmptyTextMember(json, "url");
    const Json *state = jsonMember(json, "state");
    // An explicit null is treated like a missing member. Other text is kept without checking it
    // against known states.
    slot.state = state && !state->is_null() ? trimText(jsonTextForm(*state)) : QStringLiteral("skipped");
    slot.errorCode = nonEmptyTextMember(json, "errorCode");
    slot.httpStatus = integerMember(json, "httpStatus");
    slot.bytes = integerMember(json, "bytes");
    return slot;
}

const SubscriptionGeoCacheStatus &SubscriptionGeoCacheStatus::idleStatus()
{
    static const SubscriptionGeoCacheStatus status;
    return status;
}

Json SubscriptionGeoCacheStatus::toJson() const
{
    Json json = Json::object();
    json["signature"] = toStdString(signature);
    json["state"] = toStdString(subscriptionGeoSyncStateName(state));
    if (checkedAt)
        json["checkedAt"] = toStdString(formatIsoUtc(checkedAt->toUTC()));
    if (geoIp)
        json["geoIp"] = geoIp->toJson();
    if (geoSite)
        json["geoSite"] = geoSite->toJson();
    // An empty message is left out because reading would turn it into nullopt anyway.
    if (message && !message->isEmpty())
        json["message"] = toStdString(*message);
    return json;
}

SubscriptionGeoCacheStatus SubscriptionGeoCacheStatus::fromJson(const Json &json)
{
    SubscriptionGeoCacheStatus status;
    status.signature = trimText(jsonMemberText(json, "signature"));
    const Json *state = jsonMember(json, "state");
    status.state = subscriptionGeoSyncStateFromName(
        state && !state->is_null() ? trimText(jsonTextForm(*state)) : QStringLiteral("idle"));
    // A time that does not parse leaves checkedAt unset and the remaining members are still read.
    if (const auto checked = nonEmptyTextMember(json, "checkedAt")) {
        if (const auto time = parseIsoTime(*checked))
            status.checkedAt = time->dateTime.toUTC();
    }
    status.geoIp = slotFrom(json, "geoIp");
    status.geoSite = slotFrom(json, "geoSite");
    status.message = nonEmptyTextMember(json, "message");
    return status;
}

bool TunnelGeoResolution::hasPaths() const
{
    // One usable path is enough, and a path of only spaces does not count. The unavailable flag
    // plays no part here.
    return (geoIpPath && !trimText(*geoIpPath).isEmpty()) || (geoSitePath && !trimText(*geoSitePath).isEmpty());
}

} // namespace mirvo
