/*
 * Tests how a refreshed subscription is compared with the old one to decide whether a running
 * tunnel must be reloaded. The selected server is looked up in both parses, then its outbound,
 * profile extras, routing, DNS and candidate pool are compared, and each differing part is named
 * in changedFields. The first tests cover the text comparison and the whole analysis; the later
 * ones cover pools, the lookup and the canonical forms that make cosmetic edits compare equal.
 */
#include "domain/subscription_vpn_refresh_analysis.h"

#include "domain/server_endpoint.h"
#include "domain/stable_selection_key.h"
#include "domain/subscription_parser.h"

#include <gtest/gtest.h>

using namespace mirvo;

namespace {

const QString kVlessLink
    = "vless://id-1@a.example:443?type=tcp&security=reality&sni=s.example&pbk=KEY&sid=01&fp=chrome#A";

const char *kOutbound = R"({"tag":"proxy","protocol":"vless","settings":{"vnext":[{"address":"j.example","port":443,)"
                        R"("users":[{"id":"u1","encryption":"none","flow":"xtls-rprx-vision"}]}]},)"
                        R"("streamSettings":{"network":"tcp","security":"reality",)"
                        R"("realitySettings":{"serverName":"s.example","publicKey":"PK","shortId":"aa"}}})";

// Fills the stable key and the endpoint from the raw text once. A test that edits raw afterwards
// keeps the old key, host and port, which lets the server still be found as the same one.
SubscriptionServer serverOf(const QString &raw, std::optional<qint64> hostId)
{
    SubscriptionServer server;
    server.raw = raw;
    server.mirvoHostId = hostId;
    server.stableSelectionKey = inferStableSelectionKeyFromRaw(raw);
    const EndpointHint hint = endpointHintFromConnectionRaw(raw);
    server.host = hint.host.value_or("unknown");
    server.port = hint.port;
    return server;
}

ParsedSubscription parsedOf(const QList<SubscriptionServer> &servers)
{
    ParsedSubscription parsed;
    parsed.servers = servers;
    return parsed;
}

// Puts the parameter before the fragment: "path=%2Fws" makes the link end in "&path=%2Fws#A".
// Appended after "#A" it would become part of the name and change nothing.
QString withParameter(const char *parameter)
{
    return QString(kVlessLink).replace("#A", QString("&") + parameter + "#A");
}

// The outbound with one member replaced (a JSON pointer and its new value).
QString outboundWith(const char *pointer, const Json &value)
{
    // The pointer has to name an existing member, because writing through a JSON pointer creates a
    // missing key instead of failing.
    Json outbound = Json::parse(kOutbound);
    outbound[Json::json_pointer(pointer)] = value;
    return jsonCompact(outbound);
}

} // namespace

TEST(SubscriptionVpnRefreshAnalysis, OutboundEquality)
{
    // Inserts the top-level members in reverse, so equality must not depend on the order in which
    // they were added.
    Json reordered = Json::object();
    const Json original = Json::parse(kOutbound);
    for (auto it = original.rbegin(); it != original.rend(); ++it)
        reordered[it.key()] = it.value();
    Json cosmetic = original;
    // The value 7 differs from whatever the original has under these keys, so equality shows that
    // they are left out of the comparison.
    for (const char *key : {"remark", "email", "metadata", "_profileOrdinal", "_mirvoHostId"})
        cosmetic[key] = 7;
    cosmetic["tag"] = "other";
    cosmetic["mux"] = {{"enabled", true}};
    // The short id is ignored here just as sid is in a link, while a different publicKey or pbk
    // does count.
    cosmetic["streamSettings"]["realitySettings"]["shortId"] = "bb";

    struct Case {
        QString a;
        QString b;
        bool equal;
    };
    // Parameter names are compared without case, and the last of several equal names wins:
    // "type=udp&TYPE=tcp" reads as tcp and equals the plain link. Name, sid, spiderX and
    // serviceName do not matter, while path, headerType, allowInsecure and the scheme do. A flow
    // ending in "-udp443" equals the one without it. A link never equals an outbound in these
    // cases, and two blank texts are equal.
    const Case cases[] = {
        {kVlessLink, QString(kVlessLink).replace("#A", "#Renamed"), true},
        {kVlessLink, QString(kVlessLink).replace("sid=01", "sid=02"), true},
        {kVlessLink, "vless://id-1@a.example:443?fp=chrome&pbk=KEY&sni=s.example&security=reality&type=tcp", true},
        {kVlessLink, QString(kVlessLink).replace("sni=", "SNI=").replace("type=tcp", "type=udp&TYPE=tcp"), true},
        {kVlessLink, QString(kVlessLink).replace("sni=s.example", "sni=t.example"), false},
        {kVlessLink, QString(kVlessLink).replace("pbk=KEY", "pbk=KEY2"), false},
        {kVlessLink, withParameter("path=%2Fws"), false},
        {kVlessLink, withParameter("headerType=http"), false},
        {kVlessLink, withParameter("allowInsecure=1"), false},
        {kVlessLink, withParameter("spiderX=%2F&serviceName=x"), true},
        {kVlessLink, "trojan://id-1@a.example:443?type=tcp&security=reality&sni=s.example&pbk=KEY&fp=chrome", false},
        {kOutbound, jsonCompact(reordered), true},
        {kOutbound, jsonCompact(cosmetic), true},
        {kOutbound, outboundWith("/settings/vnext/0/users/0/flow", "xtls-rprx-vision-udp443"), true},
        {kOutbound, outboundWith("/settings/vnext/0/address", "k.example"), false},
        {kOutbound, outboundWith("/streamSettings/realitySettings/publicKey", "PK2"), false},
        {kVlessLink, kOutbound, false},
        {"  ", "", true},
    };
    // Both texts are printed on failure, since the cases have no names.
    for (const auto &c : cases)
        EXPECT_EQ(_outboundRawVpnReloadEqual(c.a, c.b), c.equal) << c.a.toStdString() << "\n" << c.b.toStdString();
}

