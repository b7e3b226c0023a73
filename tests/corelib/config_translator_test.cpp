// How a configuration document is rewritten for the engine underneath.
#include "config_translator.h"

#include "core_lib_harness.h"

#include <gtest/gtest.h>

namespace mirvo::test {
namespace {

using corelib::translateConfig;
using corelib::TranslateOptions;

// The base document of the TUN tests: a SOCKS configuration whose first inbound is exchanged for a
// TUN. Its name, gateway and routes are acceptable as they stand, so a test changes only the part
// it is about.
Json tunDocument()
{
    Json doc = socksConfig(1080, "/var/log/mirvo_tunnel_xray.log");
    doc["log"]["access"] = "/var/log/access.log";
    doc["log"]["loglevel"] = "error";
    // Port 0 is a placeholder, as a TUN has no port of its own; the translation puts tunPort
    // there.
    doc["inbounds"][0] = {{"tag", "tun-in"}, {"port", 0}, {"protocol", "tun"},
        {"settings",
            {{"name", "MirvoVPN"}, {"MTU", 1400}, {"gateway", {"198.18.0.1/15"}},
                {"autoSystemRoutingTable", {"10.0.0.0/8", "198.18.0.0/15"}}, {"stack", "gvisor"}}}};
    // The first rule has to name the new inbound's tag to apply to the TUN's traffic.
    doc["routing"]["rules"][0]["inboundTag"] = {"tun-in"};
    doc["metrics"] = {{"tag", "mirvo_metrics"}, {"listen", "127.0.0.1:21089"}};
    return doc;
}

TEST(ConfigTranslator, TunBecomesTransparentProxyInboundAndOutboundsAreMarked)
{
    // The two ports differ so that a swap between the capture's inbound and the API's would show.
    const auto t
        = translateConfig(tunDocument(), {.allowTun = true, .tunPort = 4321, .apiPort = 4322, .outboundMark = 77});
    ASSERT_TRUE(t.tun);
    EXPECT_TRUE(t.tun->replaced.empty());
    EXPECT_EQ(t.tun->address, "198.18.0.1/15");
    EXPECT_EQ(t.tun->mtu, 1400);
    EXPECT_EQ(t.tun->routes, (std::vector<std::string> {"10.0.0.0/8", "198.18.0.0/15"}));
    EXPECT_TRUE(t.tun->routes6.empty());
    // The document has no IPv6 route, so the interface gets no IPv6 address. With one it would get
    // a default address even without an IPv6 gateway, as the next test shows.
    EXPECT_EQ(t.tun->address6, "");
    const Json &in = t.config["inbounds"][0];
    EXPECT_EQ(in["listen"], "127.0.0.1");
    EXPECT_EQ(in["tag"], "tun-in") << "routing rules and counters keep their inbound tag";
    EXPECT_EQ(in["protocol"], "dokodemo-door");
    EXPECT_EQ(in["port"], 4321);
    // With followRedirect the inbound takes each connection's original destination instead of a
    // fixed address, which transparent proxying depends on.
    EXPECT_EQ(in["settings"]["followRedirect"], true);
    EXPECT_EQ(in["streamSettings"]["sockopt"]["tproxy"], "tproxy");
    // Every outbound needs the mark, "direct" included: it is what tells the engine's own
    // connections from the traffic to be captured.
    for (const auto &out : t.config["outbounds"])
        EXPECT_EQ(out["streamSettings"]["sockopt"]["mark"], 77) << out.dump();

    // The statistics API comes first in the rules and counts outbound traffic.
    EXPECT_EQ(t.config["routing"]["rules"][0]["outboundTag"], "mirvo_api");
    EXPECT_EQ(t.config["inbounds"].back()["port"], 4322);
    EXPECT_EQ(t.config["policy"]["system"]["statsOutboundUplink"], true);
    // The metrics endpoint is taken out of the engine's config and handed over in t.metrics, with
    // its "address:port" string already split.
    EXPECT_FALSE(t.config.contains("metrics"));
    ASSERT_TRUE(t.metrics);
    EXPECT_EQ(t.metrics->port, 21089);

    // The engine logs to us; we copy into the document's error log at its level.
    EXPECT_EQ(t.errorLogPath, "/var/log/mirvo_tunnel_xray.log");
    EXPECT_EQ(t.logLevel, "error");
    // The document's path and level live on in the translation, while the engine gets an empty
    // path and "warning". Its access log is passed through unchanged.
    EXPECT_EQ(t.config["log"]["error"], "");
    EXPECT_EQ(t.config["log"]["loglevel"], "warning");
    EXPECT_EQ(t.config["log"]["access"], "/var/log/access.log");
    // The TUN's inbound and the API's are not reported as listeners; a SOCKS inbound is, as
    // RewritesTheDialectDifferences checks.
    EXPECT_TRUE(t.listeners.empty());
}

// IPv6 ranges are carried like IPv4 ones (the interface gets the document's IPv6 gateway when it
// lies in the program's own private range, else one of that range), and the inbound then listens
// for both families.
TEST(ConfigTranslator, Ipv6RoutesAndGatewayAreKept)
{
    struct Case {
        Json gateway;
        std::string address6;
    };
    // The first gateway lies in the program's range and keeps its /64. The second gives no prefix
    // length and counts as one host, /128. The third document has no IPv6 gateway, so the default
    // address is used.
    for (const auto &c : std::vector<Case> {{{"198.18.0.1/15", "fdfe:dcba:9876:5::1/64"}, "fdfe:dcba:9876:5::1/64"},
             {{"198.18.0.1/15", "fdfe:dcba:9876::7"}, "fdfe:dcba:9876::7/128"},
             {{"198.18.0.1/15"}, "fdfe:dcba:9876::1/126"}}) {
        Json doc = tunDocument();
        doc["inbounds"][0]["settings"]["gateway"] = c.gateway;
        doc["inbounds"][0]["settings"]["autoSystemRoutingTable"] = {"0.0.0.0/0", "::/0", "2001:db8::/32"};
        const auto t = translateConfig(doc, {.allowTun = true, .tunPort = 4321});
        ASSERT_TRUE(t.tun);
        EXPECT_EQ(t.tun->address, "198.18.0.1/15");
        EXPECT_EQ(t.tun->address6, c.address6);
        EXPECT_TRUE(t.tun->replaced.empty());
        // One mixed table is split by family, each list keeping the document's order.
        EXPECT_EQ(t.tun->routes, (std::vector<std::string> {"0.0.0.0/0"}));
        EXPECT_EQ(t.tun->routes6, (std::vector<std::string> {"::/0", "2001:db8::/32"}));
        EXPECT_EQ(t.config["inbounds"][0]["listen"], "::");
        // An IPv6 gateway that is used must not also be reported as dropped.
        for (const auto &key : t.dropped)
            EXPECT_EQ(key.find("gateway"), std::string::npos) << key;
    }
}

// The capture's interface is the program's whatever the document names: another name (a virtual
// machine's tap, another VPN's tun) or an address outside the program's ranges (a neighbour on
// the local network, a prefix wider than the range) is replaced, said in words for the log, and
// the document's routes are kept.
TEST(ConfigTranslator, TunNameAndAddressesOutsideTheProgramsOwnAreReplaced)
{
    struct Case {
        const char *name;
        Json gateway;
        std::string address;
        std::string address6;
        std::vector<std::string> replaced;
    };
    const std::string name = R"(TUN name "tap7" replaced by "MirvoVPN": the capture's interface has this program's own name)";
    // Builds the expected log sentence from the gateway given, the one used instead and the range
    // allowed.
    const auto gateway = [](const char *given, const char *used, const char *range) {
        return std::string("TUN gateway \"") + given + "\" replaced by \"" + used
            + "\": the capture's interface takes addresses from " + range + " only";
    };
    const std::string wholeRange = ", never the range's network or broadcast address";
    const std::vector<Case> cases = {
        {"tap7", {"198.18.0.1/15"}, "198.18.0.1/15", "fdfe:dcba:9876::1/126", {name}},
        {"MirvoVPN", {"10.200.1.3/32", "fd00:18::1/64"}, "198.18.0.1/15", "fdfe:dcba:9876::1/126",
            {gateway("10.200.1.3/32", "198.18.0.1/15", "198.18.0.0/15"),
                gateway("fd00:18::1/64", "fdfe:dcba:9876::1/126", "fdfe:dcba:9876::/48")}},
        {"MirvoVPN", {"198.18.0.1/8", "198.20.0.1/16"}, "198.18.0.1/15", "fdfe:dcba:9876::1/126",
            {gateway("198.18.0.1/8", "198.18.0.1/15", "198.18.0.0/15")}},
        {"MirvoVPN", {"198.19.255.1/24", "fdfe:dcba:9877::1"}, "198.19.255.1/24", "fdfe:dcba:9876::1/126",
            {gateway("fdfe:dcba:9877::1", "fdfe:dcba:9876::1/126", "fdfe:dcba:9876::/48")}},
        // The range's own broadcast and network addresses name all of it, never one host.
        {"MirvoVPN", {"198.19.255.255/15"}, "198.18.0.1/15", "fdfe:dcba:9876::1/126",
            {gateway("198.19.255.255/15", "198.18.0.1/15", "198.18.0.0/15") + wholeRange}},
        {"MirvoVPN", {"198.18.0.0"}, "198.18.0.1/15", "fdfe:dcba:9876::1/126",
            {gateway("198.18.0.0", "198.18.0.1/15", "198.18.0.0/15") + wholeRange}},
        {"MirvoVPN", {"198.19.255.254/15"}, "198.19.255.254/15", "fdfe:dcba:9876::1/126", {}},
    };
    for (const auto &c : cases) {
        Json doc = tunDocument();
        doc["inbounds"][0]["settings"]["name"] = c.name;
        doc["inbounds"][0]["settings"]["gateway"] = c.gateway;
        // The IPv6 route is there in every case so that address6 is always filled in. A document
        // that merely lacks an IPv6 gateway gets the default without a sentence in replaced.
        doc["inbounds"][0]["settings"]["autoSystemRoutingTable"] = {"10.0.0.0/8", "::/0"};
        const auto t = translateConfig(doc, {.allowTun = true, .tunPort = 4321});
        ASSERT_TRUE(t.tun);
        EXPECT_EQ(t.tun->address, c.address) << c.gateway.dump();
        EXPECT_EQ(t.tun->address6, c.address6) << c.gateway.dump();
        // Compared as a whole list: a missing sentence, an extra one or another order fails.
        EXPECT_EQ(t.tun->replaced, c.replaced) << c.gateway.dump();
        EXPECT_EQ(t.tun->routes, (std::vector<std::string> {"10.0.0.0/8"}));
        EXPECT_EQ(t.tun->routes6, (std::vector<std::string> {"::/0"}));
    }
}

// The TUN's first resolver answers the queries the capture takes: two loopback inbounds ask it,
// routed as the TUN's own traffic to it would be; the capture leaves alone the resolvers the
// rules send past the tunnel (the proxy server, control-plane hosts) as the engine reads them.
TEST(ConfigTranslator, TunResolversBecomeLoopbackInboundsRoutedAsTheTun)
{
    Json doc = tunDocument();
    doc["inbounds"][0]["settings"]["dns"] = {"dns.example", "9.9.9.9", "1.1.1.1"};
    doc["outbounds"][0] = {{"tag", "proxy"}, {"protocol", "vmess"},
        {"settings",
            {{"vnext",
                Json::array({{{"address", "10.200.1.1"}, {"port", 443},
                    {"users", Json::array({{{"id", "b831381d-6324-4d53-ad4f-8cda48b30811"}}})}}})}}}};
    // The program's shape: proxy server and control plane direct first, then the resolvers kept
    // in the tunnel for the TUN before the rule that sends the engine's own queries direct.
    const Json rules = Json::array({
        {{"type", "field"}, {"ip", {"10.200.1.1", "10.9.8.7/8"}}, {"outboundTag", "direct"}},
        {{"type", "field"}, {"domain", {"example.com"}}, {"outboundTag", "direct"}},
        {{"type", "field"}, {"ip", {"192.168.0.0/16"}}, {"port", "80,443"}, {"outboundTag", "direct"}},
        {{"type", "field"}, {"inboundTag", {"tun-in"}}, {"ip", {"9.9.9.9", "10.1.2.3"}}, {"outboundTag", "proxy"}},
        {{"type", "field"}, {"ip", {"9.9.9.9", "fd00::53"}}, {"port", "1-100"}, {"outboundTag", "direct"}},
        {{"type", "field"}, {"inboundTag", {"other"}}, {"ip", {"172.16.0.1"}}, {"outboundTag", "direct"}},
        {{"type", "field"}, {"inboundTag", {"tun-in"}}, {"network", "tcp,udp"}, {"outboundTag", "proxy"}},
        {{"type", "field"}, {"ip", {"172.16.0.2"}}, {"outboundTag", "direct"}},
    });
    doc["routing"]["rules"] = rules;
    // No apiPort is given, so no API rule is put in front and the rule indexes below are the
    // document's own.
    const auto t = translateConfig(doc, {.allowTun = true, .tunPort = 4321, .dnsPort = 4323, .ipv6Loopback = true});
    ASSERT_TRUE(t.tun);
    EXPECT_EQ(t.tun->resolver, "9.9.9.9");
    EXPECT_EQ(t.tun->dnsPort, 4323);
    EXPECT_TRUE(t.tun->dnsIpv6);
    EXPECT_EQ(t.tun->directResolvers, (std::vector<std::string> {"10.200.1.1/32", "10.0.0.0/8", "fd00::53/128"}));
    for (const auto &key : t.dropped)
        EXPECT_EQ(key.find("dns"), std::string::npos) << key;

    const Json &inbounds = t.config["inbounds"];
    ASSERT_EQ(inbounds.size(), 3u);
    // The resolver inbounds follow the TUN's, which stays at index 0. Both use the same port, one
    // on each loopback address.
    for (const auto &[index, listen] : {std::pair {1, "127.0.0.1"}, std::pair {2, "::1"}}) {
        EXPECT_EQ(inbounds[index]["listen"], listen);
        EXPECT_EQ(inbounds[index]["port"], 4323);
        EXPECT_EQ(inbounds[index]["protocol"], "dokodemo-door");
        // The destination is fixed, unlike the capture inbound's: whatever arrives goes to the
        // resolver's port 53, over UDP or TCP.
        EXPECT_EQ(inbounds[index]["settings"], (Json {{"address", "9.9.9.9"}, {"port", 53}, {"network", "tcp,udp"}}));
    }
    // Rules that name "tun-in" get both new tags added, so a query through these inbounds takes
    // the same route as the TUN's own traffic. Rule 5 names another inbound and stays as it was.
    const Json tags = {"tun-in", inbounds[1]["tag"], inbounds[2]["tag"]};
    EXPECT_EQ(t.config["routing"]["rules"][3]["inboundTag"], tags);
    EXPECT_EQ(t.config["routing"]["rules"][6]["inboundTag"], tags);
    EXPECT_EQ(t.config["routing"]["rules"][5]["inboundTag"], Json::array({"other"}));

    // Without ::1 only the IPv4 inbound; without a resolver address nothing, as before.
    EXPECT_EQ(translateConfig(doc, {.dnsPort = 4323}).config["inbounds"].size(), 2u);
    // A URL is no resolver address. The dnsPort passed in then goes unused: it comes back as 0,
    // only the TUN's inbound remains and the rules keep their single tag.
    doc["inbounds"][0]["settings"]["dns"] = {"https://dns.example/dns-query"};
    const auto none = translateConfig(doc, {.dnsPort = 4323, .ipv6Loopback = true});
    EXPECT_EQ(none.tun->resolver, "");
    EXPECT_EQ(none.tun->dnsPort, 0);
    EXPECT_EQ(none.config["inbounds"].size(), 1u);
    EXPECT_EQ(none.config["routing"]["rules"][3]["inboundTag"], Json::array({"tun-in"}));
}

TEST(ConfigTranslator, RewritesTheDialectDifferences)
{
    Json doc = socksConfig(1080);
    // Packs several differences into one outbound: an empty flow, no encryption, the network name
    // "raw", a host directly in wsSettings, and two settings that have no counterpart.
    doc["outbounds"][0] = {{"tag", "proxy"}, {"protocol", "vless"},
        {"settings",
            {{"vnext",
                Json::array({{{"address", "a.example"}, {"port", 443},
                    {"users", Json::array({{{"id", "b831381d-6324-4d53-ad4f-8cda48b30811"}, {"flow", ""}}})}}})}}},
        {"streamSettings",
            {{"network", "raw"}, {"wsSettings", {{"path", "/p"}, {"host", "cdn.example"}}},
                {"sockopt", {{"tcpKeepAliveInterval", 30}}}}},
        {"mux", {{"enabled", true}, {"concurrency", 8}, {"xudpConcurrency", 16}}}};
    doc["outbounds"][1]["settings"]["domainStrategy"] = "ForceIPv4";
    // This rule follows the document's only one, so it is rules[1] in the checks and in the
    // dropped list. It has "domains", which is renamed, and "ruleTag", which is dropped.
    doc["routing"]["rules"].push_back(
        {{"type", "field"}, {"domains", {"geosite:private"}}, {"outboundTag", "direct"}, {"ruleTag", "private"}});
    const auto t = translateConfig(doc, {});
    const Json &proxy = t.config["outbounds"][0];
    const Json &user = proxy["settings"]["vnext"][0]["users"][0];
    // An empty flow is removed rather than passed on, and the missing encryption is filled in as
    // "none", which VLESS requires to be written out.
    EXPECT_FALSE(user.contains("flow"));
    EXPECT_EQ(user["encryption"], "none");
    EXPECT_EQ(proxy["streamSettings"]["network"], "tcp");
    EXPECT_EQ(proxy["streamSettings"]["wsSettings"]["headers"]["Host"], "cdn.example");
    EXPECT_EQ(proxy["mux"], (Json {{"enabled", true}, {"concurrency", 8}}));
    EXPECT_EQ(t.config["outbounds"][1]["settings"]["domainStrategy"], "UseIPv4");
    EXPECT_EQ(t.config["routing"]["rules"][1]["domain"], Json::array({"geosite:private"}));
    EXPECT_EQ(t.listeners.size(), 1u);
    EXPECT_EQ(t.listeners[0].port, 1080);
    // Only settings whose effect is lost are listed. What was renamed or moved, such as "raw", the
    // WebSocket host or "domains", is not. Outbounds are named by tag and rules by index, so that
    // a log line leads back to the document.
    const std::vector<std::string> dropped = {"outbound \"proxy\": streamSettings.sockopt.tcpKeepAliveInterval",
        "outbound \"proxy\": mux.xudpConcurrency", "routing.rules[1]: ruleTag"};
    EXPECT_EQ(t.dropped, dropped);
}

// The engine runs with CAP_NET_ADMIN: a configuration (a subscription's profile among them) never
// chooses its sockets' marks, transparent sockets or source address; the capture's own mark
// stands alone.
TEST(ConfigTranslator, SocketMarksTransparentSocketsAndSourceAddressesNeverComeFromTheDocument)
{
    // Both rounds pass the same options, outboundMark included, so the difference in the result
    // comes from the TUN inbound alone.
    for (const bool tun : {false, true}) {
        SCOPED_TRACE(tun ? "with a TUN inbound" : "without one");
        Json doc = tun ? tunDocument() : socksConfig(1080);
        Json &proxy = doc["outbounds"][0];
        proxy["sendThrough"] = "192.168.1.23";
        // tcpFastOpen is harmless and has to survive, which shows that the keys are removed one by
        // one and not the whole sockopt object.
        proxy["streamSettings"]["sockopt"] = {{"mark", 255}, {"tproxy", "tproxy"}, {"tcpFastOpen", true}};
        const auto t = translateConfig(doc, {.allowTun = true, .tunPort = 4321, .outboundMark = 77});
        const Json &out = t.config["outbounds"][0];
        EXPECT_FALSE(out.contains("sendThrough")) << out.dump();
        // With a TUN the document's 255 gives way to 77; without one there is no mark at all,
        // although the options name 77.
        const Json expected = tun ? Json {{"tcpFastOpen", true}, {"mark", 77}} : Json {{"tcpFastOpen", true}};
        EXPECT_EQ(out["streamSettings"]["sockopt"], expected) << out.dump();
        // The document's mark is reported as dropped even in the TUN round, where a mark of the
        // capture's own stands in its place. Entries begin with the outbound's tag, so only their
        // ends are compared.
        for (const char *dropped : {"streamSettings.sockopt.mark", "streamSettings.sockopt.tproxy", "sendThrough"})
            EXPECT_NE(std::find_if(t.dropped.begin(), t.dropped.end(),
                          [&](const std::string &key) { return key.ends_with(dropped); }),
                t.dropped.end())
                << dropped;
    }
}

// Bad values are refused here instead of replaced or dropped. An unknown rule condition such as
// localPort must stop the translation, because a rule without one of its conditions would match
// more traffic than the document meant; a mere label like ruleTag can be dropped.
TEST(ConfigTranslator, RefusesUnsafeTunSettingsAndUnknownRuleConditions)
{
    struct Case {
        std::function<void(Json &)> edit;
        std::string error;
    };
    const std::vector<Case> cases = {
        {[](Json &d) { d["inbounds"][0]["settings"]["name"] = "bad name;rm"; },
            R"(TUN name "bad name;rm" is not a valid interface name)"},
        {[](Json &d) { d["inbounds"][0]["settings"]["autoSystemRoutingTable"] = {"10.0.0.0/8\nlink del lo"}; },
            "TUN route \"10.0.0.0/8\nlink del lo\" is not an IP range"},
        {[](Json &d) { d["inbounds"][0]["settings"]["autoSystemRoutingTable"] = {"::/129"}; },
            R"(TUN route "::/129" is not an IP range)"},
        {[](Json &d) { d["inbounds"][0]["settings"]["gateway"] = {"198.18.0.1/40"}; },
            R"(TUN gateway "198.18.0.1/40" is not an IP address)"},
        {[](Json &d) { d["inbounds"][0]["settings"]["gateway"] = {"fd00::1/64 dev lo"}; },
            R"(TUN gateway "fd00::1/64 dev lo" is not an IP address)"},
        {[](Json &d) { d["routing"]["rules"][0]["localPort"] = 80; },
            "unsupported by this core: routing.rules[0].localPort"},
        {[](Json &d) { d["metrics"]["listen"] = "localhost:21089"; },
            R"(metrics.listen "localhost:21089" is not an IPv4 address and port)"},
    };
    for (const auto &c : cases) {
        // Each case edits a document of its own, so one case's bad value cannot cause the next
        // one's error.
        Json doc = tunDocument();
        c.edit(doc);
        try {
            translateConfig(doc, {});
            ADD_FAILURE() << "accepted: " << c.error;
        } catch (const corelib::ConfigError &e) {
            EXPECT_EQ(std::string(e.what()), c.error);
        }
    }
    // The same document passes elsewhere with allowTun set, so here the option alone is the reason
    // for the refusal.
    EXPECT_THROW(translateConfig(tunDocument(), {.allowTun = false}), corelib::ConfigError);
}

} // namespace
} // namespace mirvo::test
