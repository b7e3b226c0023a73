/*
 * Checks the data behind a parsed subscription: traffic counters from a header, servers and whole
 * subscriptions in stored JSON, and facts derived from them such as selection locks, file names
 * and log summaries. Round trips compare whole objects and the written key order, while other
 * tests settle which odd input is tolerated and which throws TypeError. A subscription contains
 * servers and traffic counters, so its stored read builds on the rules tested for those. The last
 * test covers picking and decoding the announcement, which the stored read also fills in from the
 * headers.
 */
#include "domain/subscription_models.h"

#include <gtest/gtest.h>

using namespace mirvo;

namespace {

Json parse(const char *text)
{
    return Json::parse(text);
}

} // namespace

TEST(SubscriptionTrafficMeta, ParsesUserInfoHeader)
{
    struct Case {
        const char *header;
        // Unset means that the header must give no value for the member, which is not the same as
        // 0.
        std::optional<qint64> upload, download, total, expire;
    };
    // Names ignore case, blanks around the equals sign are dropped and unknown names are skipped.
    // A repeated name takes the later value, so total ends as 7. A value that is no whole number
    // leaves just its own member unset: expire=x does not spoil upload=5. Signs are accepted, and
    // a negative count is passed on unchanged.
    const Case cases[] = {
        {"upload=10; download=20; total=100; expire=0", 10, 20, 100, 0},
        {"UPLOAD = 5 ;foo=1;expire=x", 5, {}, {}, {}},
        {"total=1; total=7", {}, {}, 7, {}},
        {"download=-3;upload=+4", 4, -3, {}, {}},
    };
    for (const auto &c : cases) {
        const auto meta = SubscriptionTrafficMeta::parseUserInfoHeader(QString::fromUtf8(c.header));
        // Stops the test when there is no value, because the lines below dereference it.
        ASSERT_TRUE(meta) << c.header;
        EXPECT_EQ(meta->uploadBytes, c.upload) << c.header;
        EXPECT_EQ(meta->downloadBytes, c.download) << c.header;
        EXPECT_EQ(meta->totalBytes, c.total) << c.header;
        EXPECT_EQ(meta->expireUnix, c.expire) << c.header;
    }
    // A header without a usable member gives no object at all, not one with everything unset. A
    // second equals sign, a fraction and a number too large for 64 bits each make a piece
    // unusable.
    for (const char *nothing : {"", "   ", "total=1=2", "expire", "upload=1.5;name=x", "total=99999999999999999999"})
        EXPECT_FALSE(SubscriptionTrafficMeta::parseUserInfoHeader(QString::fromUtf8(nothing))) << nothing;
    EXPECT_FALSE(SubscriptionTrafficMeta::parseUserInfoHeader(std::nullopt));
}

TEST(SubscriptionTrafficMeta, ExpireUtcOnlyForRepresentablePositiveTimes)
{
    // Zero and negative values give no expiry time, so a caller need not treat them apart. The
    // largest 64-bit value is refused too, as it is too far off to become a date.
    EXPECT_FALSE(SubscriptionTrafficMeta {.expireUnix = 0}.expireUtc());
    EXPECT_FALSE(SubscriptionTrafficMeta {.expireUnix = -5}.expireUtc());
    EXPECT_FALSE(SubscriptionTrafficMeta {.expireUnix = std::numeric_limits<qint64>::max()}.expireUtc());
    EXPECT_EQ(SubscriptionTrafficMeta {.expireUnix = 1700000000}.expireUtc(),
        QDateTime(QDate(2023, 11, 14), QTime(22, 13, 20), Qt::UTC));
}

