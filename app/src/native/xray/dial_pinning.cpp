/*
 * Swaps the host names in outbound JSON for resolved IPv4 addresses and reads such pins back out
 * of a configuration. The whole-configuration writers parse the text, edit the parsed tree and
 * serialise it at the end, so a failure inside their guarded part can still hand back the caller's
 * text. All rewriting meets in rewriteOutboundDialHost, which changes the address and then passes
 * the old name to preserveHostIdentity. The pool path first collects names with
 * outboundDialHostnames, resolves them together and applies the pins in one pass.
 * dialPinsFromXrayRoot and dialPinDnsDrift serve the later check of recorded pins against new
 * lookups.
 */
#include "native/xray/dial_pinning.h"

#include "core/text_util.h"
#include "domain/tunnel_route_cidr.h"
#include "native/xray/routing_json_util.h"

#include <vector>

namespace mirvo {

namespace {

bool parsesAsIpv4Host(const QString &text)
{
    return TunnelRouteCidr::tryParse(text + QStringLiteral("/32")).has_value();
}

// With TLS or Reality the server name carries the configured host; otherwise the transport's
// Host header (or the gRPC authority) does, so the server still sees the name it expects.
void preserveHostIdentity(Json &outbound, const QString &host)
{
    const Json *stream = jsonMember(outbound, "streamSettings");
    if (!stream || !stream->is_object())
        return;
    Json settings = *stream;
    const std::string hostUtf8 = toStdString(host);
    const QString security = memberTextOrNull(settings, "security").toLower();
    bool handled = false;
    if (security == u"tls") {
        Json tls = objectCopyOrEmpty(settings, "tlsSettings");
        // A server name already configured stays, even when it differs from the dialled host.
        if (memberIsBlank(tls, "serverName")) {
            tls["serverName"] = hostUtf8;
            settings["tlsSettings"] = std::move(tls);
        }
        // Set even when nothing had to be filled in, so a TLS outbound never reaches the transport
        // fallback below.
        handled = true;
    } else if (security == u"reality") {
        // Unlike the TLS branch, no settings object is created here. Without one, handled stays
        // false and the name goes into the transport settings instead.
        const Json *reality = jsonMember(settings, "realitySettings");
        if (reality && reality->is_object()) {
            Json copy = *reality;
            if (memberIsBlank(copy, "serverName")) {
                copy["serverName"] = hostUtf8;
                settings["realitySettings"] = std::move(copy);
            }
            handled = true;
        }
    }
    if (!handled) {
        // Each transport block present is filled, whatever network the stream selects; absent ones
        // are skipped.
        for (const char *key : {"xhttpSettings", "splithttpSettings", "httpupgradeSettings", "wsSettings"}) {
            const Json *transport = jsonMember(settings, key);
            if (!transport || !transport->is_object())
                continue;
            if (!memberIsBlank(*transport, "host"))
                continue;
            const Json *headers = jsonMember(*transport, "headers");
            if (headers && headers->is_object()) {
                const Json *upper = jsonMember(*headers, "Host");
                // A non-null "Host" header takes precedence over "host". If the chosen one has
                // text, this transport already names its host and is left alone.
                const char *headerKey = upper && !upper->is_null() ? "Host" : "host";
                if (!memberIsBlank(*headers, headerKey))
                    continue;
            }
            Json copy = *transport;
            copy["host"] = hostUtf8;
            settings[key] = std::move(copy);
        }
        const Json *grpc = jsonMember(settings, "grpcSettings");
        if (grpc && grpc->is_object() && memberIsBlank(*grpc, "authority")) {
            Json copy = *grpc;
            copy["authority"] = hostUtf8;
            settings["grpcSettings"] = std::move(copy);
        }
    }
    outbound["streamSettings"] = std::move(settings);
}

bool addressMatches(const Json &holder, const QString &host)
{
    // The comparison is case-sensitive and trims only the stored address, so callers pass a host
    // that is already trimmed.
    return trimText(memberTextOrNull(holder, "address")) == host;
}

// Points every server entry of the outbound whose address is exactly `host` at `ip`.
bool rewriteOutboundDialHost(Json &outbound, const QString &host, const QString &ip)
{
    const Json *current = jsonMember(outbound, "settings");
    if (!current || !current->is_object())
        return false;
    Json settings = *current;
    const std::string ipUtf8 = toStdString(ip);
    bool changed = false;
    // Both list shapes and the flat "address" below are checked, without stopping at the first
    // hit, so several entries with the same host all move to the new address.
    for (const char *listKey : {"vnext", "servers"}) {
        // The contains test comes first because operator[] on a mutable object would insert a null
        // member for a missing key.
        Json *list = settings.contains(listKey) ? &settings[listKey] : nullptr;
        if (!list || !list->is_array())
            continue;
        for (Json &server : *list) {
            if (server.is_object() && addressMatches(server, host)) {
                server["address"] = ipUtf8;
                changed = true;
            }
        }
    }
    if (addressMatches(settings, host)) {
        settings["address"] = ipUtf8;
        changed = true;
    }
    // Only a real match touches the stream settings; an outbound that dials some other host keeps
    // its names as they were.
    if (changed) {
        outbound["settings"] = std::move(settings);
        preserveHostIdentity(outbound, host);
    }
    return changed;
}

bool rewriteWithPins(Json &outbound, const DialPinMap &pins)
{
    bool changed = false;
    // The call stands left of || so that it runs for each pin. With the operands swapped, an
    // outbound listing a.example and b.example would have only the first one rewritten. As a
    // server name is filled only while blank, the first matching pin supplies it.
    for (const auto &[host, ip] : pins)
        changed = rewriteOutboundDialHost(outbound, host, ip) || changed;
    return changed;
}

// Takes the root by value and edits that copy. A pin is recorded in dns.hosts whether or not an
// outbound was rewritten for it.
QString applyPoolDialPins(Json root, const DialPinMap &pins)
{
    Json *outbounds = root.contains("outbounds") ? &root["outbounds"] : nullptr;
    if (outbounds && outbounds->is_array()) {
        for (Json &outbound : *outbounds) {
            if (outbound.is_object() && !_isServiceOutbound(outbound)) {
                Json copy = outbound;
                if (rewriteWithPins(copy, pins))
                    outbound = std::move(copy);
            }
        }
    }
    Json dns = objectCopyOrEmpty(root, "dns");
    Json hosts = objectCopyOrEmpty(dns, "hosts");
    for (const auto &[host, ip] : pins) {
        const std::string key = toStdString(host);
        // The primary pin keeps its plain string form.
        if (!hosts.contains(key))
            hosts[key] = Json::array({toStdString(ip)});
    }
    dns["hosts"] = std::move(hosts);
    root["dns"] = std::move(dns);
    return jsonCompact(root);
}

} // namespace

QString applyResolvedProxyDialAddress(const QString &configuration, const TunnelProxyServerBypassResolve &resolve)
{
    // The dereferences of host() and dialIpv4() below rely on this check having passed.
    if (!resolve.shouldPinDialIp())
        return configuration;
    try {
        const QString host = trimText(*resolve.host());
        const QString ip = *resolve.dialIpv4();
        auto root = parseJsonObject(configuration);
        if (!root)
            return configuration;
        Json *outbounds = root->contains("outbounds") ? &(*root)["outbounds"] : nullptr;
        if (outbounds && outbounds->is_array()) {
            for (Json &outbound : *outbounds) {
                if (!outbound.is_object())
                    continue;
                // Narrower than the service test: an outbound of protocol "dns" is still rewritten.
                const QString tag = memberTextOrNull(outbound, "tag").toLower();
                const QString protocol = memberTextOrNull(outbound, "protocol").toLower();
                if (tag == u"direct" || tag == u"block" || tag == u"dns" || protocol == u"freedom"
                    || protocol == u"blackhole")
                    continue;
                Json copy = outbound;
                if (rewriteOutboundDialHost(copy, host, ip))
                    outbound = std::move(copy);
            }
        }
        const Json *dnsMember = jsonMember(*root, "dns");
        // A dns member of another JSON type gives up the whole pinning, including the outbound
        // rewrites already made in the parsed tree. Missing or null counts as empty.
        if (dnsMember && !dnsMember->is_null() && !dnsMember->is_object())
            return configuration;
        Json dns = objectCopyOrEmpty(*root, "dns");
        Json hosts = objectCopyOrEmpty(dns, "hosts");
        // Overwrites an earlier entry for this host, whereas pool pins leave an existing entry in
        // place. It is written even if no outbound dials the host.
        hosts[toStdString(host)] = toStdString(ip);
        dns["hosts"] = std::move(hosts);
        (*root)["dns"] = std::move(dns);
        return jsonCompact(*root);
    } catch (...) {
        return configuration;
    }
}

QStringList outboundDialHostnames(const Json &configuration)
{
    QStringList names;
    const Json *outbounds = jsonMember(configuration, "outbounds");
    if (!outbounds || !outbounds->is_array())
        return names;
    const auto offer = [&names](const Json *value) {
        if (!value || value->is_null())
            return;
        const QString name = trimText(jsonTextForm(*value));
        if (name.isEmpty() || name.contains(QLatin1Char(':')) || !name.contains(QLatin1Char('.'))
            || parsesAsIpv4Host(name) || names.contains(name))
            return;
        names.append(name);
    };
    for (const Json &outbound : *outbounds) {
        if (!outbound.is_object() || _isServiceOutbound(outbound))
            continue;
        const Json *settings = jsonMember(outbound, "settings");
        if (!settings || !settings->is_object())
            continue;
        for (const char *listKey : {"vnext", "servers"}) {
            const Json *list = jsonMember(*settings, listKey);
            if (!list || !list->is_array())
                continue;
            for (const Json &server : *list) {
                if (server.is_object())
                    offer(jsonMember(server, "address"));
            }
        }
        offer(jsonMember(*settings, "address"));
    }
    return names;
}

// The configuration is taken by value because the coroutine still needs it after suspending; the
// resolver is only referenced and must outlive the task.
QCoro::Task<QString> pinAllOutboundDialHosts(HostResolver &resolver, QString configuration)
{
    const auto root = parseJsonObject(configuration);
    if (!root)
        co_return configuration;
    // Names beyond the cap keep their host name in the configuration: of 60 names, the last 12 are
    // not looked up.
    const QStringList names = outboundDialHostnames(*root).mid(0, kMaxPoolDialPins);
    if (names.isEmpty())
        co_return configuration;

    // All lookups start before the first one is awaited, so they run side by side.
    std::vector<QCoro::Task<TunnelProxyServerBypassResolve>> lookups;
    lookups.reserve(size_t(names.size()));
    for (const QString &name : names)
        lookups.push_back(_hostToBypassResolve(resolver, name));

    DialPinMap pins;
    // Awaiting by index keeps each result paired with its name and the pins in name order,
    // whichever lookup finishes first.
    for (qsizetype i = 0; i < names.size(); ++i) {
        const TunnelProxyServerBypassResolve resolved = co_await std::move(lookups[size_t(i)]);
        const QStringList hosts = resolved.hosts();
        if (resolved.reason() != TunnelProxyServerBypassResolve::kOk || hosts.isEmpty())
            continue;
        // Only the first entry counts; if it is not IPv4, the host stays unpinned even when a
        // later entry is.
        if (parsesAsIpv4Host(hosts.first()))
            pins.append({names[i], hosts.first()});
    }
    if (pins.isEmpty())
        co_return configuration;
    try {
        co_return applyPoolDialPins(*root, pins);
    } catch (...) {
        co_return configuration;
    }
}

// Works on a single outbound, so it neither checks for service outbounds nor records anything in
// dns.hosts.
std::optional<QString> pinOutboundDialHostJson(const QString &outboundJson, const DialPinMap &pins)
{
    if (pins.isEmpty())
        return std::nullopt;
    try {
        const QString text = trimText(outboundJson);
        // Turns away arrays and plain text before the parser is tried.
        if (!text.startsWith(QLatin1Char('{')))
            return std::nullopt;
        auto outbound = parseJsonObject(text);
        if (!outbound || !rewriteWithPins(*outbound, pins))
            return std::nullopt;
        return jsonCompact(*outbound);
    } catch (...) {
        return std::nullopt;
    }
}

DialPinMap dialPinsFromXrayRoot(const Json &configuration, DialPinsOptions options)
{
    DialPinMap pins;
    const Json *dns = jsonMember(configuration, "dns");
    const Json *hosts = dns ? jsonMember(*dns, "hosts") : nullptr;
    if (!hosts || !hosts->is_object())
        return pins;
    for (auto it = hosts->begin(); it != hosts->end(); ++it) {
        const QString key = trimText(fromStdString(it.key()));
        const Json *value = &it.value();
        if (!options.primaryOnly && value->is_array() && value->size() == 1)
            value = &(*value)[0];
        // The colon test drops IPv6 keys and prefixed matchers such as "domain:example.com", which
        // name no single dial host.
        if (key.isEmpty() || key.contains(QLatin1Char(':')) || !value->is_string())
            continue;
        const QString ip = trimText(fromStdString(value->get<std::string>()));
        // Only name-to-IPv4 entries are pins; aliases from one name to another and entries keyed
        // by an address are passed over.
        if (!parsesAsIpv4Host(ip) || parsesAsIpv4Host(key))
            continue;
        pins.append({key, ip});
    }
    return pins;
}

QList<DialPinDrift> dialPinDnsDrift(const QHash<QString, std::optional<QStringList>> &current, const DialPinMap &pins)
{
    QList<DialPinDrift> drifts;
    for (const auto &[host, ip] : pins) {
        const auto found = current.constFind(host);
        if (found == current.constEnd() || !found.value() || found.value()->isEmpty())
            continue;
        if (found.value()->contains(ip))
            continue;
        drifts.append({host, ip, *found.value()});
    }
    return drifts;
}

} // namespace mirvo
