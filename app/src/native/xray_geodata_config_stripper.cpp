/*
 * Filters geodata tokens out of copies of parsed JSON. The three public entry points differ only
 * in the function they hand to stripWith, which parses the text, runs that function and serialises
 * its result. Routing rules pass one by one through stripRule, and DNS servers are handled in
 * stripDns. Both end up in filterListMember, which erases a list member once nothing is left in
 * it; the callers then read the missing member as a condition that is gone and decide whether its
 * owner stays.
 */
#include "native/xray_geodata_config_stripper.h"

#include "core/json.h"
#include "core/text_util.h"

#include <QRegularExpression>

#include <functional>

namespace mirvo {

namespace {

bool isGeoToken(const QString &text)
{
    // Anchored to the start and tested on trimmed text, so " GeoIP:cn" matches while
    // "domain:geosite.example" does not.
    static const QRegularExpression re(QStringLiteral("^(geoip|geosite):"), QRegularExpression::CaseInsensitiveOption);
    return re.match(trimText(text)).hasMatch();
}

bool isGeoTokenValue(const Json &value)
{
    // The type check has to come first, because get_ref throws when the value is not a string.
    return value.is_string() && isGeoToken(fromStdString(value.get_ref<const std::string &>()));
}

// Drops empty and geodata elements of a list member; an untouched list stays exactly as it
// was, a shortened one holds the trimmed texts, an emptied one is removed.
void filterListMember(Json &object, const char *key)
{
    auto it = object.find(key);
    if (it == object.end() || !it->is_array())
        return;
    Json kept = Json::array();
    for (const Json &element : *it) {
        const QString text = trimText(jsonTextForm(element));
        if (!text.isEmpty() && !isGeoToken(text))
            kept.push_back(toStdString(text));
    }
    if (kept.empty())
        object.erase(it);
    else if (kept.size() < it->size())
        *it = std::move(kept);
}

void stripMember(Json &rule, const char *key)
{
    auto it = rule.find(key);
    if (it == rule.end())
        return;
    if (it->is_array())
        filterListMember(rule, key);
    else if (isGeoTokenValue(*it))
        rule.erase(it);
}

bool hasNonNull(const Json &object, const char *key)
{
    const Json *value = jsonMember(object, key);
    return value && !value->is_null();
}

// The stripped rule, or nothing when it no longer has a condition that matches anything.
std::optional<Json> stripRule(const Json &input)
{
    Json rule = input;
    stripMember(rule, "domain");
    stripMember(rule, "domains");
    stripMember(rule, "ip");
    // Goes whatever its value, and does not count as a condition below.
    rule.erase("sourceGeoip");

    // One remaining condition is enough: {"ip":["geoip:private"],"port":"53"} stays as a port
    // rule, while the same rule with only an outboundTag beside the ip is dropped. An inboundTag
    // counts only together with a non-blank outboundTag.
    const bool keep = hasNonNull(rule, "domain") || hasNonNull(rule, "domains") || hasNonNull(rule, "ip")
        || !trimText(jsonMemberText(rule, "network")).isEmpty() || hasNonNull(rule, "port")
        || hasNonNull(rule, "protocol")
        || (hasNonNull(rule, "inboundTag") && !trimText(jsonMemberText(rule, "outboundTag")).isEmpty());
    if (!keep)
        return std::nullopt;
    return rule;
}

Json stripRouting(const Json &routing)
{
    Json result = Json::object();
    // "rules" is held back here and set once after the loop, so the result has a rules array even
    // when the input had none or held another type there.
    for (auto it = routing.begin(); it != routing.end(); ++it) {
        if (it.key() != "rules")
            result[it.key()] = it.value();
    }
    Json rules = Json::array();
    const Json *input = jsonMember(routing, "rules");
    if (input && input->is_array()) {
        for (const Json &element : *input) {
            // Elements that are not objects pass through as they are; only stripRule returning
            // nothing removes a rule.
            if (!element.is_object()) {
                rules.push_back(element);
            } else if (auto rule = stripRule(element)) {
                rules.push_back(std::move(*rule));
            }
        }
    }
    result["rules"] = std::move(rules);
    return result;
}

Json stripDns(const Json &dns)
{
    const Json *servers = jsonMember(dns, "servers");
    if (!servers || !servers->is_array())
        return dns;
    Json kept = Json::array();
    for (const Json &server : *servers) {
        const Json *domains = server.is_object() ? jsonMember(server, "domains") : nullptr;
        // A server given as plain text, or without a domains list, has no geodata list to filter
        // and is kept whole.
        if (!domains || !domains->is_array()) {
            kept.push_back(server);
            continue;
        }
        Json copy = server;
        filterListMember(copy, "domains");
        // A server meant only for geodata domains would otherwise answer for everything.
        if (copy.contains("domains"))
            kept.push_back(std::move(copy));
    }
    Json result = dns;
    result["servers"] = std::move(kept);
    return result;
}

std::optional<QString> stripWith(const std::optional<QString> &text, const std::function<Json(const Json &)> &strip)
{
    if (!text || trimText(*text).isEmpty())
        return text;
    // Parsing, stripping and serialising share one try. The strip functions build a new value, so
    // an exception in any step gives back the original text, never a half-stripped one.
    try {
        const auto object = parseJsonObject(*text);
        if (!object)
            return text;
        return jsonCompact(strip(*object));
    } catch (const std::exception &) {
        return text;
    }
}

} // namespace

std::optional<QString> XrayGeodataConfigStripper::stripRoutingJson(const std::optional<QString> &text)
{
    return stripWith(text, stripRouting);
}

std::optional<QString> XrayGeodataConfigStripper::stripDnsJson(const std::optional<QString> &text)
{
    return stripWith(text, stripDns);
}

std::optional<QString> XrayGeodataConfigStripper::stripProfileContextJson(const std::optional<QString> &text)
{
    return stripWith(text, [](const Json &context) {
        Json result = context;
        // Lookups read from context while the writes go to result, so the pointers stay valid. A
        // section that is missing or not an object is not created or replaced.
        if (const Json *routing = jsonMember(context, "routing"); routing && routing->is_object())
            result["routing"] = stripRouting(*routing);
        if (const Json *dns = jsonMember(context, "dns"); dns && dns->is_object())
            result["dns"] = stripDns(*dns);
        return result;
    });
}

} // namespace mirvo
