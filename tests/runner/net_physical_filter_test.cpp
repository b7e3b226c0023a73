// The rules that pick the physical uplink, checked against pictures of machines.
#include "runner/os/net_link_kind.h"
#include "runner/os/net_physical.h"

#include <linux/if_arp.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

using namespace mirvo;

namespace {

IpAddress ipOf(const char *text)
{
    // The parse result is dereferenced unchecked, so callers may pass only well-formed IPv4 or
    // IPv6 literals.
    return *IpAddress::parse(text);
}

// The defaults describe an adapter that is up, with no addresses and no description, so a case
// spells out only the properties its rule looks at.
NetInterface netAdapter(std::uint32_t index, std::string name, std::uint32_t ifType,
    std::vector<IpAddress> addresses = {}, std::string description = {}, bool up = true)
{
    return {.index = index,
        .name = std::move(name),
        .description = std::move(description),
        .ifType = ifType,
        .up = up,
        .addresses = std::move(addresses)};
}

Ipv4RouteRow routeRow(
    std::uint32_t ifIndex, const char *destination, int prefix, const char *nextHop, std::uint32_t metric)
{
    return {.ifIndex = ifIndex,
        .destination = ipOf(destination),
        .prefixLength = std::uint8_t(prefix),
        .nextHop = ipOf(nextHop),
        .metric = metric};
}

} // namespace

