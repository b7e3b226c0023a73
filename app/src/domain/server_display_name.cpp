#include "domain/server_display_name.h"

#include "core/percent_decoding.h"
#include "core/text_util.h"
#include "domain/stable_selection_key.h"
#include "native/xray/shadowsocks_share_link.h"

#include <QRegularExpression>
#include <QSet>

namespace mirvo {

namespace {

QString generatedName(const QString &protocol, qsizetype position)
{
    return protocol.toUpper() + QStringLiteral(" (") + QString::number(position) + u')';
}

std::optional<QString> nonBlankTrimmedText(const Json *value)
{
    if (!value || !value->is_string())
        return std::nullopt;
    const QString text = trimText(fromStdString(value->get_ref<const std::string &>()));
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

SubscriptionServer fallbackServer(const QString &link, const QString &protocol, const QString &hint)
{
    SubscriptionServer server;
    server.protocol = protocol;
    server.host = QStringLiteral("unknown");
    server.name = hint.isEmpty() ? QStringLiteral("(parse-error)") : hint;
    server.raw = link;
    server.stableSelectionKey = stableKeyFromShareLink(link);
    return server;
}

} // namespace

bool _isGarbageDisplayName(const QString &name)
{
    static const QSet<QString> garbage {
        "proxy",
        "proxies",
        "auto",
        "default",
        "node",
        "server",
        "direct",
        "block",
        "vless",
        "vmess",
        "trojan",
        "ss",
        "shadowsocks",
        "outbound",
        "outbound-0",
        "outbound-1",
        "(no-name)",
        "(parse-error)",
    };
    // No name longer than the longest of them lowers to one of them (lowering never shortens).
    constexpr qsizetype kLongest = 13; // "(parse-error)"
    const QStringView trimmed = trimmedView(name);
    return trimmed.isEmpty() || (trimmed.size() <= kLongest && garbage.contains(lowerCased(trimmed)));
}

std::optional<QString> _displayNameFromUri(const ShareLinkUri &uri)
{
    // A name whose escapes do not decode is taken as written.
    if (uri.fragment) {
        const QString name = trimText(uri.decodedFragment().value_or(*uri.fragment));
        if (!name.isEmpty() && !_isGarbageDisplayName(name))
            return name;
    }
    for (const char *key : {"remarks", "remark", "name", "note", "ps"}) {
        const auto value = uri.queryParameter(QString::fromLatin1(key));
        if (!value || trimText(*value).isEmpty())
            continue;
        const QString name = trimText(percentDecode(*value, false, PercentEscapes::RefuseInvalid).value_or(*value));
        if (name.isEmpty())
            continue;
        if (!_isGarbageDisplayName(name))
            return name;
    }
    return std::nullopt;
}

std::pair<QString, std::optional<QString>> _splitNameTagline(const QString &given)
{
    const QString text = trimText(given);
    if (text.isEmpty())
        return {QString(), std::nullopt};

    // Exactly one tab: the text splits into two pieces there.
    if (const qsizetype tab = text.indexOf(u'\t'); tab >= 0 && text.indexOf(u'\t', tab + 1) < 0) {
        const QStringView name = trimmedView(QStringView(text).left(tab));
        const QStringView tagline = trimmedView(QStringView(text).mid(tab + 1));
        if (!name.isEmpty() && !tagline.isEmpty())
            return {name.toString(), tagline.toString()};
    }

    static const QString separators[] = {
        QStringLiteral(" | "),
        QStringLiteral(" \u00B7 "),
        QStringLiteral(" |"),
        QStringLiteral("|"),
        QStringLiteral(" \u2014 "),
        QStringLiteral(" - "),
    };
    for (const QString &separator : separators) {
        const qsizetype at = text.indexOf(separator);
        if (at <= 0 || at + separator.size() >= text.size())
            continue;
        const QString name = trimText(QStringView(text).left(at));
        const QString tagline = trimText(QStringView(text).mid(at + separator.size()));
        if (!name.isEmpty() && !tagline.isEmpty())
            return {name, tagline};
    }
    return {text, std::nullopt};
}

std::optional<std::pair<QString, QString>> _splitRemarkIntoTitleAndSubtitle(const QString &remark)
{
    const QString text = trimText(remark);
    if (text.isEmpty())
        return std::nullopt;
    if (auto [name, tagline] = _splitNameTagline(text); tagline)
        return std::pair {std::move(name), std::move(*tagline)};

    // "Netherlands NL Amsterdam": a two-letter country code between blanks ends the title.
    static const QRegularExpression countryCode(
        QStringLiteral(R"(\s([A-Z]{2})\s)"), QRegularExpression::UseUnicodePropertiesOption);
    QRegularExpressionMatch last;
    auto matches = countryCode.globalMatch(text);
    while (matches.hasNext())
        last = matches.next();
    if (last.hasMatch()) {
        const QString title = trimText(QStringView(text).left(last.capturedEnd()));
        const QString subtitle = trimText(QStringView(text).mid(last.capturedEnd()));
        if (!title.isEmpty() && !subtitle.isEmpty())
            return std::pair {title, subtitle};
    }
    return std::nullopt;
}

namespace {

// The scheme in lower case. The schemes of the link lines share one static text each, so a list
// of 100,000 servers does not hold 100,000 copies of "vless".
QString linkProtocol(QStringView scheme)
{
    static const QString known[] = {QStringLiteral("vless"), QStringLiteral("vmess"), QStringLiteral("trojan"),
        QStringLiteral("ss"), QStringLiteral("hysteria2"), QStringLiteral("hy2")};
    const QString lower = scheme.size() <= 9 ? lowerCased(scheme) : QString();
    for (const QString &name : known) {
        if (lower == name)
            return name;
    }
    return lower.isNull() ? lowerCased(scheme) : lower;
}

// An ss link of the older form is one base64 block, "method:password@host:port", which the URI
// reading takes for the host. The server is where the block says; nothing when it does not read.
std::optional<std::pair<QString, qint64>> legacyShadowsocksEndpoint(const QString &link)
{
    try {
        const Json outbound = ShadowsocksShareLink::toProxyOutbound(link);
        const Json &server = outbound.at("settings").at("servers").at(0);
        return std::pair(fromStdString(server.at("address").get<std::string>()), server.at("port").get<qint64>());
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

} // namespace

SubscriptionServer _toServer(const QString &link, const std::optional<QString> &lineHint)
{
    const qsizetype schemeEnd = link.indexOf(QStringLiteral("://"));
    const QString protocol = linkProtocol(schemeEnd >= 0 ? QStringView(link).left(schemeEnd) : QStringView(link));
    const QString hint = trimText(lineHint.value_or(QString()));
    const bool hasHint = !hint.isEmpty();

    // Hysteria2 links may name a hop list where the port goes; its first port is dialled.
    const bool hysteria2 = protocol == u"hysteria2" || protocol == u"hy2";
    const auto uri = ShareLinkUri::parse(link, hysteria2);
    if (!uri)
        return fallbackServer(link, protocol, hint);
    try {
        // A name whose escapes do not decode (not UTF-8) is shown as written: the server itself
        // is read all the same.
        QString fragmentText;
        if (uri->fragment)
            fragmentText = trimText(uri->decodedFragment().value_or(*uri->fragment));
        std::optional<QString> uriName = _displayNameFromUri(*uri);
        // A vmess link carries its server in a base64 payload: its "ps" names it when the link
        // itself does not, and its "add" and "port" say where it is.
        const std::optional<Json> vmess = protocol == u"vmess" ? vmessLinkPayload(link) : std::nullopt;
        if (vmess && !uriName) {
            const QString ps = trimText(jsonMemberText(*vmess, "ps"));
            if (!_isGarbageDisplayName(ps))
                uriName = ps;
        }

        SubscriptionServer server;
        server.protocol = protocol;
        if (uriName)
            server.name = *uriName;
        else if (!fragmentText.isEmpty())
            server.name = fragmentText;
        else if (hasHint)
            server.name = hint;
        else
            server.name = QStringLiteral("(no-name)");

        std::optional<std::pair<QString, QString>> split;
        if (!fragmentText.isEmpty())
            split = _splitRemarkIntoTitleAndSubtitle(fragmentText);
        else if (uriName && !uriName->isEmpty())
            split = _splitRemarkIntoTitleAndSubtitle(trimText(*uriName));
        if (split) {
            server.name = split->first;
            server.serverDescription = split->second;
        }

        if (hasHint && !fragmentText.isEmpty() && hint != fragmentText)
            server.commentHint = hint;
        server.stableSelectionKey = stableKeyFromShareLink(link, *uri, &vmess);
        // The address the converters dial: escapes in the host decoded, and 443 for a port of 0.
        server.host = percentDecode(uri->host).value_or(uri->host);
        server.port = uri->port;
        if (server.port == 0 && (protocol == u"vless" || protocol == u"trojan"))
            server.port = 443;
        if (const QString add = vmess ? trimText(jsonMemberText(*vmess, "add")) : QString(); !add.isEmpty()) {
            server.host = add;
            server.port = parseDecimalInteger(trimText(jsonMemberText(*vmess, "port"))).value_or(443);
        }
        if (protocol == u"ss" && uri->userInfo.isEmpty()) {
            if (const auto endpoint = legacyShadowsocksEndpoint(link)) {
                server.host = endpoint->first;
                server.port = endpoint->second;
            }
        }
        server.raw = link;
        return server;
    } catch (const std::exception &) {
        return fallbackServer(link, protocol, hint);
    }
}

SubscriptionServer _oneReadableServerName(const SubscriptionServer &server, qsizetype index)
{
    if (!_isGarbageDisplayName(server.name))
        return server;
    SubscriptionServer copy = server;
    const QString hint = trimText(server.commentHint.value_or(QString()));
    if (!hint.isEmpty() && !_isGarbageDisplayName(hint)) {
        copy.name = hint;
        copy.commentHint.reset();
    } else {
        copy.name = generatedName(server.protocol, index + 1);
    }
    return copy;
}

QList<SubscriptionServer> _ensureReadableServerNames(QList<SubscriptionServer> servers)
{
    // In place: most servers keep their names, and a large list is not copied for the few.
    for (qsizetype i = 0; i < servers.size(); ++i) {
        if (_isGarbageDisplayName(servers.at(i).name))
            servers[i] = _oneReadableServerName(servers.at(i), i);
    }
    return servers;
}

QString _pickXrayOutboundName(
    qsizetype position, const QString &protocol, const std::optional<QString> &remark, const QString &tag)
{
    const QString r = trimText(remark.value_or(QString()));
    const QString t = trimText(tag);
    if (!r.isEmpty() && !_isGarbageDisplayName(r))
        return r;
    if (!t.isEmpty() && !_isGarbageDisplayName(t))
        return t;
    if (!r.isEmpty())
        return r;
    if (!t.isEmpty())
        return t;
    return generatedName(protocol, position);
}

std::optional<QString> _readOutboundRemark(const Json &outbound)
{
    for (const char *key : {"remark", "description", "displayName", "title", "alias", "name"}) {
        if (auto text = nonBlankTrimmedText(jsonMember(outbound, key)))
            return text;
    }
    if (const Json *metadata = jsonMember(outbound, "metadata"); metadata && metadata->is_object()) {
        for (const char *key : {"name", "display_name", "remark", "title"}) {
            if (auto text = nonBlankTrimmedText(jsonMember(*metadata, key)))
                return text;
        }
    }
    return std::nullopt;
}

} // namespace mirvo
