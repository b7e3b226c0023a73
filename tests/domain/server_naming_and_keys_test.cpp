/*
 * Checks how share links and Xray outbounds are turned into servers with a readable name, an
 * endpoint and a stable key, and how a server is found again later. Reading starts with _toServer
 * for links and with the outbound functions for JSON; the key functions then reduce either form to
 * text that can be stored and compared. Later tests put host ids into parsed servers and look them
 * up by key, id or fingerprint. Most tests are tables whose rows fix one rule each, so the
 * expected texts double as the format of the stored keys.
 */
#include "domain/server_display_name.h"
#include "domain/server_endpoint.h"
#include "domain/server_host_ids.h"
#include "domain/server_lookup.h"
#include "domain/stable_selection_key.h"
#include "domain/subscription_parser.h"
#include "domain/xray_json_profiles.h"

#include "core/base64.h"
#include <gtest/gtest.h>

using namespace mirvo;

namespace {

// Without a fragment the link carries no name of its own, so a name can come only from the
// payload.
QString vmessLink(const QByteArray &json, const char *fragment = "")
{
    return QStringLiteral("vmess://") + base64Encode(json) + QString::fromUtf8(fragment);
}

Json object(const char *text)
{
    return Json::parse(text);
}

} // namespace

TEST(ServerDisplayName, NamesFromLinks)
{
    // The hint stands for text that came with the link from outside it. An absent description or
    // commentHint must come out as no value, not as empty text.
    struct Case {
        const char *link;
        const char *hint;
        const char *name;
        std::optional<QString> description;
        std::optional<QString> commentHint;
    };
    // A name is split at a bar, a middle dot, a tab or after a country code, and only when text
    // remains on both sides: "Fast NL" stays whole. The generic word proxy is passed over for the
    // next source, here remarks and then name. The hint becomes the name when the link has none or
    // cannot be read, and is kept as commentHint only beside a different name.
    const Case cases[] = {
        {"vless://id@h:1#Germany%20%7C%20Frankfurt", "", "Germany", "Frankfurt", {}},
        {"vless://id@h:1#Netherlands%20NL%20Amsterdam", "", "Netherlands NL", "Amsterdam", {}},
        {"vless://id@h:1#Fast%20NL", "", "Fast NL", {}, {}},
        {"vless://id@h:1#Title%09Sub%20-%20x", "", "Title", "Sub - x", {}},
        {"vless://id@h:1#%20-%20Lead", "", "- Lead", {}, {}}, {"vless://id@h:1#Trail%20-%20", "", "Trail -", {}, {}},
        {"vless://id@h:1#A%20%C2%B7%20B", "", "A", "B", {}},
        {"vless://id@h:1?remarks=To+kyo#proxy", "", "To kyo", {}, {}},
        {"vless://id@h:1?remarks=proxy&name=%2541%2542", "", "AB", {}, {}}, // decoded twice
        {"vless://id@h:1", "Berlin", "Berlin", {}, {}},
        {"vless://id@h:1#Berlin%201", "Berlin", "Berlin 1", {}, "Berlin"},
        {"vless://id@h:1#Berlin", "Berlin", "Berlin", {}, {}}, {"vless://id@h:1", "", "(no-name)", {}, {}},
        {"trojan://p@h:port#Named", "Hint", "Hint", {}, {}}, {"trojan://p@h:port", "", "(parse-error)", {}, {}},
        {"vless://id@h:1?name=%zz", "Hint", "%zz", {}, {}}, // no second decoding: as written
        {"vless://id@h:1?name=Speed%20100%25", "", "Speed 100%", {}, {}},
        {"vless://id@h:1#Caf%E9", "", "Caf%E9", {}, {}}, // no UTF-8: as written
    };
    for (const auto &c : cases) {
        const auto server = _toServer(QString::fromUtf8(c.link), QString::fromUtf8(c.hint));
        EXPECT_EQ(server.name, QString::fromUtf8(c.name)) << c.link;
        EXPECT_EQ(server.serverDescription, c.description) << c.link;
        EXPECT_EQ(server.commentHint, c.commentHint) << c.link;
        // The raw text stays exactly as it came, even for links that could not be read.
        EXPECT_EQ(server.raw, QString::fromUtf8(c.link));
        EXPECT_FALSE(server.stableSelectionKey.isEmpty());
    }

    // An unreadable port spoils the whole address: the host becomes "unknown", but the scheme is
    // still reported as the protocol.
    const auto broken = _toServer(QStringLiteral("trojan://p@h:port#x"));
    EXPECT_EQ(broken.host, QStringLiteral("unknown"));
    EXPECT_EQ(broken.protocol, QStringLiteral("trojan"));
    EXPECT_FALSE(broken.port);

    // A base64 vmess payload is an authority a browser parser refuses; it is still a link.
    const auto vmess = _toServer(vmessLink(R"({"add":"v.example","port":"443","id":"U1"})", "#Named"));
    EXPECT_EQ(vmess.name, QStringLiteral("Named"));
    // The key is built from the payload and ignores the fragment; the id is lowercased, U1 to u1.
    EXPECT_EQ(vmess.stableSelectionKey, QStringLiteral("vmess|u1|v.example|443"));

    // The brackets of an IPv6 address are dropped and its letters lowercased.
    const auto v6 = _toServer(QStringLiteral("ss://YWFh@[2001:DB8::1]:8388#n"));
    EXPECT_EQ(v6.host, QStringLiteral("2001:db8::1"));
    EXPECT_EQ(v6.port, 8388);
}

