/*
 * Picks the machine's physical uplink from a list of interfaces and a routing table. Adapters that
 * are down, loopback or virtual are dropped, each usable address of the rest becomes a candidate,
 * and its gateway is taken from the table or guessed. The first IPv4 candidate with a gateway is
 * the uplink, which is then turned into text fields and a kind. No state is kept between calls,
 * and the logger may be empty.
 */
#include "runner/os/net_physical.h"

#include "runner/os/net_util.h"

namespace mirvo {

bool isNonPhysicalAdapter(const NetInterface *adapter)
{
    // Null counts as not physical, so a caller just skips it.
    if (!adapter)
        return true;
    if (adapter->ifType == IfType::SoftwareLoopback || !adapter->up)
        return true;
    const std::string match = netutil::asciiLower(adapter->name + " " + adapter->description);
    // "vpn" counts only for tunnel types: an Ethernet adapter with that word in its name stays
    // physical.
    if (adapter->ifType == IfType::Tunnel
        && netutil::containsAny(match, {"wintun", "wireguard", "tap", "vpn", "mirvo"}))
        return true;
    return netutil::containsAny(
        match, {"vethernet", "hyper-v", "wsl", "virtualbox", "vmware", "wintun", "wireguard", "tap", "mirvo"});
}

std::optional<IpAddress> gatewayFromRouteTable(const IpAddress &address, std::uint32_t ifIndex,
    const std::optional<std::vector<Ipv4RouteRow>> &table, const NicLogger &log)
{
    if (ifIndex == 0 || !address.isV4() || !table)
        return std::nullopt;

    const Ipv4RouteRow *best = nullptr;
    // First choice is the interface's default route with the lowest metric: of 600 and 100, the
    // 100 wins. The strict comparison keeps the earlier row on a tie.
    for (const Ipv4RouteRow &row : *table)
        if (row.ifIndex == ifIndex && row.destination.isV4() && row.prefixLength == 0
            && (!best || row.metric < best->metric))
            best = &row;
    if (best) {
        if (log)
            log(netutil::format("gateway_from_route_table: if=%u gw=%s metric=%u", ifIndex,
                best->nextHop.toString().c_str(), best->metric));
        return best->nextHop;
    }

    // Ties go to the later row: the scan keeps replacing while a row is at least as specific and
    // at most as costly.
    const Ipv4RouteRow *choice = nullptr;
    for (const Ipv4RouteRow &row : *table) {
        if (row.ifIndex != ifIndex || row.nextHop.isNone() || row.nextHop.isZero())
            continue;
        const int prefix = choice ? choice->prefixLength : 0;
        const std::uint32_t metric = choice ? choice->metric : ~std::uint32_t(0);
        // Both conditions must hold against the current choice. After a /16 with metric 100, a /24
        // with metric 50 replaces it, but a /24 with metric 200 does not. The starting values,
        // prefix 0 and the largest metric, let the first row in.
        if (row.prefixLength >= prefix && row.metric <= metric)
            choice = &row;
    }
    if (choice) {
        if (log)
            log(netutil::format("gateway_from_route_table_any: if=%u gw=%s prefix=%u", ifIndex,
                choice->nextHop.toString().c_str(), unsigned(choice->prefixLength)));
        return choice->nextHop;
    }

    const std::uint32_t a = address.v4HostOrder();
    if (netutil::isPrivateV4(a)) {
        // Takes the network to be a /24 with its router at .1, without looking at the real prefix:
        // 0x0A01024D becomes 0x0A010201. Addresses outside the private ranges get no guess.
        const IpAddress guess = IpAddress::v4((a & 0xFFFFFF00) | 1);
        if (log)
            log(netutil::format("gateway_guess_subnet_x1: if=%u gw=%s", ifIndex, guess.toString().c_str()));
        return guess;
    }
    return std::nullopt;
}

std::vector<PhysicalNic> physicalNicsFrom(const std::vector<NetInterface> &interfaces,
    const std::optional<std::vector<Ipv4RouteRow>> &table, const NicLogger &log)
{
    std::vector<PhysicalNic> nics;
    for (const NetInterface &adapter : interfaces) {
        if (isNonPhysicalAdapter(&adapter))
            continue;
        for (const IpAddress &address : adapter.addresses) {
            if (!address.isV4() && !address.isV6())
                continue;
            if (address.isV4()) {
                const std::uint32_t a = address.v4HostOrder();
                // Link-local (169.254/16), loopback (127/8) and 0/8 addresses cannot lead to the
                // internet, so they make no candidate.
                if (netutil::inV4Net(a, 0xA9FE0000, 16) || netutil::inV4Net(a, 0x7F000000, 8)
                    || netutil::inV4Net(a, 0, 8))
                    continue;
            }
            PhysicalNic nic;
            nic.address = address;
            nic.ifIndex = adapter.index;
            nic.ifType = adapter.ifType;
            nic.name = adapter.name;
            // IPv6 addresses get no gateway here, as the lookup refuses them; they stay in the
            // list with hasGateway false.
            if (auto gateway = gatewayFromRouteTable(address, adapter.index, table, log)) {
                nic.gateway = *gateway;
                nic.hasGateway = true;
            }
            // Logged before the push, which moves the candidate away. An IPv6 address is logged as
            // blank.
            if (log)
                log(netutil::format("physical_nic_candidate: if=%u ip=%s has_gw=%d", nic.ifIndex,
                    address.isV4() ? address.toString().c_str() : "", nic.hasGateway ? 1 : 0));
            nics.push_back(std::move(nic));
        }
    }
    return nics;
}

std::optional<PhysicalNic> uplinkCandidate(const std::vector<PhysicalNic> &nics)
{
    // The first match wins, so the order of the interfaces and of their addresses decides. Index 0
    // names no interface.
    for (const PhysicalNic &nic : nics)
        if (nic.address.isV4() && nic.ifIndex != 0 && nic.hasGateway)
            return nic;
    return std::nullopt;
}

std::optional<PhysicalUplink> physicalUplinkOf(const std::optional<PhysicalNic> &candidate)
{
    if (!candidate)
        return std::nullopt;
    return PhysicalUplink {.interface = candidate->name,
        .localAddress = candidate->address.toString(),
        .gateway = candidate->gateway.toString(),
        .ifIndex = int(candidate->ifIndex),
        .ifType = int(candidate->ifType)};
}

const char *uplinkKindOf(const std::optional<PhysicalUplink> &uplink)
{
    if (!uplink)
        return "other";
    if (uplink->ifType == int(IfType::Ieee80211))
        return "wifi";
    if (uplink->ifType == int(IfType::Wwan) || uplink->ifType == int(IfType::Wwan2))
        return "cellular";
    // The name is a fallback for links whose type does not tell: one typed as Ethernet but named
    // "wlan0" still gives "wifi".
    const std::string name = netutil::asciiLower(uplink->interface);
    if (netutil::containsAny(name, {"wi-fi", "wifi", "wlan"}))
        return "wifi";
    if (netutil::containsAny(name, {"wwan", "mobile", "cellular"}))
        return "cellular";
    return "other";
}

} // namespace mirvo
