// The host routes the window's probes and bypasses ask the helper for: an IPv4 /32 in the main
// table through the gateway the window names, which the helper checks against the machine's
// default routes, with a metric, marked with a routing protocol number of the program's own.
// Over rtnetlink, so the helper needs no library for them. Each call is one request answered by
// the kernel.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mirvo::corehelper {

struct HostRoute {
    std::uint32_t destination = 0; // IPv4, network byte order
    std::uint32_t gateway = 0; // 0: on the link
    std::uint32_t ifIndex = 0;
    std::uint32_t metric = 0;
    bool operator==(const HostRoute &) const = default;
    auto operator<=>(const HostRoute &) const = default;
};

// The protocol number the helper's routes carry ("77" in `ip route`): a deletion names it, so the
// kernel never removes a route of the same shape that someone else made.
inline constexpr unsigned char kHostRouteProtocol = 77;

// A route from the window's words: dotted-quad destination and gateway, an interface index other
// than 0; none for anything else (a name, an IPv6 address, 0.0.0.0 as the destination).
std::optional<HostRoute> hostRouteOf(
    const std::string &destination, const std::string &gateway, std::int64_t ifIndex, std::int64_t metric);
std::optional<std::uint32_t> ipv4Of(const std::string &text);

// Why the helper will not make `route`, or empty when it may: the destination is a unicast host
// outside this machine, and the gateway and interface are those of a default route of the main
// table, so a route only ever sends a host's traffic out the way the machine's own would go.
std::string hostRouteRefusal(const HostRoute &route);

enum class RouteOutcome { Created, AlreadyExists, Failed };
// `error` receives the kernel's errno on a failure.
RouteOutcome addHostRoute(const HostRoute &route, int *error);
// Removes a route addHostRoute made (its protocol named), never another's.
bool deleteHostRoute(const HostRoute &route);
// The routes a helper made (any helper: the kernel keeps no maker), all of them or to `destination`.
std::vector<HostRoute> helperRoutes();
std::vector<HostRoute> helperRoutesTo(std::uint32_t destination);

// The user whose capture stands in this network namespace (the owner of the capture lock's
// interface); uid_t(-1) when the lock names no owner or cannot be read, nothing when no capture
// stands. Host routes decide what leaves outside a capture, so only its owner may make them.
std::optional<uid_t> captureOwner();

} // namespace mirvo::corehelper
