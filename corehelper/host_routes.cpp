/*
 * Adds, removes and recognises the program's IPv4 host routes through rtnetlink, marking each with
 * a protocol number and a realm pair whose upper half names the owning user. Text from the caller
 * is parsed into a HostRoute, checked against the machine's default routes, then sent to the
 * kernel on a socket opened for that one request. Table dumps and change notices go through the
 * same row parser, so both are compared in the same form. RouteWatch keeps a subscribed socket,
 * and each call of gone() uses up the notices waiting there. Addresses stay in network byte order
 * except inside the range check.
 */
#include "host_routes.h"

#include "base/rtnetlink.h"

#include <arpa/inet.h>
#include <linux/netlink.h>
#include <net/if.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <algorithm>
#include <vector>

namespace mirvo::corehelper {

namespace {

struct RouteMessage {
    nlmsghdr header;
    rtmsg route;
    // Each attribute added here carries 4 bytes and takes 8 with its header. A full host route has
    // five, so 40 of the 64 bytes are used; addAttribute relies on this size, so more than eight
    // such attributes need a larger array.
    char attributes[64];
};

void addAttribute(RouteMessage &message, unsigned short type, const void *data, unsigned short size)
{
    // The next attribute starts at the aligned end of what nlmsg_len already covers, so the
    // header's length must be set before the first call.
    auto *attribute
        = reinterpret_cast<rtattr *>(reinterpret_cast<char *>(&message) + NLMSG_ALIGN(message.header.nlmsg_len));
    attribute->rta_type = type;
    attribute->rta_len = RTA_LENGTH(size);
    std::memcpy(RTA_DATA(attribute), data, size);
    // The length doubles as the write position: 28 bytes after the two headers, 36 after one
    // 4-byte attribute, 44 after two.
    message.header.nlmsg_len = NLMSG_ALIGN(message.header.nlmsg_len) + RTA_ALIGN(attribute->rta_len);
}

// Realms as the kernel keeps them: the from-realm in the high half, the to-realm in the low.
std::uint32_t markOf(std::uint16_t owner)
{
    // User 1000 gives 1000 << 16 with the program's realm in the low half; programRoutes splits
    // the value the same way.
    return std::uint32_t(owner) << 16 | kHostRouteRealm;
}

// A request to add or remove one IPv4 /32 of the program's protocol, attributes still to come.
// A deletion's scope is "nowhere", which the kernel reads as "any scope".
struct HostRouteRequest {
    bool forDeletion = false;
    unsigned char table = RT_TABLE_MAIN;
    unsigned char type = RTN_UNICAST;
    unsigned char scope = RT_SCOPE_UNIVERSE;
    // Added to a creation's NLM_F_CREATE: whether an existing route is an error or is replaced.
    std::uint16_t createFlags = NLM_F_EXCL;
};

RouteMessage hostRouteMessage(const HostRouteRequest &shape)
{
    RouteMessage message {};
    message.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
    message.header.nlmsg_type = shape.forDeletion ? RTM_DELROUTE : RTM_NEWROUTE;
    // NLM_F_ACK makes the kernel answer a success too, which is what the callers wait for. With
    // the default NLM_F_EXCL an existing route comes back as EEXIST instead of being changed.
    message.header.nlmsg_flags
        = NLM_F_REQUEST | NLM_F_ACK | (shape.forDeletion ? 0 : NLM_F_CREATE | shape.createFlags);
    message.header.nlmsg_seq = nextRtnetlinkSequence();
    message.route.rtm_family = AF_INET;
    message.route.rtm_dst_len = 32;
    message.route.rtm_table = shape.table;
    message.route.rtm_type = shape.type;
    message.route.rtm_protocol = kHostRouteProtocol;
    message.route.rtm_scope = shape.forDeletion ? static_cast<unsigned char>(RT_SCOPE_NOWHERE) : shape.scope;
    return message;
}

// Creation names the protocol, the realms and the scope; a deletion names the protocol and the
// realms too (with the interface, which is what makes the kernel compare the realms), so the
// kernel only removes a route of that mark.
RouteMessage routeMessage(const HostRoute &route, bool forDeletion, std::uint16_t owner)
{
    // Gateway 0 means a host reached directly on the interface: the scope is then link and no
    // gateway attribute is sent.
    RouteMessage message = hostRouteMessage(
        {.forDeletion = forDeletion, .scope = route.gateway == 0 ? RT_SCOPE_LINK : RT_SCOPE_UNIVERSE});
    addAttribute(message, RTA_DST, &route.destination, 4);
    if (route.gateway != 0)
        addAttribute(message, RTA_GATEWAY, &route.gateway, 4);
    addAttribute(message, RTA_OIF, &route.ifIndex, 4);
    addAttribute(message, RTA_PRIORITY, &route.metric, 4);
    const std::uint32_t mark = markOf(owner);
    addAttribute(message, RTA_FLOW, &mark, 4);
    return message;
}

// Returns 0 or a negative errno, whether the send or the kernel's answer failed; addHostRoute
// depends on that sign to recognise -EEXIST.
int request(const HostRoute &route, bool forDeletion, std::uint16_t owner)
{
    const Rtnetlink netlink;
    const RouteMessage message = routeMessage(route, forDeletion, owner);
    if (!netlink.send(&message.header))
        return -errno;
    return netlink.receive(message.header.nlmsg_seq, [](const nlmsghdr *) {});
}

// A route of the main table as a dump gives it: one row per nexthop, with that nexthop's realms.
struct RouteRow {
    HostRoute route;
    std::uint32_t realms = 0;
};

// An attribute shorter than 4 bytes reads as 0. The copy avoids assuming anything about the
// payload's alignment.
std::uint32_t u32Of(const rtattr *attribute)
{
    std::uint32_t value = 0;
    if (RTA_PAYLOAD(attribute) >= 4)
        std::memcpy(&value, RTA_DATA(attribute), 4);
    return value;
}

// Appends the rows of a route message when it is an IPv4 unicast route of `table` with
// `prefixLength` and, when set, `protocol`. A route with several nexthops (RTA_MULTIPATH: two
// uplinks sharing a default route) gives a row for each.
void appendRows(const nlmsghdr *message, unsigned char prefixLength, std::optional<unsigned char> protocol,
    std::uint32_t wantedTable, std::vector<RouteRow> &found)
{
    // The payload is read as an rtmsg without looking at the message type, so callers must have
    // checked that it is a route message.
    const auto *route = static_cast<const rtmsg *>(NLMSG_DATA(message));
    if (route->rtm_family != AF_INET || route->rtm_dst_len != prefixLength || route->rtm_type != RTN_UNICAST
        || (protocol && route->rtm_protocol != *protocol))
        return;
    // The header's table field has only 8 bits; RTA_TABLE, when present, carries the full number
    // and wins.
    std::uint32_t table = route->rtm_table;
    RouteRow row;
    const rtattr *multipath = nullptr;
    int left = int(RTM_PAYLOAD(message));
    for (const rtattr *attribute = RTM_RTA(route); RTA_OK(attribute, left); attribute = RTA_NEXT(attribute, left)) {
        const std::uint32_t value = u32Of(attribute);
        if (attribute->rta_type == RTA_DST)
            row.route.destination = value;
        else if (attribute->rta_type == RTA_GATEWAY)
            row.route.gateway = value;
        else if (attribute->rta_type == RTA_OIF)
            row.route.ifIndex = value;
        else if (attribute->rta_type == RTA_PRIORITY)
            row.route.metric = value;
        else if (attribute->rta_type == RTA_FLOW)
            row.realms = value;
        else if (attribute->rta_type == RTA_TABLE)
            table = value;
        else if (attribute->rta_type == RTA_MULTIPATH)
            multipath = attribute;
    }
    // Tested only after the loop, because the attribute that names the table may come anywhere in
    // the message.
    if (table != wantedTable)
        return;
    if (!multipath) {
        found.push_back(row);
        return;
    }
    int hopsLeft = int(RTA_PAYLOAD(multipath));
    // Each hop's length is checked against both its own header and the bytes left before it is
    // used, so a zero or oversized length ends the walk instead of looping or reading past the
    // attribute.
    for (const auto *hop = static_cast<const rtnexthop *>(RTA_DATA(multipath));
         hopsLeft >= int(sizeof(rtnexthop)) && hop->rtnh_len >= sizeof(rtnexthop) && hop->rtnh_len <= hopsLeft;
         hopsLeft -= RTNH_ALIGN(hop->rtnh_len), hop = RTNH_NEXT(hop)) {
        // The hop inherits the shared destination and metric, but its gateway and realms start
        // from 0 so that a hop without them does not show the route's own values.
        RouteRow path = row;
        path.route.ifIndex = std::uint32_t(hop->rtnh_ifindex);
        path.route.gateway = 0;
        path.realms = 0;
        // What follows the 8-byte hop header is its attributes: a hop of length 16 leaves 8 bytes,
        // room for one IPv4 gateway.
        int attributesLeft = int(hop->rtnh_len - RTNH_LENGTH(0));
        for (const rtattr *attribute = RTNH_DATA(hop); RTA_OK(attribute, attributesLeft);
             attribute = RTA_NEXT(attribute, attributesLeft)) {
            if (attribute->rta_type == RTA_GATEWAY)
                path.route.gateway = u32Of(attribute);
            else if (attribute->rta_type == RTA_FLOW)
                path.realms = u32Of(attribute);
        }
        found.push_back(path);
    }
}

// The IPv4 unicast routes of the main table with `prefixLength` and, when set, `protocol`.
std::vector<RouteRow> mainRoutes(unsigned char prefixLength, std::optional<unsigned char> protocol)
{
    std::vector<RouteRow> found;
    rtmsg ask {};
    ask.rtm_family = AF_INET;
    rtnetlinkDump(RTM_GETROUTE, ask, [&](const nlmsghdr *message) {
        if (message->nlmsg_type == RTM_NEWROUTE)
            appendRows(message, prefixLength, protocol, RT_TABLE_MAIN, found);
    });
    return found;
}

// A table no rule sends traffic to: a route in it changes nothing.
constexpr std::uint32_t kProbeTable = kProgramMark + 3;

} // namespace

std::optional<std::uint32_t> ipv4Of(const std::string &text)
{
    in_addr address {};
    if (::inet_pton(AF_INET, text.c_str(), &address) != 1)
        return std::nullopt;
    return address.s_addr;
}

std::optional<HostRoute> hostRouteOf(
    const std::string &destination, const std::string &gateway, std::int64_t ifIndex, std::int64_t metric)
{
    const auto to = ipv4Of(destination);
    const auto via = ipv4Of(gateway);
    if (!to || *to == 0 || !via || ifIndex <= 0 || ifIndex > INT32_MAX || metric < 0 || metric > UINT32_MAX)
        return std::nullopt;
    return HostRoute {
        .destination = *to, .gateway = *via, .ifIndex = std::uint32_t(ifIndex), .metric = std::uint32_t(metric)};
}

std::uint16_t ownerMarkOf(uid_t uid)
{
    // All ids from kUnsaidOwner up share that one mark, so equal marks prove the same user only
    // when they differ from kUnsaidOwner.
    return uid < kUnsaidOwner ? std::uint16_t(uid) : kUnsaidOwner;
}

RouteOutcome addHostRoute(const HostRoute &route, int *error, std::uint16_t owner)
{
    // The caller's error gets the positive errno, or 0 on success, so the pointer must not be
    // null.
    const int result = request(route, false, owner);
    *error = -result;
    if (result == 0)
        return RouteOutcome::Created;
    return result == -EEXIST ? RouteOutcome::AlreadyExists : RouteOutcome::Failed;
}

bool deleteHostRoute(const HostRoute &route, std::uint16_t owner)
{
    // False covers every failure alike, including a route that is no longer there.
    return request(route, true, owner) == 0;
}

std::string hostRouteRefusal(const HostRoute &route)
{
    const std::uint32_t host = ntohl(route.destination);
    const auto in = [host](std::uint32_t network, int length) {
        return (host >> (32 - length)) == (network >> (32 - length));
    };
    if (in(0x00000000, 8) || in(0x7F000000, 8) || in(0xA9FE0000, 16) || in(0xE0000000, 4) || in(0xF0000000, 4))
        return "not a host outside this machine";
    // Prefix length 0 selects the default routes of any protocol. Interface and gateway must match
    // in the same row, so one uplink's gateway paired with another's interface is refused, and so
    // is everything when no default route is found.
    for (const RouteRow &uplink : mainRoutes(0, std::nullopt))
        if (uplink.route.ifIndex == route.ifIndex && uplink.route.gateway == route.gateway)
            return {};
    return "not through a default route's gateway";
}

std::vector<ProgramRoute> programRoutes()
{
    std::vector<ProgramRoute> found;
    // The protocol number alone does not make a route the program's: the low half of its realms
    // must match too.
    for (const RouteRow &row : mainRoutes(32, kHostRouteProtocol))
        if ((row.realms & 0xFFFF) == kHostRouteRealm)
            found.push_back({.route = row.route, .owner = std::uint16_t(row.realms >> 16)});
    return found;
}

std::optional<bool> realmsHold()
{
    // Probed once, and the result, even "no answer", stays for the life of the process. The first
    // call must therefore come after the process has settled its user and capability.
    static const std::optional<bool> hold = []() -> std::optional<bool> {
        // A blackhole for TEST-NET-1's first host in a table nothing reads.
        const std::uint32_t destination = htonl(0xC0000201);
        const std::uint32_t mark = markOf(ownerMarkOf(getuid()));
        // Replacing rather than insisting on a new route lets the probe succeed where an earlier
        // one was left behind.
        const auto ask = [&](bool forDeletion) {
            // The table goes as an attribute: the header's field holds only 8 bits.
            RouteMessage message = hostRouteMessage({.forDeletion = forDeletion,
                .table = RT_TABLE_UNSPEC,
                .type = RTN_BLACKHOLE,
                .createFlags = NLM_F_REPLACE});
            addAttribute(message, RTA_DST, &destination, 4);
            addAttribute(message, RTA_FLOW, &mark, 4);
            addAttribute(message, RTA_TABLE, &kProbeTable, 4);
            const Rtnetlink netlink;
            return netlink.send(&message.header) ? netlink.receive(message.header.nlmsg_seq, [](const nlmsghdr *) {})
                                                 : -EIO;
        };
        // Without the capability nothing can be asked of the kernel: no answer.
        if (ask(false) != 0)
            return std::nullopt;
        // The kernel accepting the route does not show that it stored the realms, so the route is
        // read back and its mark compared.
        bool readBack = false;
        rtmsg dump {};
        dump.rtm_family = AF_INET;
        rtnetlinkDump(RTM_GETROUTE, dump, [&](const nlmsghdr *message) {
            const auto *route = static_cast<const rtmsg *>(NLMSG_DATA(message));
            if (message->nlmsg_type != RTM_NEWROUTE || route->rtm_type != RTN_BLACKHOLE || route->rtm_dst_len != 32)
                return;
            std::uint32_t table = route->rtm_table, to = 0, realms = 0;
            int left = int(RTM_PAYLOAD(message));
            for (const rtattr *a = RTM_RTA(route); RTA_OK(a, left); a = RTA_NEXT(a, left)) {
                if (a->rta_type == RTA_TABLE)
                    table = u32Of(a);
                else if (a->rta_type == RTA_DST)
                    to = u32Of(a);
                else if (a->rta_type == RTA_FLOW)
                    realms = u32Of(a);
            }
            readBack = readBack || (table == kProbeTable && to == destination && realms == mark);
        });
        // The probe route is removed whatever the dump showed; the answer is already decided.
        ask(true);
        return readBack;
    }();
    return hold;
}

// Link and address notices are needed as well, because the kernel can drop routes along with their
// interface or address without announcing each one. Only events after construction are heard, so
// the watch must exist before the first route is made.
RouteWatch::RouteWatch() : m_news(RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV4_ROUTE) { }

std::vector<HostRoute> RouteWatch::gone(const std::vector<HostRoute> &made)
{
    // Without notices nothing is known to still stand, so every route counts as gone: the caller
    // may then forget a route, but will not delete an identical one made by someone else.
    if (!m_news.ok())
        return made;
    std::vector<HostRoute> removed;
    std::set<std::uint32_t> flushedLinks;
    const bool complete = m_news.drain([&](const nlmsghdr *message) {
        if (message->nlmsg_type == RTM_DELROUTE) {
            std::vector<RouteRow> rows;
            appendRows(message, 32, kHostRouteProtocol, RT_TABLE_MAIN, rows);
            for (const RouteRow &row : rows)
                removed.push_back(row.route);
        } else if (message->nlmsg_type == RTM_DELLINK || message->nlmsg_type == RTM_NEWLINK) {
            const auto *link = static_cast<const ifinfomsg *>(NLMSG_DATA(message));
            // RTM_NEWLINK also reports changes to a link that stays up; only one without IFF_UP
            // counts as a flush.
            if (message->nlmsg_type == RTM_DELLINK || !(link->ifi_flags & IFF_UP))
                flushedLinks.insert(std::uint32_t(link->ifi_index));
        } else if (message->nlmsg_type == RTM_DELADDR) {
            const auto *address = static_cast<const ifaddrmsg *>(NLMSG_DATA(message));
            // Losing any IPv4 address marks the whole interface, even if some of its routes
            // survive, which again errs towards forgetting.
            if (address->ifa_family == AF_INET)
                flushedLinks.insert(address->ifa_index);
        }
    });
    if (!complete)
        return made;
    std::vector<HostRoute> gone;
    // The order of notices is not kept, so a route deleted and made again since the last call
    // still counts as gone. Calling this just before making a route uses up the older notices
    // first.
    for (const HostRoute &route : made)
        if (flushedLinks.contains(route.ifIndex) || std::ranges::find(removed, route) != removed.end())
            gone.push_back(route);
    return gone;
}

} // namespace mirvo::corehelper
