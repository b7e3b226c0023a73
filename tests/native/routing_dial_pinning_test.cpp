#include "native/xray/dial_pinning.h"
#include "native/xray/tunnel_proxy_server_bypass.h"

#include "routing_test_doubles.h"
#include "support/json_golden.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

using namespace mirvo;
using mirvo::test::runTask;
using mirvo::test::ScriptedResolver;

namespace { } // namespace

TEST(ProxyServerBypass, ResolvesOneHost)
{
    ScriptedResolver resolver;
    resolver.answer("dual.example.com", {"2001:db8::1", "203.0.113.7", "203.0.113.8", "203.0.113.7"});
    resolver.answer("v6only.example.com", {"2001:db8::2"});

    const auto literal = runTask(_hostToBypassResolve(resolver, " 198.51.100.9 "));
    EXPECT_EQ(literal.cidrs(), QStringList {"198.51.100.9/32"});
    EXPECT_EQ(literal.reason(), "ok");
    EXPECT_EQ(literal.host(), QStringLiteral("198.51.100.9"));
    EXPECT_FALSE(literal.shouldPinDialIp());

    EXPECT_EQ(runTask(_hostToBypassResolve(resolver, "10.1.2.3/8")).cidrs(), QStringList {"10.0.0.0/32"});
    EXPECT_TRUE(resolver.asked().isEmpty()) << "literals are never looked up";

    const auto dual = runTask(_hostToBypassResolve(resolver, "dual.example.com"));
    EXPECT_EQ(dual.cidrs(), (QStringList {"203.0.113.7/32", "203.0.113.8/32", "203.0.113.7/32"}));
    EXPECT_EQ(dual.hosts(), (QStringList {"203.0.113.7", "203.0.113.8", "203.0.113.7"}));
    EXPECT_EQ(dual.dialIpv4(), QStringLiteral("203.0.113.7"));
    EXPECT_TRUE(dual.shouldPinDialIp());

    const auto v6 = runTask(_hostToBypassResolve(resolver, "v6only.example.com"));
    EXPECT_EQ(v6.reason(), "dns-empty");
    EXPECT_TRUE(v6.cidrs().isEmpty());
    EXPECT_FALSE(v6.shouldPinDialIp());

    const auto failed = runTask(_hostToBypassResolve(resolver, "missing.example.com"));
    EXPECT_EQ(failed.reason(), "dns-error");
    EXPECT_EQ(failed.host(), QStringLiteral("missing.example.com"));
    EXPECT_FALSE(failed.dialIpv4());

    EXPECT_EQ(tunnelProxyServerBypassHosts({"1.2.3.4/32", " 5.6.7.8 /32", "/32", "9.9.9.9"}),
        (QStringList {"1.2.3.4", "5.6.7.8", "9.9.9.9"}));
}

TEST(ProxyServerBypass, LookupTimeLimitCountsAsFailure)
{
    ScriptedResolver resolver;
    resolver.answer("slow.example.com", {"203.0.113.1"});
    resolver.setDelay(std::chrono::milliseconds(400));
    const auto late = runTask(lookupHostWithin(resolver, "slow.example.com", std::chrono::milliseconds(30)));
    EXPECT_FALSE(late.ok);
    const auto inTime = runTask(lookupHostWithin(resolver, "slow.example.com", std::chrono::milliseconds(3000)));
    EXPECT_TRUE(inTime.ok);
    ASSERT_EQ(inTime.addresses.size(), 1);
    mirvo::test::spinEventLoop(std::chrono::milliseconds(450)); // let the abandoned lookup finish
}

TEST(ProxyServerBypass, SystemResolverAnswersFromHostsFile)
{
    SystemHostResolver resolver;
    const auto resolved = runTask(_hostToBypassResolve(resolver, "localhost"));
    EXPECT_EQ(resolved.reason(), "ok");
    EXPECT_TRUE(resolved.cidrs().contains("127.0.0.1/32"));
}

