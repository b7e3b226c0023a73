/*
 * Finds the host name a server's handshake shows, from the raw text the server is stored as.
 * fromServerRaw looks at how the text begins and passes it to fromLink for a share link or to
 * fromOutbound for a JSON object. Both try the possible sources in a fixed order, and the first
 * one that is not blank decides. Its value then goes through _normalizeHostname, which strips it
 * to a bare host, so an unusable value ends the search with nothing instead of moving on to the
 * next source.
 */
#include "services/server_mask_domain.h"

#include "core/json.h"
#include "core/text_util.h"
#include "native/xray/share_uri.h"

namespace mirvo {

namespace {

// Reduces a URI, a host with a port or a host with a path to the host alone:
// "example.com:8443/path" loses "/path", then ":8443". An empty result or the placeholder
// "unknown" gives nothing.
std::optional<QString> _normalizeHostname(const QString &value)
{
    QString host = trimText(value);
    if (host.contains(QStringLiteral("://"))) {
        try {
            host = ShareUri::parse(host).host;
        } catch (const std::exception &) {
            // Not a URI after all: read the value as it stands.
        }
    }
    const qsizetype slash = host.indexOf(u'/');
    if (slash >= 0)
        host.truncate(slash);
    const qsizetype colon = host.indexOf(u':');
    if (colon >= 0)
        host.truncate(colon);
    host = trimText(host);
    if (host.isEmpty() || host == u"unknown")
        return std::nullopt;
    return host;
}

std::optional<QString> _hostFromDest(const QString &value)
{
    // A dest carries a port, so only the text before the first colon is kept: "example.com:443"
    // gives "example.com", and ":443" gives nothing.
    const QString name = trimText(value.section(u':', 0, 0));
    if (name.isEmpty())
        return std::nullopt;
    return _normalizeHostname(name);
}

// The first of the keys whose value is not blank.
std::optional<QString> firstNonBlank(const ShareQueryMap &query, std::initializer_list<const char16_t *> keys)
{
    for (const char16_t *key : keys) {
        const QString value = query.value(QString::fromUtf16(key));
        if (!trimText(value).isEmpty())
            return value;
    }
    return std::nullopt;
}

std::optional<QString> fromLink(const QString &text)
{
    ShareUri uri;
    ShareQueryMap query;
    try {
        uri = ShareUri::parse(text);
        query = formDecodeQuery(uri.query.value_or(QString()));
    } catch (const std::exception &) {
        return std::nullopt;
    }
    const QString linkHost = trimText(uri.host);
    const QString security = query.value(QStringLiteral("security")).toLower();

    // For REALITY an explicit name wins over dest. When both are blank, the host parameter is
    // blank too, so the link's own address is what remains.
    if (security == u"reality") {
        if (const auto name = firstNonBlank(query, {u"sni", u"servername", u"peer", u"host"}))
            return _normalizeHostname(*name);
        const QString dest = query.value(QStringLiteral("dest"));
        if (!trimText(dest).isEmpty())
            return _hostFromDest(trimText(dest));
    }
    // A trojan link is treated as TLS here even when it has no security parameter.
    if (security == u"tls" || text.startsWith(u"trojan://", Qt::CaseInsensitive)) {
        if (const auto name = firstNonBlank(query, {u"sni", u"servername", u"peer"}))
            return _normalizeHostname(*name);
    }
    const QString hostParam = query.value(QStringLiteral("host"));
    // A host parameter equal to the link's address is passed over, as it names nothing new; for
    // TLS the address is used just below anyway.
    if (!trimText(hostParam).isEmpty() && trimText(hostParam) != linkHost)
        return _normalizeHostname(hostParam);
    // The address stands in for the name only when security says reality or tls, so a trojan link
    // without that parameter ends with nothing.
    if ((security == u"reality" || security == u"tls") && !linkHost.isEmpty())
        return _normalizeHostname(linkHost);
    return std::nullopt;
}

// A missing member and a JSON null both read as empty text.
QString textOf(const Json *value)
{
    return value && !value->is_null() ? jsonTextForm(*value) : QString();
}

std::optional<QString> fromOutbound(const QString &text)
{
    const std::optional<Json> outbound = parseJsonObject(text);
    if (!outbound)
        return std::nullopt;
    const Json *stream = jsonMember(*outbound, "streamSettings");
    if (!stream || !stream->is_object())
        return std::nullopt;
    const QString security = jsonMemberText(*stream, "security").toLower();
    const Json *reality = jsonMember(*stream, "realitySettings");
    if (security == u"reality" && reality && reality->is_object()) {
        QString name = trimText(jsonMemberText(*reality, "serverName"));
        // The single serverName comes first; only the first element of serverNames is considered
        // after it.
        if (name.isEmpty()) {
            const Json *names = jsonMember(*reality, "serverNames");
            if (names && names->is_array() && !names->empty())
                name = trimText(textOf(&names->front()));
        }
        if (!name.isEmpty())
            return _normalizeHostname(name);
        const QString dest = trimText(jsonMemberText(*reality, "dest"));
        if (!dest.isEmpty())
            return _hostFromDest(dest);
        // Unlike a link, an outbound has no fallback to the server's address.
        return std::nullopt;
    }
    const Json *tls = jsonMember(*stream, "tlsSettings");
    if (security == u"tls" && tls && tls->is_object()) {
        const QString name = trimText(jsonMemberText(*tls, "serverName"));
        if (!name.isEmpty())
            return _normalizeHostname(name);
    }
    return std::nullopt;
}

} // namespace

std::optional<QString> ServerMaskDomain::fromServerRaw(const QString &raw)
{
    const QString text = trimText(raw);
    if (text.isEmpty())
        return std::nullopt;
    // The lower-case copy serves only to match the scheme; fromLink gets the text with its case
    // intact.
    const QString lower = text.toLower();
    for (const char16_t *scheme : {u"vless://", u"vmess://", u"trojan://", u"hysteria2://", u"hy2://"}) {
        if (lower.startsWith(QStringView(scheme)))
            return fromLink(text);
    }
    if (text.startsWith(u'{'))
        return fromOutbound(text);
    return std::nullopt;
}

} // namespace mirvo