TEST(SubscriptionServer, RoundTripsThroughStoredJson)
{
    // Fills the optional members as well, so that one lost in writing or reading breaks the
    // comparison below.
    SubscriptionServer server {
        .protocol = "vless",
        .host = "a.example",
        .port = 443,
        .name = "Germany",
        .raw = "vless://abc@a.example:443#Germany",
        .stableSelectionKey = "vless|abc|a.example|443",
        .serverDescription = "Berlin",
        .commentHint = "DE",
        .profile = ServerProfileParts {
            .routingJson = R"({"rules":[]})",
            .dnsJson = "{}",
            .profileContextJson = R"({"log":{}})",
            .balancerCandidates = QList<BalancerCandidate> {{"b.example", 8443}},
            .balancerCandidateRaws = QStringList {R"({"protocol":"vless"})"},
            .pingMeasureJson = R"({"log":{"loglevel":"none"}})",
            .pingMeasureCandidateJsons = QByteArrayList {"{}"},
        },
        .mirvoHostId = 3,
    };
    const Json json = server.toJson();
    std::vector<std::string> keys;
    for (const auto &[key, value] : json.items())
        keys.push_back(key);
    // The parts kept in profile are written flat among the server's own members, not as a nested
    // object. The order of the keys is part of the check.
    EXPECT_EQ(keys,
        (std::vector<std::string> {"protocol", "host", "port", "name", "raw", "stableSelectionKey", "serverDescription",
            "commentHint", "routingJson", "dnsJson", "profileContextJson", "balancerCandidates",
            "balancerCandidateRaws", "pingMeasureJson", "pingMeasureCandidateJsons", "mirvoHostId"}));
    EXPECT_EQ(SubscriptionServer::fromJson(json), server);

    // Absent members are left out instead of being written as null, so without a port four members
    // remain.
    const SubscriptionServer bare {.protocol = "ss", .host = "h", .name = "n", .raw = "ss://x"};
    EXPECT_EQ(jsonCompact(bare.toJson()), QStringLiteral(R"({"protocol":"ss","host":"h","name":"n","raw":"ss://x"})"));
    EXPECT_EQ(SubscriptionServer::fromJson(bare.toJson()), bare);
}

TEST(SubscriptionServer, StoredReadIsTolerantWhereItMayBe)
{
    // Mixes missing, blank and odd values in one object. The missing protocol reads as empty text,
    // and the port 8443.9 is cut to 8443.
    const auto server = SubscriptionServer::fromJson(parse(R"({
        "host": "h", "port": 8443.9, "stableSelectionKey": "  k  ", "pingMeasureJson": "   ",
        "balancerCandidates": [{"h": "a", "p": 8443}, {"h": "", "p": 1}, {"h": "b"}, 5, "x"],
        "balancerCandidateRaws": [" r1 ", "", 7],
        "pingMeasureCandidateJsons": ["", " {} ", null]})"));
    EXPECT_EQ(server.protocol, QString());
    EXPECT_EQ(server.port, 8443);
    EXPECT_EQ(server.stableSelectionKey, QStringLiteral("k"));
    EXPECT_FALSE(server.pingMeasureJson());
    // An empty host drops the candidate, as does an item that is not an object. The one for "b"
    // has no port and gets 443.
    EXPECT_EQ(server.profile->balancerCandidates, (QList<BalancerCandidate> {{"a", 8443}, {"b", 443}}));
    // Raw texts are trimmed, blank ones are dropped and the number 7 becomes text.
    EXPECT_EQ(server.profile->balancerCandidateRaws, (QStringList {"r1", "7"}));
    // Blank and null items stay as empty entries here, unlike in the two lists above, so three
    // inputs give three entries and later ones keep their position.
    EXPECT_EQ(server.profile->pingMeasureCandidateJsons, (QByteArrayList {"", "{}", ""}));

    // A list with nothing usable in it reads as absent, not as empty. That holds for the measuring
    // list too, although it keeps its blanks when another item has text.
    const auto empties = SubscriptionServer::fromJson(parse(
        R"({"balancerCandidates": [{"h": ""}], "balancerCandidateRaws": [" "], "pingMeasureCandidateJsons": ["", " "]})"));
    EXPECT_FALSE(empties.profile->balancerCandidates);
    EXPECT_FALSE(empties.profile->pingMeasureCandidateJsons);
    EXPECT_FALSE(empties.profile->balancerCandidateRaws);
}

TEST(SubscriptionServer, StoredReadFailsOnWrongTypes)
{
    // Tolerance ends at values of the wrong type. The text "443" is no port, either on the server
    // or inside a candidate, even though a fractional number is accepted and a candidate that is
    // no object is merely dropped. An array in place of the server object also throws.
    for (const char *bad : {R"({"port": "443"})", R"({"host": 5})", R"({"mirvoHostId": true})",
             R"({"stableSelectionKey": 1})", R"({"serverDescription": []})", R"({"pingMeasureJson": {}})",
             R"({"balancerCandidates": [{"h": "a", "p": "443"}]})", R"([1])"})
        EXPECT_THROW(SubscriptionServer::fromJson(parse(bad)), TypeError) << bad;
}

TEST(SubscriptionServer, SelectionLockAndMobileAndAutoMarks)
{
    SubscriptionServer server {.name = "x"};
    EXPECT_FALSE(server.isSelectionLocked());
    // The lock is a description that is a single dot after trimming, so two dots do not count.
    server.serverDescription = " . ";
    EXPECT_TRUE(server.isSelectionLocked());
    server.serverDescription = "..";
    EXPECT_FALSE(server.isSelectionLocked());

    struct Case {
        const char *name, *description, *comment;
        // Names the member in which the mark was found, or stays unset when no member should
        // match.
        std::optional<QString> field;
    };
    // Marks match as whole words in either case, in Latin and Cyrillic. The hyphen ends the word
    // in "5G-fast", whereas "Filtered" merely contains the letters lte and "4gx" runs on after 4g,
    // so neither matches.
    const Case cases[] = {
        {"Germany LTE", "", "", "name"},
        {"Мобильный лте", "", "", "name"},
        {"5G-fast", "", "", "name"},
        {"МОБИЛЬНЫЙ ЛТЕ", "", "", "name"},
        {"Filtered", "", "", std::nullopt},
        {"4gx", "", "", std::nullopt},
        {"Berlin", "for mobile", "", "description"},
        {"Berlin", "", "3G only", "comment"},
    };
    for (const auto &c : cases) {
        const SubscriptionServer s {.name = QString::fromUtf8(c.name),
            .serverDescription = QString::fromUtf8(c.description),
            .commentHint = QString::fromUtf8(c.comment)};
        EXPECT_EQ(s.mobileAccessMatchedField(), c.field) << c.name;
    }

    // The Cyrillic word counts in the name or in the comment hint, in either case, while the Latin
    // "Auto" does not.
    EXPECT_TRUE((SubscriptionServer {.name = "Авто выбор"}.looksLikeAutoSelectNode()));
    EXPECT_TRUE((SubscriptionServer {.name = "Fast", .commentHint = "авто"}.looksLikeAutoSelectNode()));
    EXPECT_FALSE((SubscriptionServer {.name = "Auto"}.looksLikeAutoSelectNode()));
}

TEST(ParsedSubscription, RoundTripsThroughStoredJson)
{
    ParsedSubscription parsed {
        .servers = {SubscriptionServer {.protocol = "vless", .host = "h", .name = "n", .raw = "vless://a@h"}},
        .emptyProfileMessages = {"Profile 1"},
        .totalLines = 1,
        .userInfo = "upload=1; total=5",
        .updateInterval = "12",
        .profileTitle = "My VPN",
        .responseHeaders = {{"content-type", "text/plain"}, {"profile-title", "My VPN"}},
        .bodyCommentLines = {"#hello"},
        .trafficMeta = SubscriptionTrafficMeta {.uploadBytes = 1, .totalBytes = 5},
        .announceDecoded = " News ",
        .happGeoIpUrl = "https://g.example/geoip.dat",
        .happGeoSiteUrl = std::nullopt,
        .happGeoSignature = "https://g.example/geoip.dat||",
    };
    const Json json = parsed.toJson();
    std::vector<std::string> keys;
    for (const auto &[key, value] : json.items())
        keys.push_back(key);
    // The unset happGeoSiteUrl has no key, and emptyProfileMessages is written last although it is
    // declared before totalLines.
    EXPECT_EQ(keys,
        (std::vector<std::string> {"servers", "totalLines", "userInfo", "updateInterval", "profileTitle",
            "responseHeaders", "bodyCommentLines", "trafficMeta", "announceDecoded", "happGeoIpUrl", "happGeoSignature",
            "emptyProfileMessages"}));
    EXPECT_EQ(ParsedSubscription::fromJson(json), parsed);
    // Repeats the read from text, because a tree built in memory may hold its numbers in another
    // type than a parsed one.
    EXPECT_EQ(ParsedSubscription::fromJson(Json::parse(jsonCompact(json).toStdString())), parsed);
}

TEST(ParsedSubscription, StoredReadFillsDefaults)
{
    // Leaves out or spoils what can be derived, so the read has to rebuild it: the line count from
    // the two servers, the counters from userInfo when trafficMeta is unusable, the announcement
    // from its header and the signature from the addresses.
    const auto parsed = ParsedSubscription::fromJson(parse(R"({
        "servers": [{"host": "a", "name": "A", "raw": "x"}, {"host": "b", "name": "B", "raw": "y"}],
        "userInfo": "download=9",
        "trafficMeta": "garbage",
        "responseHeaders": {"announce": "base64:SGVsbG8=", "x-n": 5},
        "bodyCommentLines": {"not": "a list"},
        "happGeoSiteUrl": "https://g.example/geosite.dat",
        "emptyProfileMessages": [" P ", "", 3]})"));
    EXPECT_EQ(parsed.totalLines, 2);
    EXPECT_EQ(parsed.trafficMeta, (SubscriptionTrafficMeta {.downloadBytes = 9}));
    EXPECT_EQ(parsed.announceDecoded, QStringLiteral("Hello"));
    // A header value that is not text is converted, not refused.
    EXPECT_EQ(parsed.responseHeaders.value("x-n"), QStringLiteral("5"));
    // An object in place of this list reads as empty, whereas for servers it throws.
    EXPECT_TRUE(parsed.bodyCommentLines.isEmpty());
    // Just the middle member is known, so the places before and after it stay empty.
    EXPECT_EQ(parsed.happGeoSignature, QStringLiteral("|https://g.example/geosite.dat|"));
    EXPECT_EQ(parsed.emptyProfileMessages, (QStringList {"P", "3"}));

    const auto bare = ParsedSubscription::fromJson(Json::object());
    EXPECT_TRUE(bare.servers.isEmpty());
    EXPECT_EQ(bare.totalLines, 0);
    EXPECT_FALSE(bare.trafficMeta);
    // The server list and the line count are written even when there is nothing in them.
    EXPECT_EQ(jsonCompact(bare.toJson()), QStringLiteral(R"({"servers":[],"totalLines":0})"));
}

TEST(ParsedSubscription, StoredReadFailsOnWrongTypes)
{
    // The server list and the text members are strict: updateInterval is text, so the number 12
    // throws. One bad port inside a server fails the read of the whole subscription.
    for (const char *bad : {R"({"servers": {}})", R"({"servers": [1]})", R"({"servers": [{"port": "x"}]})",
             R"({"userInfo": 1})", R"({"totalLines": "2"})", R"({"profileTitle": []})", R"({"announceDecoded": false})",
             R"({"happGeoSignature": 1})", R"({"updateInterval": 12})"})
        EXPECT_THROW(ParsedSubscription::fromJson(parse(bad)), TypeError) << bad;
}

TEST(ParsedSubscription, DerivedFacts)
{
    ParsedSubscription parsed;
    EXPECT_FALSE(parsed.isRecognizedWithoutHosts());
    parsed.profileTitle = "T";
    // Takes both some information, here a title, and an empty server list. Adding a server below
    // turns it off again.
    EXPECT_TRUE(parsed.isRecognizedWithoutHosts());
    parsed.servers.append(SubscriptionServer {.name = "a"});
    EXPECT_FALSE(parsed.isRecognizedWithoutHosts());

    // The returned object has the new, empty list, and the title is carried over.
    const auto withServers = parsed.withServers({});
    EXPECT_TRUE(withServers.servers.isEmpty());
    EXPECT_EQ(withServers.profileTitle, parsed.profileTitle);

    struct Case {
        const char *header;
        std::optional<QString> filename;
    };
    // The name ends at the first blank even inside quotes, so "my sub.txt" gives "my", and a
    // semicolon ends an unquoted one. The parameter name ignores case and blanks around the equals
    // sign.
    const Case cases[] = {
        {"attachment; filename=\"my sub.txt\"", "my"},
        {"attachment; FileName = list.txt; x=1", "list.txt"},
        {"inline", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto &c : cases) {
        ParsedSubscription p;
        p.responseHeaders.insert("content-disposition", QString::fromUtf8(c.header));
        EXPECT_EQ(p.contentDispositionFilename(), c.filename) << c.header;
    }
}

TEST(ParsedSubscription, LogSummary)
{
    ParsedSubscription parsed {
        .servers = {SubscriptionServer {.name = "A"}, SubscriptionServer {.name = "B"}},
        .totalLines = 2,
        .updateInterval = "6",
        .profileTitle = "T",
        .announceDecoded = QString(250, u'a'),
        .happGeoIpUrl = "https://g/ip",
        .happGeoSignature = "https://g/ip||",
    };
    // Servers appear as a count and a list of names. Empty headers and comment lines are still
    // written, while the unset userInfo has no key.
    EXPECT_EQ(jsonCompact(parsed.toLogSummaryJson()),
        QStringLiteral(R"({"totalLines":2,"profileTitle":"T","updateInterval":"6","responseHeaders":{},)"
                       R"("bodyCommentLines":[],"serversCount":2,"serverNames":["A","B"],"announceDecodedPreview":")")
            + QString(240, u'a') + QStringLiteral(R"(…","happGeoSignaturePreview":"https://g/ip||"})"));
}

TEST(SubscriptionAnnounce, PicksAndDecodes)
{
    struct Case {
        const char *raw;
        std::optional<QString> decoded;
    };
    // The prefix is optional and ignores case, blanks inside the encoded text are skipped, and
    // padding may be missing. Text that does not decode gives no value instead of being returned
    // as it stands.
    const Case cases[] = {
        {"base64:SGVsbG8=", "Hello"},
        {"BASE64: SGVs bG8", "Hello"},
        {"0J_RgNC40LLQtdGC", "Привет"}, // URL-safe, no padding
        {"not base64!, SGVsbG8gd29ybGQ=", "Hello world"}, // the second comma piece
        {"IA==", std::nullopt}, // decodes to a blank
        {"Maintenance tonight", std::nullopt}, // plain words stay plain
        {"", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(decodeSubscriptionAnnounceHeader(QString::fromUtf8(c.raw)), c.decoded) << c.raw;

    // QMap is ordered by key, so "a-announce" comes before "x-announce-extra" although it is
    // listed after it here. The blank value is not picked.
    QMap<QString, QString> headers {{"x-announce-extra", "second"}, {"a-announce", "first"}, {"announcement", "  "}};
    EXPECT_EQ(pickAnnounceRawFromHeadersMap(headers), QStringLiteral("first"));
    // This name is preferred to keys that merely contain the word, even though it sorts after
    // "a-announce". Its value is trimmed.
    headers.insert("subscription-announce", " named ");
    EXPECT_EQ(pickAnnounceRawFromHeadersMap(headers), QStringLiteral("named"));
    EXPECT_FALSE(pickAnnounceRawFromHeadersMap({}));
}
