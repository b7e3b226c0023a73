// The host routes the window's probes and bypasses ask the helper for: an IPv4 /32 in the main
// table through a gateway (or on the link) of one interface, with a metric. Over rtnetlink, so
// the helper needs no library for them. Each call is one request answered by the kernel.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace mirvo::corehelper {

struct HostRoute {
    std::uint32_t destination = 0; // IPv4, network byte order
    std::uint32_t gateway = 0; // 0: on the link
    std::uint32_t ifIndex = 0;
    std::uint32_t metric = 0;
    bool operator==(const HostRoute &) const = default;
    auto operator<=>(const HostRoute &) const = default;
};

// A route from the window's words: dotted-quad destination and gateway, an interface index other
// than 0; none for anything else (a name, an IPv6 address, 0.0.0.0 as the destination).
std::optional<HostRoute> hostRouteOf(
    const std::string &destination, const std::string &gateway, std::int64_t ifIndex, std::int64_t metric);
std::optional<std::uint32_t> ipv4Of(const std::string &text);

enum class RouteOutcome { Created, AlreadyExists, Failed };
// `error` receives the kernel's errno on a failure.
RouteOutcome addHostRoute(const HostRoute &route, int *error);
bool deleteHostRoute(const HostRoute &route);
// Every /32 unicast route of the main table to `destination`, whatever its interface, gateway
// and metric (what a crashed run left); how many went.
int deleteHostRoutesTo(std::uint32_t destination);

} // namespace mirvo::corehelper
