/*
 * Converts subscriptions and their servers between stored JSON and values, and pulls traffic
 * figures, announcements and a file name out of response headers. Reading a subscription reads its
 * servers in turn, then fills gaps from fields read earlier, so the order of those reads matters.
 * A wrong type in a scalar field throws TypeError and fails the whole read, while most list and
 * map fields skip or convert what they cannot use. Ping-measure configurations come either from a
 * shared builder or from the stored profile, and both writing and comparison reach them through
 * the same two accessors.
 */
#include "domain/subscription_models.h"

#include "core/base64.h"
#include "core/text_block.h"
#include "core/text_util.h"
#include "domain/subscription_happ_geo.h"
#include "native/xray/share_uri.h"

#include <QRegularExpression>
#include <QSet>

#include <limits>
#include <tuple>

namespace mirvo {

namespace {

// Does not return, so callers may use the member right after their type check without an else
// branch.
[[noreturn]] void wrongType(const char *owner, const char *key, const char *expected)
{
    throw TypeError(
        QStringLiteral("%1: \"%2\" is not %3").arg(QLatin1String(owner), QLatin1String(key), QLatin1String(expected)));
}

// Text or absent; null reads as absent; any other type fails the read.
std::optional<QString> optionalText(const Json &json, const char *owner, const char *key)
{
    const Json *member = jsonMember(json, key);
    if (!member || member->is_null())
        return std::nullopt;
    if (!member->is_string())
        wrongType(owner, key, "text");
    // get_ref borrows the string inside the JSON without copying it; it needs the is_string check
    // above, since it throws the JSON library's own error on any other type.
    return fromStdString(member->get_ref<const std::string &>());
}

// A number truncated to an integer, or absent; any other type fails the read.
std::optional<qint64> optionalWhole(const Json &json, const char *owner, const char *key)
{
    const Json *member = jsonMember(json, key);
    if (!member || member->is_null())
        return std::nullopt;
    if (!member->is_number())
        wrongType(owner, key, "a number");
    // Whatever jsonWhole returns is passed on, so a number for which it gives nothing reads as
    // absent and does not throw.
    return jsonWhole(*member);
}

// Tolerant list of texts: every element's text form, trimmed, empty ones dropped; absent when
// the value is not a list or nothing remains.
std::optional<QStringList> trimmedTextList(const Json &json, const char *key)
{
    const Json *member = jsonMember(json, key);
    if (!member || !member->is_array())
        return std::nullopt;
    // Dropping empties closes the gaps: [" a", "", "b"] becomes ["a", "b"], so an index here need
    // not be the index in the stored list.
    QStringList out;
    for (const auto &element : *member) {
        const QString text = trimText(jsonTextForm(element));
        if (!text.isEmpty())
            out.append(text);
    }
    if (out.isEmpty())
        return std::nullopt;
    return out;
}

// A stored configuration, trimmed, as UTF-8 of its exact size. Stored configurations are nearly
// always plain JSON already trimmed, whose bytes are taken as they are; the way through UTF-16
// would leave each with three times its size reserved.
QByteArray trimmedUtf8(const Json &value)
{
    if (value.is_string()) {
        const std::string &text = value.get_ref<const std::string &>();
        // Only the two edge bytes decide. JSON text from "{" (0x7B) to "}" (0x7D) passes and is
        // copied unchanged. The unsigned parameter turns non-ASCII bytes into 0x80 and above,
        // which fail the test and take the slow path, because they may belong to a Unicode space
        // that needs trimming.
        const auto plainEdge = [](unsigned char c) { return c > 0x20 && c < 0x7F; };
        if (!text.empty() && plainEdge(text.front()) && plainEdge(text.back()))
            return QByteArray(text.data(), qsizetype(text.size()));
    }
    QByteArray trimmed = trimText(jsonTextForm(value)).toUtf8();
    trimmed.squeeze();
    return trimmed;
}

// An empty list gives [], not null; callers that want the key left out test for emptiness first.
Json textList(const QStringList &list)
{
    Json out = Json::array();
    for (const QString &text : list)
        out.push_back(toStdString(text));
    return out;
}

// Tests presence, not content: a set but empty text is written as "" and reads back as set, while
// an unset one leaves no key at all.
void putText(Json &json, const char *key, const std::optional<QString> &value)
{
    if (value)
        json[key] = toStdString(*value);
}

QString withoutWhitespace(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (QChar c : text)
        if (!c.isSpace())
            out.append(c);
    return out;
}

// Decoded text of an announcement must be readable: a plain-word announcement that happens to
// be valid base64 decodes to bytes that are almost never well-formed UTF-8 without control
// characters, and then the words themselves are shown.
std::optional<QString> readableAnnouncementText(const QByteArray &bytes)
{
    // For example the word "announce" is valid base64, but decodes to 6A 79 E8 BA 77 1E, where E8
    // BA lacks its third byte. That is not well-formed UTF-8, so the result is nothing.
    const auto text = decodeUtf8Strict(bytes);
    if (!text)
        return std::nullopt;
    // Tab, line feed and carriage return are let through because announcements may span several
    // lines.
    for (QChar c : *text) {
        const char16_t u = c.unicode();
        if ((u < 0x20 && u != u'\t' && u != u'\n' && u != u'\r') || u == 0x7F)
            return std::nullopt;
    }
    return trimText(*text);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// SubscriptionServer

SubscriptionServer SubscriptionServer::fromJson(const Json &json)
{
    constexpr const char *kOwner = "subscription server";
    if (!json.is_object())
        throw TypeError(QStringLiteral("subscription server: not an object"));
    SubscriptionServer server;
    // Missing texts become empty here, so absent and empty cannot be told apart afterwards.
    // Further down, serverDescription and commentHint keep that difference.
    server.protocol = optionalText(json, kOwner, "protocol").value_or(QString());
    server.host = optionalText(json, kOwner, "host").value_or(QString());
    server.name = optionalText(json, kOwner, "name").value_or(QString());
    server.raw = optionalText(json, kOwner, "raw").value_or(QString());
    server.port = optionalWhole(json, kOwner, "port");
    // A port the link parser refuses is no server's: a stored one is damage, as a wrong type is.
    if (server.port && !isSharePortInRange(*server.port))
        throw TypeError(QStringLiteral("subscription server: port %1 out of range").arg(*server.port));
    server.mirvoHostId = optionalWhole(json, kOwner, "mirvoHostId");
    server.stableSelectionKey = trimText(optionalText(json, kOwner, "stableSelectionKey").value_or(QString()));
    server.serverDescription = optionalText(json, kOwner, "serverDescription");
    server.commentHint = optionalText(json, kOwner, "commentHint");
    // Collected in a local first, so the shared profile is touched only once and only if something
    // was found.
    ServerProfileParts profile;
    profile.routingJson = optionalText(json, kOwner, "routingJson");
    profile.dnsJson = optionalText(json, kOwner, "dnsJson");
    profile.profileContextJson = optionalText(json, kOwner, "profileContextJson");
    // Read apart from the other texts because it is kept as UTF-8 bytes. The type rule is the same
    // as theirs, but a blank text counts as absent.
    if (const Json *ping = jsonMember(json, "pingMeasureJson"); ping && !ping->is_null()) {
        if (!ping->is_string())
            wrongType(kOwner, "pingMeasureJson", "text");
        if (QByteArray config = trimmedUtf8(*ping); !config.isEmpty())
            profile.pingMeasureJson = std::move(config);
    }

    // Tolerant about the shape of the list but not about ports: elements that are not objects are
    // skipped, while a "p" that is not a number throws, even in an entry whose host is empty. For
    // example [{"h":"a"}, 7, {"h":"","p":8443}] yields one pair, a with port 443.
    if (const Json *candidates = jsonMember(json, "balancerCandidates"); candidates && candidates->is_array()) {
        QList<BalancerCandidate> pairs;
        for (const auto &element : *candidates) {
            if (!element.is_object())
                continue;
            const QString host = jsonMemberText(element, "h");
            qint64 port = 443;
            if (const Json *p = jsonMember(element, "p"); p && !p->is_null()) {
                if (!p->is_number())
                    wrongType(kOwner, "balancerCandidates.p", "a number");
                port = jsonWhole(*p).value_or(443);
            }
            if (!host.isEmpty())
                pairs.append({host, port});
        }
        if (!pairs.isEmpty())
            profile.balancerCandidates = pairs;
    }
    profile.balancerCandidateRaws = trimmedTextList(json, "balancerCandidateRaws");
    // Empty perCandidate stay: each configuration belongs to the candidate at the same position.
    if (const Json *configs = jsonMember(json, "pingMeasureCandidateJsons"); configs && configs->is_array()) {
        // A null element becomes an empty entry, so [null, "{}"] is kept as two entries. If every
        // entry is empty the whole list counts as absent, which matches what
        // pingMeasureCandidateJsons() returns for a builder that built nothing.
        QByteArrayList perCandidate;
        bool any = false;
        for (const auto &element : *configs) {
            perCandidate.append(element.is_null() ? QByteArray() : trimmedUtf8(element));
            any = any || !perCandidate.last().isEmpty();
        }
        if (any)
            profile.pingMeasureCandidateJsons = perCandidate;
    }
    // A server without any of these parts keeps its profile unset, which saves the allocation for
    // each share-link server.
    if (profile != ServerProfileParts {})
        server.profile = std::move(profile);
    // Runs last, when every text it packs has its final value.
    server.compactTexts();
    return server;
}

// The builder itself is not stored, only what it builds. A server read back therefore has no
// pingMeasure and holds those configurations in its profile. Optional members are written only
// when set, so that their absence reads back as unset.
Json SubscriptionServer::toJson() const
{
    Json json = Json::object();
    json["protocol"] = toStdString(protocol);
    json["host"] = toStdString(host);
    if (port)
        json["port"] = *port;
    json["name"] = toStdString(name);
    json["raw"] = toStdString(raw);
    if (!stableSelectionKey.isEmpty())
        json["stableSelectionKey"] = toStdString(stableSelectionKey);
    putText(json, "serverDescription", serverDescription);
    putText(json, "commentHint", commentHint);
    putText(json, "routingJson", profile->routingJson);
    putText(json, "dnsJson", profile->dnsJson);
    putText(json, "profileContextJson", profile->profileContextJson);
    if (const auto &balancerCandidates = profile->balancerCandidates) {
        Json list = Json::array();
        for (const auto &candidate : *balancerCandidates)
            list.push_back(Json {{"h", toStdString(candidate.host)}, {"p", candidate.port}});
        json["balancerCandidates"] = std::move(list);
    }
    if (profile->balancerCandidateRaws)
        json["balancerCandidateRaws"] = textList(*profile->balancerCandidateRaws);
    // Goes through the accessor, not the profile, so a server with a builder stores a freshly
    // built configuration. An empty one is left out, as the reader would drop it anyway.
    if (const auto config = pingMeasureJson(); config && !config->isEmpty())
        json["pingMeasureJson"] = config->toStdString();
    // Empty entries are written as "" to keep each configuration at the position of its candidate.
    if (const auto configs = pingMeasureCandidateJsons()) {
        Json list = Json::array();
        for (const QByteArray &config : *configs)
            list.push_back(config.toStdString());
        json["pingMeasureCandidateJsons"] = std::move(list);
    }
    if (mirvoHostId)
        json["mirvoHostId"] = *mirvoHostId;
    return json;
}

// There are three cases: no builder pointer gives the stored configuration, a pointer to an empty
// function gives nothing, and a callable one builds from raw and the sections. Nothing is cached,
// so each call pays for a new build.
std::optional<QByteArray> SubscriptionServer::pingMeasureJson() const
{
    if (!pingMeasure)
        return profile->pingMeasureJson;
    if (!*pingMeasure)
        return std::nullopt;
    return (*pingMeasure)(raw, {profile->routingJson, profile->dnsJson, profile->profileContextJson});
}

std::optional<QByteArrayList> SubscriptionServer::pingMeasureCandidateJsons() const
{
    if (!pingMeasure)
        return profile->pingMeasureCandidateJsons;
    const std::optional<QStringList> &raws = profile->balancerCandidateRaws;
    if (!raws || raws->isEmpty())
        return std::nullopt;
    // One entry per raw, in the same order: if only the second of two raws can be built, the
    // result is "" followed by its configuration. Candidates are built with empty sections; the
    // server's routing, DNS and context go only into its own configuration.
    QByteArrayList configs;
    configs.reserve(raws->size());
    bool any = false;
    for (const QString &candidate : *raws) {
        configs.append(*pingMeasure ? (*pingMeasure)(candidate, {}).value_or(QByteArray()) : QByteArray());
        any = any || !configs.last().isEmpty();
    }
    // None built is none at all, as the stored form reads it back.
    if (!any)
        return std::nullopt;
    return configs;
}

bool SubscriptionServer::operator==(const SubscriptionServer &other) const
{
    // Ties references, so no text is copied. The profile and the builder are left out because they
    // need the separate treatment below, and a difference in these fields ends the comparison
    // before anything is built.
    const auto ownFields = [](const SubscriptionServer &s) {
        return std::tie(s.protocol, s.host, s.port, s.name, s.raw, s.stableSelectionKey, s.serverDescription,
            s.commentHint, s.mirvoHostId);
    };
    if (ownFields(*this) != ownFields(other))
        return false;
    // The same builder, or none on both sides, with equal raw and profile needs no building. This
    // relies on a builder's result depending on its arguments alone.
    if (pingMeasure == other.pingMeasure)
        return profile == other.profile;
    // The stored configurations of a server with a builder are none of its own.
    const auto sections = [](const SubscriptionServer &s) {
        // Works on a copy, because the profile may be shared and must not lose its stored
        // configurations through a comparison.
        ServerProfileParts parts = *s.profile;
        parts.pingMeasureJson.reset();
        parts.pingMeasureCandidateJsons.reset();
        return parts;
    };
    // The sections are compared first since they are cheap; the accessors may run a builder for
    // each side, and && skips them once a difference is known.
    return sections(*this) == sections(other) && pingMeasureJson() == other.pingMeasureJson()
        && pingMeasureCandidateJsons() == other.pingMeasureCandidateJsons();
}

void SubscriptionServer::compactTexts()
{
    // Unset optionals are passed as null pointers, since dereferencing them would be undefined.
    // The protocol and the profile texts are not packed.
    packTexts({&host, &name, &raw, &stableSelectionKey, serverDescription ? &*serverDescription : nullptr,
        commentHint ? &*commentHint : nullptr});
}

bool SubscriptionServer::isSelectionLocked() const
{
    // The whole trimmed text must be the dot: " . " locks the row, ".." or ". text" does not.
    return serverDescription && trimText(*serverDescription) == u".";
}

const QRegularExpression &mobileAccessTokenPattern()
{
    // The outer groups act as word edges made of letters and digits only, so "DE_LTE" and "4G-1"
    // match while "14g" and "lte2" do not; \b would count the underscore as part of the word. The
    // letter ё is listed separately because it lies outside the range а-я. Built once and shared
    // by all callers.
    static const QRegularExpression pattern(
        QStringLiteral("(^|[^a-zа-яё0-9])(lte|лте|3g|4g|5g|mobile)([^a-zа-яё0-9]|$)"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    return pattern;
}

std::optional<QString> SubscriptionServer::mobileAccessMatchedField() const
{
    const QRegularExpression &pattern = mobileAccessTokenPattern();
    if (pattern.match(name).hasMatch())
        return QStringLiteral("name");
    if (serverDescription && !serverDescription->isEmpty() && pattern.match(*serverDescription).hasMatch())
        return QStringLiteral("description");
    if (commentHint && !commentHint->isEmpty() && pattern.match(*commentHint).hasMatch())
        return QStringLiteral("comment");
    return std::nullopt;
}

bool SubscriptionServer::looksLikeAutoSelectNode() const
{
    // The joining space keeps a match from running from the end of the name into the comment. This
    // is a substring test without word edges, so "Автовыбор" counts as well.
    return (name + u' ' + commentHint.value_or(QString())).toUpper().contains(QStringLiteral("АВТО"));
}

// ---------------------------------------------------------------------------------------------
// SubscriptionTrafficMeta

SubscriptionTrafficMeta SubscriptionTrafficMeta::fromJson(const Json &json)
{
    // There is no type check here, unlike optionalWhole: whatever jsonWhole makes of the member is
    // taken.
    const auto whole = [&json](const char *key) -> std::optional<qint64> {
        const Json *member = jsonMember(json, key);
        return member ? jsonWhole(*member) : std::nullopt;
    };
    // The order must follow the member declarations. All four have the same type, so a swapped
    // pair would compile and silently mix up the figures.
    return {whole("uploadBytes"), whole("downloadBytes"), whole("totalBytes"), whole("expireUnix")};
}

Json SubscriptionTrafficMeta::toJson() const
{
    Json json = Json::object();
    // Tests presence, not value, so a stored 0 is kept.
    if (uploadBytes)
        json["uploadBytes"] = *uploadBytes;
    if (downloadBytes)
        json["downloadBytes"] = *downloadBytes;
    if (totalBytes)
        json["totalBytes"] = *totalBytes;
    if (expireUnix)
        json["expireUnix"] = *expireUnix;
    return json;
}

std::optional<SubscriptionTrafficMeta> SubscriptionTrafficMeta::parseUserInfoHeader(const std::optional<QString> &text)
{
    // An unset text counts as blank too, which makes the dereference below valid.
    if (isBlank(text))
        return std::nullopt;
    SubscriptionTrafficMeta meta;
    // Bad pieces are skipped one by one: "upload=10; Download=20; total=x;" gives upload 10 and
    // download 20. The x is no number, and the empty piece after the last semicolon has no "=". If
    // a field is repeated, its last valid value wins.
    for (const QString &piece : text->split(u';')) {
        const QStringList parts = trimText(piece).split(u'=');
        if (parts.size() != 2)
            continue;
        const QString name = trimText(parts[0]).toLower();
        const auto value = parseDecimalInteger(trimText(parts[1]));
        if (!value)
            continue;
        if (name == u"upload")
            meta.uploadBytes = value;
        else if (name == u"download")
            meta.downloadBytes = value;
        else if (name == u"total")
            meta.totalBytes = value;
        else if (name == u"expire")
            meta.expireUnix = value;
    }
    if (!meta.hasAnyField())
        return std::nullopt;
    return meta;
}

std::optional<QDateTime> SubscriptionTrafficMeta::expireUtc() const
{
    // Beyond about 292 million years the milliseconds no longer fit; such a date is no date.
    constexpr qint64 kMaxSeconds = std::numeric_limits<qint64>::max() / 1000;
    // Zero and negative values mean no expiry date here, not a moment in or before 1970. The upper
    // limit must be tested before the conversion, which needs milliseconds.
    if (!expireUnix || *expireUnix <= 0 || *expireUnix > kMaxSeconds)
        return std::nullopt;
    const QDateTime time = QDateTime::fromSecsSinceEpoch(*expireUnix, Qt::UTC);
    if (!time.isValid())
        return std::nullopt;
    return time;
}

// ---------------------------------------------------------------------------------------------
// ParsedSubscription

ParsedSubscription ParsedSubscription::fromJson(const Json &json)
{
    constexpr const char *kOwner = "parsed subscription";
    if (!json.is_object())
        throw TypeError(QStringLiteral("parsed subscription: not an object"));
    ParsedSubscription parsed;

    // A missing or null list means no servers. One damaged server fails the whole subscription,
    // because its TypeError is not caught here.
    if (const Json *servers = jsonMember(json, "servers"); servers && !servers->is_null()) {
        if (!servers->is_array())
            wrongType(kOwner, "servers", "a list");
        parsed.servers.reserve(qsizetype(servers->size()));
        for (const auto &element : *servers)
            parsed.servers.append(SubscriptionServer::fromJson(element));
    }

    parsed.userInfo = optionalText(json, kOwner, "userInfo");

    // A stored object wins; otherwise the figures are derived from the header text, so userInfo
    // has to be read before this.
    if (const Json *traffic = jsonMember(json, "trafficMeta"); traffic && traffic->is_object())
        parsed.trafficMeta = SubscriptionTrafficMeta::fromJson(*traffic);
    else
        parsed.trafficMeta = SubscriptionTrafficMeta::parseUserInfoHeader(parsed.userInfo);

    if (const Json *headers = jsonMember(json, "responseHeaders"); headers && headers->is_object()) {
        // Names are inserted as stored, without lower-casing. Later lookups expect lower-case
        // names, so whoever fills the map must have normalised them.
        for (const auto &[name, value] : headers->items())
            parsed.responseHeaders.insert(fromStdString(name), jsonTextForm(value));
    }

    if (const Json *lines = jsonMember(json, "bodyCommentLines"); lines && lines->is_array()) {
        for (const auto &element : *lines)
            parsed.bodyCommentLines.append(jsonTextForm(element));
    }

    parsed.announceDecoded = optionalText(json, kOwner, "announceDecoded");
    // Falls back to the raw headers, which is why responseHeaders must be filled first.
    if (isBlank(parsed.announceDecoded))
        parsed.announceDecoded
            = decodeSubscriptionAnnounceHeader(pickAnnounceRawFromHeadersMap(parsed.responseHeaders));

    parsed.happGeoIpUrl = optionalText(json, kOwner, "happGeoIpUrl");
    parsed.happGeoSiteUrl = optionalText(json, kOwner, "happGeoSiteUrl");
    parsed.happGeoSignature = optionalText(json, kOwner, "happGeoSignature").value_or(QString());
    // A stored signature is kept as it is, since it may hold a lastUpdated part that is not a
    // field here. One rebuilt from the URLs alone ends with an empty part, as in "ip|site|".
    if (parsed.happGeoSignature.isEmpty() && (parsed.happGeoIpUrl || parsed.happGeoSiteUrl))
        parsed.happGeoSignature
            = SubscriptionHappGeo {parsed.happGeoIpUrl, parsed.happGeoSiteUrl, std::nullopt}.signature();

    if (const Json *messages = jsonMember(json, "emptyProfileMessages"); messages && messages->is_array()) {
        for (const auto &element : *messages) {
            const QString text = trimText(jsonTextForm(element));
            if (!text.isEmpty())
                parsed.emptyProfileMessages.append(text);
        }
    }

    // Without a stored count the number of servers stands in, so the servers must have been read
    // already.
    parsed.totalLines = optionalWhole(json, kOwner, "totalLines").value_or(parsed.servers.size());
    parsed.updateInterval = optionalText(json, kOwner, "updateInterval");
    parsed.profileTitle = optionalText(json, kOwner, "profileTitle");
    return parsed;
}

Json ParsedSubscription::toJson() const
{
    Json json = Json::object();
    Json list = Json::array();
    for (const auto &server : servers)
        list.push_back(server.toJson());
    json["servers"] = std::move(list);
    json["totalLines"] = totalLines;
    putText(json, "userInfo", userInfo);
    putText(json, "updateInterval", updateInterval);
    putText(json, "profileTitle", profileTitle);
    if (!responseHeaders.isEmpty()) {
        Json headers = Json::object();
        for (auto it = responseHeaders.cbegin(); it != responseHeaders.cend(); ++it)
            headers[toStdString(it.key())] = toStdString(it.value());
        json["responseHeaders"] = std::move(headers);
    }
    if (!bodyCommentLines.isEmpty())
        json["bodyCommentLines"] = textList(bodyCommentLines);
    if (trafficMeta && trafficMeta->hasAnyField())
        json["trafficMeta"] = trafficMeta->toJson();
    // Blank announcements and URLs are left out altogether, unlike the texts written through
    // putText, which keep an empty value.
    if (!isBlank(announceDecoded))
        json["announceDecoded"] = toStdString(*announceDecoded);
    if (!isBlank(happGeoIpUrl))
        json["happGeoIpUrl"] = toStdString(*happGeoIpUrl);
    if (!isBlank(happGeoSiteUrl))
        json["happGeoSiteUrl"] = toStdString(*happGeoSiteUrl);
    if (!happGeoSignature.isEmpty())
        json["happGeoSignature"] = toStdString(happGeoSignature);
    if (!emptyProfileMessages.isEmpty())
        json["emptyProfileMessages"] = textList(emptyProfileMessages);
    return json;
}

ParsedSubscription ParsedSubscription::withServers(QList<SubscriptionServer> newServers) const
{
    // Everything but the list is carried over, totalLines included, so that count need not match
    // the new number of servers.
    ParsedSubscription copy = *this;
    copy.servers = std::move(newServers);
    return copy;
}

bool ParsedSubscription::hasCustomHappGeo() const
{
    return !isBlank(happGeoIpUrl) || !isBlank(happGeoSiteUrl);
}

bool ParsedSubscription::isRecognizedWithoutHosts() const
{
    if (!servers.isEmpty())
        return false;
    // Traffic figures or a userInfo text alone do not count as recognition.
    return !emptyProfileMessages.isEmpty() || !isBlank(announceDecoded) || !bodyCommentLines.isEmpty()
        || !isBlank(profileTitle);
}

std::optional<QString> ParsedSubscription::announceHeaderRaw() const
{
    return pickAnnounceRawFromHeadersMap(responseHeaders);
}

std::optional<QString> ParsedSubscription::contentDispositionFilename() const
{
    const auto it = responseHeaders.constFind(QStringLiteral("content-disposition"));
    if (it == responseHeaders.cend() || it->isEmpty())
        return std::nullopt;
    // The quotes are optional and the name ends at the first quote, semicolon or whitespace:
    // attachment; filename="sub.txt" gives sub.txt.
    static const QRegularExpression pattern(
        QStringLiteral(R"re(filename\s*=\s*"?([^";\s]+)"?)re"), QRegularExpression::CaseInsensitiveOption);
    const auto match = pattern.match(*it);
    if (!match.hasMatch())
        return std::nullopt;
    const QString name = trimText(match.captured(1));
    if (name.isEmpty())
        return std::nullopt;
    return name;
}

Json ParsedSubscription::toLogSummaryJson() const
{
    // Servers appear only as a count and their names, and their toJson is not called, so logging
    // builds no ping-measure configurations. Headers and comment lines are written even when
    // empty, and long texts are cut.
    Json json = Json::object();
    json["totalLines"] = totalLines;
    putText(json, "userInfo", userInfo);
    putText(json, "profileTitle", profileTitle);
    putText(json, "updateInterval", updateInterval);
    if (trafficMeta && trafficMeta->hasAnyField())
        json["trafficMeta"] = trafficMeta->toJson();
    Json headers = Json::object();
    for (auto it = responseHeaders.cbegin(); it != responseHeaders.cend(); ++it)
        headers[toStdString(it.key())] = toStdString(it.value());
    json["responseHeaders"] = std::move(headers);
    json["bodyCommentLines"] = textList(bodyCommentLines);
    json["serversCount"] = servers.size();
    Json names = Json::array();
    for (const auto &server : servers)
        names.push_back(toStdString(server.name));
    json["serverNames"] = std::move(names);
    if (!emptyProfileMessages.isEmpty())
        json["emptyProfileMessages"] = textList(emptyProfileMessages);
    if (!isBlank(announceDecoded))
        json["announceDecodedPreview"] = toStdString(cutWithEllipsis(*announceDecoded, 240));
    if (hasCustomHappGeo())
        json["happGeoSignaturePreview"] = toStdString(cutWithEllipsis(happGeoSignature, 120));
    return json;
}

// ---------------------------------------------------------------------------------------------
// Announcement

std::optional<QString> _tryDecodeAnnounceBase64(const QString &candidate)
{
    const QString compact = withoutWhitespace(candidate);
    if (compact.isEmpty())
        return std::nullopt;
    // Maps the URL-safe alphabet to the standard one and restores padding that the sender left
    // off: "aGk" becomes "aGk=", which decodes to "hi".
    QString mapped = compact;
    mapped.replace(u'-', u'+').replace(u'_', u'/');
    while (mapped.size() % 4 != 0)
        mapped.append(u'=');
    auto bytes = base64DecodeStrict(mapped, {Base64Alphabet::Standard, Base64Padding::Required});
    if (!bytes)
        bytes = base64DecodeStrict(compact, {Base64Alphabet::Either, Base64Padding::Required});
    if (!bytes)
        return std::nullopt;
    const auto text = readableAnnouncementText(*bytes);
    // Empty text counts as a failure, so the caller goes on to its next candidate.
    if (!text || text->isEmpty())
        return std::nullopt;
    return text;
}

std::optional<QString> decodeSubscriptionAnnounceHeader(const std::optional<QString> &raw)
{
    if (!raw)
        return std::nullopt;
    QString text = trimText(*raw);
    if (text.isEmpty())
        return std::nullopt;
    // The prefix is matched in any letter case but cut from the original text, 7 characters long,
    // because lower-casing base64 would change its content.
    if (text.toLower().startsWith(u"base64:"))
        text = trimText(QStringView(text).mid(7));

    // The whole text is tried first, then its comma-separated pieces. A header sent twice arrives
    // joined as "X, X": the whole fails because of the comma, and X is then tried once, as the set
    // drops the repeat. The first candidate that decodes to readable text wins.
    QStringList candidates {text};
    QSet<QString> seen {text};
    for (const QString &piece : text.split(u',')) {
        const QString compact = withoutWhitespace(trimText(piece));
        if (!compact.isEmpty() && !seen.contains(compact)) {
            seen.insert(compact);
            candidates.append(compact);
        }
    }
    for (const QString &candidate : candidates) {
        if (auto decoded = _tryDecodeAnnounceBase64(candidate))
            return decoded;
    }
    return std::nullopt;
}

std::optional<QString> pickAnnounceRawFromHeadersMap(const QMap<QString, QString> &headers)
{
    // The order is the priority. A blank header does not end the search but passes it on to the
    // next name.
    for (const char *name : {"announce", "announcement", "profile-announce", "subscription-announce"}) {
        const auto it = headers.constFind(QString::fromLatin1(name));
        if (it != headers.cend() && !trimText(*it).isEmpty())
            return trimText(*it);
    }
    // The fallback takes the first non-blank header, in the map's sorted key order, whose name
    // contains "announce", such as "x-announce-text". The test is case-sensitive and so relies on
    // lower-case names.
    for (auto it = headers.cbegin(); it != headers.cend(); ++it) {
        if (it.key().contains(u"announce") && !trimText(it.value()).isEmpty())
            return trimText(it.value());
    }
    return std::nullopt;
}

} // namespace mirvo