TEST(SubscriptionVpnRefreshAnalysis, ComparesWhatTheTunnelIsBuiltFrom)
{
    const QString other = "vless://id-2@b.example:443?security=tls#B";
    const QString third = "trojan://p@c.example:443#C";
    SubscriptionServer selected = serverOf(kVlessLink, 1);
    // The selected server gets all three profile parts, so each case below can change or remove
    // one and leave the others as they are.
    selected.profile.edit().routingJson = R"({"rules":[{"type":"field","outboundTag":"direct","domain":["x"]}]})";
    selected.profile.edit().dnsJson = R"({"servers":["1.1.1.1"],"queryStrategy":"UseIPv4"})";
    selected.profile.edit().profileContextJson = R"({"observatory":{"probeUrl":"u"},"log":{"loglevel":"warning"}})";
    const ParsedSubscription old = parsedOf({selected, serverOf(other, 2)});

    struct Case {
        const char *name;
        std::function<void(SubscriptionServer &)> change;
        // Also the expected reload decision: an empty list means that the tunnel stays up.
        QStringList expected;
    };
    // Of the profile context, a changed observatory counts, while a dropped log does not. In the
    // last case the expected order is outbound, profile, routing, dns, whatever the order of the
    // edits, because the lists are compared element by element.
    const Case cases[] = {
        {"unchanged", [](SubscriptionServer &) {}, {}},
        {"renamed", [](SubscriptionServer &s) { s.name = "New name"; }, {}},
        {"sni", [](SubscriptionServer &s) { s.raw.replace("sni=s.example", "sni=t.example"); }, {"outbound"}},
        {"dns key order",
            [](SubscriptionServer &s) {
                // Same content with other key order and outer spaces, which the canonical form
                // removes.
                s.profile.edit().dnsJson = R"( {"queryStrategy":"UseIPv4","servers":["1.1.1.1"]} )";
            },
            {}},
        {"routing gone", [](SubscriptionServer &s) { s.profile.edit().routingJson.reset(); }, {"routing"}},
        {"profile extra",
            [](SubscriptionServer &s) { s.profile.edit().profileContextJson = R"({"observatory":{"probeUrl":"v"}})"; },
            {"profile"}},
        {"profile other key",
            [](SubscriptionServer &s) { s.profile.edit().profileContextJson = R"({"observatory":{"probeUrl":"u"}})"; },
            {}},
        {"everything",
            [](SubscriptionServer &s) {
                s.raw.replace("pbk=KEY", "pbk=NEW");
                s.profile.edit().routingJson = "{}";
                // Text that is not JSON still takes part in the comparison, so it is reported as a
                // dns change.
                s.profile.edit().dnsJson = "not json";
                s.profile.edit().profileContextJson.reset();
            },
            {"outbound", "profile", "routing", "dns"}},
    };
    for (const auto &c : cases) {
        // Every case starts from a copy of the selected server, so no edit carries over into the
        // next case.
        SubscriptionServer changed = selected;
        c.change(changed);
        const ParsedSubscription fresh = parsedOf({changed, serverOf(other, 2)});
        // The selected raw passed in is the old link even where the case has edited it, so the
        // server has to be found by its host id or stable key. The analysis then reports the new
        // text as matchedRaw.
        const auto analysis
            = analyzeSubscriptionVpnConfigChange(fresh, old, 1, kVlessLink, selected.stableSelectionKey);
        EXPECT_EQ(analysis.changedFields, c.expected) << c.name;
        EXPECT_EQ(analysis.needsTunnelReload(), !c.expected.isEmpty()) << c.name;
        EXPECT_FALSE(analysis.slotServerReplaced) << c.name;
        EXPECT_EQ(analysis.matchedRaw, changed.raw) << c.name;
    }

    // The selected server moved to another slot: replaced, but nothing to reload.
    const auto moved = analyzeSubscriptionVpnConfigChange(parsedOf({serverOf(third, 1),
                                                              [&] {
                                                                  auto s = selected;
                                                                  // The same link now sits in slot 2, while slot 1
                                                                  // holds the trojan server.
                                                                  s.mirvoHostId = 2;
                                                                  return s;
                                                              }()}),
        old, 1, kVlessLink, {});
    EXPECT_EQ(moved.changedFields, QStringList());
    EXPECT_TRUE(moved.slotServerReplaced);
    EXPECT_EQ(moved.matchedRaw, kVlessLink);

    // Gone from the new parse, or never in the old one.
    const auto gone = analyzeSubscriptionVpnConfigChange(parsedOf({serverOf(third, 5)}), old, 1, kVlessLink, {});
    // Neither host id 1, nor the link, nor its address occurs in the new parse, which holds just
    // the trojan server under id 5. That counts as a reason to reload.
    EXPECT_EQ(gone.changedFields, QStringList({"server-missing-after"}));
    EXPECT_TRUE(gone.needsTunnelReload());
    EXPECT_FALSE(gone.matchedRaw);
    const auto unknown = analyzeSubscriptionVpnConfigChange(old, old, std::nullopt, third, {});
    // The server is looked for in the old parse too; a link that is not there leaves nothing to
    // compare with.
    EXPECT_EQ(unknown.changedFields, QStringList({"server-missing-before"}));
    EXPECT_FALSE(unknown.matchedRaw);
    // With no host id, raw or key to search by, the result is the same as for an unknown server.
    EXPECT_EQ(analyzeSubscriptionVpnConfigChange(old, old, std::nullopt, std::nullopt, std::nullopt).changedFields,
        QStringList({"server-missing-before"}));
}

