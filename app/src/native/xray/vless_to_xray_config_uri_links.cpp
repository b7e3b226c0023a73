#include "native/xray/vless_to_xray_config.h"

#include "native/xray/xray_share_transport.h"
#include "native/xray_config_builder.h"

namespace mirvo {

namespace {

constexpr qint64 kDefaultPort = 443;

struct UriLinkParts {
    ShareUri uri;
    QString secret; // the decoded user information
    ShareQueryMap query;
    qint64 port = kDefaultPort;
};

UriLinkParts readUriLink(
    const QString &text, ShareLinkFlavour flavour, const char *missingSecret, const char *missingHost)
{
    UriLinkParts parts {ShareUri::parse(text), {}, {}, kDefaultPort};
    if (!parts.uri.userInfo || parts.uri.userInfo->isEmpty())
        throwShareLinkRefusal(flavour, QString::fromLatin1(missingSecret));
    // The secret is decoded after the URI has been split, so an escaped separator stays part of
    // it: "p%40ss" becomes "p@ss" and does not end the user information early.
    parts.secret = percentDecodeUtf8(*parts.uri.userInfo);
    if (parts.uri.host.isEmpty())
        throwShareLinkRefusal(flavour, QString::fromLatin1(missingHost));
    parts.query = VlessToXrayConfig::queryMap(parts.uri);
    // A missing port and an explicit port 0 both leave the default of 443 in place.
    if (parts.uri.port && *parts.uri.port != 0)
        parts.port = *parts.uri.port;
    return parts;
}

// network and security first, then the security's settings object.
Json streamHead(const UriLinkParts &parts, const QString &defaultSecurity, QString *security)
{
    *security = parts.query.value(QStringLiteral("security")).toLower();
    // The lowercased choice also goes back through the pointer, because the caller picks the
    // matching settings object by it. The default differs by protocol: a link that names no
    // security means "none" for vless and "tls" for trojan.
    if (security->isEmpty())
        *security = defaultSecurity;
    Json stream = Json::object();
    stream["network"] = toStdString(mapXrayShareNetwork(parts.query.value(QStringLiteral("type")).toLower()));
    stream["security"] = toStdString(*security);
    return stream;
}

Json outboundShell(const char *protocol, Json settings, Json stream)
{
    Json outbound = Json::object();
    outbound["tag"] = "proxy";
    outbound["protocol"] = protocol;
    outbound["settings"] = std::move(settings);
    outbound["streamSettings"] = std::move(stream);
    return outbound;
}

} // namespace

ShareQueryMap VlessToXrayConfig::queryMap(const ShareUri &uri)
{
    return uri.query ? formDecodeQuery(*uri.query) : ShareQueryMap();
}

void VlessToXrayConfig::_finishUriOutbound(Json &outbound, ShareLinkFlavour flavour)
{
    // Normalisation runs first, so the reality step for a tunnel works on the normalised outbound.
    // Ping links skip that second step.
    XrayConfigBuilder::normalizeOutboundForTunnel(outbound);
    if (flavour == ShareLinkFlavour::Tunnel)
        normalizeRealityInOutbound(outbound);
}

ProxyOutbound VlessToXrayConfig::_buildFromVlessUri(const QString &text, ShareLinkFlavour flavour)
{
    const UriLinkParts parts = readUriLink(text, flavour, "vless: missing uuid", "vless: missing host");
    // A reference into parts, which therefore has to live until the function ends.
    const QString &host = parts.uri.host;

    QString security;
    Json stream = streamHead(parts, QStringLiteral("none"), &security);
    // Any value other than tls or reality, "none" included, gets an empty tlsSettings object,
    // while the security word itself stays in the stream as it was read.
    if (security == u"tls")
        stream["tlsSettings"] = buildTlsSettings(parts.query, host);
    else if (security == u"reality")
        stream["realitySettings"] = buildRealitySettings(parts.query, host, flavour);
    else
        stream["tlsSettings"] = Json::object();
    applyXrayShareTransportFromQuery(stream, parts.query, host);

    Json user = Json::object();
    user["id"] = toStdString(parts.secret);
    const QString encryption = parts.query.value(QStringLiteral("encryption"));
    // The encryption member is written in every case, with "none" for an empty parameter, whereas
    // flow is left out altogether when the link gives none.
    user["encryption"] = toStdString(encryption.isEmpty() ? QStringLiteral("none") : encryption);
    const QString flow = parts.query.value(QStringLiteral("flow"));
    if (!flow.isEmpty())
        user["flow"] = toStdString(flow);

    Json server = Json::object();
    server["address"] = toStdString(host);
    server["port"] = parts.port;
    server["users"] = Json::array({std::move(user)});

    // For vless the secret sits two levels down, as the id of a user inside a vnext server.
    Json outbound = outboundShell("vless", Json {{"vnext", Json::array({std::move(server)})}}, std::move(stream));
    _finishUriOutbound(outbound, flavour);
    return {std::move(outbound), QStringLiteral("proxy")};
}

ProxyOutbound VlessToXrayConfig::_buildFromTrojanUri(const QString &text, ShareLinkFlavour flavour)
{
    const UriLinkParts parts = readUriLink(text, flavour, "trojan: missing password", "trojan: missing host");
    const QString &host = parts.uri.host;

    QString security;
    Json stream = streamHead(parts, QStringLiteral("tls"), &security);
    if (security == u"tls")
        stream["tlsSettings"] = _trojanTlsSettings(parts.query, host);
    else if (security == u"reality")
        stream["realitySettings"] = buildRealitySettings(parts.query, host, flavour);
    else
        stream["tlsSettings"] = Json::object();
    applyXrayShareTransportFromQuery(stream, parts.query, host);

    Json server = Json::object();
    server["address"] = toStdString(host);
    server["port"] = parts.port;
    // Trojan has no users list: the password is a member of the server entry itself, and the entry
    // goes under "servers" instead of "vnext".
    server["password"] = toStdString(parts.secret);

    Json outbound = outboundShell("trojan", Json {{"servers", Json::array({std::move(server)})}}, std::move(stream));
    _finishUriOutbound(outbound, flavour);
    return {std::move(outbound), QStringLiteral("proxy")};
}

} // namespace mirvo