TEST(ProxyServerBypass, FindsTheProxyHostInAnyRawForm)
{
    ScriptedResolver resolver;
    resolver.answer("vless.example.com", {"203.0.113.10"});
    resolver.answer("proxy.example.com", {"203.0.113.11"});
    resolver.answer("link.example.com", {"203.0.113.12"});
    const auto readers = mirvo::test::simpleEndpointReaders();
    const auto resolve
        = [&](const QString &raw) { return runTask(resolveTunnelProxyServerBypass(resolver, raw, readers)); };

    // A full profile: service outbounds are passed over, and with no "proxy" tag the first other one wins.
    const auto profile = resolve(QStringLiteral(
        R"({"outbounds":[{"tag":"direct","protocol":"freedom","settings":{}},)"
        R"({"tag":"block","protocol":"blackhole","settings":{}},)"
        R"({"tag":"de-1","protocol":"vless","settings":{"vnext":[{"address":"vless.example.com","port":443}]}}]})"));
    EXPECT_EQ(profile.host(), QStringLiteral("vless.example.com"));
    EXPECT_EQ(profile.cidrs(), QStringList {"203.0.113.10/32"});

    // The outbound tagged "proxy" is preferred over an earlier proxy outbound.
    const auto tagged = resolve(QStringLiteral(
        R"({"outbounds":[{"tag":"x","protocol":"vless","settings":{"vnext":[{"address":"vless.example.com"}]}},)"
        R"({"tag":"proxy","protocol":"trojan","settings":{"servers":[{"address":"proxy.example.com"}]}}]})"));
    EXPECT_EQ(tagged.host(), QStringLiteral("proxy.example.com"));

    // A single outbound, with a byte-order mark and blanks around it.
    const auto single = resolve(QStringLiteral(
        "\uFEFF  {\"protocol\":\"trojan\",\"settings\":{\"servers\":[{\"address\":\"proxy.example.com\"}]}}  "));
    EXPECT_EQ(single.host(), QStringLiteral("proxy.example.com"));

    const auto link = resolve(QStringLiteral("vless://id@link.example.com:443?security=tls#Name"));
    EXPECT_EQ(link.cidrs(), QStringList {"203.0.113.12/32"});
    EXPECT_TRUE(link.shouldPinDialIp());

    const auto literal = resolve(QStringLiteral("trojan://pw@198.51.100.9:443"));
    EXPECT_EQ(literal.cidrs(), QStringList {"198.51.100.9/32"});
    EXPECT_FALSE(literal.shouldPinDialIp());

    for (const char *raw :
        {"", "   ", "{\"outbounds\":[{\"tag\":\"direct\",\"protocol\":\"freedom\",\"settings\":{}}]}", "not a link",
            "{broken"}) {
        const auto none = resolve(QString::fromUtf8(raw));
        EXPECT_EQ(none.reason(), "no-host") << raw;
        EXPECT_FALSE(none.host()) << raw;
    }
}

TEST(ProxyServerBypass, ControlPlaneHosts)
{
    const QStringList hosts = controlPlaneBypassHosts("https://panel.example.com/api",
        {"https://subs.example.net/s/1", "ftp://files.example.net/x", "", "http://panel.example.com/other",
            "  HTTPS://Subs2.Example.net:8443/x  ", "https://subs.example.net/s/2", "not a url"});
    EXPECT_EQ(hosts, (QStringList {"panel.example.com", "subs.example.net", "subs2.example.net"}));
    EXPECT_EQ(controlPlaneBypassHosts("", {"https://a.example.com"}), QStringList {"a.example.com"});

    // The lookups run together (a host whose resolver never answers holds the start once, not
    // once per host), and the answers still join in the hosts' order.
    ScriptedResolver resolver;
    resolver.answer("panel.example.com", {"203.0.113.1", "203.0.113.2"});
    resolver.answer("subs.example.net", {"203.0.113.2", "203.0.113.3"});
    resolver.setDelay(std::chrono::milliseconds(20));
    const QStringList cidrs = runTask(
        resolveControlPlaneBypassCidrs(resolver, {"panel.example.com", "down.example.org", "subs.example.net"}));
    EXPECT_EQ(cidrs, (QStringList {"203.0.113.1/32", "203.0.113.2/32", "203.0.113.3/32"}));
    EXPECT_EQ(resolver.asked(), (QStringList {"panel.example.com", "down.example.org", "subs.example.net"}));
    EXPECT_EQ(resolver.mostAtOnce(), 3);
}

