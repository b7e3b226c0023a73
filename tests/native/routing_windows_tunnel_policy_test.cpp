/*
 * Checks the separate steps that adapt an Xray configuration to a Windows tunnel: connection
 * policy, direct routes for proxy servers and resolvers, binding to the uplink interface, the
 * metrics listener, and the exception for captured DNS queries. Each step takes JSON text and
 * returns JSON text, so they can be chained, and the routing steps put their rule ahead of
 * existing ones. The last step relies on the rule written by applySubscriptionDnsResolversDirect
 * and must run after it. Input a step cannot use comes back unchanged instead of raising an error.
 */
#include "native/xray/windows_tunnel_policy.h"

#include "core/json.h"
#include "support/json_golden.h"

#include <gtest/gtest.h>

using namespace mirvo;

namespace { } // namespace

TEST(WindowsTunnelPolicy, LevelZeroPolicy)
{
    EXPECT_EQ(applyWindowsTunnelPolicyToXrayJson(test::compactJson(R"({"log":{}})")),
        test::compactJson(
            R"({"log":{},"policy":{"levels":{"0":{"connIdle":180,"bufferSize":64,"uplinkOnly":0,"downlinkOnly":0}}}})"));
    // The step merges into level 0: connIdle 300 is overwritten with 180 in its old position, the
    // three missing values are appended, and handshake, level 1 and the system section are kept.
    EXPECT_EQ(
        applyWindowsTunnelPolicyToXrayJson(test::compactJson(
            R"({"policy":{"system":{"statsOutboundUplink":true},"levels":{"0":{"handshake":4,"connIdle":300},"1":{}}}})")),
        test::compactJson(
            R"({"policy":{"system":{"statsOutboundUplink":true},"levels":{"0":{"handshake":4,"connIdle":180,)"
            R"("bufferSize":64,"uplinkOnly":0,"downlinkOnly":0},"1":{}}}})"));
    // Covers a wrong type at each depth on the way to level 0, then a root that is not an object,
    // then text that does not parse.
    for (const char *unusable :
        {R"({"policy":"x"})", R"({"policy":{"levels":[]}})", R"({"policy":{"levels":{"0":5}}})", "[1,2]", "not json"}) {
        const QString text = QString::fromUtf8(unusable);
        EXPECT_EQ(applyWindowsTunnelPolicyToXrayJson(text), text) << unusable;
    }
}

TEST(WindowsTunnelPolicy, BypassAndResolverRulesGoFirst)
{
    const QString config
        = test::compactJson(R"({"inbounds":[{"tag":"tun-in","protocol":"tun","settings":{"dns":["172.19.0.2"]}}],
        "dns":{"servers":["https://dns.example/dns-query"," 1.1.1.1 ",{"address":"8.8.8.8","port":53},"1.1.1.1:53",
                          "999.1.1.1",{"address":"dns.example"},"localhost"]},
        "routing":{"rules":[{"type":"field","outboundTag":"proxy","network":"tcp,udp"}]}})");

    EXPECT_EQ(applyWindowsProxyServerBypassRouting(config, {}), config);
    // Nothing remains of either entry once the /32 suffix and the spaces are removed, so no rule
    // with an empty address list is written.
    EXPECT_EQ(applyWindowsProxyServerBypassRouting(config, {"/32", " "}), config);
    const QString bypassed
        = applyWindowsProxyServerBypassRouting(config, {"203.0.113.7/32", "203.0.113.7/32", " 198.51.100.1 /32"});
    // Each step inserts at the front, so the one applied last ends up first: resolvers, then proxy
    // servers, then the subscription's own rule.
    const QString both = applySubscriptionDnsResolversDirect(bypassed);
    const Json rules = Json::parse(both.toStdString())["routing"]["rules"];
    ASSERT_EQ(rules.size(), 3u);
    EXPECT_EQ(jsonCompact(rules[0]),
        test::compactJson(
            R"({"type":"field","ip":["1.1.1.1","172.19.0.2","8.8.8.8","999.1.1.1"],"outboundTag":"direct"})"));
    // Unlike the resolver list, this one keeps the order and the duplicates it was given; only the
    // suffix and the spaces go.
    EXPECT_EQ(jsonCompact(rules[1]),
        test::compactJson(
            R"({"type":"field","ip":["203.0.113.7","203.0.113.7","198.51.100.1"],"outboundTag":"direct"})"));
    EXPECT_EQ(
        jsonCompact(rules[2]), test::compactJson(R"({"type":"field","outboundTag":"proxy","network":"tcp,udp"})"));

    // Without routing the section is created; without plain resolvers nothing changes.
    EXPECT_EQ(applyWindowsProxyServerBypassRouting("{}", {"1.2.3.4/32"}),
        test::compactJson(R"({"routing":{"rules":[{"type":"field","ip":["1.2.3.4"],"outboundTag":"direct"}]}})"));
    const QString dohOnly = test::compactJson(R"({"dns":{"servers":["https://dns.example/dns-query"]}})");
    EXPECT_EQ(applySubscriptionDnsResolversDirect(dohOnly), dohOnly);
    // Here routing is a list rather than an object, so neither step has a place for its rule,
    // although both have an address to add.
    const QString badRouting = test::compactJson(R"({"dns":{"servers":["1.1.1.1"]},"routing":[]})");
    EXPECT_EQ(applySubscriptionDnsResolversDirect(badRouting), badRouting);
    EXPECT_EQ(applyWindowsProxyServerBypassRouting(badRouting, {"1.2.3.4/32"}), badRouting);
    // A TUN inbound in other letter case counts; its rules list being something else is replaced.
    EXPECT_EQ(applySubscriptionDnsResolversDirect(test::compactJson(
                  R"({"inbounds":[{"protocol":"TUN","settings":{"dns":["10.0.0.1",5]}}],"routing":{"rules":{}}})")),
        test::compactJson(R"({"inbounds":[{"protocol":"TUN","settings":{"dns":["10.0.0.1",5]}}],)"
                          R"("routing":{"rules":[{"type":"field","ip":["10.0.0.1"],"outboundTag":"direct"}]}})"));
}