TEST(ServerDisplayName, HostAndPortAsTheConvertersDial)
{
    struct Case {
        QString link;
        const char *name;
        const char *host;
        std::optional<qint64> port;
        // Rows that leave this out expect a server without a description.
        std::optional<QString> description = {};
    };
    // A vmess payload with a missing or unreadable port gives 443, whereas a trojan link without a
    // port keeps no value. Rows 3 and 6 are used again by index after the loop, so new rows belong
    // after them or those indexes must move too.
    const Case cases[] = {
        // A hop list names its first port; the list itself is no reason to give up on the link.
        {QStringLiteral("hysteria2://pw@example.com:443,5000-6000/?sni=example.com#hop"), "hop", "example.com", 443},
        {QStringLiteral("hy2://pw@Example.com:20000-30000#r"), "r", "example.com", 20000},
        {QStringLiteral("hy2://pw@h.example:443#plain"), "plain", "h.example", 443},
        // The payload of a vmess link names it and says where it is, unless the link names it.
        {vmessLink(R"({"ps":"  Germany | Berlin ","add":" v.example ","port":"8443","id":"U1"})"), "Germany",
            "v.example", 8443, QStringLiteral("Berlin")},
        {vmessLink(R"({"ps":"DE","add":"v.example","port":8443,"id":"U1"})", "#Named"), "Named", "v.example", 8443},
        {vmessLink(R"({"ps":"proxy","add":"v.example","port":"abc","id":"U1"})"), "(no-name)", "v.example", 443},
        {vmessLink(R"({"add":"v.example","id":"U1"})"), "(no-name)", "v.example", 443},
        // Escapes in a host are what they stand for; port 0 dials 443.
        {QStringLiteral("vless://id@ex%61mple.com:0#x"), "x", "example.com", 443},
        {QStringLiteral("trojan://pw@t.example#y"), "y", "t.example", std::nullopt},
        // An ss link of the older form is one base64 block ("aes-256-gcm:secret@ss2.example.net:8388",
        // then the same for [2001:db8::2]:443): the server is where the block says.
        {QStringLiteral("ss://YWVzLTI1Ni1nY206c2VjcmV0QHNzMi5leGFtcGxlLm5ldDo4Mzg4#old"), "old", "ss2.example.net", 8388},
        {QStringLiteral("ss://YWVzLTI1Ni1nY206c2VjcmV0QFsyMDAxOmRiODo6Ml06NDQz#old6"), "old6", "2001:db8::2", 443},
        {QStringLiteral("ss://Y2hhY2hhMjAtaWV0Zi1wb2x5MTMwNTpzZWNyZXQ=@SS.example:8388#new"), "new", "ss.example", 8388},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.link.toStdString());
        const SubscriptionServer server = _toServer(c.link);
        EXPECT_EQ(server.name, QString::fromUtf8(c.name));
        EXPECT_EQ(server.host, QString::fromUtf8(c.host));
        EXPECT_EQ(server.port, c.port);
        EXPECT_EQ(server.serverDescription, c.description);
    }
    // The key of a vmess link still comes from its payload, as before.
    EXPECT_EQ(_toServer(cases[3].link).stableSelectionKey, QStringLiteral("vmess|u1|v.example|8443"));
    // Unnamed vmess servers of a list are told apart by the names of their payloads.
    const auto named = _ensureReadableServerNames({_toServer(cases[3].link), _toServer(cases[6].link)});
    // The name from the payload is kept. The other payload has none, so its server gets the
    // protocol and its place in the list, counted from 1.
    EXPECT_EQ(named[0].name, QStringLiteral("Germany"));
    EXPECT_EQ(named[1].name, QStringLiteral("VMESS (2)"));
}