TEST(ProxyServerBypass, NamesUnderInvalidFailWithoutAsking)
{
    const struct {
        const char *host;
        bool never;
    } cases[] = {
        {"panel.mirvo.invalid", true},
        {"Panel.Mirvo.INVALID", true},
        {"panel.mirvo.invalid.", true},
        {" invalid ", true},
        {"invalid.example.com", false}, // only the top-level domain is special
        {"notinvalid", false},
        {"panel.mirvo.invalid.example", false},
        {"localhost", false},
        {"", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(neverResolves(QString::fromLatin1(c.host)), c.never) << c.host;

    // The system's resolver answers such a name with a failure of its own, as a failed lookup:
    // the start then adds no route for it, exactly as after the resolver's answer or time-out.
    SystemHostResolver system;
    const auto panel = runTask(_hostToBypassResolve(system, "panel.mirvo.invalid"));
    EXPECT_EQ(panel.reason(), "dns-error");
    EXPECT_TRUE(panel.cidrs().isEmpty());
}

TEST(DialPinning, PrimaryThenPoolPinsKeepHostIdentity)
{
    const QString config = test::compactJson(R"({"outbounds":[
 {"tag":"proxy","protocol":"vless","settings":{"vnext":[{"address":"main.example.com","port":443,"users":[{"id":"u"}]}]},
  "streamSettings":{"network":"ws","security":"tls","tlsSettings":{"serverName":" "},"wsSettings":{"path":"/w"}}},
 {"tag":"proxy-2","protocol":"trojan","settings":{"servers":[{"address":"pool.example.net","port":443}]},
  "streamSettings":{"network":"ws","security":"none","wsSettings":{"path":"/p"}}},
 {"tag":"proxy-3","protocol":"vmess","settings":{"vnext":[{"address":"hdr.example.org","port":80}]},
  "streamSettings":{"network":"ws","wsSettings":{"headers":{"Host":"cdn.example.org"}}}},
 {"tag":"proxy-4","protocol":"vless","settings":{"vnext":[{"address":"198.51.100.20","port":443}]}},
 {"tag":"proxy-5","protocol":"vless","settings":{"vnext":[{"address":"main.example.com","port":8443}]},
  "streamSettings":{"security":"reality","realitySettings":{"serverName":"sni.example.com"}}},
 {"tag":"direct","protocol":"freedom","settings":{"address":"skip.example.com"}}
],"dns":{"servers":["1.1.1.1"]}})");

    ScriptedResolver resolver;
    resolver.answer("main.example.com", {"203.0.113.7"});
    resolver.answer("pool.example.net", {"2001:db8::1", "198.51.100.4"});
    resolver.answer("hdr.example.org", {"198.51.100.5"});
    const auto primary
        = runTask(resolveTunnelProxyServerBypass(resolver, config, mirvo::test::simpleEndpointReaders()));
    ASSERT_TRUE(primary.shouldPinDialIp());

    const QString pinnedPrimary = applyResolvedProxyDialAddress(config, primary);
    const QString pinned = runTask(pinAllOutboundDialHosts(resolver, pinnedPrimary));
    EXPECT_EQ(pinned, test::compactJson(R"({"outbounds":[
 {"tag":"proxy","protocol":"vless","settings":{"vnext":[{"address":"203.0.113.7","port":443,"users":[{"id":"u"}]}]},
  "streamSettings":{"network":"ws","security":"tls","tlsSettings":{"serverName":"main.example.com"},"wsSettings":{"path":"/w"}}},
 {"tag":"proxy-2","protocol":"trojan","settings":{"servers":[{"address":"198.51.100.4","port":443}]},
  "streamSettings":{"network":"ws","security":"none","wsSettings":{"path":"/p","host":"pool.example.net"}}},
 {"tag":"proxy-3","protocol":"vmess","settings":{"vnext":[{"address":"198.51.100.5","port":80}]},
  "streamSettings":{"network":"ws","wsSettings":{"headers":{"Host":"cdn.example.org"}}}},
 {"tag":"proxy-4","protocol":"vless","settings":{"vnext":[{"address":"198.51.100.20","port":443}]}},
 {"tag":"proxy-5","protocol":"vless","settings":{"vnext":[{"address":"203.0.113.7","port":8443}]},
  "streamSettings":{"security":"reality","realitySettings":{"serverName":"sni.example.com"}}},
 {"tag":"direct","protocol":"freedom","settings":{"address":"skip.example.com"}}
],"dns":{"servers":["1.1.1.1"],"hosts":{"main.example.com":"203.0.113.7","pool.example.net":["198.51.100.4"],"hdr.example.org":["198.51.100.5"]}}})"))
        << pinned.toStdString();

    const Json root = Json::parse(pinned.toStdString());
    const DialPinMap all = dialPinsFromXrayRoot(root);
    const DialPinMap expectedAll = {
        {"main.example.com", "203.0.113.7"}, {"pool.example.net", "198.51.100.4"}, {"hdr.example.org", "198.51.100.5"}};
    EXPECT_EQ(all, expectedAll);
    const DialPinMap primaryOnly = dialPinsFromXrayRoot(root, {.primaryOnly = true});
    EXPECT_EQ(primaryOnly, (DialPinMap {{"main.example.com", "203.0.113.7"}}));
}

