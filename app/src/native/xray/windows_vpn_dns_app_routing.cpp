/*
 * Decides what happens to DNS queries and program traffic that enter by the TUN. With a DoH server
 * in the config and DNS addresses on the TUN inbound, queries to those addresses are handed to a
 * "dns" outbound; otherwise the plain resolvers get a direct rule. Both ways also apply the
 * program filter, and the order matters, since a pass that runs later puts its rules in front. The
 * DNS hijack returns its input on failure, while the program filter throws on sections it cannot
 * use.
 */
#include "native/xray/windows_vpn_dns_app_routing.h"

#include "core/errors.h"
#include "core/text_util.h"
#include "native/xray/routing_json_util.h"
#include "native/xray/windows_tunnel_policy.h"
#include "native/xray/xray_names.h"

#include <QSet>
#include <QUrl>

namespace mirvo {

namespace {

Json decodeObjectOrThrow(const QString &configuration)
{
    auto root = parseJsonObject(configuration);
    // Throws instead of handing the text back, so a filter is not silently lost on unreadable
    // input.
    if (!root)
        throw FormatException(QStringLiteral("Xray configuration is not a JSON object."));
    return std::move(*root);
}

// The text an entry of dns.servers stands for: the text itself, or an object's "address".
QString dnsServerText(const Json &entry)
{
    if (entry.is_object())
        return memberTextOrNull(entry, "address");
    return jsonTextForm(entry);
}

bool hasUsableDnsServers(const Json *dns)
{
    if (!dns || !dns->is_object())
        return false;
    const Json *servers = jsonMember(*dns, "servers");
    if (!servers || !servers->is_array() || servers->empty())
        return false;
    // One "fakedns" entry, whatever its case, rules out the whole list, even with a DoH server
    // beside it.
    for (const Json &entry : *servers) {
        if (trimText(dnsServerText(entry)).toLower() == u"fakedns")
            return false;
    }
    return true;
}

bool isDohUrl(const QString &text)
{
    const QUrl url(trimText(text));
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    return scheme == u"https" || scheme == u"https+local";
}

QString freeOutboundTag(const Json &outbounds)
{
    // Tags are compared trimmed: with "proxy", "dns" and "dns-2" in use the result is "dns-3".
    QSet<QString> used;
    for (const Json &outbound : outbounds) {
        if (outbound.is_object())
            used.insert(trimText(jsonMemberText(outbound, "tag")));
    }
    if (!used.contains(QStringLiteral("dns")))
        return QStringLiteral("dns");
    for (int n = 2;; ++n) {
        const QString tag = QStringLiteral("dns-%1").arg(n);
        if (!used.contains(tag))
            return tag;
    }
}

bool sameResolverIps(const Json &rule, const QStringList &addresses)
{
    // No addresses means the hijack covers every destination, so only a rule without "ip" is the
    // same. Otherwise the sizes must agree and each address be present; order does not count.
    const Json *ip = jsonMember(rule, "ip");
    if (addresses.isEmpty())
        return !ip;
    if (!ip || !ip->is_array() || ip->size() != size_t(addresses.size()))
        return false;
    for (const QString &address : addresses) {
        if (std::find(ip->begin(), ip->end(), Json(toStdString(address))) == ip->end())
            return false;
    }
    return true;
}

bool isEarlierHijackRule(const Json &rule, const QString &dnsTag, const QStringList &addresses)
{
    // Recognises a rule that applyTunDnsHijack would write again, so that a repeated run replaces
    // it instead of stacking copies. A rule that differs in target, port, inbound or addresses is
    // kept.
    if (!rule.is_object() || memberTextOrNull(rule, "outboundTag") != dnsTag || memberTextOrNull(rule, "port") != u"53")
        return false;
    const Json *inboundTag = jsonMember(rule, "inboundTag");
    if (!inboundTag || !inboundTag->is_array() || inboundTag->size() != 1
        || jsonTextForm((*inboundTag)[0]) != QLatin1String(kTunInboundTag))
        return false;
    return sameResolverIps(rule, addresses);
}

// "inboundTag" or "process" of a rule: a text split at ",", a list as it is, else nothing.
Json ruleEntries(const Json &rule, const char *key)
{
    const Json *value = jsonMember(rule, key);
    if (!value)
        return Json::array();
    if (value->is_string()) {
        Json parts = Json::array();
        for (const QString &part : jsonTextForm(*value).split(QLatin1Char(',')))
            parts.push_back(toStdString(part));
        return parts;
    }
    return value->is_array() ? *value : Json::array();
}

QString withoutExe(const QString &name)
{
    return name.endsWith(QLatin1String(".exe")) ? name.chopped(4) : name;
}

bool matchesProcess(const QString &path, const Json &entries)
{
    // Three kinds of entry, tried for the path "C:/Apps/tool.exe": the folder "C:\Apps\" matches
    // as a prefix, the full path by equality, and "tool" or "tool.exe" by name. Only entries have
    // backslashes converted, so paths must come with forward slashes, and case counts throughout.
    const QString programName = withoutExe(path.section(QLatin1Char('/'), -1));
    for (const Json &value : entries) {
        QString entry = jsonTextForm(value);
        entry.replace(QLatin1Char('\\'), QLatin1Char('/'));
        // Without this skip the two special names would be compared as path prefixes.
        if (entry == u"self/" || entry == u"xray/")
            continue;
        if (entry.endsWith(QLatin1Char('/'))) {
            if (path.startsWith(entry))
                return true;
        } else if (entry.contains(QLatin1Char('/'))) {
            if (path == entry)
                return true;
        } else if (programName == withoutExe(entry)) {
            return true;
        }
    }
    return false;
}

Json pathList(const QStringList &paths)
{
    Json list = Json::array();
    for (const QString &path : paths)
        list.push_back(toStdString(path));
    return list;
}

QString proxyTagOf(const Json &root)
{
    // Include mode needs a named target, so a missing first outbound or tag is an error. The tag
    // is returned untrimmed, as the routing rule has to name it exactly.
    const Json *outbounds = jsonMember(root, "outbounds");
    if (!outbounds || !outbounds->is_array() || outbounds->empty() || !(*outbounds)[0].is_object())
        throw TypeError(QStringLiteral("App filtering needs a first outbound with a tag."));
    const Json *tag = jsonMember((*outbounds)[0], "tag");
    if (!tag || !tag->is_string())
        throw TypeError(QStringLiteral("App filtering needs a first outbound with a tag."));
    return jsonTextForm(*tag);
}

} // namespace

bool xrayConfigHasSubscriptionDoh(const Json &configuration)
{
    const Json *dns = jsonMember(configuration, "dns");
    if (!hasUsableDnsServers(dns))
        return false;
    for (const Json &entry : (*dns)["servers"]) {
        const Json *text = entry.is_object() ? jsonMember(entry, "address") : &entry;
        if (text && text->is_string() && isDohUrl(jsonTextForm(*text)))
            return true;
    }
    return false;
}

QString applyTunDnsHijack(const QString &configuration, const QStringList &tunDnsAddresses)
{
    try {
        auto root = parseJsonObject(configuration);
        if (!root || !hasUsableDnsServers(jsonMember(*root, "dns")))
            return configuration;

        Json outbounds = listCopyOrEmpty(*root, "outbounds");
        QString dnsTag;
        // An existing "dns" outbound is reused if it has a tag; an untagged one cannot be a rule's
        // target and is passed over.
        for (const Json &outbound : outbounds) {
            if (!outbound.is_object() || trimText(memberTextOrNull(outbound, "protocol")).toLower() != u"dns")
                continue;
            const QString tag = trimText(jsonMemberText(outbound, "tag"));
            if (!tag.isEmpty()) {
                dnsTag = tag;
                break;
            }
        }
        if (dnsTag.isEmpty()) {
            dnsTag = freeOutboundTag(outbounds);
            // Appended last, so an existing first outbound stays the core's default and the one
            // proxyTagOf reads.
            outbounds.push_back(Json {{"tag", toStdString(dnsTag)}, {"protocol", "dns"}});
        }
        (*root)["outbounds"] = std::move(outbounds);

        const Json *currentRouting = jsonMember(*root, "routing");
        Json routing = currentRouting && currentRouting->is_object() ? *currentRouting : Json::object();
        Json rules = Json::array();
        for (const Json &rule : listCopyOrEmpty(routing, "rules")) {
            if (!isEarlierHijackRule(rule, dnsTag, tunDnsAddresses))
                rules.push_back(rule);
        }
        // Port 53 from the TUN only; the address list, when given, leaves queries to other
        // resolvers to the rules behind.
        Json hijack = {{"type", "field"}, {"inboundTag", Json::array({kTunInboundTag})}, {"port", 53}};
        if (!tunDnsAddresses.isEmpty())
            hijack["ip"] = pathList(tunDnsAddresses);
        hijack["outboundTag"] = toStdString(dnsTag);
        rules.insert(rules.begin(), std::move(hijack));
        routing["rules"] = std::move(rules);
        (*root)["routing"] = std::move(routing);
        return jsonCompact(*root);
    } catch (...) {
        return configuration;
    }
}

QString applyWindowsVpnAppRouting(const QString &configuration, const WindowsVpnAppFilter &filter)
{
    if (filter.paths.isEmpty())
        return configuration;
    Json root = decodeObjectOrThrow(configuration);
    const Json *currentRouting = jsonMember(root, "routing");
    if (currentRouting && !currentRouting->is_null() && !currentRouting->is_object())
        throw TypeError(QStringLiteral("Xray routing is not an object."));
    Json routing = currentRouting && currentRouting->is_object() ? *currentRouting : Json::object();
    if (const Json *script = jsonMember(routing, "script");
        script && script->is_string() && !jsonTextForm(*script).isEmpty())
        throw FormatException(QString::fromLatin1(kAppFilteringNeedsRules));
    const Json *currentRules = jsonMember(routing, "rules");
    if (currentRules && !currentRules->is_null() && !currentRules->is_array())
        throw TypeError(QStringLiteral("Xray routing rules are not a list."));
    const Json existing = currentRules && currentRules->is_array() ? *currentRules : Json::array();

    const Json tunOnly = Json::array({kTunInboundTag});
    Json rules = Json::array();
    // Exclude mode needs one rule: selected programs leave directly, and the rest meet the
    // existing rules as before.
    if (filter.mode == VpnAppFilterMode::excludeSelectedFromVpn) {
        rules.push_back(Json {{"type", "field"}, {"inboundTag", tunOnly}, {"outboundTag", "direct"},
            {"process", pathList(filter.paths)}});
    } else {
        const QString proxyTag = proxyTagOf(root);
        // Include mode first repeats the existing rules for the selected programs, so a block or
        // direct rule still wins over the proxy rule added after them. The last rule then sends
        // all other TUN traffic direct. With programs A and B and one rule blocking a domain, the
        // order is: block for A and B, proxy for A and B, direct for the TUN, then the original
        // block rule.
        for (const Json &rule : existing) {
            if (!rule.is_object())
                continue;
            const Json inbound = ruleEntries(rule, "inboundTag");
            // A rule for other inbounds cannot match TUN traffic; it is not copied here but is
            // still appended at the end.
            if (!inbound.empty() && std::find(inbound.begin(), inbound.end(), Json(kTunInboundTag)) == inbound.end())
                continue;
            const Json process = ruleEntries(rule, "process");
            QStringList selected;
            for (const QString &path : filter.paths) {
                // A rule without "process" applies to all selected programs, one with it only to
                // the overlap: "a.exe" against selected a.exe and b.exe keeps a.exe.
                if (process.empty() || matchesProcess(path, process))
                    selected.append(path);
            }
            if (selected.isEmpty())
                continue;
            Json narrowed = rule;
            narrowed["inboundTag"] = tunOnly;
            narrowed["process"] = pathList(selected);
            rules.push_back(std::move(narrowed));
        }
        rules.push_back(Json {{"type", "field"}, {"inboundTag", tunOnly}, {"outboundTag", toStdString(proxyTag)},
            {"process", pathList(filter.paths)}});
        rules.push_back(Json {{"type", "field"}, {"inboundTag", tunOnly}, {"outboundTag", "direct"}});
    }
    // The originals follow unchanged: in include mode they serve the other inbounds, in exclude
    // mode also the unselected programs.
    for (const Json &rule : existing)
        rules.push_back(rule);
    routing["rules"] = std::move(rules);
    root["routing"] = std::move(routing);
    return jsonCompact(root);
}

QString applyWindowsVpnDnsAndAppRouting(const QString &configuration, const WindowsVpnAppFilter &filter)
{
    const Json root = decodeObjectOrThrow(configuration);
    if (xrayConfigHasSubscriptionDoh(root)) {
        QStringList tunDns;
        if (const Json *inbounds = jsonMember(root, "inbounds"); inbounds && inbounds->is_array()) {
            for (const Json &inbound : *inbounds) {
                if (!inbound.is_object() || inbound.value("tag", Json()) != Json(kTunInboundTag)
                    || inbound.value("protocol", Json()) != Json("tun"))
                    continue;
                const Json *settings = jsonMember(inbound, "settings");
                const Json *dns = settings ? jsonMember(*settings, "dns") : nullptr;
                if (dns && dns->is_array()) {
                    for (const Json &address : *dns) {
                        if (address.is_string())
                            tunDns.append(jsonTextForm(address));
                    }
                }
                break;
            }
        }
        // The hijack runs last and so stands in front: DNS queries to the TUN addresses go to the
        // dns outbound whatever the program filter says about the sender.
        if (!tunDns.isEmpty())
            return applyTunDnsHijack(applyWindowsVpnAppRouting(configuration, filter), tunDns);
    }
    // Here the filter runs last, so its rules come before the resolvers' direct rule; in include
    // mode it also copies that rule for the selected programs.
    return applyWindowsVpnAppRouting(applySubscriptionDnsResolversDirect(configuration), filter);
}

} // namespace mirvo
