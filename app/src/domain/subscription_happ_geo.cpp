/*
 * Finds the geo URLs and their update mark in a subscription's JSON body and in its "routing"
 * header, then merges the two, the header winning member by member. The body is searched
 * recursively, while the header's base64 payload is decoded to a JSON object and read at its top
 * level only. Both sides recognise member names through the same classifier, so they accept the
 * same spellings. A source that cannot be decoded contributes nothing and raises no error here.
 */
#include "domain/subscription_happ_geo.h"

#include "core/base64.h"
#include "core/json.h"
#include "core/text_util.h"

namespace mirvo {

namespace {

bool nonBlank(const std::optional<QString> &value)
{
    return value && !trimText(*value).isEmpty();
}

std::optional<QString> nonBlankTrimmedText(const Json &value)
{
    if (!value.is_string())
        return std::nullopt;
    const QString text = trimText(fromStdString(value.get_ref<const std::string &>()));
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

// "lastupdated" may be text or a number; a number keeps only its integer part.
std::optional<QString> lastUpdatedMark(const Json &value)
{
    if (value.is_number()) {
        if (const auto whole = jsonWhole(value))
            return QString::number(*whole);
        return std::nullopt;
    }
    return nonBlankTrimmedText(value);
}

enum class GeoMember { None, IpUrl, SiteUrl, LastUpdated };

// Whether a member name may read as one of the three once loosened: its first letter must be a
// "g" or an "l". Most names of a large JSON body fail here, without building their loose form.
bool mayBeGeoMember(const std::string &name)
{
    // Leading separators are skipped and the first other byte decides: "-GeoIpUrl" passes on its
    // "G", "remarks" fails on its "r". Passing too much only costs time, but a wrong false would
    // hide a member from classify.
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80)
            return true; // left to the full comparison
        if (byte == '_' || byte == '-' || byte <= ' ')
            continue;
        return byte == 'g' || byte == 'G' || byte == 'l' || byte == 'L';
    }
    return false;
}

GeoMember classify(const std::string &name)
{
    if (!mayBeGeoMember(name))
        return GeoMember::None;
    const QString normalised = looseMemberName(name);
    if (normalised == u"geoipurl")
        return GeoMember::IpUrl;
    if (normalised == u"geositeurl")
        return GeoMember::SiteUrl;
    if (normalised == u"lastupdated")
        return GeoMember::LastUpdated;
    return GeoMember::None;
}

// The first usable value wins and is not overwritten; a blank one leaves its slot open for a later
// match. An object's own members are tested before any of its children is entered, so {"a":
// {"geoipurl": "X"}, "geoipurl": "Y"} yields "Y". Across siblings the walk is depth first, so a
// deep match in an earlier child beats a shallow one in a later child.
void scanValue(const Json &value, int depth, SubscriptionHappGeo &found)
{
    constexpr int kMaxDepth = 15;
    // The root has depth 0, so values at depths 0 to 14 are looked into. This bounds the recursion
    // on heavily nested input.
    if (depth >= kMaxDepth)
        return;
    // The members are walked directly rather than through items(), whose iterator costs more
    // than the test of a name: this walk visits every value of a large JSON body.
    if (const auto *object = value.get_ptr<const Json::object_t *>()) {
        for (const auto &[key, member] : *object) {
            switch (classify(key)) {
            case GeoMember::IpUrl:
                if (!found.happGeoIpUrl)
                    found.happGeoIpUrl = nonBlankTrimmedText(member);
                break;
            case GeoMember::SiteUrl:
                if (!found.happGeoSiteUrl)
                    found.happGeoSiteUrl = nonBlankTrimmedText(member);
                break;
            case GeoMember::LastUpdated:
                if (!found.lastUpdated)
                    found.lastUpdated = lastUpdatedMark(member);
                break;
            case GeoMember::None:
                break;
            }
        }
        for (const auto &[key, member] : *object)
            scanValue(member, depth + 1, found);
    } else if (const auto *array = value.get_ptr<const Json::array_t *>()) {
        for (const Json &element : *array)
            scanValue(element, depth + 1, found);
    }
}

// A blank preferred value counts as missing, so it does not hide a usable fallback.
std::optional<QString> pick(const std::optional<QString> &preferred, const std::optional<QString> &fallback)
{
    if (nonBlank(preferred))
        return trimText(*preferred);
    if (nonBlank(fallback))
        return trimText(*fallback);
    return std::nullopt;
}

std::optional<SubscriptionHappGeo> scanHappGeoFromJsonValue(const Json *value)
{
    if (!value)
        return std::nullopt;
    SubscriptionHappGeo found;
    scanValue(*value, 0, found);
    // An update mark without either URL is no result, since hasAny looks at the URLs alone.
    if (!found.hasAny())
        return std::nullopt;
    return found;
}

SubscriptionHappGeo mergedWithRoutingHeader(
    const std::optional<SubscriptionHappGeo> &fromBody, const QMap<QString, QString> &headers)
{
    // The key lookup is case-sensitive, so the header is found only under its lower-case name.
    const auto it = headers.constFind(QStringLiteral("routing"));
    const std::optional<QString> routing = it == headers.cend() ? std::nullopt : std::optional<QString>(*it);
    return SubscriptionHappGeo::mergeHeaderBody(fromBody, parseHappRoutingHeader(routing));
}

} // namespace