TEST(DialPinning, TransportHostWithoutTls)
{
    // Without TLS the ws "host" takes the name unless a host or Host header is set already; gRPC
    // gets its authority.
    const DialPinMap pins = {{"a.example.com", "203.0.113.1"}};
    const auto pin = [&pins](const char *json) { return pinOutboundDialHostJson(test::compactJson(json), pins); };
    EXPECT_EQ(
        pin(R"({"settings":{"address":"a.example.com"},"streamSettings":{"wsSettings":{"host":" "},"grpcSettings":{}}})"),
        test::compactJson(
            R"({"settings":{"address":"203.0.113.1"},"streamSettings":{"wsSettings":{"host":"a.example.com"},"grpcSettings":{"authority":"a.example.com"}}})"));
    EXPECT_EQ(
        pin(R"({"settings":{"address":"a.example.com"},"streamSettings":{"wsSettings":{"headers":{"Host":null,"host":"h"}}}})"),
        test::compactJson(
            R"({"settings":{"address":"203.0.113.1"},"streamSettings":{"wsSettings":{"headers":{"Host":null,"host":"h"}}}})"));
    // Reality without realitySettings falls through to the transports.
    EXPECT_EQ(
        pin(R"({"settings":{"address":"a.example.com"},"streamSettings":{"security":"REALITY","httpupgradeSettings":{}}})"),
        test::compactJson(
            R"({"settings":{"address":"203.0.113.1"},"streamSettings":{"security":"REALITY","httpupgradeSettings":{"host":"a.example.com"}}})"));
    // The match is exact and case-sensitive; nothing rewritten gives nothing.
    EXPECT_FALSE(pin(R"({"settings":{"vnext":[{"address":"A.example.com"}]}})"));
    EXPECT_FALSE(pinOutboundDialHostJson(test::compactJson(R"({"settings":{"address":"a.example.com"}})"), {}));
    EXPECT_FALSE(pin("[1]"));
}

TEST(DialPinning, StepsLeaveUnusableInputAlone)
{
    ScriptedResolver resolver;
    resolver.answer("a.example.com", {"203.0.113.1"});
    const auto resolved = runTask(_hostToBypassResolve(resolver, "a.example.com"));

    const QString badDns
        = test::compactJson(R"({"outbounds":[{"protocol":"vless","settings":{"address":"a.example.com"}}],"dns":[1]})");
    EXPECT_EQ(applyResolvedProxyDialAddress(badDns, resolved), badDns);
    EXPECT_EQ(applyResolvedProxyDialAddress("not json", resolved), "not json");
    const QString noOutbounds = test::compactJson(R"({"dns":{"hosts":{"a.example.com":["9.9.9.9"]}}})");
    // The primary pin is recorded even when no outbound names the host, replacing a pool pin.
    EXPECT_EQ(applyResolvedProxyDialAddress(noOutbounds, resolved),
        test::compactJson(R"({"dns":{"hosts":{"a.example.com":"203.0.113.1"}}})"));
    const auto literal = runTask(_hostToBypassResolve(resolver, "203.0.113.9"));
    EXPECT_EQ(applyResolvedProxyDialAddress(noOutbounds, literal), noOutbounds);

    // A "dns"-protocol outbound is rewritten by the primary step but not pooled.
    const QString dnsOutbound = test::compactJson(
        R"({"outbounds":[{"tag":"resolver","protocol":"dns","settings":{"address":"a.example.com"}}]})");
    EXPECT_EQ(applyResolvedProxyDialAddress(dnsOutbound, resolved),
        test::compactJson(
            R"({"outbounds":[{"tag":"resolver","protocol":"dns","settings":{"address":"203.0.113.1"}}],"dns":{"hosts":{"a.example.com":"203.0.113.1"}}})"));
    EXPECT_EQ(runTask(pinAllOutboundDialHosts(resolver, dnsOutbound)), dnsOutbound);

    const QString unresolvable
        = test::compactJson(R"({"outbounds":[{"protocol":"vless","settings":{"address":"b.example.com"}}]})");
    EXPECT_EQ(runTask(pinAllOutboundDialHosts(resolver, unresolvable)), unresolvable);
    EXPECT_EQ(runTask(pinAllOutboundDialHosts(resolver, "[]")), "[]");
}