TEST(SubscriptionVpnRefreshAnalysis, Pools)
{
    const QString a = "vless://a@a.example:443#A";
    const QString b = "vless://b@b.example:443#B";
    const QString c = "vless://c@c.example:443#C";
    auto pooled = [](QStringList raws) {
        // All pooled servers share one outbound text and host id, so a difference can only come
        // from the candidate list.
        SubscriptionServer server = serverOf(R"({"protocol":"vless","tag":"auto","settings":{}})", 1);
        server.profile.edit().balancerCandidateRaws = raws;
        return server;
    };
    struct Case {
        QStringList before;
        QStringList after;
        QStringList expected;
    };
    // The order of the candidates matters: {a, b} against {b, a} is a change. A new fragment is
    // not one, as the candidates are compared without their names.
    const Case cases[] = {
        {{a, b}, {b, a}, {"pool"}}, {{a, b}, {a, b}, {}}, {{a, b}, {QString(a).replace("#A", "#Renamed"), b}, {}},
        {{a, b}, {a, b, c}, {"pool"}}, {{a}, {b}, {}}, // single-server pools are left to the outbound comparison
    };
    for (const auto &cs : cases) {
        const auto analysis = analyzeSubscriptionVpnConfigChange(
            parsedOf({pooled(cs.after)}), parsedOf({pooled(cs.before)}), 1, {}, {});
        EXPECT_EQ(analysis.changedFields, cs.expected) << cs.before.join(' ').toStdString();
    }
}

