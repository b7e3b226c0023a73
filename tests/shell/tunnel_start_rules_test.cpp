// The stateless pieces of a tunnel start: the panel balancer's fallback tag, the mux JSON and the
// connectivity probe's texts.
#include "features/shell/tunnel_start_rules.h"

#include <gtest/gtest.h>

using namespace mirvo;

namespace {

SubscriptionServer node(const QString &raw, const QString &host, qint64 port)
{
    SubscriptionServer s;
    s.raw = raw;
    s.host = host;
    s.port = port;
    return s;
}

// The two lists run in parallel: outbound i is the JSON of endpoint i, and a case may give fewer
// outbounds than endpoints. The server's own raw is JSON as well, and is the key the tests look it
// up by.
SubscriptionServer balancedServer(QList<BalancerCandidate> endpoints, QStringList outbounds)
{
    SubscriptionServer s = node(QStringLiteral("{\"protocol\":\"vless\",\"tag\":\"main\"}"), "main.example", 443);
    s.profile.edit().balancerCandidates = std::move(endpoints);
    s.profile.edit().balancerCandidateRaws = std::move(outbounds);
    return s;
}

QString tagged(const QString &tag)
{
    return QStringLiteral("{\"protocol\":\"vless\",\"tag\":\"%1\"}").arg(tag);
}

} // namespace

TEST(TunnelStartRules, FallbackTagIsTheFastestCandidate)
{
    // Endpoints carry no ping of their own. Host and port lead to a listed server, and that
    // server's raw leads to the ping: a.example:443 is "ra", b.example:443 is "rb", c.example:8443
    // is " rc".
    const QList<BalancerCandidate> endpoints {{"a.example", 443}, {"b.example", 443}, {"c.example", 8443}};
    struct Case {
        const char *what;
        QStringList outbounds;
        PingMsByRaw pings;
        std::optional<QString> expected;
    };
    // Pings of 90, 40 and 60 pick B. A skipped candidate loses even with the best ping: with A
    // undecodable at 10 ms and B unmeasured, C wins at 20. In the last case the one ping belongs
    // to B, which has no outbound, so there is no tag.
    const Case cases[] = {
        {"fastest wins", {tagged("A"), tagged("B"), tagged("C")}, {{"ra", 90}, {"rb", 40}, {"rc", 60}}, "B"},
        {"a tie keeps the earlier candidate", {tagged("A"), tagged("B"), tagged("C")}, {{"ra", 40}, {"rb", 40}},
            "A"},
        {"an undecodable candidate is skipped", {"{not json", tagged("B"), tagged("C")}, {{"ra", 10}, {"rc", 20}},
            "C"},
        {"a blank tag is skipped", {tagged("  "), tagged("B"), tagged("C")}, {{"ra", 10}, {"rb", 30}}, "B"},
        {"failed pings do not count", {tagged("A"), tagged("B"), tagged("C")}, {{"ra", -1}, {"rb", std::nullopt}},
            std::nullopt},
        {"a ping found by the untrimmed raw", {tagged("A"), tagged("B"), tagged("C")}, {{" rc", 5}}, "C"},
        {"fewer outbounds than endpoints", {tagged("A")}, {{"rb", 5}}, std::nullopt},
    };
    for (const auto &c : cases) {
        const SubscriptionServer main = balancedServer(endpoints, c.outbounds);
        // The third node's raw begins with a space on purpose: its ping must be found under "rc"
        // as well as under " rc".
        const QList<SubscriptionServer> servers {main, node("ra", "a.example", 443), node("rb", "b.example", 443),
            node(" rc", "c.example", 8443)};
        EXPECT_EQ(balancerFallbackTagForRaw(servers, c.pings, main.raw), c.expected) << c.what;
    }
    // Being listed with a good ping is not enough; a server without balancer candidates has no
    // fallback tag.
    EXPECT_EQ(balancerFallbackTagForRaw({node("x", "x", 1)}, {{"x", 1}}, "x"), std::nullopt) << "no candidates";
    EXPECT_EQ(balancerFallbackTagForRaw({}, {}, "x"), std::nullopt) << "not listed";
}

TEST(TunnelStartRules, MuxJsonOnlyUnderThePolicyOn)
{
    // The JSON is trimmed before use, and text that is blank after trimming counts as no
    // configuration.
    EXPECT_EQ(muxConfigJsonForStart(XrayMuxPolicy::on, " {\"enabled\":true}\n"), QStringLiteral("{\"enabled\":true}"));
    EXPECT_EQ(muxConfigJsonForStart(XrayMuxPolicy::on, " \n "), std::nullopt);
    EXPECT_EQ(muxConfigJsonForStart(XrayMuxPolicy::off, "{}"), std::nullopt);
    // Under fromProfile the given JSON is dropped just as under off.
    EXPECT_EQ(muxConfigJsonForStart(XrayMuxPolicy::fromProfile, "{}"), std::nullopt);
}

TEST(TunnelStartRules, ConnectivityTexts)
{
    // Zero milliseconds is a valid result, not a failure.
    EXPECT_EQ(vpnConnectivityHuman(ConnectivityLatencyResult::ok(0), false), "0 ms");
    EXPECT_EQ(vpnConnectivityHuman(ConnectivityLatencyResult::ok(87), true), "87 мс");
    EXPECT_EQ(vpnConnectivityHuman(ConnectivityLatencyResult::failed("no_reply"), false), "no reply");
    EXPECT_EQ(vpnConnectivityHuman(ConnectivityLatencyResult::failed("tls"), true), "ошибка TLS");
    // A negative time without a reason, and an empty reason without a time, both fall back to the
    // general connection error.
    EXPECT_EQ(vpnConnectivityHuman({-1, std::nullopt}, false), "connection error");
    EXPECT_EQ(vpnConnectivityHuman({std::nullopt, QString()}, true), "ошибка соединения");
    EXPECT_EQ(vpnConnectivityErrorText("unsupported", false), "mode not supported on device");
}
