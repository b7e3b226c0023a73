// The host routes the window's probes and bypasses ask the helper for: an IPv4 /32 in the main
// table through the gateway the window names, which the helper checks against the machine's
// default routes (every nexthop of one with several), with a metric, marked as the program's
// own. Over rtnetlink, so the helper needs no library for them. Each call is one request answered
// by the kernel.
#pragma once

#include "base/capture_links.h"
#include "base/rtnetlink.h"

#include <sys/types.h>
#include <unistd.h>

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

// The mark of the program's routes: routing protocol 77 and the realms OWNER/19798 ("proto 77
// realms 1000/19798" in `ip route`), whose to-realm is the program's mark (capture_links.h) and
// whose from-realm names the user whose helper made the route. A route of protocol 77 without that
// realm (root's, another program's) is not the program's; `ip` can set any realms (a raw 32-bit
// value too), so the mark says what the helper made, not what nobody else could. A deletion names
// the whole mark, so the kernel removes only the route of that shape and mark: never one of the
// same shape someone else made. The kernel keeps realms only where it was built with route
// classids: realmsHold() says whether this one does.
inline constexpr unsigned char kHostRouteProtocol = 77;
inline constexpr std::uint16_t kHostRouteRealm = std::uint16_t(kProgramMark);
// The from-realm of a user whose id does not fit in it: such routes say the program's, not whose.
inline constexpr std::uint16_t kUnsaidOwner = 0xFFFF;
std::uint16_t ownerMarkOf(uid_t uid);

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
// Made with `owner` (this process's user unless said) in its mark. `error` receives the kernel's
// errno on a failure.
RouteOutcome addHostRoute(const HostRoute &route, int *error, std::uint16_t owner = ownerMarkOf(getuid()));
// Removes the route of that shape whose mark names `owner`, never another.
bool deleteHostRoute(const HostRoute &route, std::uint16_t owner = ownerMarkOf(getuid()));

// A /32 of the main table that carries the program's mark, and the owner it names.
struct ProgramRoute {
    HostRoute route;
    std::uint16_t owner = kUnsaidOwner;
};
// Those of any helper, of any user (the mark says whose; a helper that made one may have died).
std::vector<ProgramRoute> programRoutes();

// Whether this kernel keeps a route's realms (it was built with route classids), asked once per
// process by making a route in a table no rule reads and reading it back; nothing when no route
// could be made (no capability). Without them the kernel neither shows nor compares the mark: no
// route can be told to be the program's, and a deletion by mark removes any route of that shape.
std::optional<bool> realmsHold();
inline constexpr char kRealmsMissingWords[]
    = "this computer's kernel keeps no route realms (route classids), so the program's routes cannot be told from "
      "others': only the routes this helper made are removed";

// The routes a helper made that may have gone since it made them: removed by anyone (a flush),
// or their uplink went down or lost an address (which flushes its routes without a word). An
// identical route standing later is someone else's (the same mark names every user whose id does
// not fit in it, and without realms the kernel compares no mark at all), so such a route is
// never deleted by shape. Hears the kernel from the moment it is made.
class RouteWatch {
public:
    RouteWatch();
    // Of `made`, those that may have gone since the last call.
    std::vector<HostRoute> gone(const std::vector<HostRoute> &made);

private:
    RtnetlinkNews m_news;
};

} // namespace mirvo::corehelper
