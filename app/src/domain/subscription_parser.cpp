#include "domain/subscription_parser.h"

#include "core/base64.h"
#include "core/errors.h"
#include "core/text_util.h"
#include "domain/server_display_name.h"
#include "domain/subscription_happ_geo.h"
#include "domain/xray_json_profiles.h"
#include "native/xray_config_builder.h"

#include <QRegularExpression>
#include <QSet>

namespace mirvo {

namespace {

bool isBase64BodyChar(char16_t c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/'
        || c == '=' || c == '_' || c == '-';
}

std::optional<QString> decodeBase64Utf8(const QString &text, Base64Alphabet alphabet)
{
    QString padded = text;
    while (padded.size() % 4 != 0)
        padded.append(u'=');
    const auto bytes = base64DecodeStrict(padded, {alphabet, Base64Padding::Required});
    if (!bytes)
        return std::nullopt;
    return decodeUtf8Strict(*bytes);
}

QStringList splitLines(const QString &text)
{
    static const QRegularExpression lineBreak(QStringLiteral("\r?\n"));
    return text.split(lineBreak);
}

QMap<QString, QString> _allResponseHeaders(const SubscriptionResponseHeaders &headers)
{
    QMap<QString, QStringList> grouped;
    for (const auto &[name, values] : headers) {
        if (!values.isEmpty())
            grouped[name.toLower()].append(values);
    }
    QMap<QString, QString> out;
    for (auto it = grouped.cbegin(); it != grouped.cend(); ++it)
        out.insert(it.key(), it.value().join(QStringLiteral(", ")));
    return out;
}

// One header that may appear only once: absent, its value, or an error when repeated.
std::optional<QString> singleHeaderValue(const SubscriptionResponseHeaders &headers, const QString &name)
{
    std::optional<QString> found;
    int count = 0;
    for (const auto &[headerName, values] : headers) {
        if (headerName.compare(name, Qt::CaseInsensitive) != 0)
            continue;
        for (const QString &value : values) {
            if (++count > 1)
                throw FormatException(QStringLiteral("More than one value for header ") + name);
            found = value;
        }
    }
    return found;
}

std::optional<QString> _decodeProfileTitle(const std::optional<QString> &value)
{
    if (!value || value->isEmpty())
        return std::nullopt;
    if (value->startsWith(QLatin1String("base64:"), Qt::CaseInsensitive)) {
        if (const auto bytes
            = base64DecodeStrict(QStringView(*value).mid(7), {Base64Alphabet::Either, Base64Padding::Optional})) {
            if (auto text = decodeUtf8Strict(*bytes))
                return text;
        }
    }
    return value;
}

struct BodyDirectives {
    std::optional<QString> announce;
    std::optional<QString> title;
    std::optional<QString> interval;
    std::optional<QString> userInfo;
};

BodyDirectives _happMetaFromBodyComments(const QString &decodedBody)
{
    BodyDirectives found;
    for (const QString &rawLine : splitLines(decodedBody)) {
        const QString line = trimText(rawLine);
        if (!line.startsWith(u'#'))
            continue;
        const auto key = SubscriptionParser::_happDirectiveKey(line);
        if (!key)
            continue;
        const QString value = trimText(QStringView(line).mid(line.indexOf(u':') + 1));
        if (value.isEmpty())
            continue;
        if (*key == u"profile-title") {
            if (!found.title)
                found.title = _decodeProfileTitle(value);
        } else if (*key == u"subscription-userinfo") {
            if (!found.userInfo)
                found.userInfo = value;
        } else if (*key == u"profile-update-interval") {
            if (!found.interval)
                found.interval = value;
        } else if (*key == u"announce" || *key == u"announcement") {
            if (!found.announce)
                found.announce = value;
        }
    }
    return found;
}

std::optional<QString> _textFromHappBase64OrPlain(const std::optional<QString> &raw)
{
    if (!raw)
        return std::nullopt;
    const QString trimmed = trimText(*raw);
    if (trimmed.isEmpty())
        return std::nullopt;
    if (auto decoded = decodeSubscriptionAnnounceHeader(trimmed); decoded && !decoded->isEmpty())
        return decoded;
    if (trimmed.startsWith(QLatin1String("base64:"), Qt::CaseInsensitive))
        return std::nullopt;
    return trimmed;
}

QList<SubscriptionServer> _serversFromOrderedLines(const QStringList &lines)
{
    QList<SubscriptionServer> servers;
    servers.reserve(lines.size());
    std::optional<QString> pendingHint;
    for (const QString &rawLine : lines) {
        const QString line = trimText(rawLine);
        if (line.isEmpty())
            continue;
        if (SubscriptionParser::_isSubscriptionLinkLine(line)) {
            servers.append(_toServer(line, pendingHint));
            pendingHint.reset();
        } else if (line.startsWith(u'#')) {
            if (!SubscriptionParser::_happDirectiveKey(line))
                pendingHint = trimText(QStringView(line).mid(1));
        } else {
            pendingHint.reset();
        }
    }
    return servers;
}

QStringList _extractLinks(const QString &decodedBody, const QStringList &lines)
{
    QStringList linkLines;
    for (const QString &line : lines) {
        if (SubscriptionParser::_isSubscriptionLinkLine(line))
            linkLines.append(line);
    }
    if (linkLines.size() >= 2)
        return linkLines;

    static const QRegularExpression linkPattern(QStringLiteral(R"((hysteria2|hy2|vless|vmess|trojan|ss):\/\/[^\s]+)"),
        QRegularExpression::CaseInsensitiveOption);
    QStringList found;
    QSet<QString> seen;
    auto matches = linkPattern.globalMatch(decodedBody);
    while (matches.hasNext()) {
        const QString link = matches.next().captured(0);
        if (!seen.contains(link)) {
            seen.insert(link);
            found.append(link);
        }
    }
    if (!found.isEmpty())
        return found;
    return linkLines;
}

} // namespace

SubscriptionParser::SubscriptionParser() : m_pingMeasure(&XrayConfigBuilder::pingMeasureJsonFromRaw) { }

SubscriptionParser::SubscriptionParser(PingMeasureJsonBuilder pingMeasure) : m_pingMeasure(std::move(pingMeasure)) { }

QString SubscriptionParser::_decodeIfBase64(const QString &text)
{
    QString compact;
    compact.reserve(text.size());
    for (QChar c : text) {
        if (c.isSpace() || isTrimmableSpace(c))
            continue;
        if (!isBase64BodyChar(c.unicode()))
            return text;
        compact.append(c);
    }
    if (compact.size() <= 20)
        return text;
    if (auto decoded = decodeBase64Utf8(compact, Base64Alphabet::Either); decoded)
        return decoded->isEmpty() ? text : *decoded;
    compact.replace(u'-', u'+').replace(u'_', u'/');
    if (auto decoded = decodeBase64Utf8(compact, Base64Alphabet::Standard); decoded)
        return decoded->isEmpty() ? text : *decoded;
    return text;
}

bool SubscriptionParser::_isSubscriptionLinkLine(const QString &line)
{
    static const QLatin1String prefixes[] = {QLatin1String("vless://"), QLatin1String("vmess://"),
        QLatin1String("trojan://"), QLatin1String("ss://"), QLatin1String("hysteria2://"), QLatin1String("hy2://")};
    qsizetype start = 0;
    while (start < line.size() && isTrimmableSpace(line[start]))
        ++start;
    const QStringView trimmed = QStringView(line).mid(start);
    for (const auto &prefix : prefixes) {
        if (trimmed.startsWith(prefix, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

std::optional<QString> SubscriptionParser::_happDirectiveKey(const QString &line)
{
    static const QRegularExpression directive(
        QStringLiteral(R"(^#([a-z0-9-]+)\s*:)"), QRegularExpression::CaseInsensitiveOption);
    const auto match = directive.match(trimText(line));
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1).toLower();
}

QStringList SubscriptionParser::extractHashCommentLines(const QString &body)
{
    return commentLinesOfDecodedBody(_decodeIfBase64(trimText(body)));
}

QStringList SubscriptionParser::commentLinesOfDecodedBody(const QString &decodedBody)
{
    QStringList comments;
    for (const QString &rawLine : splitLines(decodedBody)) {
        const QString line = trimText(rawLine);
        if (line.startsWith(u'#') && line.size() > 1 && !_happDirectiveKey(line))
            comments.append(line);
    }
    return comments;
}

ParsedSubscription SubscriptionParser::withInjectedHostIds(const ParsedSubscription &parsed) const
{
    return mirvo::withInjectedHostIds(parsed, m_pingMeasure);
}

ParsedSubscription SubscriptionParser::parse(const SubscriptionResponseHeaders &headers, const QString &body) const
{
    ParsedSubscription parsed;
    parsed.responseHeaders = _allResponseHeaders(headers);
    const QString decoded = _decodeIfBase64(trimText(body));
    const BodyDirectives directives = _happMetaFromBodyComments(decoded);

    std::optional<QString> announceRaw = singleHeaderValue(headers, QStringLiteral("announce"));
    if (!announceRaw)
        announceRaw = singleHeaderValue(headers, QStringLiteral("announcement"));
    if (!announceRaw)
        announceRaw = pickAnnounceRawFromHeadersMap(parsed.responseHeaders);
    if (!announceRaw)
        announceRaw = directives.announce;
    parsed.announceDecoded = _textFromHappBase64OrPlain(announceRaw);

    parsed.bodyCommentLines = commentLinesOfDecodedBody(decoded); // what extractHashCommentLines(body) gives

    const std::optional<QString> userInfoHeader = singleHeaderValue(headers, QStringLiteral("subscription-userinfo"));
    parsed.userInfo = userInfoHeader;
    parsed.trafficMeta = SubscriptionTrafficMeta::parseUserInfoHeader(userInfoHeader);
    const std::optional<QString> intervalHeader = singleHeaderValue(headers, QStringLiteral("profile-update-interval"));
    parsed.updateInterval = intervalHeader;
    parsed.profileTitle = _decodeProfileTitle(singleHeaderValue(headers, QStringLiteral("profile-title")));

    if (isBlank(userInfoHeader))
        parsed.userInfo = directives.userInfo;
    if (!parsed.trafficMeta)
        parsed.trafficMeta = SubscriptionTrafficMeta::parseUserInfoHeader(directives.userInfo);
    if (isBlank(intervalHeader))
        parsed.updateInterval = directives.interval;
    if (!parsed.profileTitle)
        parsed.profileTitle = directives.title;

    const SubscriptionHappGeo geo = extractSubscriptionHappGeo(decoded, parsed.responseHeaders);
    parsed.happGeoIpUrl = geo.happGeoIpUrl;
    parsed.happGeoSiteUrl = geo.happGeoSiteUrl;
    parsed.happGeoSignature = geo.signature();

    XrayJsonExtraction json = _extractFromXrayJson(decoded);
    parsed.emptyProfileMessages = json.profileMessages;
    QList<SubscriptionServer> servers = std::move(json.servers);
    if (servers.isEmpty())
        servers = _extractHappStyleProfilesWithLinks(decoded);
    if (servers.isEmpty()) {
        QStringList lines;
        for (const QString &line : decoded.split(u'\n')) {
            QString trimmed = trimText(line);
            if (!trimmed.isEmpty())
                lines.append(std::move(trimmed));
        }
        servers = _serversFromOrderedLines(lines);
        const QStringList links = _extractLinks(decoded, lines);
        if (servers.isEmpty() || links.size() > servers.size()) {
            servers.clear();
            servers.reserve(links.size());
            for (const QString &link : links)
                servers.append(_toServer(link));
        }
    }
    parsed.servers = _ensureReadableServerNames(servers);
    parsed.totalLines = parsed.servers.size();
    return withInjectedHostIds(parsed);
}

} // namespace mirvo