TEST(WindowsTunnelPolicy, OnlyTheProxyOutboundIsBoundToTheUplink)
{
    // Only the exact tag "proxy" is bound: "Proxy" and "proxy-2" stay as they are, and so does the
    // stray string. In the bound outbound mark survives but dialerProxy is dropped, since in Xray
    // it would hand the connection to another outbound instead of dialling from the chosen
    // interface.
    const QString config = test::compactJson(R"({"outbounds":[
        {"tag":"proxy","protocol":"vless","streamSettings":{"network":"ws","sockopt":{"mark":5,"dialerProxy":"chain"}}},
        {"tag":"Proxy","protocol":"vless"},{"tag":"proxy-2","protocol":"trojan"},{"tag":"direct","protocol":"freedom"},"odd"]})");
    EXPECT_EQ(applyWindowsProxyUplinkSockopt(config, " eth0 "), test::compactJson(R"({"outbounds":[
        {"tag":"proxy","protocol":"vless","streamSettings":{"network":"ws","sockopt":{"mark":5,"interface":"eth0"}}},
        {"tag":"Proxy","protocol":"vless"},{"tag":"proxy-2","protocol":"trojan"},{"tag":"direct","protocol":"freedom"},"odd"]})"));
    // Missing streamSettings and sockopt objects are created on the way down.
    EXPECT_EQ(applyWindowsProxyUplinkSockopt(test::compactJson(R"({"outbounds":[{"tag":"proxy"}]})"), "wlan0"),
        test::compactJson(R"({"outbounds":[{"tag":"proxy","streamSettings":{"sockopt":{"interface":"wlan0"}}}]})"));
    // A name that is blank after trimming means there is no interface to bind to.
    EXPECT_EQ(applyWindowsProxyUplinkSockopt(config, "  "), config);
    const QString noList = test::compactJson(R"({"outbounds":{"tag":"proxy"}})");
    EXPECT_EQ(applyWindowsProxyUplinkSockopt(noList, "eth0"), noList);
    EXPECT_EQ(applyWindowsProxyUplinkSockopt("{}", "eth0"), "{}");
}

TEST(WindowsTunnelPolicy, MetricsListener)
{
    EXPECT_EQ(applyWindowsMetricsEndpoint(
                  test::compactJson(R"({"metrics":{"tag":"old","listen":"0.0.0.0:1"},"stats":{}})"), 40123),
        test::compactJson(R"({"metrics":{"tag":"mirvo_metrics","listen":"127.0.0.1:40123"},"stats":{}})"));
    EXPECT_EQ(applyWindowsMetricsEndpoint("{}", 40124),
        test::compactJson(R"({"metrics":{"tag":"mirvo_metrics","listen":"127.0.0.1:40124"}})"));
    // A JSON string parses but is not an object, so it has no place for a metrics section.
    EXPECT_EQ(applyWindowsMetricsEndpoint("\"text\"", 40125), "\"text\"");
}

