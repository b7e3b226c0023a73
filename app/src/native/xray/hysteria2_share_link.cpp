/*
 * Turns a hysteria2 link into outbound JSON in two stages. _parseHy2Link splits and checks the
 * text, throwing on bad input, and fills a _Hy2Parts; toProxyOutbound then builds the JSON from
 * those parts, with tlsSettingsOf and finalmaskOf reading the query. Lookups go through _q, which
 * asks for lower-case keys and treats a blank value as missing, so defaults apply to both cases
 * alike.
 */
#include "native/xray/hysteria2_share_link.h"

#include "core/errors.h"
#include "core/text_util.h"
#include "native/xray/share_link_text.h"
#include "native/xray/share_uri.h"

#include <QRegularExpression>

#include <optional>

namespace mirvo {

namespace {

// For "443,5000-6000" port is 443 and hopPorts keeps the whole text; for a plain port hopPorts
// stays empty.
struct _Hy2Parts {
    QString auth;
    QString host;
    qint64 port = 443;
    std::optional<QString> hopPorts;
    ShareQueryMap query;
};

// Every number of a hop list ("443,5000-6000") must be a port; text that is no number is left
// to the first-port rule, which reads it as the default.
void checkHopPorts(const QString &portText)
{
    // "5000-70000" is refused for its second bound, while "443,abc" passes because "abc" is no
    // number.
    for (QStringView piece : QStringView(portText).split(u','))
        for (QStringView bound : piece.split(u'-'))
            if (const auto port = parseDecimalInteger(trimText(bound)); port && !isSharePortInRange(*port))
                throw FormatException(QStringLiteral("hysteria2: invalid port"));
}

// Cuts at the first comma, then at the first dash: "5000-6000,7000" becomes "5000-6000" and then
// 5000. Text that is no number gives 443.
qint64 _firstPort(const QString &portText)
{
    if (portText.isEmpty())
        return 443;
    const qsizetype comma = portText.indexOf(u',');
    QString first = trimText(comma < 0 ? portText : portText.left(comma));
    const qsizetype dash = first.indexOf(u'-');
    if (dash >= 0)
        first = trimText(QStringView(first).left(dash));
    return parseDecimalInteger(first).value_or(443);
}

_Hy2Parts _parseHy2Link(const QString &raw)
{
    // The groups are auth, host, port text and query. Auth is optional in the pattern so that a
    // link without it gets its own error message, and the port group takes nearly any text so that
    // hop lists get through.
    static const QRegularExpression kPattern(
        QStringLiteral(
            R"(^(?:hysteria2|hy2):\/\/(?:([^@/?#]*)@)?(\[[^\]]+\]|[^:/?#]+)(?::([^/?#]+))?(?:\/?\?([^#]*))?)"),
        QRegularExpression::CaseInsensitiveOption);
    QString text = trimText(raw);
    // The fragment holds the remark, which does not go into the outbound.
    const qsizetype hash = text.indexOf(u'#');
    if (hash >= 0)
        text.truncate(hash);
    const QRegularExpressionMatch match = kPattern.match(text);
    if (!match.hasMatch())
        throw FormatException(QStringLiteral("hysteria2: invalid URI"));

    _Hy2Parts parts;
    const QString auth = match.captured(1);
    if (auth.isEmpty())
        throw FormatException(QStringLiteral("hysteria2: missing auth"));
    // Decoded only after the split, so an encoded "%40" inside the auth cannot be mistaken for the
    // "@" before the host.
    parts.auth = percentDecodeUtf8(auth);

    QString host = match.captured(2);
    // "[2001:db8::1]" is stored without brackets; the export adds them again.
    if (host.startsWith(u'[') && host.endsWith(u']'))
        host = host.mid(1, host.size() - 2);
    if (host.isEmpty())
        throw FormatException(QStringLiteral("hysteria2: missing host"));
    parts.host = decodeShareHost(host);

    const QString portText = trimText(match.captured(3));
    checkHopPorts(portText);
    parts.port = _firstPort(portText);
    // A comma always marks a hop list. A dash does so only when the text is not one integer, so a
    // signed number is not kept as a range.
    if (portText.contains(u',') || (portText.contains(u'-') && !parseDecimalInteger(portText)))
        parts.hopPorts = portText;

    parts.query = formDecodeQuery(match.captured(4));
    return parts;
}

std::optional<QString> _q(const ShareQueryMap &query, const char *key)
{
    QString value = trimText(query.value(QString::fromLatin1(key)));
    if (value.isEmpty())
        return std::nullopt;
    return value;
}

bool _truthy(const std::optional<QString> &value)
{
    if (!value)
        return false;
    const QString v = trimText(*value).toLower();
    return v == u"1" || v == u"true" || v == u"yes";
}

Json tlsSettingsOf(const _Hy2Parts &parts)
{
    const ShareQueryMap &q = parts.query;
    Json tls = Json::object();
    tls["serverName"] = toStdString(_q(q, "sni").value_or(parts.host));
    tls["fingerprint"] = toStdString(_q(q, "fp").value_or(QStringLiteral("chrome")));
    // When "insecure" is present it decides alone, even as "0"; "allowinsecure" is read only in
    // its absence.
    const auto insecure = _q(q, "insecure");
    tls["allowInsecure"] = _truthy(insecure ? insecure : _q(q, "allowinsecure"));
    // A fingerprint written "AB:CD" is stored as "ABCD".
    if (const auto pin = _q(q, "pinsha256"))
        tls["pinnedPeerCertSha256"] = toStdString(withoutWhitespace(QString(*pin).remove(u':')));
    if (const auto ech = _q(q, "ech"))
        tls["echConfigList"] = toStdString(*ech);
    return tls;
}

// Salamander obfuscation and port hopping both live in "finalmask".
std::optional<Json> finalmaskOf(const _Hy2Parts &parts)
{
    const ShareQueryMap &q = parts.query;
    std::optional<Json> finalmask;
    const QString obfs = _q(q, "obfs").value_or(QString()).toLower();
    auto obfsPassword = _q(q, "obfs-password");
    if (!obfsPassword)
        obfsPassword = _q(q, "obfspassword");
    // A password alone also switches the mask on, with no "obfs" given. Gecko is written as a
    // salamander mask with a packet size, and that size is how the export tells the two apart.
    if (obfs == u"salamander" || obfs == u"gecko" || obfsPassword) {
        Json settings = Json::object();
        if (obfsPassword)
            settings["password"] = toStdString(*obfsPassword);
        if (obfs == u"gecko")
            settings["packetSize"] = "512-1200";
        Json mask = Json::object();
        mask["type"] = "salamander";
        mask["settings"] = std::move(settings);
        finalmask = Json {{"udp", Json::array({std::move(mask)})}};
    }
    if (parts.hopPorts) {
        if (!finalmask)
            finalmask = Json::object();
        Json quicParams = Json::object();
        if (const Json *existing = jsonMember(*finalmask, "quicParams"); existing && existing->is_object())
            quicParams = *existing;
        Json udpHop = Json::object();
        udpHop["ports"] = toStdString(*parts.hopPorts);
        udpHop["interval"] = 30;
        quicParams["udpHop"] = std::move(udpHop);
        (*finalmask)["quicParams"] = std::move(quicParams);
    }
    return finalmask;
}

} // namespace

bool Hysteria2ShareLink::isShareLink(const QString &text)
{
    const QString head = trimText(text).left(12).toLower();
    return head.startsWith(u"hysteria2://") || head.startsWith(u"hy2://");
}

Json Hysteria2ShareLink::toProxyOutbound(const QString &text)
{
    const _Hy2Parts parts = _parseHy2Link(text);

    Json stream = Json::object();
    stream["network"] = "hysteria";
    stream["security"] = "tls";
    stream["tlsSettings"] = tlsSettingsOf(parts);
    Json hysteria = Json::object();
    hysteria["version"] = 2;
    hysteria["auth"] = toStdString(parts.auth);
    stream["hysteriaSettings"] = std::move(hysteria);
    if (auto finalmask = finalmaskOf(parts))
        stream["finalmask"] = std::move(*finalmask);

    Json settings = Json::object();
    settings["version"] = 2;
    settings["address"] = toStdString(parts.host);
    // Holds just the first port; the full hop list travels separately in finalmask.
    settings["port"] = parts.port;

    Json outbound = Json::object();
    outbound["tag"] = "proxy";
    outbound["protocol"] = "hysteria";
    outbound["settings"] = std::move(settings);
    outbound["streamSettings"] = std::move(stream);
    return outbound;
}

} // namespace mirvo