TEST(NetPhysicalFilter, TellsPhysicalAdaptersFromVirtualOnes)
{
    // Several rows differ in one property to show what decides. "corp-vpn" passes as Ethernet but
    // not as Tunnel, while "MirvoVPN" is rejected under both types, so that name counts by itself.
    // "tun0" shows that the tunnel type alone does not disqualify an adapter, and "eth1" is
    // rejected only for being down.
    const struct {
        NetInterface adapter;
        bool nonPhysical;
    } cases[] = {
        {netAdapter(2, "eth0", IfType::Ethernet), false},
        {netAdapter(3, "wlp2s0", IfType::Ieee80211), false},
        // Veth pairs are how containers and namespaces reach the world: they count.
        {netAdapter(4, "mv0", IfType::Ethernet, {}, "veth"), false},
        {netAdapter(1, "lo", IfType::SoftwareLoopback), true},
        {netAdapter(5, "eth1", IfType::Ethernet, {}, {}, false), true},
        // "vpn" only disqualifies tunnel-type adapters.
        {netAdapter(6, "corp-vpn", IfType::Ethernet), false},
        {netAdapter(7, "corp-vpn", IfType::Tunnel), true},
        {netAdapter(8, "tun0", IfType::Tunnel), false},
        {netAdapter(9, "MirvoVPN", IfType::Tunnel, {}, "tun"), true},
        {netAdapter(10, "MirvoVPN", IfType::Ethernet), true},
        {netAdapter(11, "wg0", IfType::Tunnel, {}, "wireguard"), true},
        {netAdapter(12, "vEthernet (WSL)", IfType::Ethernet), true},
        {netAdapter(13, "vboxnet0", IfType::Ethernet, {}, "VirtualBox Host-Only"), true},
        {netAdapter(14, "vmnet8", IfType::Ethernet, {}, "VMware Virtual Ethernet"), true},
        {netAdapter(15, "tap0", IfType::Ethernet, {}, "tun"), true},
        // A substring test: "tap" inside a longer word is enough.
        {netAdapter(16, "eth2", IfType::Ethernet, {}, "startap uplink"), true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(isNonPhysicalAdapter(&c.adapter), c.nonPhysical) << c.adapter.name << " / " << c.adapter.description;
    // A null adapter must count as non-physical instead of being dereferenced.
    EXPECT_TRUE(isNonPhysicalAdapter(nullptr));
}

TEST(NetPhysicalFilter, FindsEachAddressItsGateway)
{
    const struct {
        const char *what;
        const char *address;
        std::vector<Ipv4RouteRow> table;
        const char *gateway; // nullptr: none
    } cases[] = {
        {"lowest-metric default route", "198.51.100.2",
            {routeRow(2, "0.0.0.0", 0, "198.51.100.1", 25), routeRow(2, "0.0.0.0", 0, "198.51.100.9", 10),
                routeRow(3, "0.0.0.0", 0, "203.0.113.1", 1)},
            "198.51.100.9"},
        {"equal metrics keep table order", "198.51.100.2",
            {routeRow(2, "0.0.0.0", 0, "198.51.100.1", 10), routeRow(2, "0.0.0.0", 0, "198.51.100.9", 10)},
            "198.51.100.1"},
        {"a default route on the link itself", "198.51.100.2", {routeRow(2, "0.0.0.0", 0, "0.0.0.0", 0)}, "0.0.0.0"},
        {"no default route: a gateway route", "192.168.1.20",
            {routeRow(2, "192.168.1.0", 24, "0.0.0.0", 0), routeRow(2, "10.0.0.0", 8, "192.168.1.254", 5)},
            "192.168.1.254"},
        {"no route: a private address guesses .1", "192.168.7.45", {}, "192.168.7.1"},
        {"no route: a public address has none", "100.64.3.4", {}, nullptr},
        {"routes of other interfaces do not count", "203.0.113.5", {routeRow(3, "0.0.0.0", 0, "203.0.113.1", 0)},
            nullptr},
    };
    for (const auto &c : cases) {
        // The interface is fixed at 2, which makes rows with index 3 foreign. In the first case
        // the metric 1 route of interface 3 is therefore ignored, and metric 10 beats metric 25 on
        // interface 2, giving 198.51.100.9.
        const auto gateway = gatewayFromRouteTable(ipOf(c.address), 2, c.table);
        // A null expectation has to be branched on, because ipOf needs real text to parse.
        if (c.gateway)
            EXPECT_EQ(gateway, ipOf(c.gateway)) << c.what;
        else
            EXPECT_FALSE(gateway) << c.what;
    }
    EXPECT_FALSE(gatewayFromRouteTable(ipOf("192.168.7.45"), 2, std::nullopt)) << "an unreadable table gives none";
    // The rows describe IPv4 routes only, so an IPv6 address gets no gateway and no guessed one
    // either.
    EXPECT_FALSE(gatewayFromRouteTable(ipOf("2001:db8::5"), 2, std::vector<Ipv4RouteRow> {}));
}

TEST(NetPhysicalFilter, ChoosesTheUplinkAmongTheCandidates)
{
    // The first three adapters drop out for different reasons: loopback type, the "MirvoVPN" name,
    // and an address that is only link-local. That leaves wlan0, whose three addresses should
    // become three candidates in the order listed.
    const std::vector<NetInterface> machine {
        netAdapter(1, "lo", IfType::SoftwareLoopback, {ipOf("127.0.0.1"), ipOf("::1")}),
        netAdapter(2, "MirvoVPN", IfType::Tunnel, {ipOf("198.18.0.1")}, "tun"),
        netAdapter(3, "eth0", IfType::Ethernet, {ipOf("169.254.10.20")}),
        netAdapter(4, "wlan0", IfType::Ethernet, {ipOf("100.64.3.4"), ipOf("198.51.100.2"), ipOf("fe80::1")}),
    };
    const std::vector<Ipv4RouteRow> table {routeRow(2, "0.0.0.0", 0, "0.0.0.0", 0),
        routeRow(4, "198.51.100.0", 24, "0.0.0.0", 0), routeRow(4, "203.0.113.0", 24, "198.51.100.1", 0)};
    std::vector<std::string> lines;
    const auto nics = physicalNicsFrom(machine, table, [&](const std::string &line) { lines.push_back(line); });

    // The link-local-only netAdapter gives nothing; wlan0 gives one candidate per address.
    ASSERT_EQ(nics.size(), 3u);
    // Indexing is valid only because the size assertion above ends the test on a mismatch.
    EXPECT_EQ(nics[0].address, ipOf("100.64.3.4"));
    EXPECT_EQ(nics[2].address, ipOf("fe80::1"));
    // The last line belongs to fe80::1, which is expected with an empty ip field and without a
    // gateway.
    EXPECT_EQ(lines.back(), "physical_nic_candidate: if=4 ip= has_gw=0");

    const auto uplink = physicalUplinkOf(uplinkCandidate(nics));
    ASSERT_TRUE(uplink);
    EXPECT_EQ(uplink->interface, "wlan0");
    EXPECT_EQ(uplink->localAddress, "100.64.3.4");
    EXPECT_EQ(uplink->gateway, "198.51.100.1");
    EXPECT_EQ(uplink->ifIndex, 4);

    EXPECT_FALSE(
        uplinkCandidate(physicalNicsFrom({netAdapter(3, "eth0", IfType::Ethernet, {ipOf("100.64.3.4")})}, table)))
        << "a public address without any gateway is not an uplink";
}

TEST(NetPhysicalFilter, NamesTheKindOfTheUplink)
{
    // Either the type or the name can settle the kind. "eth0" turns from "other" to "wifi" when
    // its type changes from 6 to 71, whereas "WLAN 2" and "Mobile broadband" are recognised by
    // name despite type 6.
    const struct {
        const char *name;
        int ifType;
        const char *kind;
    } cases[] = {
        {"eth0", 71, "wifi"},
        {"Mobile broadband", 6, "cellular"},
        {"WLAN 2", 6, "wifi"},
        {"Wi-Fi", 1, "wifi"},
        {"wwan0", 243, "cellular"},
        {"usb0", 244, "cellular"},
        {"eth0", 6, "other"},
    };
    for (const auto &c : cases)
        EXPECT_STREQ(uplinkKindOf(PhysicalUplink {
                         .interface = c.name, .localAddress = {}, .gateway = {}, .ifIndex = 2, .ifType = c.ifType}),
            c.kind)
            << c.name;
    EXPECT_STREQ(uplinkKindOf(std::nullopt), "other");
}

TEST(NetPhysicalFilter, ReadsTheKindOfALinuxLink)
{
    // For an Ethernet link, either the "wlan" devtype or the wireless flag is enough to make it
    // Wi-Fi. A raw IP link counts as mobile even with an empty devtype, and a hardware type
    // without a mapping of its own, here InfiniBand, ends up as Other.
    const struct {
        unsigned arphrd;
        const char *devtype;
        bool wireless;
        std::uint32_t ifType;
    } cases[] = {
        {ARPHRD_ETHER, "", false, IfType::Ethernet},
        {ARPHRD_ETHER, "wlan", false, IfType::Ieee80211},
        {ARPHRD_ETHER, "", true, IfType::Ieee80211},
        {ARPHRD_ETHER, "wwan", false, IfType::Wwan},
        {ARPHRD_RAWIP, "", false, IfType::Wwan},
        {ARPHRD_LOOPBACK, "", false, IfType::SoftwareLoopback},
        {ARPHRD_NONE, "", false, IfType::Tunnel},
        {ARPHRD_PPP, "", false, IfType::Ppp},
        {ARPHRD_INFINIBAND, "", false, IfType::Other},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ifTypeOfLinuxLink(c.arphrd, c.devtype, c.wireless), c.ifType) << c.arphrd << " " << c.devtype;
}