const SubscriptionHappGeo &SubscriptionHappGeo::empty()
{
    static const SubscriptionHappGeo value;
    return value;
}

bool SubscriptionHappGeo::hasAny() const
{
    return nonBlank(happGeoIpUrl) || nonBlank(happGeoSiteUrl);
}

// Both separators are present whenever there is a URL, which keeps positions distinct: an IP URL
// "a" alone gives "a||", a site URL "a" alone "|a|". A changed update mark changes the signature
// even when the URLs stay the same.
QString SubscriptionHappGeo::signature() const
{
    if (!hasAny())
        return {};
    return happGeoIpUrl.value_or(QString()) + u'|' + happGeoSiteUrl.value_or(QString()) + u'|'
        + lastUpdated.value_or(QString());
}

// Members are chosen separately, so the result can mix sources: a header with IP URL A and a body
// with IP URL B and site URL C give A and C. The update mark may likewise come from a different
// side than the URLs.
SubscriptionHappGeo SubscriptionHappGeo::mergeHeaderBody(
    const std::optional<SubscriptionHappGeo> &fromBody, const std::optional<SubscriptionHappGeo> &fromHeader)
{
    const bool headerHasUrl = fromHeader && fromHeader->hasAny();
    const bool bodyHasUrl = fromBody && fromBody->hasAny();
    if (!headerHasUrl && !bodyHasUrl)
        return empty();
    const SubscriptionHappGeo header = fromHeader.value_or(SubscriptionHappGeo {});
    const SubscriptionHappGeo body = fromBody.value_or(SubscriptionHappGeo {});
    return SubscriptionHappGeo {
        .happGeoIpUrl = pick(header.happGeoIpUrl, body.happGeoIpUrl),
        .happGeoSiteUrl = pick(header.happGeoSiteUrl, body.happGeoSiteUrl),
        .lastUpdated = pick(header.lastUpdated, body.lastUpdated),
    };
}

std::optional<SubscriptionHappGeo> parseHappRoutingHeader(const std::optional<QString> &value)
{
    if (!value)
        return std::nullopt;
    const QString trimmed = trimText(*value);
    if (trimmed.isEmpty())
        return std::nullopt;
    static const QString kPrefix = QStringLiteral("happ://routing/add/");
    // The prefix is matched without regard to case and may follow other text. The payload is cut
    // from the unlowered text because base64 is case-sensitive.
    const qsizetype at = trimmed.toLower().indexOf(kPrefix);
    if (at < 0)
        return std::nullopt;
    const QString payload = trimText(QStringView(trimmed).mid(at + kPrefix.size()));
    if (payload.isEmpty())
        return std::nullopt;
    const auto bytes = base64DecodeLenient(payload);
    if (!bytes)
        return std::nullopt;
    const auto text = decodeUtf8Strict(*bytes);
    if (!text)
        return std::nullopt;
    const auto object = parseJsonObject(*text);
    if (!object)
        return std::nullopt;

    SubscriptionHappGeo found;
    // Here a later matching member replaces an earlier one, the reverse of the body scan, though a
    // blank or unusable value does not erase what was found.
    for (const auto &[key, member] : object->items()) {
        switch (classify(key)) {
        case GeoMember::IpUrl:
            if (auto url = nonBlankTrimmedText(member))
                found.happGeoIpUrl = url;
            break;
        case GeoMember::SiteUrl:
            if (auto url = nonBlankTrimmedText(member))
                found.happGeoSiteUrl = url;
            break;
        case GeoMember::LastUpdated:
            if (auto mark = lastUpdatedMark(member))
                found.lastUpdated = mark;
            break;
        case GeoMember::None:
            break;
        }
    }
    // May hold no URL at all; the merge checks for that with hasAny.
    return found;
}

std::optional<SubscriptionHappGeo> scanHappGeoFromJsonPayload(const QString &body)
{
    const QString trimmed = trimText(body);
    // Looking at the first character spares a parse attempt on bodies that cannot be a JSON array
    // or object.
    if (trimmed.isEmpty() || (trimmed.front() != u'[' && trimmed.front() != u'{'))
        return std::nullopt;
    const auto value = parseJson(trimmed);
    return scanHappGeoFromJsonValue(value ? &*value : nullptr);
}

SubscriptionHappGeo extractSubscriptionHappGeo(const QString &decodedBody, const QMap<QString, QString> &headers)
{
    return mergedWithRoutingHeader(scanHappGeoFromJsonPayload(decodedBody), headers);
}

// For a body that is already parsed; with a null pointer the header alone decides.
SubscriptionHappGeo extractSubscriptionHappGeo(const Json *jsonBody, const QMap<QString, QString> &headers)
{
    return mergedWithRoutingHeader(scanHappGeoFromJsonValue(jsonBody), headers);
}

} // namespace mirvo
