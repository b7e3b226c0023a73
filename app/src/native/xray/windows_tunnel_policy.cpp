/*
 * Edits the configuration text in separate passes, each of which parses it, changes one section
 * and returns compact JSON, or the text it was given when that fails. The passes that add a
 * "direct" rule put it at the front, because the core takes the first rule that matches, so a
 * later pass outranks an earlier one. keepCapturedResolverTrafficInTunnel searches for the rule
 * that applySubscriptionDnsResolversDirect inserts and therefore has to run after it.
 */
#include "native/xray/windows_tunnel_policy.h"

#include "core/json.h"
#include "core/text_util.h"
#include "native/xray/routing_json_util.h"
#include "native/xray/xray_names.h"
#include "native/xray_config_builder.h"

#include <QRegularExpression>

#include <algorithm>
#include <functional>
#include <optional>
#include <set>

namespace mirvo {

namespace {

// Decodes, edits and re-encodes; the input unchanged when it is no object or the edit fails.
QString editConfiguration(const QString &configuration, const std::function<void(Json &)> &edit)
{
    // The edit works on a parsed copy, so one that throws halfway leaves no trace: the original
    // text goes back.
    try {
        auto root = parseJsonObject(configuration);
        if (!root)
            return configuration;
        edit(*root);
        return jsonCompact(*root);
    } catch (...) {
        return configuration;
    }
}

void insertFirstDirectRule(Json &root, Json addresses)
{
    // Existing rules keep their order and move down one place.
    Json routing = objectCopyOrNew(root, "routing");
    Json rules = listCopyOrEmpty(routing, "rules");
    rules.insert(rules.begin(), Json {{"type", "field"}, {"ip", std::move(addresses)}, {"outboundTag", "direct"}});
    routing["rules"] = std::move(rules);
    root["routing"] = std::move(routing);
}

} // namespace

QString applyWindowsTunnelPolicyToXrayJson(const QString &configuration)
{
    return editConfiguration(configuration, [](Json &root) {
        // Only the four keys below are overwritten; other settings of level 0, other levels and
        // the rest of the policy are copied through.
        Json policy = objectCopyOrNew(root, "policy");
        Json levels = objectCopyOrNew(policy, "levels");
        Json levelZero = objectCopyOrNew(levels, "0");
        levelZero["connIdle"] = 180;
        levelZero["bufferSize"] = 64;
        levelZero["uplinkOnly"] = 0;
        levelZero["downlinkOnly"] = 0;
        levels["0"] = std::move(levelZero);
        policy["levels"] = std::move(levels);
        root["policy"] = std::move(policy);
    });
}

QString applyWindowsProxyServerBypassRouting(const QString &configuration, const QStringList &cidrs)
{
    Json addresses = Json::array();
    for (const QString &entry : cidrs) {
        const QString address = trimText(entry.section(QLatin1Char('/'), 0, 0));
        if (!address.isEmpty())
            addresses.push_back(toStdString(address));
    }
    if (addresses.empty())
        return configuration;
    return editConfiguration(
        configuration, [&addresses](Json &root) { insertFirstDirectRule(root, std::move(addresses)); });
}

QString applyWindowsProxyUplinkSockopt(const QString &configuration, const QString &interfaceName)
{
    const QString name = trimText(interfaceName);
    if (name.isEmpty())
        return configuration;
    try {
        auto root = parseJsonObject(configuration);
        if (!root)
            return configuration;
        // Indexing adds a null member when "outbounds" is missing; the array test then returns the
        // original text, so that member never reaches the result.
        Json *outbounds = &(*root)["outbounds"];
        if (!outbounds->is_array())
            return configuration;
        for (Json &outbound : *outbounds) {
            if (outbound.is_object() && memberTextOrNull(outbound, "tag") == u"proxy")
                XrayConfigBuilder::applyIosProbeDirectUplinkSockopt(outbound, name);
        }
        return jsonCompact(*root);
    } catch (...) {
        return configuration;
    }
}

QString applyWindowsMetricsEndpoint(const QString &configuration, int port)
{
    return editConfiguration(configuration, [port](Json &root) {
        root["metrics"] = Json {{"tag", kMetricsTag}, {"listen", "127.0.0.1:" + std::to_string(port)}};
    });
}

namespace {

// The plain IPv4 resolvers named by dns.servers and by the TUN inbound's DNS list, as the
// resolvers' "direct" rule lists them.
Json plainDnsResolvers(const Json &root)
{
    static const QRegularExpression plainIpv4(QRegularExpression::anchoredPattern(QStringLiteral("[0-9]{1,3}(\\.[0-9]{1,3}){3}")));
    // The set drops duplicates and fixes the order, so a second call on the same servers yields an
    // equal array; keepCapturedResolverTrafficInTunnel compares whole arrays.
    std::set<QString> resolvers; // ordered by plain text comparison
    const auto offer = [&resolvers](const QString &text) {
        const QString trimmed = trimText(text);
        if (plainIpv4.match(trimmed).hasMatch())
            resolvers.insert(trimmed);
    };
    const Json *dns = jsonMember(root, "dns");
    const Json *servers = dns ? jsonMember(*dns, "servers") : nullptr;
    if (servers && servers->is_array()) {
        for (const Json &server : *servers) {
            if (server.is_string())
                offer(jsonTextForm(server));
            else if (server.is_object())
                offer(memberTextOrNull(server, "address"));
        }
    }
    const Json *inbounds = jsonMember(root, "inbounds");
    if (inbounds && inbounds->is_array()) {
        for (const Json &inbound : *inbounds) {
            if (!inbound.is_object() || memberTextOrNull(inbound, "protocol").toLower() != u"tun")
                continue;
            const Json *settings = jsonMember(inbound, "settings");
            const Json *tunDns = settings ? jsonMember(*settings, "dns") : nullptr;
            if (!tunDns || !tunDns->is_array())
                continue;
            for (const Json &address : *tunDns)
                offer(jsonTextForm(address));
        }
    }
    Json addresses = Json::array();
    for (const QString &address : resolvers)
        addresses.push_back(toStdString(address));
    return addresses;
}

// A rule that every UDP packet from the TUN matches: nothing but the network (with UDP in it),
// the TUN's inbound and the target.
bool catchesAllTunUdp(const Json &rule)
{
    if (!rule.is_object())
        return false;
    // Works as an allow-list: a key not known here, such as "domain", "ip" or "process", may
    // narrow the rule and so rules it out. A missing "network" or "inboundTag" is no limit and
    // passes.
    for (const auto &[key, value] : rule.items()) {
        if (key == "type" || key == "outboundTag" || key == "balancerTag" || key == "ruleTag")
            continue;
        if (key == "network" && value.is_string() && jsonTextForm(value).contains(QStringLiteral("udp")))
            continue;
        if (key == "inboundTag" && value.is_array() && std::find(value.begin(), value.end(), Json(kTunInboundTag)) != value.end())
            continue;
        return false;
    }
    return true;
}

// Where the rest of the TUN's traffic goes, as the target members of a rule: the first rule that
// takes all of it (a balancer as often as an outbound), else the first outbound, which the core
// falls back to. Nothing when neither is tagged.
std::optional<Json> tunTrafficCarrier(const Json &root, const Json &rules)
{
    for (const Json &rule : rules) {
        if (!catchesAllTunUdp(rule))
            continue;
        // A balancer is taken before an outbound when a rule names both; a rule with neither as
        // non-blank text is passed over and the search goes on.
        for (const char *target : {"balancerTag", "outboundTag"}) {
            const Json *tag = jsonMember(rule, target);
            if (tag && tag->is_string() && !trimText(jsonTextForm(*tag)).isEmpty())
                return Json {{target, *tag}};
        }
    }
    const Json *outbounds = jsonMember(root, "outbounds");
    const Json *first = outbounds && outbounds->is_array() && !outbounds->empty() ? &(*outbounds)[0] : nullptr;
    const Json *tag = first && first->is_object() ? jsonMember(*first, "tag") : nullptr;
    const QString proxyTag = tag && tag->is_string() ? trimText(jsonTextForm(*tag)) : QString();
    if (proxyTag.isEmpty())
        return std::nullopt;
    return Json {{"outboundTag", toStdString(proxyTag)}};
}

} // namespace

QString applySubscriptionDnsResolversDirect(const QString &configuration)
{
    try {
        auto root = parseJsonObject(configuration);
        if (!root)
            return configuration;
        Json addresses = plainDnsResolvers(*root);
        // Parsed here rather than through editConfiguration, so with no resolver the text returns
        // as it was, not re-encoded.
        if (addresses.empty())
            return configuration;
        insertFirstDirectRule(*root, std::move(addresses));
        return jsonCompact(*root);
    } catch (...) {
        return configuration;
    }
}

QString keepCapturedResolverTrafficInTunnel(const QString &configuration)
{
    return editConfiguration(configuration, [](Json &root) {
        const Json resolvers = plainDnsResolvers(root);
        // The contains tests come first because indexing a missing member would add it.
        Json *rules = root.contains("routing") && root["routing"].is_object() && root["routing"].contains("rules")
            ? &root["routing"]["rules"]
            : nullptr;
        if (resolvers.empty() || !rules || !rules->is_array())
            return;
        // The resolvers' direct rule is never picked as carrier, as its "ip" key fails
        // catchesAllTunUdp.
        const std::optional<Json> carrier = tunTrafficCarrier(root, *rules);
        if (!carrier)
            return;
        for (auto it = rules->begin(); it != rules->end(); ++it) {
            // Recognises the rule by its content: no inbound limit, the same address array and the
            // target "direct". A direct rule with a different list is not taken for it.
            if (it->is_object() && !it->contains("inboundTag") && it->value("ip", Json()) == resolvers
                && it->value("outboundTag", Json()) == Json("direct")) {
                Json rule {{"type", "field"}, {"inboundTag", Json::array({kTunInboundTag})}, {"ip", resolvers}};
                rule.update(*carrier);
                // Inserting invalidates the iterator, so the loop must end here.
                rules->insert(it, std::move(rule));
                return;
            }
        }
    });
}

} // namespace mirvo