TEST(ServerDisplayName, ReadableNamesAndOutboundNames)
{
    // One row for each outcome: no hint, a generic name with a usable hint, a good name, and a
    // hint that is itself generic.
    const QList<SubscriptionServer> servers {
        {.protocol = "vmess", .name = "(no-name)"},
        {.protocol = "vmess", .name = "auto", .commentHint = "Auto select"},
        {.protocol = "vmess", .name = "Keep", .commentHint = "hint"},
        {.protocol = "vmess", .name = "(parse-error)", .commentHint = "proxy"},
    };
    const auto named = _ensureReadableServerNames(servers);
    // The number is the position in the list, not a count of unnamed servers, which is why the
    // last one is 4.
    EXPECT_EQ(named[0].name, QStringLiteral("VMESS (1)"));
    EXPECT_EQ(named[1].name, QStringLiteral("Auto select"));
    // A hint that became the name is cleared so that it is not shown twice; the rejected hint
    // "proxy" of the last server stays where it was.
    EXPECT_FALSE(named[1].commentHint);
    EXPECT_EQ(named[2], servers[2]);
    EXPECT_EQ(named[3].name, QStringLiteral("VMESS (4)"));
    EXPECT_EQ(named[3].commentHint, QStringLiteral("proxy"));

    // The trimmed remark comes first, then the tag. A generic remark gives way to the tag, but a
    // generic tag is still used when no remark exists; only an empty tag leads to the protocol
    // with the number passed in.
    EXPECT_EQ(_pickXrayOutboundName(3, "vless", QStringLiteral("  DE  "), "tag"), QStringLiteral("DE"));
    EXPECT_EQ(_pickXrayOutboundName(3, "vless", QStringLiteral("proxy"), "Main"), QStringLiteral("Main"));
    EXPECT_EQ(_pickXrayOutboundName(3, "vless", std::nullopt, "proxy"), QStringLiteral("proxy"));
    EXPECT_EQ(_pickXrayOutboundName(3, "vless", std::nullopt, ""), QStringLiteral("VLESS (3)"));

    // A remark that is not text is skipped, so the title is taken, trimmed, ahead of name. The tag
    // alone is not a remark.
    EXPECT_EQ(_readOutboundRemark(object(R"({"remark":5,"title":" T ","name":"N"})")), QStringLiteral("T"));
    EXPECT_EQ(_readOutboundRemark(object(R"({"metadata":{"display_name":"Meta"}})")), QStringLiteral("Meta"));
    EXPECT_FALSE(_readOutboundRemark(object(R"({"tag":"proxy"})")));
}