TEST(DialPinning, PoolPinningStopsAt48Hosts)
{
    ScriptedResolver resolver;
    Json config = {{"outbounds", Json::array()}};
    for (int i = 1; i <= 60; ++i) {
        const QString host = QStringLiteral("n%1.example.com").arg(i);
        resolver.answer(host, {QStringLiteral("10.0.0.%1").arg(i)});
        config["outbounds"].push_back({{"tag", toStdString(QStringLiteral("proxy-%1").arg(i))}, {"protocol", "trojan"},
            {"settings", {{"servers", Json::array({{{"address", toStdString(host)}}})}}}});
    }
    // Offered hosts skip duplicates, IPv4 literals, IPv6 and host:port forms and dotless names.
    config["outbounds"].push_back({{"protocol", "vless"},
        {"settings",
            {{"vnext",
                Json::array({{{"address", "n1.example.com"}}, {{"address", "10.9.9.9"}}, {{"address", "2001:db8::1"}},
                    {{"address", "localhost"}}})}}}});
    EXPECT_EQ(outboundDialHostnames(config).size(), 60);

    const Json pinned = Json::parse(runTask(pinAllOutboundDialHosts(resolver, jsonCompact(config))).toStdString());
    EXPECT_EQ(resolver.asked().size(), 48);
    EXPECT_EQ(pinned["dns"]["hosts"].size(), 48u);
    EXPECT_EQ(pinned["outbounds"][47]["settings"]["servers"][0]["address"], "10.0.0.48");
    EXPECT_EQ(pinned["outbounds"][48]["settings"]["servers"][0]["address"], "n49.example.com");
}

TEST(DialPinning, ReadsPinsAndFindsDrift)
{
    const Json root = Json::parse(R"({"dns":{"hosts":{
        "a.example.com":" 203.0.113.1 ", "b.example.com":["203.0.113.2"], "c.example.com":["1.1.1.1","2.2.2.2"],
        "d.example.com":"not-an-ip", "203.0.113.9":"203.0.113.9", "e:1":"1.2.3.4", " ":"1.2.3.4",
        "f.example.com":7}}})");
    EXPECT_EQ(
        dialPinsFromXrayRoot(root), (DialPinMap {{"a.example.com", "203.0.113.1"}, {"b.example.com", "203.0.113.2"}}));
    EXPECT_TRUE(dialPinsFromXrayRoot(Json::parse(R"({"dns":{"hosts":[]}})")).isEmpty());

    const DialPinMap pins = {{"a.example.com", "203.0.113.1"}, {"b.example.com", "203.0.113.2"},
        {"c.example.com", "203.0.113.3"}, {"d.example.com", "203.0.113.4"}};
    QHash<QString, std::optional<QStringList>> now;
    now.insert("a.example.com", QStringList {"203.0.113.9", "203.0.113.1"}); // still contains the pin
    now.insert("b.example.com", QStringList {"198.51.100.2", "198.51.100.3"});
    now.insert("c.example.com", std::nullopt); // the lookup failed
    now.insert("d.example.com", QStringList {});
    EXPECT_EQ(dialPinDnsDrift(now, pins),
        (QList<DialPinDrift> {{"b.example.com", "203.0.113.2", {"198.51.100.2", "198.51.100.3"}}}));
}

TEST(ProxyServerBypass, ParserEndpointReadersFindTheHost)
{
    ScriptedResolver resolver;
    resolver.answer("a.example.com", {"203.0.113.21"});
    resolver.answer("b.example.com", {"203.0.113.22"});
    const auto readers = subscriptionParserEndpointReaders();
    const auto outbound = runTask(resolveTunnelProxyServerBypass(
        resolver, R"({"protocol":"vless","settings":{"vnext":[{"address":"a.example.com","port":443}]}})", readers));
    EXPECT_EQ(outbound.cidrs(), QStringList {"203.0.113.21/32"});
    const auto link = runTask(resolveTunnelProxyServerBypass(resolver, "trojan://pw@b.example.com:443#B", readers));
    EXPECT_EQ(link.cidrs(), QStringList {"203.0.113.22/32"});
}
