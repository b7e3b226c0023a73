#include "native/xray/shadowsocks_share_link.h"

#include "core/base64.h"
#include "core/errors.h"
#include "core/percent_decoding.h"
#include "core/text_util.h"
#include "native/xray/share_link_text.h"
#include "native/xray/share_uri.h"

namespace mirvo {

namespace {

struct _SsParts {
    QString method;
    QString password;
    QString address;
    qint64 port = 0;
};

[[noreturn]] void refuse(const char *message)
{
    throw FormatException(QString::fromLatin1(message));
}

QString _decodeBase64Text(const QString &text)
{
    QString compact = withoutWhitespace(trimText(text));
    // Links often leave out the padding, but the strict decoder below requires it: a text of 6
    // characters gets two "=" to reach 8.
    while (compact.size() % 4 != 0)
        compact.append(u'=');
    // Both spellings are mapped to one alphabet before decoding, so a text that mixes "+" with "_"
    // is still accepted.
    auto bytes = base64DecodeStrict(
        QString(compact).replace(u'+', u'-').replace(u'/', u'_'), {Base64Alphabet::UrlSafe, Base64Padding::Required});
    if (!bytes)
        bytes = base64DecodeStrict(QString(compact).replace(u'-', u'+').replace(u'_', u'/'),
            {Base64Alphabet::Standard, Base64Padding::Required});
    if (!bytes)
        refuse("ss: invalid base64");
    auto decoded = decodeUtf8Strict(*bytes);
    if (!decoded)
        refuse("ss: invalid UTF-8 in decoded text");
    return *decoded;
}

void _splitMethodPassword(const QString &text, _SsParts &parts)
{
    const qsizetype colon = text.indexOf(u':');
    // Below 1 covers both a missing colon (-1) and an empty method (0).
    if (colon < 1)
        refuse("ss: missing method:password");
    parts.method = trimText(QStringView(text).left(colon));
    // Only the first colon separates, and the password is not trimmed: "aes-256-gcm:a:b " keeps
    // "a:b " with its blank.
    parts.password = text.mid(colon + 1);
    if (parts.method.isEmpty() || parts.password.isEmpty())
        refuse("ss: missing method:password");
}

void _methodPasswordFromUserInfo(const QString &userInfo, _SsParts &parts)
{
    if (userInfo.isEmpty())
        refuse("ss: missing userinfo");
    // A colon is in neither base64 alphabet, so its presence marks the plain form.
    _splitMethodPassword(userInfo.contains(u':') ? userInfo : _decodeBase64Text(userInfo), parts);
}

QString _percentDecode(const QString &text)
{
    try {
        return percentDecodeUtf8(text);
    } catch (const FormatException &) {
        // A stray "%" in a plain password may be no valid escape; the text is then used as
        // written.
        return text;
    }
}

void _hostPort(const QString &raw, _SsParts &parts)
{
    const QString text = trimText(raw);
    if (text.isEmpty())
        refuse("ss: missing host");
    QString host;
    QString portText;
    if (text.startsWith(u'[')) {
        const qsizetype close = text.indexOf(u']');
        // Below 2 refuses both a missing "]" (-1) and the empty pair "[]" (1).
        if (close < 2)
            refuse("ss: invalid IPv6 host");
        // For "[::1]:8388" the bracket closes at 4, so the host is "::1" and the rest is ":8388".
        host = text.mid(1, close - 1);
        const QString rest = text.mid(close + 1);
        if (!rest.startsWith(u':'))
            refuse("ss: missing port");
        portText = rest.mid(1);
    } else {
        const qsizetype colon = text.lastIndexOf(u':');
        // The last colon is taken as the one before the port; an index of 0 would leave no host.
        if (colon < 1)
            refuse("ss: missing port");
        host = trimText(QStringView(text).left(colon));
        portText = text.mid(colon + 1);
    }
    const auto port = parseDecimalInteger(trimText(portText));
    if (host.isEmpty() || !port || *port <= 0)
        refuse("ss: missing host or port");
    if (!isSharePortInRange(*port))
        refuse("ss: invalid port");
    parts.address = decodeShareHost(host);
    parts.port = *port;
}

// A SIP003 plugin (obfs-local, v2ray-plugin, …) wraps the traffic in a layer the core cannot
// speak, so such a server could never connect: it is refused here, by name.
void refusePlugin(QStringView query)
{
    // Read leniently: the rest of the query is ignored, so an escape that is no UTF-8 elsewhere
    // must not hide the plugin or refuse a link without one.
    QString plugin;
    // The loop runs to the end of the query, so the last "plugin" key decides.
    for (QStringView part : query.split(u'&')) {
        const qsizetype eq = part.indexOf(u'=');
        const QStringView key = eq >= 0 ? part.left(eq) : part;
        if (percentDecode(key, true).value_or(key.toString()).toLower() != u"plugin")
            continue;
        const QStringView value = eq >= 0 ? part.mid(eq + 1) : QStringView();
        plugin = trimText(percentDecode(value, true).value_or(value.toString()));
    }
    if (plugin.isEmpty())
        return;
    // The value is the plugin's name, then its options after ";".
    const QString name = trimText(QStringView(plugin).left(plugin.indexOf(u';')));
    // The name comes from the link, so it is cut to keep the error message short.
    throw FormatException(QStringLiteral("ss: plugin %1 is not supported").arg(cutWithEllipsis(name, 48)));
}

_SsParts _parseSsLink(const QString &text)
{
    if (!ShadowsocksShareLink::isShareLink(text))
        refuse("ss: not an ss:// URI");
    QString body = text.mid(text.indexOf(QStringLiteral("://")) + 3);
    // The fragment goes first because a remark may itself contain "?" or "@", which would mislead
    // the searches below.
    if (const qsizetype hash = body.indexOf(u'#'); hash >= 0)
        body.truncate(hash);
    if (const qsizetype question = body.indexOf(u'?'); question >= 0) {
        refusePlugin(QStringView(body).mid(question + 1));
        body.truncate(question);
    }
    body = trimText(body);
    // A link may carry a "/" between the port and the query; left in place, it would make the port
    // text unreadable as a number.
    if (body.endsWith(u'/'))
        body.chop(1);
    if (body.isEmpty())
        refuse("ss: empty URI");

    _SsParts parts;
    // The last "@" is used, so an unescaped one inside the user part stays with the credentials.
    const qsizetype at = body.lastIndexOf(u'@');
    if (at < 0) {
        // Legacy: the last "@" of the decoded text separates the host, so passwords may hold one.
        const QString decoded = _decodeBase64Text(body);
        const qsizetype decodedAt = decoded.lastIndexOf(u'@');
        if (decodedAt < 1)
            refuse("ss: invalid legacy URI");
        _splitMethodPassword(decoded.left(decodedAt), parts);
        _hostPort(decoded.mid(decodedAt + 1), parts);
    } else {
        // Escapes are resolved before the plain or base64 choice, so "%3A" counts as the colon and
        // "%3D" as padding.
        _methodPasswordFromUserInfo(_percentDecode(body.left(at)), parts);
        _hostPort(body.mid(at + 1), parts);
    }
    return parts;
}

} // namespace

bool ShadowsocksShareLink::isShareLink(const QString &text)
{
    return trimText(text).left(5).toLower() == u"ss://";
}

Json ShadowsocksShareLink::toProxyOutbound(const QString &text)
{
    const _SsParts parts = _parseSsLink(text);
    Json server = Json::object();
    server["address"] = toStdString(parts.address);
    server["port"] = parts.port;
    server["method"] = toStdString(parts.method);
    server["password"] = toStdString(parts.password);

    Json outbound = Json::object();
    outbound["tag"] = "proxy";
    outbound["protocol"] = "shadowsocks";
    // The link names one server, so the list holds a single entry.
    outbound["settings"] = Json {{"servers", Json::array({std::move(server)})}};
    return outbound;
}

} // namespace mirvo