TEST(StableSelectionKey, ShareLinks)
{
    // The key keeps protocol, id, host and port in lower case. Query and fragment are left out, so
    // renaming a server or changing its security options does not lose the selection.
    const QString base = QStringLiteral("vless://ID-1@Host.Example:443?security=reality#One");
    EXPECT_EQ(stableKeyFromShareLink(base), QStringLiteral("vless|id-1|host.example|443"));
    EXPECT_EQ(stableKeyFromShareLink(QStringLiteral("vless://ID-1@Host.Example:443?security=reality#Two")),
        stableKeyFromShareLink(base));
    // A missing port counts as 443, so the link with and without ":443" has one key.
    EXPECT_EQ(stableKeyFromShareLink(QStringLiteral("vless://id-1@h")), QStringLiteral("vless|id-1|h|443"));
    EXPECT_NE(stableKeyFromShareLink(QStringLiteral("vless://id-2@host.example:443")), stableKeyFromShareLink(base));
    EXPECT_NE(stableKeyFromShareLink(QStringLiteral("vless://id-1@host.example:8443")), stableKeyFromShareLink(base));

    // The link form changes with any character, the name included, and is the same on every run.
    const QString trojan = QStringLiteral("trojan://p@t.example:443#A");
    // Outer blanks are trimmed before the key is made, so they count neither in the text nor in
    // its length.
    EXPECT_EQ(stableKeyFromShareLink(trojan), stableKeyFromShareLink(QStringLiteral("  ") + trojan));
    EXPECT_NE(stableKeyFromShareLink(trojan), stableKeyFromShareLink(QStringLiteral("trojan://p@t.example:443#B")));
    // The length is that of the whole link with its name: 9 for the scheme and slashes, 2 for
    // "p@", 9 for the host, 4 for ":443" and 2 for "#A" make 26.
    EXPECT_TRUE(stableKeyFromShareLink(trojan).endsWith(QStringLiteral("|len|26|h|t.example|p|443")));
    // The complete key is written out because comparing two computed keys would not notice a
    // change that affects both, and such a change would orphan stored keys.
    EXPECT_EQ(
        stableKeyFromShareLink(QStringLiteral("ss://x")), QStringLiteral("link|5954317476598724163|len|6|h|x|p|443"));

    // The address is trimmed and lowercased, and a port given as a number reads like one given as
    // text.
    EXPECT_EQ(stableKeyFromShareLink(vmessLink(R"({"add":" V.Example ","port":8443,"id":"ID"})")),
        QStringLiteral("vmess|id|v.example|8443"));
    // In the key an unreadable port is 0, unlike the 443 that _toServer reports for such a
    // payload.
    EXPECT_EQ(
        stableKeyFromShareLink(vmessLink(R"({"add":"v","port":"x","id":"i"})", "#n")), QStringLiteral("vmess|i|v|0"));
    // Without an address, or without a readable payload at all, the key falls back to the form
    // made from the link text.
    EXPECT_TRUE(stableKeyFromShareLink(vmessLink(R"({"add":"","id":"i"})")).startsWith(u"link|"));
    EXPECT_TRUE(stableKeyFromShareLink(QStringLiteral("vmess://not-base64!")).startsWith(u"link|"));

    // A link the caller already read gives the key of the link read again.
    for (const QString &link : {base, trojan, QStringLiteral("  ") + trojan, QStringLiteral("ss://x"),
             QStringLiteral("hy2://a@[2001:db8::1]:1,5-9/?x=1"), vmessLink(R"({"add":"v","port":1,"id":"i"})")}) {
        // Texts that ShareLinkUri does not parse have no second reading to compare and are passed
        // over.
        if (const auto uri = ShareLinkUri::parse(link)) {
            EXPECT_EQ(stableKeyFromShareLink(link, *uri), stableKeyFromShareLink(link)) << link.toStdString();
        }
    }

    // A host with escapes keeps the key it has always had, stored keys included: the port fills
    // the first "%N" of the text.
    EXPECT_EQ(stableKeyFromShareLink(QStringLiteral("vless://id@a%2eb:443")), QStringLiteral("vless|id|a443eb|%3"));
    // The first number is taken from the computed key itself, so this line fixes only the rest.
    // QString::arg fills the lowest marker alone, which leaves "%4" standing as expected.
    EXPECT_EQ(stableKeyFromShareLink(QStringLiteral("trojan://p@a%2eb:1")),
        QStringLiteral("link|%1|len|18|h|a1eb|p|%4").arg(stableKeyFromShareLink(QStringLiteral("trojan://p@a%2eb:1")).section(u'|', 1, 1)));

    // A vmess payload reads in either alphabet with its "=" left out, as if they were appended up
    // to a multiple of four: those it ends with count toward them, and more than two in all or
    // bytes that are not UTF-8 read as no payload.
    const QByteArray payload = "{\"add\":\"v\",\"port\":1,\"id\":\"\xC3\xA9\xC3\xBF\xC3\xBF>\"}";
    const QString standard = base64Encode(payload); // with "+" and "/", ending "="
    // The cases below depend on this shape: both characters that differ between the alphabets
    // occur, and exactly one "=" ends the text.
    ASSERT_TRUE(standard.contains(u'+') && standard.contains(u'/') && standard.endsWith(u"0="));
    struct PayloadCase {
        QString encoded;
        bool reads;
    };
    // Adding "==" makes three at the end, too many. Replacing the "=" by "A==" gives a length two
    // past a multiple of four, so two more would be needed, four in all. An "=" in the middle is
    // refused, and so is valid JSON that is not an object.
    const PayloadCase payloads[] = {{standard, true}, {base64Encode(payload, Base64Alphabet::UrlSafe, false), true},
        {standard.chopped(1), true}, {standard + QStringLiteral(" #name"), true}, {standard + QStringLiteral("=="), false},
        {standard.chopped(1) + QStringLiteral("A=="), false}, {standard.left(4) + u'=' + standard.mid(4), false},
        {base64Encode("{\"add\":\"\xFF\"}"), false}, {base64Encode("[1]"), false}};
    for (const PayloadCase &c : payloads) {
        const auto read = vmessLinkPayload(QStringLiteral("vmess://") + c.encoded);
        EXPECT_EQ(read.has_value(), c.reads) << c.encoded.toStdString();
        // The text is compared only for payloads expected to read, so a wrongly accepted one fails
        // once, above. The accented letters show that the bytes were decoded as UTF-8.
        if (read && c.reads) {
            EXPECT_EQ(jsonMemberText(*read, "id"), QStringLiteral("\u00E9\u00FF\u00FF>"));
        }
    }

    // Scheme and outer blanks do not matter and the id comes back in lower case. An empty id or
    // another protocol gives no value.
    EXPECT_EQ(vlessUuidFromShareLink(QStringLiteral(" VLESS://AbC@h")), QStringLiteral("abc"));
    EXPECT_FALSE(vlessUuidFromShareLink(QStringLiteral("vless://@h")));
    EXPECT_FALSE(vlessUuidFromShareLink(QStringLiteral("trojan://a@h")));
    // An id of seven characters is refused although the link contains it, since short texts could
    // turn up by chance; with eight characters it is compared ignoring case and outer blanks.
    EXPECT_FALSE(connectionRawLikelyContainsVlessId(QStringLiteral("vless://abcdefg@h"), QStringLiteral("abcdefg")));
    EXPECT_TRUE(connectionRawLikelyContainsVlessId(QStringLiteral("vless://ABCDEFGH@h"), QStringLiteral(" abcdefgh ")));
}

