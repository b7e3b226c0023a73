/*
 * Checks how a subscription body and its response headers become a list of servers with titles,
 * traffic figures and announcements. Bodies come as link lists, as JSON profiles or as base64 of
 * either, and many tests parse one content in two forms and demand equal results, so a fast path
 * cannot drift from the general one. parseBody feeds text to parse, while parseUtf8 is given raw
 * bytes. Ping configurations are asked of the parsed servers afterwards, since the parse itself
 * does not build them.
 */
#include "domain/subscription_parser.h"

#include "core/base64.h"
#include "core/errors.h"
#include "core/text_util.h"
#include "domain/server_lookup.h"
#include "native/xray_config_builder.h"

#include "support/build_paths.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace mirvo;

namespace {

// The fragment decodes to "Germany | Berlin": the part before the bar becomes the server's name
// and the part after it the description.
const QString kVless = QStringLiteral("vless://abc@a.example:443?security=tls#Germany%20%7C%20Berlin");
// Has no fragment on purpose, so its name has to come from the protocol and the position in the
// list, as in "TROJAN (2)".
const QString kTrojan = QStringLiteral("trojan://secret@b.example:8443?sni=b.example");

ParsedSubscription parseBody(const QString &body, const SubscriptionResponseHeaders &headers = {})
{
    return SubscriptionParser().parse(headers, body);
}

QStringList names(const ParsedSubscription &parsed)
{
    QStringList out;
    for (const auto &server : parsed.servers)
        out << server.name;
    return out;
}

QString fixture(const char *name)
{
    QFile file(test::fixturePath("subscriptions/") + QLatin1String(name));
    // A file that cannot be opened gives an empty body. The tests using it then stop at their
    // ASSERT on the servers instead of indexing into an empty list.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

} // namespace

TEST(SubscriptionParser, LinkListWithDirectivesAndComments)
{
    const QString body = QStringLiteral("#profile-title: My VPN\n"
                                        "#subscription-userinfo: upload=1; download=2; total=10; expire=1700000000\n"
                                        "#Fast servers\n")
        + kVless + u'\n' + kTrojan + u'\n';
    const auto parsed = parseBody(body);
    ASSERT_EQ(parsed.servers.size(), 2);
    // Only the two links count here; the directives and the comment do not.
    EXPECT_EQ(parsed.totalLines, 2);
    EXPECT_EQ(names(parsed), (QStringList {"Germany", "TROJAN (2)"}));

    const auto &germany = parsed.servers[0];
    EXPECT_EQ(germany.serverDescription, QStringLiteral("Berlin"));
    // A comment is kept as a hint for the link that follows it, without its "#". The two
    // directives above it are read as settings and never serve as hints.
    EXPECT_EQ(germany.commentHint, QStringLiteral("Fast servers"));
    EXPECT_EQ(germany.stableSelectionKey, QStringLiteral("vless|abc|a.example|443"));
    EXPECT_EQ(germany.protocol, QStringLiteral("vless"));
    EXPECT_EQ(germany.host, QStringLiteral("a.example"));
    EXPECT_EQ(germany.port, 443);
    EXPECT_EQ(germany.raw, kVless);
    // Host ids start at 1 and follow the order of the servers, so the second link gets 2.
    EXPECT_EQ(germany.mirvoHostId, 1);
    // The link names no server name or fingerprint, so the address a.example and "chrome" are
    // filled in. The comparison is on bytes, so the order of keys counts too.
    EXPECT_EQ(germany.pingMeasureJson(),
        QByteArray(
            R"({"log":{"loglevel":"none"},"outbounds":[{"tag":"proxy","protocol":"vless","settings":{"vnext":[{"address":"a.example","port":443,"users":[{"id":"abc","encryption":"none"}]}]},"streamSettings":{"network":"tcp","security":"tls","tlsSettings":{"serverName":"a.example","fingerprint":"chrome","allowInsecure":false}}}]})"));

    const auto &trojan = parsed.servers[1];
    EXPECT_EQ(trojan.mirvoHostId, 2);
    EXPECT_EQ(trojan.host, QStringLiteral("b.example"));
    EXPECT_TRUE(trojan.stableSelectionKey.startsWith(u"link|"));
    EXPECT_TRUE(trojan.stableSelectionKey.endsWith(u"|h|b.example|p|8443"));

    EXPECT_EQ(parsed.profileTitle, QStringLiteral("My VPN"));
    EXPECT_EQ(parsed.userInfo, QStringLiteral("upload=1; download=2; total=10; expire=1700000000"));
    EXPECT_EQ(parsed.trafficMeta,
        (SubscriptionTrafficMeta {.uploadBytes = 1, .downloadBytes = 2, .totalBytes = 10, .expireUnix = 1700000000}));
    // Comment lines keep their "#" here, and lines taken as directives are left out.
    EXPECT_EQ(parsed.bodyCommentLines, QStringList {"#Fast servers"});
    EXPECT_TRUE(parsed.responseHeaders.isEmpty());
}

TEST(SubscriptionParser, Base64BodiesParseLikePlainOnes)
{
    const QString plain = kVless + u'\n' + kTrojan;
    const auto expected = parseBody(plain);
    // Four encodings of the same text, both alphabets with and without padding, have to give the
    // same result.
    for (auto alphabet : {Base64Alphabet::Standard, Base64Alphabet::UrlSafe}) {
        for (bool padding : {true, false}) {
            QString encoded = base64Encode(plain.toUtf8(), alphabet, padding);
            encoded.insert(30, QStringLiteral("\r\n")); // wrapped lines
            EXPECT_EQ(parseBody(encoded), expected);
        }
    }
    // Twenty characters or fewer are never taken for base64.
    const QString shortLink = QStringLiteral("ss://YWFh@h:1");
    // The link is 13 bytes, which encode to five groups of four, exactly 20 characters: the
    // longest body that is still left alone.
    ASSERT_LE(base64Encode(shortLink.toUtf8()).size(), 20);
    EXPECT_TRUE(parseBody(base64Encode(shortLink.toUtf8())).servers.isEmpty());
}

// A large subscription makes its memory present before it is written (the decoded bytes, then the
// servers): what it parses to is what the same links give as plain text.
TEST(SubscriptionParser, LargeBase64BodyParsesLikeItsPlainText)
{
    constexpr int kLinks = 30000; // over 4 MiB decoded, over the large link list's threshold
    QByteArray plain;
    for (int i = 0; i < kLinks; ++i) {
        // The number starts at 100000000000 so that it stays 12 digits long for all links. That
        // completes the last group of the id and makes each one unique.
        plain += "vless://0f2b6c1e-4a7d-4c55-9e1a-" + QByteArray::number(100000000000 + i) + "@node" + QByteArray::number(i)
            + ".example:443?security=reality&sni=cdn.example&fp=chrome&pbk=Q2VydGFpbmx5IGEga2V5IG9mIHNvcnRz&type=tcp#Node%20"
            + QByteArray::number(i) + "\n";
    }
    const ParsedSubscription expected = SubscriptionParser().parseUtf8({}, plain);
    ASSERT_EQ(expected.servers.size(), kLinks);
    // Ties the expected value to something known before it is used as the yardstick: the last of
    // 30000 links is number 29999, so none was lost or moved.
    EXPECT_EQ(expected.servers.last().name, QStringLiteral("Node %1").arg(kLinks - 1));
    EXPECT_EQ(SubscriptionParser().parseUtf8({}, plain.toBase64()), expected);
}

// A body as it came over the network parses as the text it reads as: the base64 scan of its bytes
// hands every case it cannot settle on ASCII alone to the text.
TEST(SubscriptionParser, BytesParseLikeTheTextTheyReadAs)
{
    const QByteArray list = (kVless + u'\n' + kTrojan + QStringLiteral("\n#🇩🇪 Node\nvless://id@c.example:1#Ü")).toUtf8();
    // Base64 is pure ASCII, so going through Latin-1 loses nothing, and the byte cases below can
    // be cut at any position.
    const QByteArray encoded = base64Encode(list, Base64Alphabet::UrlSafe, false).toLatin1();
    // The cases mix input that ASCII checks can settle with input they cannot: a byte-order mark,
    // blanks and a letter outside ASCII, and broken UTF-8 both in the open and inside base64. The
    // malformed list ends in a lone lead byte, so a sequence cut off by the end of the body is
    // covered as well.
    const struct {
        const char *name;
        QByteArray body;
    } cases[] = {
        {"plain list with emoji", list},
        {"base64 wrapped, blanks around", "\r\n " + encoded.left(40) + "\n" + encoded.mid(40) + " \t\n"},
        {"base64 after a byte-order mark", "\xEF\xBB\xBF" + encoded},
        {"base64 with a no-break space inside", encoded.left(16) + "\xC2\xA0" + encoded.mid(16)},
        {"base64 with an ideographic space after", encoded + "\xE3\x80\x80"},
        {"base64 with a letter beyond ASCII", encoded.left(16) + "\xC3\xA9" + encoded.mid(16)},
        {"malformed UTF-8 in a plain list", list + "\n#bad \xFF\xFE\nvless://x@d.example:2#\xC3"},
        {"base64 of malformed UTF-8", QByteArray("vless://a@b.example:1#\xFF\xFF\xFF\xFF").toBase64()},
        {"too short for base64", "dmxlc3M6Ly9h"},
        {"JSON profile", R"([{"remarks":"Ё","outbounds":[{"protocol":"vless","settings":{"vnext":[{"address":"j.example","port":443,"users":[{"id":"u"}]}]}}]}])"},
        {"empty", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The expected value takes the other entry point: the bytes are decoded leniently first
        // and then parsed as text, so both ways have to agree even on malformed input.
        EXPECT_EQ(SubscriptionParser().parseUtf8({}, c.body), parseBody(decodeUtf8Lenient(c.body)));
    }
    // Two empty results would also be equal, so the count of three shows that links are really
    // found.
    EXPECT_EQ(SubscriptionParser().parseUtf8({}, encoded).servers.size(), 3);
}

// A body of well-formed UTF-8 is split into lines and trimmed as bytes: every blank the text's
// trimming takes (a zero-width space is none), a byte-order mark inside, and letters that only
// fold onto a link's scheme read as they do in the text.
TEST(SubscriptionParser, LinesOfUtf8ReadLikeTheirText)
{
    // The bytes put one awkward case on each line: byte-order marks at the start and after "#", an
    // em space and an ideographic space around content, and a scheme written with the long s
    // (U+017F). Then come an upper-case scheme, a line separator (U+2028) between two links, and a
    // zero-width space before the last link. A line with only a vertical tab and a non-ASCII title
    // close the list.
    const QByteArray lines = "\xEF\xBB\xBF" + kVless.toUtf8() + "\r\n#\xEF\xBB\xBF hint\xE2\x80\x83\n"
        + "\xE3\x80\x80\xC5\xBFs://YWVzLTI1Ni1nY206cGFzcw@s.example:8388#Long s\xC2\xA0\n"
        + "VLESS://u@c.example:1#Up\xE2\x80\xA8vless://d@d.example:1#Inside\n\xE2\x80\x8B" + kTrojan.toUtf8()
        + "\n\x0B\n#profile-title: \xD0\xA2\n";
    const struct {
        const char *name;
        QByteArray body;
    } cases[] = {
        {"plain", lines},
        {"base64", lines.toBase64()},
        {"one link in text", "see vless://a@b.example:1#x and \xC3\xA9 trojan://p@c.example:2"},
        {"JSON after blanks", "\n\xE2\x80\x8A" + lines.first(0) + R"([{"remarks":"R","outbounds":[]}])" + "\r\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SubscriptionParser().parseUtf8({}, c.body), parseBody(decodeUtf8Lenient(c.body)));
    }
    // The long-s line counts as a link but is named after the comment above it, not after its own
    // fragment. The trojan link is missing because the zero-width space before it is not trimmed,
    // so its line does not begin with a scheme.
    const ParsedSubscription parsed = SubscriptionParser().parseUtf8({}, lines);
    // U+2028 ends a line as "\n" does.
    EXPECT_EQ(names(parsed), QStringList({"Germany", "hint", "Up", "Inside"}));
}

TEST(SubscriptionParser, HeadersWinOverDirectives)
{
    const QString body = QStringLiteral("#profile-title: Body title\n#profile-title: Second\n"
                                        "#subscription-userinfo: upload=1; total=5\n#announce: body news\n"
                                        "#profile-update-interval: 24\n")
        + kVless;
    auto parsed = parseBody(body);
    // The first of two equal directives wins.
    EXPECT_EQ(parsed.profileTitle, QStringLiteral("Body title"));
    EXPECT_EQ(parsed.trafficMeta, (SubscriptionTrafficMeta {.uploadBytes = 1, .totalBytes = 5}));
    EXPECT_EQ(parsed.announceDecoded, QStringLiteral("body news"));
    EXPECT_EQ(parsed.updateInterval, QStringLiteral("24"));
    EXPECT_TRUE(parsed.bodyCommentLines.isEmpty());

    // Header names are matched without regard to case, and a "base64:" value is decoded before it
    // becomes the title.
    parsed = parseBody(body,
        {{"Profile-Title", {"base64:0KLQtdGB0YI="}}, {"Subscription-Userinfo", {"total=99"}}, {"Announce", {"  "}},
            {"Content-Type", {"text/plain"}}, {"X-Multi", {"a", "b"}}});
    EXPECT_EQ(parsed.profileTitle, QStringLiteral("Тест"));
    // The header replaces the directive as a whole and is not merged with it: the body's upload=1
    // is gone.
    EXPECT_EQ(parsed.trafficMeta, (SubscriptionTrafficMeta {.totalBytes = 99}));
    EXPECT_EQ(parsed.userInfo, QStringLiteral("total=99"));
    EXPECT_FALSE(parsed.announceDecoded); // a blank header still hides the body's directive
    // The stored headers have lower-case names and undecoded values, and several values of one
    // header are joined with ", ".
    EXPECT_EQ(parsed.responseHeaders,
        (QMap<QString, QString> {{"announce", "  "}, {"content-type", "text/plain"},
            {"profile-title", "base64:0KLQtdGB0YI="}, {"subscription-userinfo", "total=99"}, {"x-multi", "a, b"}}));

    // Undecodable base64 titles stay as served; a header without usable traffic falls back.
    parsed = parseBody(body, {{"profile-title", {"base64:@@"}}, {"subscription-userinfo", {"junk"}}});
    EXPECT_EQ(parsed.profileTitle, QStringLiteral("base64:@@"));
    // The two fields part ways here: the raw text stays that of the header, while the figures come
    // from the body because "junk" holds none.
    EXPECT_EQ(parsed.userInfo, QStringLiteral("junk"));
    EXPECT_EQ(parsed.trafficMeta, (SubscriptionTrafficMeta {.uploadBytes = 1, .totalBytes = 5}));
}

TEST(SubscriptionParser, HeaderThatMayAppearOnceFailsWhenRepeated)
{
    const SubscriptionParser parser;
    EXPECT_THROW(parser.parse({{"profile-title", {"a", "b"}}}, kVless), FormatException);
    // Two spellings of one name count as the same header, so this is a repeat even though each
    // entry has a single value.
    EXPECT_THROW(parser.parse({{"Profile-Title", {"a"}}, {"profile-title", {"b"}}}, kVless), FormatException);
    // A header outside that rule may repeat; its values are joined, as "a, b" was above.
    EXPECT_NO_THROW(parser.parse({{"x-other", {"a", "b"}}}, kVless));
}

TEST(SubscriptionParser, RoutingHeaderGivesGeodataUrls)
{
    const QByteArray profile
        = R"({"Name":"ru","GeoipUrl":"https://g.example/geoip.dat","GeositeUrl":"https://g.example/geosite.dat","LastUpdated":"1714000000"})";
    // The profile travels inside the link itself, as URL-safe base64 without padding behind the
    // fixed prefix.
    const QString header
        = QStringLiteral("happ://routing/add/") + base64Encode(profile, Base64Alphabet::UrlSafe, false);
    const auto parsed = parseBody(kVless, {{"Routing", {header}}});
    EXPECT_EQ(parsed.happGeoIpUrl, QStringLiteral("https://g.example/geoip.dat"));
    EXPECT_EQ(parsed.happGeoSiteUrl, QStringLiteral("https://g.example/geosite.dat"));
    // The signature joins both addresses and the LastUpdated text, so it changes when only the
    // update time does. Without a routing header it is empty, as the last check shows.
    EXPECT_EQ(parsed.happGeoSignature,
        QStringLiteral("https://g.example/geoip.dat|https://g.example/geosite.dat|1714000000"));
    EXPECT_TRUE(parsed.hasCustomHappGeo());
    EXPECT_EQ(parseBody(kVless).happGeoSignature, QString());
}

TEST(SubscriptionParser, CommentHintsFollowTheLineOrder)
{
    // The first two links carry no fragment and depend on a comment for their name; the third has
    // its own, so a comment before it can only be a hint.
    const QString link1 = QStringLiteral("vless://u1@h1.example:443");
    const QString link2 = QStringLiteral("vless://u2@h2.example:443");
    const QString link3 = QStringLiteral("vless://u3@h3.example:443#Berlin%201");
    struct Case {
        QString body;
        QStringList names;
        std::optional<QString> thirdHint;
    };
    // A comment names the next link and is then used up: in the second case "Frankfurt" goes to
    // link 2 and nothing is left for link 3. A directive in between does not break the connection,
    // but a line of plain text does, so link 2 falls back to "VLESS (2)" in the last case.
    const Case cases[] = {
        {link1 + "\n#Frankfurt\n" + link2 + "\n#Berlin\n" + link3, {"VLESS (1)", "Frankfurt", "Berlin 1"}, "Berlin"},
        {link1 + "\n#Frankfurt\n#profile-title: X\n" + link2 + "\n" + link3, {"VLESS (1)", "Frankfurt", "Berlin 1"},
            {}},
        {link1 + "\n#Frankfurt\nplain text\n" + link2 + "\n" + link3, {"VLESS (1)", "VLESS (2)", "Berlin 1"}, {}},
    };
    for (const auto &c : cases) {
        const auto parsed = parseBody(c.body);
        EXPECT_EQ(names(parsed), c.names) << c.body.toStdString();
        EXPECT_EQ(parsed.servers[2].commentHint, c.thirdHint) << c.body.toStdString();
        // A comment that became the server's name is not repeated as its hint.
        EXPECT_EQ(parsed.servers[1].commentHint, std::nullopt);
    }
}

TEST(SubscriptionParser, LinksInsideTextAndDuplicates)
{
    // One link line plus two links elsewhere: the body-wide search wins, without hints.
    const QString body = QStringLiteral("#Hint\nvless://a@h1:1\nsee trojan://p@h2:2 and ss://YWFh@h3:3 here");
    const auto parsed = parseBody(body);
    ASSERT_EQ(parsed.servers.size(), 3);
    // The search through the whole body has no notion of a preceding line, so even the link right
    // below "#Hint" gets none.
    EXPECT_EQ(parsed.servers[0].commentHint, std::nullopt);
    EXPECT_EQ(parsed.servers[1].raw, QStringLiteral("trojan://p@h2:2"));

    const auto twice = parseBody(kTrojan + u'\n' + kTrojan);
    ASSERT_EQ(twice.servers.size(), 2);
    EXPECT_EQ(twice.servers[0].stableSelectionKey, twice.servers[1].stableSelectionKey);
    // Identical links are both kept and share one key. The lookup by key finds nothing rather than
    // picking one of them; the host id still tells them apart.
    EXPECT_FALSE(findServerByStableKey(twice, twice.servers[0].stableSelectionKey));
    EXPECT_EQ(findServerByHostId(twice, 2)->mirvoHostId, 2);
}

TEST(SubscriptionParser, EmptyAndUnrecognisedBodies)
{
    const auto empty = parseBody(QString());
    EXPECT_TRUE(empty.servers.isEmpty());
    EXPECT_EQ(empty.totalLines, 0);
    // An empty body alone is not recognised, but a title header or a single comment line is enough
    // to count as a subscription without servers. An HTML error page is not.
    EXPECT_FALSE(empty.isRecognizedWithoutHosts());
    EXPECT_TRUE(parseBody(QString(), {{"profile-title", {"T"}}}).isRecognizedWithoutHosts());
    EXPECT_TRUE(parseBody(QStringLiteral("#just a note")).isRecognizedWithoutHosts());
    EXPECT_FALSE(parseBody(QStringLiteral("<html>not found</html>")).isRecognizedWithoutHosts());

    // A link that does not parse still becomes a server.
    const auto broken = parseBody(QStringLiteral("#Tokyo\ntrojan://p@h:port\nvmess://%%%"));
    ASSERT_EQ(broken.servers.size(), 2);
    // The port is not a number, so the link cannot be read and the host becomes "unknown". The
    // name still comes from the comment, and the second broken link falls back to its protocol and
    // position.
    EXPECT_EQ(broken.servers[0].host, QStringLiteral("unknown"));
    EXPECT_EQ(broken.servers[0].name, QStringLiteral("Tokyo"));
    EXPECT_EQ(broken.servers[1].name, QStringLiteral("VMESS (2)"));
}

TEST(SubscriptionParser, Announcements)
{
    struct Case {
        SubscriptionResponseHeaders headers;
        QString body;
        std::optional<QString> announce;
    };
    // Several header names can carry the news, and the same text may come as a body directive.
    // Undecodable base64 gives no announcement at all, unlike a title, which is then shown as
    // served.
    const Case cases[] = {
        {{{"announce", {"base64:SGVsbG8="}}}, {}, "Hello"},
        {{{"announcement", {"Plain news"}}}, {}, "Plain news"},
        {{{"x-sub-announce", {"Picked by name"}}}, {}, "Picked by name"},
        {{{"announce", {"base64:@@@"}}}, {}, std::nullopt},
        {{}, "#announcement: base64:0J3QvtCy0L7RgdGC0Yw=", "Новость"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(parseBody(c.body, c.headers).announceDecoded, c.announce) << c.body.toStdString();
}

TEST(SubscriptionParser, JsonProfilesArray)
{
    const auto parsed = parseBody(fixture("profiles.json"));
    ASSERT_EQ(parsed.servers.size(), 3);
    EXPECT_EQ(names(parsed), (QStringList {"DE Frankfurt", "Tokyo", "proxy-nl"}));
    // Profiles that yield no server leave a message here and take no host id, so the ids of the
    // servers stay consecutive.
    EXPECT_EQ(parsed.emptyProfileMessages, (QStringList {"Profile 1", "Only direct"}));
    EXPECT_EQ(parsed.totalLines, 3);

    const auto &first = parsed.servers[0];
    EXPECT_EQ(first.protocol, QStringLiteral("vless"));
    EXPECT_EQ(first.host, QStringLiteral("de.example"));
    EXPECT_EQ(first.port, 443);
    EXPECT_EQ(first.serverDescription, QStringLiteral("Main DE node"));
    // The raw is the outbound as the profile has it, with two keys appended: the profile's
    // ordinal, counted from 0, and the host id, counted from 1.
    EXPECT_EQ(first.raw,
        QStringLiteral(
            R"({"tag":"proxy","protocol":"vless","settings":{"vnext":[{"address":"de.example","port":443,"users":[{"id":"11111111-2222-3333-4444-555555555555"}]}]},"_profileOrdinal":0,"_mirvoHostId":1})"));
    EXPECT_EQ(first.profile->routingJson,
        QStringLiteral(
            R"({"domainStrategy":"AsIs","rules":[{"type":"field","outboundTag":"direct","domain":["geosite:private"]}]})"));
    EXPECT_EQ(first.profile->dnsJson, QStringLiteral(R"({"servers":["1.1.1.1"]})"));
    ASSERT_TRUE(first.profile->profileContextJson);
    const auto context = parseJsonObject(*first.profile->profileContextJson);
    // The names are collected in a list and not a set, because the order of the sections is part
    // of what is checked. "remarks" is not among them.
    std::vector<std::string> sections;
    for (const auto &[key, value] : context->items())
        sections.push_back(key);
    EXPECT_EQ(sections, (std::vector<std::string> {"outbounds", "routing", "dns", "log"}));
    // The key ends with the name in lower case, so "DE Frankfurt" is stored as "de frankfurt".
    EXPECT_EQ(first.stableSelectionKey, QStringLiteral("tag|proxy|ep|vless|de.example|443|name|de frankfurt"));

    // The second profile's first proxy points at loopback, so its second one is taken.
    EXPECT_EQ(parsed.servers[1].host, QStringLiteral("jp.example"));
    EXPECT_EQ(parsed.servers[1].mirvoHostId, 2);
    EXPECT_TRUE(parsed.servers[1].raw.endsWith(QStringLiteral(R"("_profileOrdinal":1,"_mirvoHostId":2})")));

    // Balancer pool of the third profile.
    const auto &pooled = parsed.servers[2];
    EXPECT_EQ(pooled.stableSelectionKey, QStringLiteral("tag|proxy-nl|ep|trojan|nl1.example|443|name|proxy-nl"));
    // The second port is 8443 as a number although the outbound writes it as text, as the
    // configuration below still shows.
    EXPECT_EQ(
        pooled.profile->balancerCandidates, (QList<BalancerCandidate> {{"nl1.example", 443}, {"nl2.example", 8443}}));
    ASSERT_TRUE(pooled.profile->balancerCandidateRaws);
    // Candidates carry only the ordinal of their profile; a host id belongs to the server as a
    // whole and not to the members of its pool.
    for (const QString &raw : *pooled.profile->balancerCandidateRaws)
        EXPECT_TRUE(raw.endsWith(QStringLiteral(R"("_profileOrdinal":2})"))) << raw.toStdString();
    // One configuration per candidate, in pool order. The two added keys are removed again, while
    // the outbound's own values, such as the port given as text, are left as they are.
    EXPECT_EQ(pooled.pingMeasureCandidateJsons(),
        (QByteArrayList {
            R"({"log":{"loglevel":"none"},"outbounds":[{"tag":"proxy-nl","protocol":"trojan","settings":{"servers":[{"address":"nl1.example","port":443}]}}]})",
            R"({"log":{"loglevel":"none"},"outbounds":[{"tag":"proxy-nl-2","protocol":"trojan","settings":{"servers":[{"address":"nl2.example","port":"8443"}]}}]})",
        }));
}

TEST(SubscriptionParser, JsonWrappersAndLinkProfiles)
{
    const QString profile = QStringLiteral(
        R"({"remarks":"Solo","outbounds":[{"protocol":"trojan","settings":{"servers":[{"address":"t.example","port":443}]}},{"protocol":"freedom"}]})");
    const QString b64Array = base64Encode((u'[' + profile + u']').toUtf8());
    struct Case {
        QString body;
        QStringList names;
    };
    // Profiles may be bare, inside "data" as base64, inside "servers" (where the empty "outbounds"
    // beside it does not win), or written as a string in an array. A profile can also hold a link
    // instead of outbounds: its remarks then beat the link's fragment, and "meta" is JSON within a
    // string. The last case finds a link buried in nested arrays.
    const Case cases[] = {
        {profile, {"Solo"}},
        {QStringLiteral(R"({"data":")") + b64Array + QStringLiteral(R"("})"), {"Solo"}},
        {QStringLiteral(R"({"servers":[)") + profile + QStringLiteral(R"(],"outbounds":[]})"), {"Solo"}},
        {QStringLiteral(R"({"result":{"config":)") + profile + u'}', {}}, // "result" is no wrapper key
        {QStringLiteral(R"({"data":"hello"})"), {}},
        {QStringLiteral("[\"") + profile.toUtf8().replace("\"", "\\\"") + QStringLiteral("\"]"), {"Solo"}},
        {base64Encode(profile.toUtf8()), {"Solo"}},
        {QStringLiteral(
             R"([{"remarks":"Linked","meta":"{\"serverDescription\":\"Sub\"}","url":"vless://id@l.example:443#ignored"}])"),
            {"Linked"}},
        {QStringLiteral(R"([{"outbounds":[]},{"x":[[[[[["vless://id@deep.example:443#Deep"]]]]]]}])"), {"Deep"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(names(parseBody(c.body)), c.names) << c.body.toStdString();

    // Refers to the "Linked" case by its index, so a case added before it has to move this number.
    const auto linked = parseBody(cases[7].body);
    EXPECT_EQ(linked.servers[0].serverDescription, QStringLiteral("Sub"));
    EXPECT_EQ(linked.servers[0].host, QStringLiteral("l.example"));
    // A profile built around a link has no sections of its own to carry along, so the context is
    // absent even though the profile is there.
    EXPECT_FALSE(linked.servers[0].profile->profileContextJson);
}

TEST(SubscriptionParser, ProfileRemarksOfWrongTypeFallThroughToOtherForms)
{
    // The JSON form gives nothing, so the link-list step finds the link inside the text.
    const auto parsed = parseBody(QStringLiteral(
        R"([{"remarks":5,"outbounds":[{"protocol":"vless","settings":{"vnext":[{"address":"x.example","port":1}]}}],"note":"vless://id@y.example:2 "}])"));
    ASSERT_EQ(parsed.servers.size(), 1);
    // The server comes from the note, not from x.example: a numeric "remarks" makes the JSON form
    // give up. The space after the link in the note ends it before the closing quote.
    EXPECT_EQ(parsed.servers[0].host, QStringLiteral("y.example"));
}

TEST(SubscriptionParser, PingMeasureSeam)
{
    QStringList seen;
    // The builder is called long after the parse, and it captures the list by reference, so the
    // list has to outlive every request for a configuration.
    const SubscriptionParser parser(
        [&seen](const QString &raw, const PingMeasureSections &sections) -> std::optional<QByteArray> {
            seen << raw;
            if (raw.contains(u"nl2"))
                return std::nullopt;
            // The result shows what the builder was given: "+r" appears only when the profile's
            // routing section was passed along with the raw.
            return "cfg:" + QByteArray::number(raw.size()) + (sections.routingJson ? "+r" : "");
        });
    const auto parsed = parser.parse({}, fixture("profiles.json"));
    ASSERT_EQ(parsed.servers.size(), 3);
    EXPECT_TRUE(seen.isEmpty()) << "configurations are built when asked for, not by the parse";
    EXPECT_TRUE(parsed.servers[0].pingMeasureJson()->endsWith("+r"));
    const auto candidates = parsed.servers[2].pingMeasureCandidateJsons();
    ASSERT_TRUE(candidates);
    EXPECT_TRUE(candidates->at(0).startsWith("cfg:"));
    // A candidate the builder refuses leaves an empty entry instead of dropping out, so positions
    // still match the pool.
    EXPECT_EQ(candidates->at(1), QByteArray());
    EXPECT_TRUE(parsed.servers[1].pingMeasureJson());
    // One call for each of the two single servers and one for each of the two candidates; the
    // refused candidate is counted too.
    EXPECT_EQ(seen.size(), 4);
}

TEST(SubscriptionParser, Base64BodiesThatDoNotDecodeStayAsServed)
{
    const QString plain = kVless + u'\n' + kTrojan;
    const QString encoded = base64Encode(plain.toUtf8());
    QString oneTooMany = encoded;
    oneTooMany.remove(u'=');
    // Base64 packs three bytes into four characters, so one character left over holds just six
    // bits and cannot complete a byte. Cutting until one remains makes a length that no encoder
    // produces.
    while (oneTooMany.size() % 4 != 1)
        oneTooMany.chop(1);
    // Blanks are dropped wherever they stand, but padding may not appear in the middle. The last
    // body is sound base64, yet its bytes are not valid UTF-8, so it is kept as served.
    struct Case {
        const char *name;
        QString body;
        bool decodes;
    } cases[] = {
        {"blanks of every kind inside", encoded.left(8) + QStringLiteral(u"\u2028\t \u00A0") + encoded.mid(8), true},
        {"\"=\" inside", encoded.left(8) + u'=' + encoded.mid(8), false},
        {"one character too many", oneTooMany, false},
        {"not UTF-8", base64Encode(QByteArray("vless://a@b:1\xff\xfe and more text")), false},
    };
    for (const auto &c : cases) {
        const QString decoded = SubscriptionParser::_decodeIfBase64(c.body);
        // A refused body comes back unchanged, so comparing with the input tells whether it was
        // decoded.
        EXPECT_EQ(decoded != c.body, c.decodes) << c.name;
    }
    EXPECT_EQ(SubscriptionParser::_decodeIfBase64(cases[0].body), plain);
}

TEST(SubscriptionParser, ProfileShortcutGivesWhatTheGenericStepsGive)
{
    // The default parser takes the parsed outbounds of JSON profiles as they are; a parser with
    // the same builder passed in numbers and measures the raws by reading them back.
    const SubscriptionParser generic(&XrayConfigBuilder::pingMeasureJsonFromRaw);
    // The balancer picks outbounds by the start of their tag, so "n" covers n1 and n2. The first
    // already carries a host id of 9, which could clash with the one the parser adds. The password
    // ends in three letters whose code points equal the bytes of a UTF-8 byte-order mark; they are
    // ordinary text and must survive the reading back.
    const QString balanced = QStringLiteral(
        R"([{"remarks":"B","routing":{"balancers":[{"selector":["n"]}]},"outbounds":[{"tag":"n1","protocol":"vless","_mirvoHostId":9,"settings":{"vnext":[{"address":"a.example","port":1,"users":[{"id":"x"}]}]}},{"tag":"n2","protocol":"trojan","settings":{"servers":[{"address":"b.example","port":2,"password":"p)")
        + QStringLiteral(u"\u00EF\u00BB\u00BF") + QStringLiteral(R"("}]}}]}])");
    // A reality outbound (its sections are normalised), one carrying an ordinal already, and a
    // pool holding the profile's own proxy and a second one.
    const QString pooled = QStringLiteral(
        R"([{"remarks":"R","routing":{"balancers":[{"selector":["proxy"]}]},"outbounds":[{"tag":"proxy","protocol":"vless","settings":{"vnext":[{"address":"r.example","port":443,"users":[{"id":"u"}]}]},"streamSettings":{"network":"tcp","security":"reality","realitySettings":{"serverNames":[" r.example "],"publicKey":" k ","shortId":"1"}}},{"tag":"proxy-2","_profileOrdinal":7,"protocol":"trojan","settings":{"servers":[{"address":"t.example","port":8443,"password":"x"}]}}]},)"
        R"({"remarks":"O","outbounds":[{"tag":"o","_profileOrdinal":"old","protocol":"trojan","settings":{"servers":[{"address":"o.example","port":1,"password":"y"}]}}]}])");
    for (const QString &body : {fixture("profiles.json"), balanced, pooled}) {
        const auto parsed = parseBody(body);
        // Guards the comparison: two parsers that both found nothing would agree as well.
        ASSERT_FALSE(parsed.servers.isEmpty());
        EXPECT_EQ(parsed, generic.parse({}, body));
    }
}