TEST(WindowsTunnelPolicy, CapturedQueriesToTheDirectResolversStayInTheTunnel)
{
    const QString document = applySubscriptionDnsResolversDirect(test::compactJson(
        R"({"inbounds":[{"tag":"tun-in","protocol":"tun","settings":{"dns":["8.8.8.8","1.1.1.1"]}}],)"
        R"("outbounds":[{"tag":"proxy"},{"tag":"direct"}],"routing":{"rules":[)"
        R"({"type":"field","inboundTag":["tun-in"],"outboundTag":"direct","process":["/usr/bin/game"]},)"
        R"({"type":"field","inboundTag":["tun-in"],"outboundTag":"proxy"}]}})"));
    const Json rules = Json::parse(keepCapturedResolverTrafficInTunnel(document).toStdString())["routing"]["rules"];
    ASSERT_EQ(rules.size(), 4u);
    // The added rule repeats the resolver addresses but applies to tun-in only and goes to the
    // first outbound. Directly before the direct rule it wins for captured queries, while traffic
    // from other inbounds to the same addresses still goes direct.
    EXPECT_EQ(jsonCompact(rules[0]),
        test::compactJson(
            R"({"type":"field","inboundTag":["tun-in"],"ip":["1.1.1.1","8.8.8.8"],"outboundTag":"proxy"})"));
    EXPECT_EQ(jsonCompact(rules[1]), test::compactJson(R"({"type":"field","ip":["1.1.1.1","8.8.8.8"],"outboundTag":"direct"})"));

    // A rule in front keeps deciding first; without the resolvers' rule or a tagged first
    // outbound nothing changes.
    Json filtered = Json::parse(document.toStdString());
    // This moves the resolvers' rule from index 0 to 1, which shows that the new rule is placed
    // next to it and not simply at the front.
    filtered["routing"]["rules"].insert(filtered["routing"]["rules"].begin(),
        Json::parse(R"({"type":"field","inboundTag":["tun-in"],"outboundTag":"direct","process":["/usr/bin/game"]})"));
    const Json kept = Json::parse(keepCapturedResolverTrafficInTunnel(jsonCompact(filtered)).toStdString());
    EXPECT_EQ(kept["routing"]["rules"][0]["process"][0], "/usr/bin/game");
    EXPECT_EQ(kept["routing"]["rules"][1]["outboundTag"], "proxy");
    // Behind a balancer the queries follow it, not its first node, which may be dead.
    const QString balanced = applySubscriptionDnsResolversDirect(test::compactJson(
        R"({"inbounds":[{"tag":"tun-in","protocol":"tun","settings":{"dns":["8.8.8.8"]}}],)"
        R"("outbounds":[{"tag":"node-1"},{"tag":"node-2"},{"tag":"direct"}],"routing":{"rules":[)"
        R"({"type":"field","domain":["geosite:private"],"outboundTag":"direct"},)"
        R"({"type":"field","network":"tcp,udp","balancerTag":"pool"}],)"
        R"("balancers":[{"tag":"pool","selector":["node-"],"strategy":{"type":"leastPing"}}]}})"));
    const Json balancedRules = Json::parse(keepCapturedResolverTrafficInTunnel(balanced).toStdString())["routing"]["rules"];
    // The target is the balancer of the catch-all tcp,udp rule. The geosite rule before it applies
    // to certain domains only, and its "direct" is not taken.
    EXPECT_EQ(jsonCompact(balancedRules[0]),
        test::compactJson(R"({"type":"field","inboundTag":["tun-in"],"ip":["8.8.8.8"],"balancerTag":"pool"})"));

    // In turn: no resolvers' rule to stand before, a first outbound without a tag to send queries
    // to, and text that does not parse.
    for (const char *unchanged : {R"({"outbounds":[{"tag":"proxy"}],"routing":{"rules":[]}})",
             R"({"inbounds":[{"protocol":"tun","settings":{"dns":["1.1.1.1"]}}],"outbounds":[{}],)"
             R"("routing":{"rules":[{"type":"field","ip":["1.1.1.1"],"outboundTag":"direct"}]}})",
             "not json"}) {
        // Only the JSON samples are compacted, so that they can be compared with the output as
        // text; "not json" goes in as it is.
        const QString text = unchanged[0] == '{' ? test::compactJson(unchanged) : QString::fromUtf8(unchanged);
        EXPECT_EQ(keepCapturedResolverTrafficInTunnel(text), text) << unchanged;
    }
}
