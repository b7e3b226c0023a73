/*
 * Turns a server's stored protocol name and raw form into display labels, and decides whether it
 * listens on UDP only. A single reader takes the transport out of the raw form, which may be a
 * share link or a JSON object; the transport label and the UDP test both build on it. The gate
 * test judges the server itself first and then its balancer candidates, whose protocol also has to
 * be read from their raw form. No state is kept between calls apart from constant lists.
 */
#include "services/server_protocol_transport_label.h"

#include "core/json.h"
#include "core/text_util.h"
#include "native/xray/share_uri.h"

#include <optional>

namespace mirvo {

namespace {

// Folds aliases onto one spelling after trimming and lowering the case, so " WebSocket " and "ws"
// both give "ws". An empty name counts as "tcp".
QString transportName(QStringView network)
{
    const QString n = trimText(network).toLower();
    if (n.isEmpty())
        return QStringLiteral("tcp");
    if (n == u"websocket")
        return QStringLiteral("ws");
    if (n == u"h2")
        return QStringLiteral("http");
    if (n == u"mkcp")
        return QStringLiteral("kcp");
    if (n == u"xhttp")
        return QStringLiteral("splithttp");
    // "tcp", "ws", "grpc", "http", "quic", "kcp", "httpupgrade", "splithttp" and anything else
    // are their own names.
    return n;
}

// An empty result means "not readable", not TCP: transportLabel turns it into "tcp", while
// isUdpTransport answers false for it.
std::optional<QString> _transportFromRaw(const QString &raw)
{
    const QString text = trimText(raw);
    if (text.isEmpty())
        return std::nullopt;
    const QString lower = text.toLower();
    // The scheme is matched on the lower-case copy, but the link is parsed from the original text
    // because its other parts can be case-sensitive.
    if (lower.startsWith(u"vless://") || lower.startsWith(u"vmess://") || lower.startsWith(u"trojan://")) {
        ShareQueryMap query;
        try {
            const ShareUri uri = ShareUri::parse(text);
            query = formDecodeQuery(uri.query.value_or(QString()));
        } catch (const std::exception &) {
            // A link that cannot be parsed is treated as one without a readable transport, so the
            // exception does not reach the label or the gate test.
            return std::nullopt;
        }
        const QString type = trimText(query.value(QStringLiteral("type")));
        if (!type.isEmpty())
            return transportName(type);
        // Without a "type" parameter only trojan gets a definite "tcp"; the other two schemes stay
        // unknown.
        if (lower.startsWith(u"trojan://"))
            return QStringLiteral("tcp");
        return std::nullopt;
    }
    if (text.startsWith(u'{')) {
        const std::optional<Json> object = parseJsonObject(text);
        if (!object)
            return std::nullopt;
        const Json *stream = jsonMember(*object, "streamSettings");
        if (!stream || !stream->is_object())
            return std::nullopt;
        const QString network = trimText(jsonMemberText(*stream, "network"));
        // Checked before transportName, which would otherwise turn a missing network into a
        // definite "tcp".
        if (network.isEmpty())
            return std::nullopt;
        return transportName(network);
    }
    return std::nullopt;
}

QString _protocolFromRaw(const QString &raw)
{
    const QString text = trimText(raw);
    if (!text.startsWith(u'{')) {
        const qsizetype at = text.indexOf(QStringLiteral("://"));
        return at > 0 ? text.left(at).toLower() : QString();
    }
    const std::optional<Json> object = parseJsonObject(text);
    if (!object)
        return {};
    const Json *protocol = jsonMember(*object, "protocol");
    if (!protocol)
        protocol = jsonMember(*object, "type");
    if (!protocol || protocol->is_null())
        return {};
    return trimText(jsonTextForm(*protocol));
}

bool isUdpOnlyProtocol(const QString &protocol)
{
    static const QStringList kUdpOnly {QStringLiteral("hysteria"), QStringLiteral("hysteria2"), QStringLiteral("hy2"),
        QStringLiteral("hy"), QStringLiteral("tuic"), QStringLiteral("wireguard")};
    return kUdpOnly.contains(trimText(protocol).toLower());
}

bool isUdpTransport(const std::optional<QString> &transport)
{
    static const QStringList kUdp {QStringLiteral("kcp"), QStringLiteral("mkcp"), QStringLiteral("quic"),
        QStringLiteral("hysteria"), QStringLiteral("hysteria2"), QStringLiteral("hy2")};
    return transport && kUdp.contains(trimText(*transport).toLower());
}

// Either half is enough: a tuic server qualifies by its protocol, a vless link with type=quic by
// its transport.
bool listensOnUdpOnly(const QString &protocol, const QString &raw)
{
    return isUdpOnlyProtocol(protocol) || isUdpTransport(_transportFromRaw(raw));
}

} // namespace

QString ServerProtocolTransportLabel::format(const SubscriptionServer &server)
{
    return protocolLabel(server) + u'/' + transportLabel(server);
}

QString ServerProtocolTransportLabel::protocolLabel(const SubscriptionServer &server)
{
    const QString protocol = server.protocol.toLower();
    if (protocol.isEmpty())
        return QStringLiteral("—");
    if (protocol == u"vless")
        return QStringLiteral("VLESS");
    if (protocol == u"vmess")
        return QStringLiteral("VMess");
    if (protocol == u"trojan")
        return QStringLiteral("Trojan");
    if (protocol == u"shadowsocks" || protocol == u"ss")
        return QStringLiteral("Shadowsocks");
    if (protocol == u"socks")
        return QStringLiteral("SOCKS");
    if (protocol == u"http")
        return QStringLiteral("HTTP");
    if (protocol == u"wireguard")
        return QStringLiteral("WireGuard");
    if (protocol == u"hysteria")
        return QStringLiteral("Hysteria");
    if (protocol == u"hysteria2")
        return QStringLiteral("Hysteria2");
    if (protocol == u"tuic")
        return QStringLiteral("TUIC");
    return server.protocol.toUpper();
}

QString ServerProtocolTransportLabel::transportLabel(const SubscriptionServer &server)
{
    return _transportFromRaw(server.raw).value_or(QStringLiteral("tcp"));
}

bool ServerProtocolTransportLabel::skipsTcpPingGate(const SubscriptionServer &server)
{
    if (listensOnUdpOnly(server.protocol, server.raw))
        return true;
    // A missing or empty list has to answer false here, since the loop below would run zero times
    // and fall through to true.
    const auto &candidateRaws = server.profile->balancerCandidateRaws;
    if (!candidateRaws || candidateRaws->isEmpty())
        return false;
    for (const QString &candidate : *candidateRaws) {
        if (!listensOnUdpOnly(_protocolFromRaw(candidate), candidate))
            return false;
    }
    return true;
}

} // namespace mirvo