TEST(StableSelectionKey, Outbounds)
{
    // The tag "direct" adds nothing to the key, while "Proxy-DE" goes in front, trimmed and
    // lowercased. A server entry without a port counts as 443.
    EXPECT_EQ(stableKeyFromOutboundMap(
                  object(R"({"tag":"direct","protocol":"VLESS","settings":{"address":"1.2.3.4","port":443}})")),
        QStringLiteral("ep|vless|1.2.3.4|443"));
    EXPECT_EQ(stableKeyFromOutboundMap(
                  object(R"({"tag":" Proxy-DE ","protocol":"trojan","settings":{"servers":[{"address":"H"}]}})")),
        QStringLiteral("tag|proxy-de|ep|trojan|h|443"));
    // An address that is not a remote one is replaced together with its port, so the result is
    // unknown|0 and not localhost|1.
    EXPECT_EQ(stableKeyFromOutboundMap(object(R"({"protocol":"vless","settings":{"address":"localhost","port":1}})")),
        QStringLiteral("ep|vless|unknown|0"));
    // A tag of the wrong type throws, so callers must be ready for an exception on malformed
    // outbounds.
    EXPECT_THROW(stableKeyFromOutboundMap(object(R"({"tag":1})")), TypeError);

    // The set holds the keys already taken. The lowercased name is appended first, and the ordinal
    // only if that key is taken too; the placeholder "(no-name)" adds nothing.
    const QSet<QString> keys {"k|name|de"};
    EXPECT_EQ(_qualifyJsonProfileStableKey("k", " DE ", keys, 1), QStringLiteral("k|name|de|#1"));
    EXPECT_EQ(_qualifyJsonProfileStableKey("k", "NL", keys, 1), QStringLiteral("k|name|nl"));
    EXPECT_EQ(_qualifyJsonProfileStableKey("k", "(no-name)", keys, 1), QStringLiteral("k"));

    // Two profiles with the same outbound and name: the second key is told apart.
    const auto parsed = SubscriptionParser().parse({},
        QStringLiteral(
            R"([{"remarks":"A","outbounds":[{"tag":"p","protocol":"vless","settings":{"vnext":[{"address":"h","port":1}]}}]},)"
            R"({"remarks":"a","outbounds":[{"tag":"p","protocol":"vless","settings":{"vnext":[{"address":"h","port":1}]}}]}])"));
    ASSERT_EQ(parsed.servers.size(), 2);
    // The names "A" and "a" are equal once lowercased, so the second profile, ordinal 1, needs the
    // suffix. The first keeps the plain key.
    EXPECT_EQ(parsed.servers[1].stableSelectionKey, parsed.servers[0].stableSelectionKey + QStringLiteral("|#1"));

    // The stored ordinal does not enter a key inferred from raw text.
    EXPECT_EQ(inferStableSelectionKeyFromRaw(
                  QStringLiteral(R"({"protocol":"vless","settings":{"address":"h","port":2},"_profileOrdinal":3})")),
        QStringLiteral("ep|vless|h|2"));
    // A leading brace does not make it JSON: text that fails to parse is keyed as a link.
    EXPECT_EQ(inferStableSelectionKeyFromRaw(QStringLiteral("{broken vless://a@h:1")),
        stableKeyFromShareLink("{broken vless://a@h:1"));

    // One server has a key and one lacks it. The stored key "keep" does not fit its link, which
    // shows that repairing fills only empty keys and never recomputes existing ones.
    ParsedSubscription stored;
    stored.servers
        = {{.name = "a", .raw = "vless://x@h:1", .stableSelectionKey = "keep"}, {.name = "b", .raw = "vless://y@h:1"}};
    const auto repaired = repairParsedStableKeys(stored);
    EXPECT_EQ(repaired.servers[0].stableSelectionKey, QStringLiteral("keep"));
    EXPECT_EQ(repaired.servers[1].stableSelectionKey, QStringLiteral("vless|y|h|1"));
}

