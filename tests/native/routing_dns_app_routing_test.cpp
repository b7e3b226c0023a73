/*
 * Checks how an Xray configuration, passed in and out as JSON text, gains the rules that steer a
 * TUN inbound's DNS and per-application traffic. The combined step is tested first, then the DNS
 * hijack and the application rules on their own. Xray takes the first rule that matches, so the
 * expected position of a rule matters as much as its content. Most results are compared as compact
 * text, which makes the order of keys part of the expectation too.
 */
#include "native/xray/windows_vpn_dns_app_routing.h"

#include "core/errors.h"
#include "support/json_golden.h"

#include <gtest/gtest.h>

using namespace mirvo;

namespace {

WindowsVpnAppFilter filterOf(VpnAppFilterMode mode, QStringList paths)
{
    return WindowsVpnAppFilter {mode, std::move(paths)};
}

Json rulesOf(const QString &configuration)
{
    return Json::parse(configuration.toStdString())["routing"]["rules"];
}

} // namespace

TEST(DnsAppRouting, DohConfigurationGetsHijackThenApplicationRules)
{
    const QString config
        = test::compactJson(R"({"inbounds":[{"tag":"tun-in","protocol":"tun","settings":{"dns":["172.19.0.2",7]}}],
        "outbounds":[{"tag":"proxy","protocol":"vless"},{"tag":"direct","protocol":"freedom"}],
        "dns":{"servers":["https://dns.example/dns-query","1.1.1.1"]},
        "routing":{"rules":[{"type":"field","domain":["geosite:private"],"outboundTag":"direct"}]}})");
    const QString result = applyWindowsVpnDnsAndAppRouting(
        config, filterOf(VpnAppFilterMode::excludeSelectedFromVpn, {"C:/Apps/game.exe"}));
    EXPECT_EQ(result,
        test::compactJson(R"({"inbounds":[{"tag":"tun-in","protocol":"tun","settings":{"dns":["172.19.0.2",7]}}],
        "outbounds":[{"tag":"proxy","protocol":"vless"},{"tag":"direct","protocol":"freedom"},{"tag":"dns","protocol":"dns"}],
        "dns":{"servers":["https://dns.example/dns-query","1.1.1.1"]},
        "routing":{"rules":[
          {"type":"field","inboundTag":["tun-in"],"port":53,"ip":["172.19.0.2"],"outboundTag":"dns"},
          {"type":"field","inboundTag":["tun-in"],"outboundTag":"direct","process":["C:/Apps/game.exe"]},
          {"type":"field","domain":["geosite:private"],"outboundTag":"direct"}]}})"))
        << result.toStdString();
    EXPECT_TRUE(xrayConfigHasSubscriptionDoh(Json::parse(config.toStdString())));
}

TEST(DnsAppRouting, WithoutUsableDohTheResolversGoDirect)
{
    // Only the first rule is looked at, so each configuration passed in must produce at least one.
    // The empty filter names no programs, which keeps application rules out of the result.
    const auto directRule
        = [](const QString &config) { return jsonCompact(rulesOf(applyWindowsVpnDnsAndAppRouting(config, {}))[0]); };
    // FakeDNS makes the servers unusable.
    const QString fake
        = test::compactJson(R"({"inbounds":[{"tag":"tun-in","protocol":"tun","settings":{"dns":["172.19.0.2"]}}],
        "dns":{"servers":["https://dns.example/dns-query",{"address":"FakeDNS "}]}})");
    // The FakeDNS entry is recognised despite its capitals and trailing space, and it outweighs
    // the https server listed before it.
    EXPECT_FALSE(xrayConfigHasSubscriptionDoh(Json::parse(fake.toStdString())));
    // Neither server entry is an IP address, so the TUN's own DNS address is the only one left for
    // the direct rule.
    EXPECT_EQ(directRule(fake), test::compactJson(R"({"type":"field","ip":["172.19.0.2"],"outboundTag":"direct"})"));
    // DoH, but the TUN inbound has no DNS list.
    const QString noTunDns = test::compactJson(R"({"inbounds":[{"tag":"tun-in","protocol":"tun","settings":{}}],
        "dns":{"servers":[{"address":"https+local://dns.example/q"},"8.8.8.8"]}})");
    // The https+local scheme counts as DoH, also when the server is written as an object. With no
    // TUN address to hijack, the step falls back to a direct rule holding the one plain resolver,
    // 8.8.8.8.
    EXPECT_TRUE(xrayConfigHasSubscriptionDoh(Json::parse(noTunDns.toStdString())));
    EXPECT_EQ(directRule(noTunDns), test::compactJson(R"({"type":"field","ip":["8.8.8.8"],"outboundTag":"direct"})"));
    // No servers at all and no filter: nothing changes.
    EXPECT_EQ(applyWindowsVpnDnsAndAppRouting("{}", {}), "{}");
    // Unreadable text throws here even without programs, whereas applyWindowsVpnAppRouting hands
    // it back when its list is empty.
    EXPECT_THROW(applyWindowsVpnDnsAndAppRouting("not json", {}), FormatException);
}