TEST(SubscriptionVpnRefreshAnalysis, FindsTheSelectedServerAgain)
{
    const QString a = "vless://id-a@a.example:443?security=tls#A";
    // Two outbounds at one address share their stable key.
    const QString outboundOne
        = R"({"protocol":"vless","settings":{"vnext":[{"address":"h.example","port":443,"users":[{"id":"1"}]}]}})";
    const QString outboundTwo
        = R"({"protocol":"vless","settings":{"vnext":[{"address":"h.example","port":443,"users":[{"id":"2"}]}]}})";
    // The host ids 1, 2 and 3 serve as labels, so each case can say which entry was found.
    const ParsedSubscription parsed = parsedOf({serverOf(a, 1), serverOf(outboundOne, 2), serverOf(outboundTwo, 3)});

    struct Case {
        QString raw;
        std::optional<qint64> expectedHostId;
    };
    // The raw is matched from the strictest rule to the loosest: trimmed text, stable key, then
    // address. Both outbounds share h.example:443, so the signature picks between them: the added
    // _mirvoHostId is ignored and user "2" leads to entry 3. User "3" matches neither, so the
    // first one at the address, entry 2, is taken. An empty text finds nothing.
    const Case cases[] = {
        {"  " + a + "\n", 1},
        {QString(a).replace("#A", "#Renamed"), 1}, // the stable key
        {"vless://other@a.example:443#Z", 1}, // the only server at that address
        {QString(outboundTwo).replace("{\"protocol\"", "{\"_mirvoHostId\":9,\"protocol\""), 3}, // same signature
        {QString(outboundTwo).replace("\"2\"", "\"3\""), 2}, // no signature matches: the first there
        {"vless://x@nowhere.example:443", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto &c : cases) {
        const auto found = _findServer(parsed, c.raw);
        EXPECT_EQ(found ? found->mirvoHostId : std::nullopt, c.expectedHostId) << c.raw.toStdString();
        // The entry affects the selected server exactly when the lookup finds one.
        EXPECT_EQ(subscriptionEntryAffectsSelectedServer(parsed, c.raw), c.expectedHostId.has_value());
    }

    // A stable key that two servers of the new parse share finds neither; the raw decides.
    SubscriptionServer twin = serverOf(a, 1);
    twin.stableSelectionKey = "shared";
    SubscriptionServer renamedTwin = twin;
    renamedTwin.raw = QString(a).replace("#A", "#B");
    renamedTwin.mirvoHostId = 2;
    const ParsedSubscription before = parsedOf({twin});
    const ParsedSubscription after = parsedOf({renamedTwin, [&] {
                                                   SubscriptionServer s = serverOf("vless://zz@z.example:443#Z", 1);
                                                   s.stableSelectionKey = "shared";
                                                   return s;
                                               }()});
    // No host id is passed and "shared" fits both new servers, so the link has to settle it. It
    // differs from the "#B" one in its name alone, hence no changed fields; host id 1 now belongs
    // to the zz link, hence the replaced slot.
    const auto analysis = analyzeSubscriptionVpnConfigChange(after, before, std::nullopt, a, "shared");
    EXPECT_EQ(analysis.matchedRaw, renamedTwin.raw);
    EXPECT_TRUE(analysis.slotServerReplaced);
    EXPECT_EQ(analysis.changedFields, QStringList());
}

TEST(SubscriptionVpnRefreshAnalysis, CanonicalTexts)
{
    // Absent and blank texts share one form, so neither counts as a change against the other. An
    // empty object stays distinct from both.
    EXPECT_EQ(_canonicalJsonString(std::nullopt), "");
    EXPECT_EQ(_canonicalJsonString(" "), "");
    EXPECT_EQ(_canonicalJsonString(" {} "), "{}");
    // Keys are sorted at each depth, and a null member is kept.
    EXPECT_EQ(_canonicalJsonString(R"({"b":[{"d":1,"c":2}],"a":null})"), R"({"a":null,"b":[{"c":2,"d":1}]})");
    // Text that cannot be parsed is only trimmed.
    EXPECT_EQ(_canonicalJsonString(" {broken "), "{broken");
    // Null members are dropped, empty objects are kept and the rest is sorted by key.
    EXPECT_EQ(_profileExtrasRaw(R"({"transport":{"x":1},"fakedns":null,"observatory":{}})"),
        R"({"observatory":{},"transport":{"x":1}})");
    // With no relevant member, or with a top level that is no object, there are no extras at all,
    // which differs from an empty object.
    EXPECT_EQ(_profileExtrasRaw(R"({"log":{}})"), std::nullopt);
    EXPECT_EQ(_profileExtrasRaw("[1]"), std::nullopt);
    // Scheme and parameter names become lower case, the unknown b and the fragment go, and the
    // rest is sorted, so flow comes before sni.
    EXPECT_EQ(_normalizeShareLinkOutboundReload("  VLESS://u@h:1?Sni=x&b=2&flow=f#n "), "vless://u@h:1?flow=f&sni=x");
    // A scheme outside the handled ones, or an empty one, has no normal form.
    EXPECT_EQ(_normalizeShareLinkOutboundReload("hysteria2://u@h:1"), std::nullopt);
    EXPECT_EQ(_normalizeShareLinkOutboundReload("://u@h:1"), std::nullopt);
}