TEST(StableSelectionKey, OutboundCompareSignature)
{
    // Both texts describe one outbound with different key order and spacing, and each has one of
    // the app's own underscore fields.
    const auto a = outboundCompareSignature(
        QStringLiteral(R"({"tag":"p","settings":{"b":1,"a":[{"y":1,"x":2}]},"_profileOrdinal":0})"));
    const auto b = outboundCompareSignature(
        QStringLiteral(R"( {"settings":{"a":[{"x":2,"y":1}],"b":1},"_mirvoHostId":4,"tag":"p"})"));
    ASSERT_TRUE(a);
    EXPECT_EQ(a, b);
    // Keys are sorted at every level, list order is kept and the underscore fields are gone. The
    // tag stays part of the signature, unlike in _canonicalOutbound, which ignores it.
    EXPECT_EQ(*a, QStringLiteral(R"({"settings":{"a":[{"x":2,"y":1}],"b":1},"tag":"p"})"));
    EXPECT_NE(a, outboundCompareSignature(QStringLiteral(R"({"tag":"q","settings":{"b":1,"a":[{"y":1,"x":2}]}})")));
    // A link or broken JSON has no signature, which callers can tell apart from a signature that
    // differs.
    EXPECT_FALSE(outboundCompareSignature(QStringLiteral("vless://a@h:1")));
    EXPECT_FALSE(outboundCompareSignature(QStringLiteral("{not json")));
}

