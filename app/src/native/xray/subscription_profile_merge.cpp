/*
 * Fits the routing rules and sniffing settings of a JSON profile to inbounds the caller names.
 * Rules are handled one at a time: the "socks" and "http" tags can be swapped for the caller's
 * own, or a rule tested for taking all traffic of one inbound. For sniffing, one object is chosen
 * and the excluded domains of the profile's inbounds are joined into it. Only the remapped rule is
 * changed in place; the sniffing functions return new values.
 */
#include "native/xray/subscription_profile_merge.h"

#include "core/text_util.h"

namespace mirvo {

namespace {

bool isPanelInboundTag(const QString &tag)
{
    return tag == u"socks" || tag == u"http";
}

// Members that say where a rule's traffic comes from or goes, not which traffic it matches.
bool isNonNarrowingRuleKey(const std::string &key)
{
    return key == "type" || key == "inboundTag" || key == "outboundTag" || key == "balancerTag" || key == "network";
}

// Null, false, blank text and an empty list count as no condition. Numbers and objects always
// count as one, even 0 or {}.
bool isEmptyRuleCondition(const Json &value)
{
    if (value.is_null())
        return true;
    if (value.is_array())
        return value.empty();
    if (value.is_string())
        return trimText(fromStdString(value.get_ref<const std::string &>())).isEmpty();
    if (value.is_boolean())
        return !value.get<bool>();
    return false;
}

// The non-empty text entries of sniffing.domainsExcluded, appended to `into` unless present.
void appendDomainsExcluded(const Json &sniffing, QStringList &into)
{
    const Json *domains = jsonMember(sniffing, "domainsExcluded");
    if (!domains || !domains->is_array())
        return;
    for (const Json &entry : *domains) {
        if (!entry.is_string())
            continue;
        const QString domain = fromStdString(entry.get_ref<const std::string &>());
        if (!domain.isEmpty() && !into.contains(domain))
            into.append(domain);
    }
}

} // namespace

void remapPanelSocksHttpInboundTags(Json &rule, const QStringList &ownTags)
{
    const Json *inboundTag = jsonMember(rule, "inboundTag");
    if (ownTags.isEmpty() || !inboundTag || !inboundTag->is_array())
        return;
    // Copied out as text because inboundTag points into the rule, whose member is replaced at the
    // end.
    QStringList entries;
    for (const Json &entry : *inboundTag)
        entries.append(jsonTextForm(entry));
    if (std::none_of(entries.cbegin(), entries.cend(), isPanelInboundTag))
        return;

    // Own tags come first, then the remaining entries without repeats: with own tag "tun",
    // ["socks", "http", "api"] becomes ["tun", "api"].
    Json remapped = Json::array();
    for (const QString &tag : ownTags)
        remapped.push_back(toStdString(tag));
    for (const QString &entry : std::as_const(entries)) {
        if (!isPanelInboundTag(entry) && !ownTags.contains(entry))
            remapped.push_back(toStdString(entry));
    }
    rule["inboundTag"] = std::move(remapped);
}

// The rule must name the tag itself; one without inboundTag does not count. With a matching tag
// and an outboundTag it covers the inbound; adding "domain": ["x"] ends that, while "domain": []
// does not.
bool inboundCatchAllCovers(const Json &rule, const QString &inboundTag)
{
    const Json *tags = jsonMember(rule, "inboundTag");
    if (!tags || !tags->is_array()
        || std::none_of(tags->begin(), tags->end(), [&](const Json &tag) { return jsonTextForm(tag) == inboundTag; }))
        return false;
    for (const auto &[key, value] : rule.items()) {
        if (!isNonNarrowingRuleKey(key) && !isEmptyRuleCondition(value))
            return false;
    }
    // Without a target the rule sends the traffic nowhere, so it covers nothing.
    return !trimText(jsonMemberText(rule, "outboundTag")).isEmpty()
        || !trimText(jsonMemberText(rule, "balancerTag")).isEmpty();
}

Json defaultTunSniffingMap()
{
    // Pairs that begin with a string make the outer braces an object, while the three plain
    // strings become a list.
    return Json {{"enabled", true}, {"destOverride", {"http", "tls", "quic"}}};
}

// The first inbound with a non-empty sniffing object wins as a whole; settings of later inbounds
// are not mixed in.
std::optional<Json> extractProfileSniffing(const Json &profile)
{
    const Json *inbounds = jsonMember(profile, "inbounds");
    if (!inbounds || !inbounds->is_array())
        return std::nullopt;
    for (const Json &inbound : *inbounds) {
        const Json *sniffing = jsonMember(inbound, "sniffing");
        if (sniffing && sniffing->is_object() && !sniffing->empty())
            return *sniffing;
    }
    return std::nullopt;
}

QStringList collectProfileDomainsExcluded(const Json &profile)
{
    QStringList domains;
    const Json *inbounds = jsonMember(profile, "inbounds");
    if (!inbounds || !inbounds->is_array())
        return domains;
    for (const Json &inbound : *inbounds) {
        if (const Json *sniffing = jsonMember(inbound, "sniffing"); sniffing && sniffing->is_object())
            appendDomainsExcluded(*sniffing, domains);
    }
    return domains;
}

Json _mergeDomainsExcluded(const Json &sniffing, const Json &profile)
{
    // The profile's domains lead, followed by those only the given sniffing has. When the profile
    // excludes none, the sniffing is returned as it is, its own list included.
    QStringList domains = collectProfileDomainsExcluded(profile);
    if (domains.isEmpty())
        return sniffing;
    appendDomainsExcluded(sniffing, domains);
    Json merged = sniffing;
    Json list = Json::array();
    for (const QString &domain : std::as_const(domains))
        list.push_back(toStdString(domain));
    merged["domainsExcluded"] = std::move(list);
    return merged;
}

Json resolveTunSniffingForProfile(const Json &profile)
{
    // Extraction looks at one inbound, so the merge brings in the exclusions of the rest: if the
    // first excludes "a" and the second "b", the first one's sniffing is returned with ["a", "b"].
    // The default gains such domains too.
    return _mergeDomainsExcluded(extractProfileSniffing(profile).value_or(defaultTunSniffingMap()), profile);
}

} // namespace mirvo
