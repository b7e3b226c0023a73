/*
 * Finds the host and port a server is reached at, from either an outbound's JSON or a share link.
 * Text that starts with "{" is read as JSON and searched through the known settings layouts; other
 * text goes through ShareLinkUri, with a reading by hand when that yields no host. The hint
 * functions answer an empty hint when nothing usable is found. proxyPingPeerFromRaw takes a JSON
 * endpoint as extracted, without the port default and validity check that
 * endpointHintFromConnectionRaw applies.
 */
#include "domain/server_endpoint.h"

#include "core/errors.h"
#include "core/text_util.h"
#include "domain/share_link_uri.h"

namespace mirvo {

namespace {

// Stands for a host that was not found; _isValidRemoteEndpoint refuses it, so it does not leave as
// a JSON hint.
const QString kUnknown = QStringLiteral("unknown");

// "host:port" with the port after the last colon (IPv6 without brackets keeps its colons).
OutboundEndpoint splitHostPort(const QString &text)
{
    const QStringList parts = text.split(u':');
    if (parts.size() < 2)
        return {text, std::nullopt};
    // "::1:443" gives host "::1" and port 443; "[::1]:443" keeps its brackets in the host.
    return {parts.mid(0, parts.size() - 1).join(u':'), parseInteger(parts.last())};
}

std::optional<OutboundEndpoint> endpointFromServerEntry(const Json &settings, const char *listKey)
{
    // Only the first entry of the list is read. No answer means the list is missing or unusable
    // and the caller tries the next layout, while an entry without an address still answers
    // "unknown" and ends the search.
    const Json *list = jsonMember(settings, listKey);
    if (!list || !list->is_array() || list->empty() || !list->front().is_object())
        return std::nullopt;
    const Json &entry = list->front();
    QString host = kUnknown;
    if (const Json *address = jsonMember(entry, "address"); address && !address->is_null()) {
        if (!address->is_string())
            throw TypeError(QStringLiteral("outbound address is not text"));
        host = fromStdString(address->get_ref<const std::string &>());
    }
    return OutboundEndpoint {host, portFromJson(jsonMember(entry, "port"))};
}

} // namespace

std::optional<qint64> portFromJson(const Json *value)
{
    if (value && value->is_number_integer())
        return jsonInteger(*value);
    // Anything but a JSON integer is parsed from its text form, and a missing member from the text
    // "null".
    return parseInteger(value ? jsonTextForm(*value) : QStringLiteral("null"));
}

OutboundEndpoint extractEndpointForOutbound(const Json &outbound)
{
    const Json *settings = jsonMember(outbound, "settings");
    if (!settings || !settings->is_object())
        return {kUnknown, std::nullopt};
    // The order decides when settings hold several layouts: the first that matches wins. "vnext"
    // and "servers" are lists of entries, "address" has its port beside it, and "server" and a
    // peer's "endpoint" hold host and port in one string.
    if (auto endpoint = endpointFromServerEntry(*settings, "vnext"))
        return *endpoint;
    if (auto endpoint = endpointFromServerEntry(*settings, "servers"))
        return *endpoint;
    if (const Json *address = jsonMember(*settings, "address"); address && address->is_string())
        return {fromStdString(address->get_ref<const std::string &>()), portFromJson(jsonMember(*settings, "port"))};
    if (const Json *server = jsonMember(*settings, "server"); server && server->is_string())
        return splitHostPort(fromStdString(server->get_ref<const std::string &>()));
    if (const Json *peers = jsonMember(*settings, "peers");
        peers && peers->is_array() && !peers->empty() && peers->front().is_object()) {
        if (const Json *endpoint = jsonMember(peers->front(), "endpoint"); endpoint && endpoint->is_string())
            return splitHostPort(fromStdString(endpoint->get_ref<const std::string &>()));
    }
    return {kUnknown, std::nullopt};
}

bool _isValidRemoteEndpoint(const QString &host, std::optional<qint64> port)
{
    const QString h = trimText(host).toLower();
    if (h.isEmpty() || h == kUnknown || h == u"0.0.0.0" || h == u"127.0.0.1" || h == u"localhost")
        return false;
    return port && *port > 0;
}

namespace {

// Links whose scheme is not followed by an authority ("vless:id@host:8443"): the part after
// "@" read by hand.
EndpointHint manualAuthorityHint(const QString &text)
{
    const qsizetype schemeEnd = text.indexOf(QStringLiteral("://"));
    // The search starts after "://" when there is one, else at the beginning: in
    // "vless:id@host:8443" the "@" is found at 8 and "host:8443" is left to read.
    const qsizetype at = text.indexOf(u'@', schemeEnd >= 0 ? schemeEnd + 3 : 0);
    if (at <= 0 || at >= text.size() - 1)
        return {};
    QString rest = text.mid(at + 1);
    // Cutting at each mark in turn leaves the text before the earliest one, whatever their order
    // in the link.
    for (QChar stop : {u'/', u'?', u'#'}) {
        const qsizetype cut = rest.indexOf(stop);
        if (cut >= 0)
            rest.truncate(cut);
    }
    rest = trimText(rest);

    if (rest.startsWith(u'[')) {
        const qsizetype close = rest.indexOf(u']');
        // Below 2 means no closing bracket (-1) or empty brackets (1). For "[::1]:443" it is 4, so
        // the host is "::1" and the port is read from position 6.
        if (close < 2)
            return {};
        const QString host = rest.mid(1, close - 1);
        std::optional<qint64> port;
        if (close + 1 < rest.size() && rest[close + 1] == u':')
            port = parseInteger(QStringView(rest).mid(close + 2));
        if (host.isEmpty())
            return {};
        return {host, port};
    }

    const qsizetype colon = rest.lastIndexOf(u':');
    if (colon < 1 || colon >= rest.size() - 1)
        return rest.isEmpty() ? EndpointHint {} : EndpointHint {rest, std::nullopt};
    const QString host = rest.left(colon);
    // Without brackets, several colons do not show where the host ends, so no hint is given;
    // splitHostPort accepts such text.
    if (host.contains(u':'))
        return {};
    return {host, parseInteger(QStringView(rest).mid(colon + 1))};
}

} // namespace

EndpointHint endpointHintFromConnectionRaw(const QString &raw)
{
    const QString text = trimText(raw);
    if (text.isEmpty())
        return {};
    if (text.startsWith(u'{')) {
        try {
            const auto object = parseJsonObject(text);
            if (!object)
                return {};
            OutboundEndpoint endpoint = extractEndpointForOutbound(*object);
            // Only an absent port becomes 443; a port of 0 stays and fails the check below.
            if (!endpoint.port)
                endpoint.port = 443;
            if (!_isValidRemoteEndpoint(endpoint.host, endpoint.port))
                return {};
            // The check trimmed its own copy of the host, so it is trimmed again here.
            return {trimText(endpoint.host), endpoint.port};
        } catch (const std::exception &) {
            return {};
        }
    }
    const auto uri = ShareLinkUri::parse(text);
    if (!uri)
        return {};
    return endpointHintFromShareLinkUri(text, *uri);
}

EndpointHint endpointHintFromShareLinkUri(const QString &link, const ShareLinkUri &uri)
{
    if (!uri.host.isEmpty())
        return {uri.host, uri.port};
    // The original text is needed here because the parsed URI has no host to offer.
    return manualAuthorityHint(link);
}

SubscriptionServer proxyPingPeerFromRaw(const QString &raw)
{
    const QString text = trimText(raw);
    SubscriptionServer peer;
    peer.raw = text;
    if (text.startsWith(u'{')) {
        try {
            if (const auto object = parseJsonObject(text)) {
                peer.protocol = jsonMemberText(*object, "protocol").toLower();
                const OutboundEndpoint endpoint = extractEndpointForOutbound(*object);
                peer.host = endpoint.host;
                peer.port = endpoint.port;
            }
        } catch (const std::exception &) {
            // The protocol is set before the endpoint is read, so a throw in between would leave a
            // half-filled peer; only `raw` is kept.
            peer.protocol.clear();
            peer.host.clear();
            peer.port.reset();
        }
        return peer;
    }
    const EndpointHint hint = endpointHintFromConnectionRaw(text);
    peer.host = hint.host.value_or(QString());
    peer.port = hint.port;
    return peer;
}

} // namespace mirvo
