#pragma once

// The rules that pick the physical uplink out of what the system lists: which interfaces count
// as physical, which gateway an address uses, which candidate becomes the uplink and what kind
// of network it is. Pure functions over the lists of net_interfaces.h, so they can be checked
// against any machine's picture.

#include "runner/os/net_interfaces.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace mirvo {

// One unicast address of a physical interface.
struct PhysicalNic {
    IpAddress address;
    IpAddress gateway;
    bool hasGateway = false;
    std::uint32_t ifIndex = 0;
    std::uint32_t ifType = 0;
    std::string name;
};

struct PhysicalUplink {
    std::string interface;
    std::string localAddress;
    std::string gateway;
    int ifIndex = 0;
    int ifType = 0;
};

// Lines for the probe record; an empty logger writes nothing.
using NicLogger = std::function<void(const std::string &line)>;

// Loopback, down, virtual and tunnel interfaces (and the program's own "MirvoVPN").
bool isNonPhysicalAdapter(const NetInterface *adapter);

// The gateway an IPv4 address of interface `ifIndex` uses: the lowest-metric default route of
// the interface, else its most specific gateway route, else ".1" of a private address.
std::optional<IpAddress> gatewayFromRouteTable(const IpAddress &address, std::uint32_t ifIndex,
    const std::optional<std::vector<Ipv4RouteRow>> &table, const NicLogger &log = {});

// Every usable unicast address of the physical interfaces, in interface and address order.
std::vector<PhysicalNic> physicalNicsFrom(const std::vector<NetInterface> &interfaces,
    const std::optional<std::vector<Ipv4RouteRow>> &table, const NicLogger &log = {});

// The first IPv4 candidate on a known interface with a gateway.
std::optional<PhysicalNic> uplinkCandidate(const std::vector<PhysicalNic> &nics);
std::optional<PhysicalUplink> physicalUplinkOf(const std::optional<PhysicalNic> &candidate);

// "wifi", "cellular" or "other".
const char *uplinkKindOf(const std::optional<PhysicalUplink> &uplink);

} // namespace mirvo