TEST(DnsAppRouting, HijackPicksAFreeTagAndReplacesItsEarlierRule)
{
    // Tag "dns" belongs to a freedom outbound and " dns-2 " counts as taken once trimmed, so the
    // new outbound becomes "dns-3"; the bare string "x" is passed over. The first rule is the same
    // hijack as the one being added, although its port is text and its addresses are in another
    // order.
    const QString config = test::compactJson(R"({"outbounds":[{"tag":"dns","protocol":"freedom"},{"tag":" dns-2 "},"x"],
        "dns":{"servers":["https://dns.example/q"]},"routing":{"rules":[
          {"type":"field","inboundTag":["tun-in"],"port":"53","ip":["10.0.0.2","10.0.0.1"],"outboundTag":"dns-3"},
          {"type":"field","inboundTag":["tun-in"],"port":53,"ip":["10.0.0.1"],"outboundTag":"dns-3"}]}})");
    const QStringList addresses = {"10.0.0.1", "10.0.0.2"};
    const QString once = applyTunDnsHijack(config, addresses);
    // The second run must find the dns-3 outbound and the rule left by the first; otherwise it
    // would add another of each.
    const QString twice = applyTunDnsHijack(once, addresses);
    EXPECT_EQ(once, twice);
    const Json root = Json::parse(twice.toStdString());
    EXPECT_EQ(jsonCompact(root["outbounds"].back()), test::compactJson(R"({"tag":"dns-3","protocol":"dns"})"));
    ASSERT_EQ(root["routing"]["rules"].size(), 2u); // the earlier same-address rule is gone
    EXPECT_EQ(jsonCompact(root["routing"]["rules"][0]),
        test::compactJson(
            R"({"type":"field","inboundTag":["tun-in"],"port":53,"ip":["10.0.0.1","10.0.0.2"],"outboundTag":"dns-3"})"));
    EXPECT_EQ(root["routing"]["rules"][1]["ip"].size(), 1u);

    // An existing DNS outbound is reused; without addresses the rule has no "ip".
    const QString withDns
        = test::compactJson(R"({"outbounds":[{"tag":"resolver","protocol":" DNS "}],"dns":{"servers":["1.1.1.1"]}})");
    // The protocol " DNS " matches after trimming and ignoring case, so its tag "resolver" is used
    // and no outbound is added. A plain server is enough for this step; DoH is not required.
    EXPECT_EQ(applyTunDnsHijack(withDns, {}),
        test::compactJson(
            R"({"outbounds":[{"tag":"resolver","protocol":" DNS "}],"dns":{"servers":["1.1.1.1"]},)"
            R"("routing":{"rules":[{"type":"field","inboundTag":["tun-in"],"port":53,"outboundTag":"resolver"}]}})"));
    const QString unusable = test::compactJson(R"({"dns":{"servers":[]}})");
    // An empty server list leaves the configuration alone even though addresses are given.
    EXPECT_EQ(applyTunDnsHijack(unusable, addresses), unusable);
    EXPECT_EQ(applyTunDnsHijack("oops", addresses), "oops");
}

