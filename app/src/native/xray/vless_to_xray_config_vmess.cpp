/*
 * Builds a vmess outbound from a link whose body is base64 of a JSON object. The payload is
 * decoded and checked first, then address, port and id are validated, and the stream settings are
 * derived from the same JSON object. Optional members fall back to defaults, while a missing
 * address or id or an undiallable port refuses the link. Damage to the payload itself raises a
 * FormatException for either flavour, whereas refusals over its members follow the flavour.
 */
#include "native/xray/vless_to_xray_config.h"

#include "core/base64.h"
#include "core/errors.h"
#include "core/text_util.h"
#include "native/xray/share_link_text.h"
#include "native/xray/xray_share_transport.h"
#include "native/xray_config_builder.h"

namespace mirvo {

namespace {

QString padBase64(QString text)
{
    // Six characters such as "YWJjZA" gain two signs and become "YWJjZA==". Text whose length is
    // already a multiple of four, or empty, is returned as it came.
    while (text.size() % 4 != 0)
        text.append(u'=');
    return text;
}

QString base64NormalizeUrlSafe(QString text)
{
    return text.replace(u'-', u'+').replace(u'_', u'/');
}

std::optional<QString> decodeBase64Utf8(const QString &text)
{
    // The decoder is told to require padding, so the padding is restored first. Bad base64 and
    // bytes that are not valid UTF-8 both come back as nothing, and the caller cannot tell them
    // apart.
    const auto bytes = base64DecodeStrict(padBase64(text), {Base64Alphabet::Either, Base64Padding::Required});
    if (!bytes)
        return std::nullopt;
    return decodeUtf8Strict(*bytes);
}

// The payload is base64 of a JSON object; some exporters use the URL-safe alphabet, some drop
// the padding.
Json decodeVmessPayload(const QString &text)
{
    QString payload = text.mid(8);
    const qsizetype hash = payload.indexOf(u'#');
    if (hash >= 0)
        payload.truncate(hash);
    auto json = decodeBase64Utf8(payload);
    // The second attempt maps '-' to '+' and '_' to '/', and it runs only when the payload could
    // not be decoded as it stands.
    if (!json)
        json = decodeBase64Utf8(base64NormalizeUrlSafe(payload));
    if (!json)
        throw FormatException(QStringLiteral("vmess: invalid base64 payload"));
    auto object = parseJson(*json);
    if (!object)
        throw FormatException(QStringLiteral("vmess: payload is not valid JSON"));
    if (!object->is_object())
        throw FormatException(QStringLiteral("vmess: payload is not a JSON object"));
    return std::move(*object);
}

// Numbers travel as JSON numbers or texts; a fraction ("443.0") is not a port.
std::optional<qint64> decimalMember(const Json &vmess, const char *key)
{
    // Surrounding blanks are dropped, so " 443 " reads as 443. A member that does not parse gives
    // nothing, and the caller supplies the default.
    return parseDecimalInteger(trimText(jsonMemberText(vmess, key)));
}

} // namespace

ProxyOutbound VlessToXrayConfig::_buildFromVmessUri(const QString &text, ShareLinkFlavour flavour)
{
    const Json vmess = decodeVmessPayload(text);

    const QString address = trimText(jsonMemberText(vmess, "add"));
    if (address.isEmpty())
        throwShareLinkRefusal(flavour, QStringLiteral("vmess: missing add"));
    // A port that does not read as a number means the default; one that reads but cannot be
    // dialled (0, negative, above 65535) is refused here rather than by the core at connect.
    const qint64 port = decimalMember(vmess, "port").value_or(443);
    if (!isSharePortInRange(port))
        throwShareLinkRefusal(flavour, QStringLiteral("vmess: invalid port"));
    const QString id = trimText(jsonMemberText(vmess, "id"));
    if (id.isEmpty())
        throwShareLinkRefusal(flavour, QStringLiteral("vmess: missing id"));
    // An "aid" that is absent or not a whole number counts as 0 and does not refuse the link.
    const qint64 alterId = decimalMember(vmess, "aid").value_or(0);
    const QString scy = jsonMemberText(vmess, "scy");
    // Blankness is judged on a trimmed copy, but the text is kept as written. For a tunnel " auto
    // " therefore keeps its blanks, and only the ping flavour trims them.
    QString security = trimText(scy).isEmpty() ? QStringLiteral("auto") : scy;
    if (flavour == ShareLinkFlavour::PingMeasure)
        security = trimText(security);

    Json user = Json::object();
    user["id"] = toStdString(id);
    user["alterId"] = alterId;
    user["security"] = toStdString(security);
    Json server = Json::object();
    server["address"] = toStdString(address);
    server["port"] = port;
    server["users"] = Json::array({std::move(user)});

    Json outbound = Json::object();
    outbound["tag"] = "proxy";
    outbound["protocol"] = "vmess";
    outbound["settings"] = Json {{"vnext", Json::array({std::move(server)})}};
    outbound["streamSettings"] = vmessStreamSettings(vmess, address);
    if (flavour == ShareLinkFlavour::Tunnel)
        normalizeRealityInOutbound(outbound);
    XrayConfigBuilder::normalizeOutboundForTunnel(outbound);
    return {std::move(outbound), QStringLiteral("proxy")};
}

Json VlessToXrayConfig::vmessStreamSettings(const Json &vmess, const QString &serverAddress)
{
    const Json *net = jsonMember(vmess, "net");
    // An absent or null "net" means tcp. Any other value is taken in its text form and lowercased
    // before it is mapped.
    const QString network
        = mapXrayShareNetwork(net && !net->is_null() ? jsonTextForm(*net).toLower() : QStringLiteral("tcp"));
    // TLS is on only for the word "tls" in any letter case; every other value gives "none".
    const bool tls = jsonMemberText(vmess, "tls").toLower() == u"tls";

    Json stream = Json::object();
    stream["network"] = toStdString(network);
    stream["security"] = tls ? "tls" : "none";
    Json tlsSettings = Json::object();
    if (tls) {
        // The server name falls back step by step: "sni", then "host", then the address being
        // dialled. With a blank sni and host "a.example", the name is "a.example".
        QString serverName = trimText(jsonMemberText(vmess, "sni"));
        if (serverName.isEmpty())
            serverName = trimText(jsonMemberText(vmess, "host"));
        if (serverName.isEmpty())
            serverName = serverAddress;
        const QString fp = trimText(jsonMemberText(vmess, "fp"));
        const QString allowInsecure = jsonMemberText(vmess, "allowInsecure");
        tlsSettings["serverName"] = toStdString(serverName);
        tlsSettings["fingerprint"] = toStdString(fp.isEmpty() ? QStringLiteral("chrome") : fp);
        // Only "1" and "true" in any letter case switch this on; any other text leaves it false.
        tlsSettings["allowInsecure"] = allowInsecure == u"1" || allowInsecure.toLower() == u"true";
        const QString alpn = jsonMemberText(vmess, "alpn");
        // A blank list leaves the alpn member out instead of writing an empty one.
        if (!trimText(alpn).isEmpty())
            tlsSettings["alpn"] = jsonStringList(splitCommaList(alpn));
    }
    // Without TLS the member is still present, as an empty object, by the time the transport is
    // applied.
    stream["tlsSettings"] = std::move(tlsSettings);
    applyXrayShareTransportFromVmessQr(stream, vmess, serverAddress);
    return stream;
}

} // namespace mirvo
