#include "domain/stable_selection_key.h"

#include "core/base64.h"
#include "core/errors.h"
#include "core/text_util.h"
#include "domain/server_endpoint.h"

#include <algorithm>
#include <map>

namespace mirvo {

namespace {

// FNV-1a over the UTF-16 code units, kept non-negative: the same on every run and machine.
qint64 stableTextHash(const QString &text)
{
    quint64 hash = 14695981039346656037ull;
    for (QChar c : text) {
        hash ^= c.unicode();
        hash *= 1099511628211ull;
    }
    return qint64(hash & 0x7FFFFFFFFFFFFFFFull);
}

bool startsWithCi(const QString &text, QLatin1String prefix)
{
    return text.startsWith(prefix, Qt::CaseInsensitive);
}

// "kind|first|second|port". The texts are joined directly unless one holds a "%": filling the port
// into the pattern the keys have always been made with reads a "%1" or "%2" among them as its
// place. Formatting every key that way was a sizeable part of reading a large subscription.
QString keyOfParts(QLatin1String kind, QStringView first, QStringView second, qint64 port)
{
    if (first.contains(u'%') || second.contains(u'%'))
        return (QString(kind) + QStringLiteral("|%1|%2|%3")).arg(first, second).arg(port);
    const QString number = QString::number(port);
    QString key;
    key.reserve(kind.size() + first.size() + second.size() + number.size() + 3);
    key.append(kind).append(u'|').append(first).append(u'|').append(second).append(u'|').append(number);
    return key;
}

std::optional<QString> vmessKey(const std::optional<Json> &object)
{
    if (!object)
        return std::nullopt;
    const auto textOf = [&](const char *key) {
        const Json *member = jsonMember(*object, key);
        return trimText(member ? jsonTextForm(*member) : QStringLiteral("null")).toLower();
    };
    const QString id = textOf("id");
    const QString address = textOf("add");
    if (id.isEmpty() || address.isEmpty())
        return std::nullopt;
    const Json *port = jsonMember(*object, "port");
    const qint64 portNumber = parseInteger(port ? jsonTextForm(*port) : QStringLiteral("null")).value_or(0);
    return keyOfParts(QLatin1String("vmess"), id, address, portNumber);
}

// Compared one by one, which costs less than hashing the tag.
bool isServiceTag(const QString &tag)
{
    static constexpr QLatin1String kTags[] = {QLatin1String("direct"), QLatin1String("block"), QLatin1String("dns"),
        QLatin1String("freedom"), QLatin1String("blackhole")};
    return std::any_of(std::begin(kTags), std::end(kTags), [&tag](QLatin1String known) { return tag == known; });
}

// Text member or absent; any other type is a malformed outbound.
QString optionalTextMember(const Json &object, const char *key)
{
    const Json *member = jsonMember(object, key);
    if (!member || member->is_null())
        return {};
    if (!member->is_string())
        throw TypeError(QStringLiteral("outbound \"%1\" is not text").arg(QLatin1String(key)));
    return fromStdString(member->get_ref<const std::string &>());
}

} // namespace

std::optional<Json> vmessLinkPayload(const QString &link)
{
    QStringView payload = trimmedView(QStringView(link).mid(link.indexOf(QStringLiteral("://")) + 3));
    if (const qsizetype hash = payload.indexOf(u'#'); hash >= 0)
        payload = trimmedView(payload.left(hash));
    // Read as if "=" were appended up to a multiple of four: the "=" it ends with count toward
    // that padding, and more than two of them in all is no base64.
    qsizetype dataLength = payload.size();
    while (dataLength > 0 && payload[dataLength - 1] == u'=')
        --dataLength;
    if ((payload.size() + 3) / 4 * 4 - dataLength > 2)
        return std::nullopt;
    // The bytes are read as JSON themselves once they are known to be UTF-8: a vmess link is read
    // for every one of them in a subscription, and the way through a text costs two conversions.
    const auto bytes
        = base64DecodeStrict(payload.left(dataLength), {Base64Alphabet::Either, Base64Padding::Optional});
    if (!bytes || !bytes->isValidUtf8())
        return std::nullopt;
    auto object = parseJsonBytes(*bytes);
    if (!object || !object->is_object())
        return std::nullopt;
    return object;
}

std::optional<QString> vlessUuidFromShareLink(const QString &link)
{
    const QString text = trimText(link);
    const qsizetype schemeEnd = text.indexOf(QStringLiteral("://"));
    if (schemeEnd < 0 || lowerCased(QStringView(text).left(schemeEnd)) != u"vless")
        return std::nullopt;
    const QStringView rest = QStringView(text).mid(schemeEnd + 3);
    const qsizetype at = rest.indexOf(u'@');
    if (at <= 0)
        return std::nullopt;
    const QString id = lowerCased(trimmedView(rest.left(at)));
    if (id.isEmpty())
        return std::nullopt;
    return id;
}

namespace {

// `vmessPayload`: what vmessLinkPayload(text) gave, when the caller read it already.
QString keyOfTrimmedLink(
    const QString &text, const EndpointHint &hint, const std::optional<Json> *vmessPayload = nullptr)
{
    if (startsWithCi(text, QLatin1String("vmess://"))) {
        if (auto key = vmessKey(vmessPayload ? *vmessPayload : vmessLinkPayload(text)))
            return *key;
    }
    const QString host = lowerCased(hint.host.value_or(QString()));
    const qint64 port = hint.port.value_or(443);
    if (startsWithCi(text, QLatin1String("vless://"))) {
        if (const auto id = vlessUuidFromShareLink(text))
            return keyOfParts(QLatin1String("vless"), *id, host, port);
    }
    if (!host.contains(u'%')) {
        return QStringLiteral("link|") + QString::number(stableTextHash(text)) + QStringLiteral("|len|")
            + QString::number(text.size()) + QStringLiteral("|h|") + host + QStringLiteral("|p|") + QString::number(port);
    }
    return QStringLiteral("link|%1|len|%2|h|%3|p|%4").arg(stableTextHash(text)).arg(text.size()).arg(host).arg(port);
}

} // namespace

QString stableKeyFromShareLink(const QString &link)
{
    const QString text = trimText(link);
    return keyOfTrimmedLink(text, endpointHintFromConnectionRaw(text));
}

QString stableKeyFromShareLink(const QString &link, const ShareLinkUri &uri, const std::optional<Json> *vmessPayload)
{
    // The reading of the trimmed text is the one given only when the link needs no trimming;
    // outbound JSON is read as JSON.
    if (trimmedView(link).size() != link.size() || link.startsWith(u'{'))
        return stableKeyFromShareLink(link);
    return keyOfTrimmedLink(link, endpointHintFromShareLinkUri(link, uri), vmessPayload);
}

QString stableKeyFromOutboundMap(const Json &outbound)
{
    return stableKeyFromOutboundMap(outbound, extractEndpointForOutbound(outbound));
}

QString stableKeyFromOutboundMap(const Json &outbound, const OutboundEndpoint &endpoint)
{
    const QString protocol = optionalTextMember(outbound, "protocol").toLower();
    const QString tag = trimText(optionalTextMember(outbound, "tag")).toLower();
    const QString host = trimText(endpoint.host).toLower();
    const qint64 port = endpoint.port.value_or(443);
    if (!tag.isEmpty() && !isServiceTag(tag))
        return QStringLiteral("tag|%1|ep|%2|%3|%4").arg(tag, protocol, host).arg(port);
    if (_isValidRemoteEndpoint(host, endpoint.port))
        return QStringLiteral("ep|%1|%2|%3").arg(protocol, host).arg(port);
    return QStringLiteral("ep|%1|unknown|0").arg(protocol);
}

QString _qualifyJsonProfileStableKey(
    const QString &key, const QString &name, const QSet<QString> &keysSoFar, qsizetype serversSoFar)
{
    const QString lowered = trimText(name).toLower();
    if (lowered.isEmpty() || lowered == u"(no-name)")
        return key;
    const QString qualified = key + QStringLiteral("|name|") + lowered;
    if (keysSoFar.contains(qualified))
        return qualified + QStringLiteral("|#") + QString::number(serversSoFar);
    return qualified;
}

QString inferStableSelectionKeyFromRaw(const QString &raw)
{
    const QString text = trimText(raw);
    if (text.startsWith(u'{')) {
        try {
            if (auto object = parseJsonObject(text)) {
                object->erase("_profileOrdinal");
                return stableKeyFromOutboundMap(*object);
            }
        } catch (const std::exception &) { }
    }
    return stableKeyFromShareLink(raw);
}

ParsedSubscription repairParsedStableKeys(const ParsedSubscription &parsed)
{
    bool complete = true;
    for (const auto &server : parsed.servers) {
        if (server.stableSelectionKey.isEmpty()) {
            complete = false;
            break;
        }
    }
    if (complete)
        return parsed;
    QList<SubscriptionServer> servers = parsed.servers;
    for (auto &server : servers) {
        if (server.stableSelectionKey.isEmpty())
            server.stableSelectionKey = inferStableSelectionKeyFromRaw(server.raw);
    }
    return parsed.withServers(std::move(servers));
}

Json _jsonCanonicalizeSortedKeys(const Json &value)
{
    if (value.is_object()) {
        // QString orders by UTF-16 code units, the order every key comparison here uses.
        std::map<QString, const Json *> sorted;
        for (const auto &[key, member] : value.items())
            sorted.emplace(fromStdString(key), &member);
        Json out = Json::object();
        for (const auto &[key, member] : sorted)
            out[toStdString(key)] = _jsonCanonicalizeSortedKeys(*member);
        return out;
    }
    if (value.is_array()) {
        Json out = Json::array();
        for (const auto &element : value)
            out.push_back(_jsonCanonicalizeSortedKeys(element));
        return out;
    }
    return value;
}

std::optional<QString> outboundCompareSignature(const QString &raw)
{
    const QString text = trimText(raw);
    if (!text.startsWith(u'{'))
        return std::nullopt;
    auto object = parseJsonObject(text);
    if (!object)
        return std::nullopt;
    object->erase("_profileOrdinal");
    object->erase("_mirvoHostId");
    return jsonCompact(_jsonCanonicalizeSortedKeys(*object));
}

bool connectionRawLikelyContainsVlessId(const QString &raw, const QString &id)
{
    const QString needle = trimText(id).toLower();
    if (needle.size() < 8)
        return false;
    return raw.toLower().contains(needle);
}

} // namespace mirvo