TEST(DnsAppRouting, IncludeOnlyNarrowsSubscriptionRulesToTheSelectedPrograms)
{
    const QString config
        = test::compactJson(R"({"outbounds":[{"tag":"proxy"},{"tag":"direct"},{"tag":"block"}],"routing":{"rules":[
        {"type":"field","inboundTag":"tun-in,socks-in","process":"chrome","outboundTag":"block"},
        {"type":"field","inboundTag":["socks-in"],"outboundTag":"direct"},
        {"type":"field","process":["C:\\Apps\\"],"outboundTag":"proxy","domain":["x.example"]},
        {"type":"field","process":["Chrome","self/","C:/Other/tool.exe"],"outboundTag":"block"}]}})");
    const QString result = applyWindowsVpnAppRouting(
        config, filterOf(VpnAppFilterMode::vpnOnlyForSelected, {"C:/Apps/chrome.exe", "C:/Apps/tool.exe"}));
    const Json rules = rulesOf(result);
    // Four rules are added before the original four: narrowed copies of the first and third, then
    // two closing rules. The second gets no copy because it covers only socks-in. The fourth gets
    // none because "Chrome" differs in case, "self/" fits neither program and C:/Other/tool.exe is
    // another path.
    ASSERT_EQ(rules.size(), 8u);
    // The name "chrome" matches chrome.exe without its extension, and the comma-separated inbound
    // text shrinks to tun-in alone.
    EXPECT_EQ(jsonCompact(rules[0]),
        test::compactJson(
            R"({"type":"field","inboundTag":["tun-in"],"process":["C:/Apps/chrome.exe"],"outboundTag":"block"})"));
    EXPECT_EQ(jsonCompact(rules[1]),
        test::compactJson(R"({"type":"field","process":["C:/Apps/chrome.exe","C:/Apps/tool.exe"],)"
                          R"("outboundTag":"proxy","domain":["x.example"],"inboundTag":["tun-in"]})"));
    // Selected programs that no narrowed copy caught go to the proxy. This must precede the next
    // rule, which has no process condition and sends the rest of the TUN traffic direct.
    EXPECT_EQ(jsonCompact(rules[2]),
        test::compactJson(R"({"type":"field","inboundTag":["tun-in"],"outboundTag":"proxy",)"
                          R"("process":["C:/Apps/chrome.exe","C:/Apps/tool.exe"]})"));
    EXPECT_EQ(
        jsonCompact(rules[3]), test::compactJson(R"({"type":"field","inboundTag":["tun-in"],"outboundTag":"direct"})"));
    // The subscription's own rules follow unchanged, for the other inbounds.
    EXPECT_EQ(jsonCompact(rules[4]),
        test::compactJson(
            R"({"type":"field","inboundTag":"tun-in,socks-in","process":"chrome","outboundTag":"block"})"));

    // Linux program paths match by name and by folder the same way.
    const QString linuxRules = test::compactJson(R"({"outbounds":[{"tag":"proxy"}],"routing":{"rules":[
        {"process":["firefox"],"outboundTag":"block"},{"process":["/opt/"],"outboundTag":"direct"}]}})");
    const Json narrowed = rulesOf(applyWindowsVpnAppRouting(
        linuxRules, filterOf(VpnAppFilterMode::vpnOnlyForSelected, {"/usr/bin/firefox", "/opt/tool/run"})));
    EXPECT_EQ(narrowed[0]["process"], Json::array({"/usr/bin/firefox"}));
    // The program sits one level below /opt/, so a folder entry covers subfolders as well.
    EXPECT_EQ(narrowed[1]["process"], Json::array({"/opt/tool/run"}));
}

TEST(DnsAppRouting, ApplicationRuleFailuresAndNoOps)
{
    const auto include = filterOf(VpnAppFilterMode::vpnOnlyForSelected, {"C:/a.exe"});
    const auto exclude = filterOf(VpnAppFilterMode::excludeSelectedFromVpn, {"C:/a.exe"});
    // No programs: the text comes back as it is, not even decoded.
    EXPECT_EQ(applyWindowsVpnAppRouting("not json", filterOf(VpnAppFilterMode::vpnOnlyForSelected, {})), "not json");

    const QString scripted
        = test::compactJson(R"({"outbounds":[{"tag":"proxy"}],"routing":{"script":"return 'proxy'"}})");
    // Caught by hand rather than with EXPECT_THROW because the message text is checked too.
    try {
        applyWindowsVpnDnsAndAppRouting(scripted, exclude);
        FAIL() << "a scripted routing cannot take application rules";
    } catch (const FormatException &e) {
        EXPECT_EQ(e.message(), QStringLiteral("App filtering requires Xray routing rules."));
    }
    EXPECT_NO_THROW(applyWindowsVpnAppRouting(test::compactJson(R"({"routing":{"script":""}})"), exclude));
    // Include mode needs an outbound with a text tag to send the selected programs to: an empty
    // list and a numeric tag both throw.
    EXPECT_THROW(applyWindowsVpnAppRouting(test::compactJson(R"({"outbounds":[]})"), include), TypeError);
    EXPECT_THROW(applyWindowsVpnAppRouting(test::compactJson(R"({"outbounds":[{"tag":7}]})"), include), TypeError);
    // A routing section that is not an object is refused, not replaced.
    EXPECT_THROW(applyWindowsVpnAppRouting(test::compactJson(R"({"routing":[]})"), exclude), TypeError);
    // Exclude mode needs no outbounds and creates the routing section.
    EXPECT_EQ(applyWindowsVpnAppRouting("{}", exclude),
        test::compactJson(
            R"({"routing":{"rules":[{"type":"field","inboundTag":["tun-in"],"outboundTag":"direct","process":["C:/a.exe"]}]}})"));
}