TEST(ServerEndpoint, Outbounds)
{
    struct Case {
        const char *outbound;
        OutboundEndpoint endpoint;
    };
    // The layouts are vnext, servers, a flat address, server as host:port and peers with an
    // endpoint. Address and port are read independently: a missing address gives "unknown" with
    // its port kept, and 2.5 is no port but leaves the address. The brackets of "[::1]" are kept
    // here.
    const Case cases[] = {
        {R"({"settings":{"vnext":[{"address":"v","port":1}]}})", {"v", 1}},
        {R"({"settings":{"vnext":[{"port":"8443"}]}})", {"unknown", 8443}},
        {R"({"settings":{"servers":[{"address":"s","port":2.5}]}})", {"s", std::nullopt}},
        {R"({"settings":{"address":"a","port":" 7 "}})", {"a", 7}},
        {R"({"settings":{"server":"5.6.7.8:9000"}})", {"5.6.7.8", 9000}},
        {R"({"settings":{"server":"plain"}})", {"plain", std::nullopt}},
        {R"({"settings":{"server":"[::1]:9"}})", {"[::1]", 9}},
        {R"({"settings":{"peers":[{"endpoint":"w.example:51820"}]}})", {"w.example", 51820}},
        {R"({"settings":[]})", {"unknown", std::nullopt}},
        {R"({"protocol":"freedom"})", {"unknown", std::nullopt}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(extractEndpointForOutbound(object(c.outbound)), c.endpoint) << c.outbound;
    // An address that is present but not text throws, whereas a missing one is merely "unknown".
    EXPECT_THROW(extractEndpointForOutbound(object(R"({"settings":{"vnext":[{"address":5}]}})")), TypeError);

    EXPECT_TRUE(_isValidRemoteEndpoint("h", 1));
    // Local and placeholder hosts are refused even with a good port; the comparison ignores case
    // and outer blanks.
    for (const char *host : {"", " LocalHost ", "unknown", "0.0.0.0", "127.0.0.1"})
        EXPECT_FALSE(_isValidRemoteEndpoint(host, 443)) << host;
    EXPECT_FALSE(_isValidRemoteEndpoint("h", 0));
    EXPECT_FALSE(_isValidRemoteEndpoint("h", std::nullopt));
}

TEST(ServerEndpoint, HintsFromAnyServerText)
{
    struct Case {
        const char *raw;
        EndpointHint hint;
    };
    // An outbound without a port is given 443, but a link without one keeps no value. The address
    // of the wrong type that throws in extractEndpointForOutbound yields an empty hint here. Links
    // lacking "//" are read from the part after "@": brackets and path are removed, and several
    // colons without brackets are ambiguous and give nothing.
    const Case cases[] = {
        {R"({"settings":{"vnext":[{"address":" h.example "}]}})", {"h.example", 443}},
        {R"({"settings":{"address":"localhost","port":1}})", {}},
        {R"({"settings":{"vnext":[{"address":1}]}})", {}},
        {"vless://id@h.example:8443?x=1", {"h.example", 8443}},
        {"vless://id@h.example", {"h.example", std::nullopt}},
        {"vless:id@m.example:8443", {"m.example", 8443}},
        {"vless:id@[2001:db8::2]:8443/p", {"2001:db8::2", 8443}},
        {"vless:id@m.example", {"m.example", std::nullopt}},
        {"vless:id@a:b:1", {}},
        {"vless:id@", {}},
        {"not a uri", {}},
        {"", {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(endpointHintFromConnectionRaw(QString::fromUtf8(c.raw)), c.hint) << c.raw;

    // The text is padded with blanks to show that raw comes back trimmed, starting with its brace.
    // For an outbound the protocol is filled in and lowercased.
    const auto outboundPeer
        = proxyPingPeerFromRaw(QStringLiteral(R"( {"protocol":"VLESS","settings":{"address":"p","port":5}} )"));
    EXPECT_EQ(outboundPeer.protocol, QStringLiteral("vless"));
    EXPECT_EQ(outboundPeer.host, QStringLiteral("p"));
    EXPECT_EQ(outboundPeer.port, 5);
    EXPECT_TRUE(outboundPeer.raw.startsWith(u'{'));
    const auto linkPeer = proxyPingPeerFromRaw(QStringLiteral("trojan://x@t:9"));
    // For a link only the endpoint is filled in; the protocol stays empty. Broken JSON gives an
    // empty host and does not throw.
    EXPECT_EQ(linkPeer.protocol, QString());
    EXPECT_EQ(linkPeer.host, QStringLiteral("t"));
    EXPECT_EQ(proxyPingPeerFromRaw(QStringLiteral("{bad")).host, QString());
}

TEST(ServerLookup, KeysHostIdsAndFingerprints)
{
    ParsedSubscription parsed;
    // The second and third server share a key on purpose, to make a lookup ambiguous. The first
    // link has escaped blanks inside its public key and differs in case from its host field.
    parsed.servers = {
        {.host = "A.example",
            .name = "1",
            .raw = "vless://u@a.example:443?pbk=KEY%20%201&sid=1",
            .stableSelectionKey = "k1"},
        {.host = "b",
            .name = "2",
            .raw = R"({"protocol":"vless","streamSettings":{"realitySettings":{"publicKey":"K2"}}})",
            .stableSelectionKey = "dup"},
        {.host = "c", .port = 8443, .name = "3", .raw = "trojan://p@c:8443", .stableSelectionKey = "dup"},
    };
    // Ids are the positions counted from 1. Only JSON raws get the id written into their text; a
    // link stays as it was and carries it in mirvoHostId alone.
    const auto withIds = withInjectedHostIds(parsed, {});
    EXPECT_EQ(withIds.servers[0].raw, parsed.servers[0].raw);
    EXPECT_EQ(withIds.servers[1].raw,
        QStringLiteral(
            R"({"protocol":"vless","streamSettings":{"realitySettings":{"publicKey":"K2"}},"_mirvoHostId":2})"));
    EXPECT_EQ(withIds.servers[2].mirvoHostId, 3);
    EXPECT_TRUE(parsedNeedsHostIdInjection(parsed));
    EXPECT_FALSE(parsedNeedsHostIdInjection(withIds));
    // Renumbering replaces the id in place.
    const auto again = withInjectedHostIds(withIds.withServers({withIds.servers[1]}), {});
    EXPECT_EQ(again.servers[0].raw,
        QStringLiteral(
            R"({"protocol":"vless","streamSettings":{"realitySettings":{"publicKey":"K2"}},"_mirvoHostId":1})"));

    // The key is trimmed before the search. A key held by two servers finds neither, because
    // picking one could select the wrong server, and an empty key finds nothing.
    EXPECT_EQ(findServerByStableKey(withIds, " k1 ")->name, QStringLiteral("1"));
    EXPECT_FALSE(findServerByStableKey(withIds, "dup"));
    EXPECT_FALSE(findServerByStableKey(withIds, ""));
    EXPECT_EQ(findServerByHostId(withIds, 3)->name, QStringLiteral("3"));
    EXPECT_FALSE(findServerByHostId(withIds, 4));

    // Blanks inside the key are removed after decoding, so "KEY  1" becomes KEY1. Links carry it
    // as pbk, outbounds as publicKey under realitySettings; without either the result is empty.
    EXPECT_EQ(hostPublicKeyFromRaw(parsed.servers[0].raw), QStringLiteral("KEY1"));
    EXPECT_EQ(hostPublicKeyFromRaw(parsed.servers[1].raw), QStringLiteral("K2"));
    EXPECT_EQ(hostPublicKeyFromRaw(QStringLiteral("trojan://p@c:1")), QString());

    // A Reality link and an outbound to the same host with the same key, no port on the outbound.
    const SubscriptionServer outbound {
        .host = "a.EXAMPLE", .raw = R"({"streamSettings":{"realitySettings":{"publicKey":"KEY 1"}}})"};
    // Hosts are compared without case, and "KEY 1" reduces to the same KEY1 as in the link.
    EXPECT_TRUE(hostFingerprintsEqual(parsed.servers[0], outbound));
    EXPECT_EQ(findServerByFingerprint(withIds, outbound)->name, QStringLiteral("1"));
    // The same host with another public key is a different server.
    EXPECT_FALSE(
        hostFingerprintsEqual(parsed.servers[0], {.host = "a.example", .raw = "vless://u@a.example?pbk=other"}));
    // Neither side has a public key here, and only one has a port, 8443, so the shared host is not
    // enough.
    EXPECT_FALSE(hostFingerprintsEqual(parsed.servers[2], {.host = "c", .raw = "trojan://p@c"}));
}

TEST(XrayJsonProfiles, DescriptionAndLinkSearchDepths)
{
    // Wraps the leaf in the given number of objects, so the number is the depth at which the leaf
    // is found.
    const auto nestedObject = [](int levels, const char *leaf) {
        std::string text = leaf;
        for (int i = 0; i < levels; ++i)
            text = R"({"n":)" + text + "}";
        return Json::parse(text);
    };
    // A description 8 levels below a value is found, 9 levels below is not.
    EXPECT_TRUE(_extractServerDescriptionFromValue(nestedObject(8, R"({"Server_Description":"d"})")));
    EXPECT_FALSE(_extractServerDescriptionFromValue(nestedObject(9, R"({"Server_Description":"d"})")));
    // Field names match whether written with hyphens, underscores or in mixed case, and a number
    // is turned into text.
    EXPECT_EQ(_extractServerDescriptionFieldFromMap(object(R"({"server-description":7})")), QStringLiteral("7"));

    // The meta member is text that itself holds JSON; it is parsed and preferred to a description
    // found under another member.
    EXPECT_EQ(_readProfileServerDescription(
                  object(R"({"meta":"{\"serverDescription\":\"M\"}","x":{"serverDescription":"X"}})")),
        QStringLiteral("M"));
    // Routing rules are searched, but a description inside outbounds does not count as the
    // profile's, as the check after this one shows with outbounds alone.
    EXPECT_EQ(_readProfileServerDescription(object(
                  R"({"routing":{"rules":[{"server_description":"R"}]},"outbounds":[{"serverDescription":"O"}]})")),
        QStringLiteral("R"));
    EXPECT_FALSE(_readProfileServerDescription(object(R"({"outbounds":[{"serverDescription":"O"}]})")));

    // The same idea with lists: the link sits under "x" inside the given number of arrays, next to
    // an ordinary remark.
    const auto inLists = [](int levels) {
        std::string text = R"("vless://id@h:1")";
        for (int i = 0; i < levels; ++i)
            text = "[" + text + "]";
        return Json::parse(R"({"remarks":"r","x":)" + text + "}");
    };
    // Six arrays deep is the last depth searched; a link in a seventh is not found.
    EXPECT_TRUE(_extractSubscriptionLinkFromMap(inLists(6)));
    EXPECT_FALSE(_extractSubscriptionLinkFromMap(inLists(7)));
    // A link under "url" is preferred to one under an arbitrary member, even one that comes first,
    // and it is trimmed.
    EXPECT_EQ(_extractSubscriptionLinkFromMap(object(R"({"a":"trojan://p@x:1","url":" vless://id@h:1 "})")),
        QStringLiteral("vless://id@h:1"));

    // Text that holds no configuration is not unwrapped, while nested wrappers, body and then
    // content, are opened down to the object with outbounds.
    EXPECT_FALSE(_unwrapSubscriptionConfig(object(R"({"data":"plain word"})")));
    EXPECT_TRUE(_unwrapSubscriptionConfig(object(R"({"body":{"content":{"outbounds":1}}})"))->is_object());
}
