/*
 * Works out which IPv4 addresses must stay reachable outside the tunnel. For the proxy server,
 * extractProxyHost() gets a host from the raw server text and _hostToBypassResolve() turns it into
 * /32 entries with a reason code. For the control plane, controlPlaneBypassHosts() collects hosts
 * from URLs and resolveControlPlaneBypassCidrs() puts each through the same resolver step and
 * joins the results. Failures travel as empty optionals or as results without entries, so a caller
 * reads the reason instead of catching exceptions.
 */
#include "native/xray/tunnel_proxy_server_bypass.h"

#include "native/xray/vless_to_xray_config.h"

#include "core/text_util.h"
#include "domain/tunnel_route_cidr.h"
#include "native/xray/routing_json_util.h"

#include <QAbstractSocket>
#include <QRegularExpression>
#include <QUrl>

#include <vector>

namespace mirvo {

namespace {

// Tags and protocols are compared whole and without regard to case: "Direct" is local, "direct-2"
// is not unless its protocol says so.
bool isLocalOnlyTagOrProtocol(const Json &outbound)
{
    const QString tag = memberTextOrNull(outbound, "tag").toLower();
    const QString protocol = memberTextOrNull(outbound, "protocol").toLower();
    return tag == u"direct" || tag == u"block" || tag == u"dns" || protocol == u"freedom" || protocol == u"blackhole";
}

// Accepts a bare outbound (protocol and settings both present) or a full configuration. In the
// latter an outbound tagged exactly "proxy" wins wherever it stands, then the first one that is
// not local: direct, de-1, proxy gives proxy; direct, de-1 gives de-1. The pointer refers into
// `root` and is valid only as long as that document.
const Json *pickProxyOutbound(const Json &root)
{
    const Json *protocol = jsonMember(root, "protocol");
    const Json *settings = jsonMember(root, "settings");
    if (protocol && !protocol->is_null() && settings && !settings->is_null())
        return &root;
    const Json *outbounds = jsonMember(root, "outbounds");
    if (!outbounds || !outbounds->is_array())
        return nullptr;
    for (const Json &outbound : *outbounds) {
        if (outbound.is_object() && !isLocalOnlyTagOrProtocol(outbound)
            && memberTextOrNull(outbound, "tag") == u"proxy")
            return &outbound;
    }
    for (const Json &outbound : *outbounds) {
        if (outbound.is_object() && !isLocalOnlyTagOrProtocol(outbound))
            return &outbound;
    }
    return nullptr;
}

std::optional<QString> hostFromJson(const QString &text, const ServerEndpointReaders &readers)
{
    const auto root = parseJsonObject(text);
    if (!root || !readers.outboundEndpoint)
        return std::nullopt;
    const Json *outbound = pickProxyOutbound(*root);
    if (!outbound)
        return std::nullopt;
    try {
        const ServerEndpoint endpoint = readers.outboundEndpoint(*outbound);
        if (!endpoint.host)
            return std::nullopt;
        const QString host = trimText(*endpoint.host);
        // The text "unknown" counts as no host, so it never reaches the DNS lookup; the other
        // readers' results are held to the same rule.
        if (host.isEmpty() || host == u"unknown")
            return std::nullopt;
        return host;
    } catch (...) {
        return std::nullopt;
    }
}

// Tries up to three sources in turn: the outbound inside JSON text, the endpoint read straight
// from the link, and the endpoint of the outbound the link converts to. The first usable host
// wins. JSON that gives no host is not final and goes on to the link readers.
std::optional<QString> extractProxyHost(const QString &raw, const ServerEndpointReaders &readers)
{
    static const QRegularExpression leadingBom(QStringLiteral("^\\x{FEFF}"));
    QString text = trimText(raw);
    text.remove(leadingBom);
    if (text.isEmpty())
        return std::nullopt;
    if (text.startsWith(QLatin1Char('{'))) {
        if (auto host = hostFromJson(text, readers))
            return host;
    }
    // Without this reader the conversion further down is not tried either.
    if (!readers.connectionRawEndpoint)
        return std::nullopt;
    // A vmess link carries its server inside its base64 body, not in its authority: its host is
    // the one of the outbound the link converts to.
    if (!text.startsWith(QLatin1String("vmess://"), Qt::CaseInsensitive)) {
        try {
            const ServerEndpoint hint = readers.connectionRawEndpoint(text);
            const QString host = hint.host ? trimText(*hint.host) : QString();
            // An exception or an unusable host here is no failure yet; control drops to the
            // conversion.
            if (!host.isEmpty() && host != u"unknown")
                return host;
        } catch (...) {
        }
    }
    try {
        const ProxyOutbound proxy = VlessToXrayConfig::proxyOutboundFromRaw(text);
        if (!readers.outboundEndpoint)
            return std::nullopt;
        const ServerEndpoint endpoint = readers.outboundEndpoint(proxy.outbound);
        const QString host = endpoint.host ? trimText(*endpoint.host) : QString();
        if (host.isEmpty() || host == u"unknown")
            return std::nullopt;
        return host;
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<QString> hostFromUrl(const QString &url)
{
    const QString trimmed = trimText(url);
    if (trimmed.isEmpty())
        return std::nullopt;
    const QUrl parsed(trimmed, QUrl::StrictMode);
    if (!parsed.isValid())
        return std::nullopt;
    const QString scheme = parsed.scheme().toLower();
    if (scheme != u"http" && scheme != u"https")
        return std::nullopt;
    const QString host = trimText(parsed.host());
    if (host.isEmpty())
        return std::nullopt;
    return host;
}

} // namespace

TunnelProxyServerBypassResolve::TunnelProxyServerBypassResolve(
    QStringList cidrs, std::optional<QString> host, QString reason)
    : m_cidrs(std::move(cidrs)), m_host(std::move(host)), m_reason(std::move(reason))
{ }

const TunnelProxyServerBypassResolve &TunnelProxyServerBypassResolve::noHost()
{
    static const TunnelProxyServerBypassResolve value({}, std::nullopt, kNoHost);
    return value;
}

QStringList TunnelProxyServerBypassResolve::hosts() const
{
    return tunnelProxyServerBypassHosts(m_cidrs);
}

std::optional<QString> TunnelProxyServerBypassResolve::dialIpv4() const
{
    // The first address found is the one to dial, so the order of the entries matters.
    const QStringList bare = hosts();
    if (bare.isEmpty())
        return std::nullopt;
    return bare.first();
}

bool TunnelProxyServerBypassResolve::shouldPinDialIp() const
{
    if (m_reason != kOk || !m_host || hosts().isEmpty())
        return false;
    const QString host = trimText(*m_host);
    if (host.isEmpty())
        return false;
    const QString candidate = host.contains(QLatin1Char('/')) ? host : host + QStringLiteral("/32");
    return !TunnelRouteCidr::tryParse(candidate);
}

QStringList tunnelProxyServerBypassHosts(const QStringList &cidrs)
{
    QStringList out;
    for (const QString &entry : cidrs) {
        const QString address = trimText(entry.section(QLatin1Char('/'), 0, 0));
        if (!address.isEmpty())
            out.append(address);
    }
    return out;
}

// `host` is taken by value because the coroutine may go on after the caller's string is gone.
// `resolver` is only a reference and must outlive the task.
QCoro::Task<TunnelProxyServerBypassResolve> _hostToBypassResolve(HostResolver &resolver, QString host)
{
    const QString trimmed = trimText(host);
    const QString candidate = trimmed.contains(QLatin1Char('/')) ? trimmed : trimmed + QStringLiteral("/32");
    if (const auto literal = TunnelRouteCidr::tryParse(candidate)) {
        co_return TunnelProxyServerBypassResolve({TunnelRouteCidr::_dotted(literal->network()) + QStringLiteral("/32")},
            trimmed, TunnelProxyServerBypassResolve::kOk);
    }
    const HostLookupResult lookup = co_await lookupHostWithin(resolver, trimmed);
    if (!lookup.ok)
        co_return TunnelProxyServerBypassResolve({}, trimmed, TunnelProxyServerBypassResolve::kDnsError);
    QStringList cidrs;
    for (const QHostAddress &address : lookup.addresses) {
        // IPv6 answers are passed over, so a host that has no others ends as dns-empty, not as
        // dns-error.
        if (address.protocol() != QAbstractSocket::IPv4Protocol)
            continue;
        if (const auto parsed = TunnelRouteCidr::tryParse(address.toString() + QStringLiteral("/32")))
            cidrs.append(TunnelRouteCidr::_dotted(parsed->network()) + QStringLiteral("/32"));
    }
    if (cidrs.isEmpty())
        co_return TunnelProxyServerBypassResolve({}, trimmed, TunnelProxyServerBypassResolve::kDnsEmpty);
    co_return TunnelProxyServerBypassResolve(std::move(cidrs), trimmed, TunnelProxyServerBypassResolve::kOk);
}

QCoro::Task<TunnelProxyServerBypassResolve> resolveTunnelProxyServerBypass(
    HostResolver &resolver, QString raw, ServerEndpointReaders readers)
{
    const auto host = extractProxyHost(raw, readers);
    if (!host)
        co_return TunnelProxyServerBypassResolve::noHost();
    co_return co_await _hostToBypassResolve(resolver, *host);
}

QStringList controlPlaneBypassHosts(const QString &panelApiBaseUrl, const QStringList &urls)
{
    QStringList hosts;
    // Hosts are compared as exact text, so two URLs that differ only in port or path add one
    // entry.
    const auto add = [&hosts](const QString &url) {
        const auto host = hostFromUrl(url);
        if (host && !hosts.contains(*host))
            hosts.append(*host);
    };
    add(panelApiBaseUrl);
    for (const QString &url : urls)
        add(url);
    return hosts;
}

QCoro::Task<QStringList> resolveControlPlaneBypassCidrs(HostResolver &resolver, QStringList hosts)
{
    // Every lookup at once, taken in the hosts' order: hosts whose resolver does not answer hold
    // the start for one time limit together, not for one each.
    std::vector<QCoro::Task<TunnelProxyServerBypassResolve>> lookups;
    lookups.reserve(hosts.size());
    // A QCoro task starts running when its function is called, so filling the vector starts the
    // lookups; the loop below only collects them.
    for (const QString &host : hosts)
        lookups.push_back(_hostToBypassResolve(resolver, host));
    QStringList cidrs;
    for (QCoro::Task<TunnelProxyServerBypassResolve> &lookup : lookups) {
        const TunnelProxyServerBypassResolve resolved = co_await lookup;
        // A failed lookup has no entries and adds nothing. Two hosts behind one address leave a
        // single entry.
        for (const QString &entry : resolved.cidrs()) {
            if (!cidrs.contains(entry))
                cidrs.append(entry);
        }
    }
    co_return cidrs;
}

} // namespace mirvo
