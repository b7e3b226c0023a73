#pragma once

// The runner's view of the machine's network: interfaces with their unicast addresses, the IPv4
// routing table, host routes it adds and removes, and change notifications. One declaration; the
// backend is chosen by the build (net_interfaces_linux.cpp talks netlink through libnl-route).

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirvo {

// An IPv4 or IPv6 address; `family` 0 means none.
struct IpAddress {
    int family = 0; // AF_INET or AF_INET6
    std::array<std::uint8_t, 16> bytes {};

    // A literal of either family, or none.
    static std::optional<IpAddress> parse(std::string_view text);
    static std::optional<IpAddress> parseV4(std::string_view text);
    static IpAddress v4(std::uint32_t hostOrder);

    bool isV4() const;
    bool isV6() const;
    bool isNone() const { return family == 0; }
    // The IPv4 address in host byte order (0 for anything else).
    std::uint32_t v4HostOrder() const;
    bool isZero() const;
    // Dotted decimal or the IPv6 text form; empty for none.
    std::string toString() const;

    bool operator==(const IpAddress &) const = default;
};

// IANA interface types (ifType) the runner tells apart.
namespace IfType {
constexpr std::uint32_t Other = 1;
constexpr std::uint32_t Ethernet = 6;
constexpr std::uint32_t Ppp = 23;
constexpr std::uint32_t SoftwareLoopback = 24;
constexpr std::uint32_t Ieee80211 = 71;
constexpr std::uint32_t Tunnel = 131;
constexpr std::uint32_t Wwan = 243;
constexpr std::uint32_t Wwan2 = 244;
} // namespace IfType

struct NetInterface {
    std::uint32_t index = 0;
    std::string name;
    // What the system says the link is beyond its name: the driver's link kind ("veth",
    // "wireguard", "tun") and the administrator's alias, blank-separated.
    std::string description;
    std::uint32_t ifType = IfType::Other;
    bool up = false;
    // Unicast addresses in the system's order.
    std::vector<IpAddress> addresses;
};

// One next hop of an IPv4 route of the main table; a route with several next hops gives one
// row per next hop. `nextHop` is zero for a route on the link itself.
struct Ipv4RouteRow {
    std::uint32_t ifIndex = 0;
    IpAddress destination;
    std::uint8_t prefixLength = 0;
    IpAddress nextHop;
    std::uint32_t metric = 0;
};

// A /32 route to `destination` through `gateway` (zero: on the link) on interface `ifIndex`.
struct HostRoute {
    std::uint32_t ifIndex = 0;
    IpAddress destination;
    IpAddress gateway;
    std::uint32_t metric = 1;

    bool operator==(const HostRoute &) const = default;
};

enum class RouteCreate { Created, AlreadyExists, Failed };

// Interfaces in index order; none when the system cannot be asked.
std::optional<std::vector<NetInterface>> enumerateNetInterfaces();
// The unicast IPv4 routes of the main table; none when it cannot be read.
std::optional<std::vector<Ipv4RouteRow>> readIpv4RouteTable();
// Host routes are made by the network helper in the calling thread's network namespace (the
// window holds no capability). `error` receives the failure's errno for netErrorText (0 otherwise).
RouteCreate createHostRoute(const HostRoute &route, int *error = nullptr);
std::string netErrorText(int error);
bool deleteHostRoute(const HostRoute &route);
// Removes every /32 unicast route of the main table to `destination`, whatever its interface
// and next hop; returns how many went.
int deleteHostRoutesTo(const IpAddress &destination);
// The interface the system would pick for `destination`, or none.
std::optional<std::uint32_t> bestInterfaceFor(const IpAddress &destination);

// Calls `onChange` on the creating thread's event loop for every change of a link or an address.
// The thread must run a Qt event loop.
class NetChangeWatch {
public:
    virtual ~NetChangeWatch() = default;
    // None when the system refuses the subscription.
    static std::unique_ptr<NetChangeWatch> create(std::function<void()> onChange);
};

} // namespace mirvo
