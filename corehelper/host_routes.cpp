#include "host_routes.h"

#include "capture_lock.h"
#include "tun_capture.h"

#include <arpa/inet.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

namespace mirvo::corehelper {

namespace {

// One rtnetlink socket, closed on every path.
class Rtnetlink {
public:
    Rtnetlink() : m_fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE)) { }
    ~Rtnetlink()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Rtnetlink(const Rtnetlink &) = delete;
    Rtnetlink &operator=(const Rtnetlink &) = delete;

    bool send(const nlmsghdr *message) const
    {
        sockaddr_nl kernel {};
        kernel.nl_family = AF_NETLINK;
        return m_fd >= 0
            && ::sendto(m_fd, message, message->nlmsg_len, 0, reinterpret_cast<sockaddr *>(&kernel), sizeof kernel)
            == ssize_t(message->nlmsg_len);
    }

    // Calls `each` for every message of the answer to the request numbered `sequence` until the
    // kernel says it is done (an acknowledgement or the end of a dump); the kernel's error, 0,
    // or -EIO when the answer could not be read.
    template<typename Each> int receive(std::uint32_t sequence, Each each) const
    {
        std::vector<char> buffer(64 * 1024);
        for (;;) {
            const ssize_t got = ::recv(m_fd, buffer.data(), buffer.size(), 0);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return -EIO;
            int left = int(got);
            for (auto *message = reinterpret_cast<nlmsghdr *>(buffer.data()); NLMSG_OK(message, left);
                 message = NLMSG_NEXT(message, left)) {
                if (message->nlmsg_seq != sequence)
                    continue;
                if (message->nlmsg_type == NLMSG_DONE)
                    return 0;
                if (message->nlmsg_type == NLMSG_ERROR) {
                    const auto *error = static_cast<const nlmsgerr *>(NLMSG_DATA(message));
                    return error->error;
                }
                each(message);
            }
        }
    }

private:
    int m_fd = -1;
};

struct RouteMessage {
    nlmsghdr header;
    rtmsg route;
    char attributes[64];
};

void addAttribute(RouteMessage &message, unsigned short type, const void *data, unsigned short size)
{
    auto *attribute
        = reinterpret_cast<rtattr *>(reinterpret_cast<char *>(&message) + NLMSG_ALIGN(message.header.nlmsg_len));
    attribute->rta_type = type;
    attribute->rta_len = RTA_LENGTH(size);
    std::memcpy(RTA_DATA(attribute), data, size);
    message.header.nlmsg_len = NLMSG_ALIGN(message.header.nlmsg_len) + RTA_ALIGN(attribute->rta_len);
}

std::uint32_t nextSequence()
{
    static std::uint32_t sequence = 0;
    return __atomic_add_fetch(&sequence, 1, __ATOMIC_RELAXED);
}

// Realms as the kernel keeps them: the from-realm in the high half, the to-realm in the low.
std::uint32_t markOf(std::uint16_t owner)
{
    return std::uint32_t(owner) << 16 | kHostRouteRealm;
}

// Creation names the protocol, the realms and the scope; a deletion names the protocol and the
// realms too (with the interface, which is what makes the kernel compare the realms), so the
// kernel only removes a route of that mark.
RouteMessage routeMessage(const HostRoute &route, bool forDeletion, std::uint16_t owner)
{
    RouteMessage message {};
    message.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
    message.header.nlmsg_type = forDeletion ? RTM_DELROUTE : RTM_NEWROUTE;
    message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK | (forDeletion ? 0 : NLM_F_CREATE | NLM_F_EXCL);
    message.header.nlmsg_seq = nextSequence();
    message.route.rtm_family = AF_INET;
    message.route.rtm_dst_len = 32;
    message.route.rtm_table = RT_TABLE_MAIN;
    message.route.rtm_type = RTN_UNICAST;
    message.route.rtm_protocol = kHostRouteProtocol;
    message.route.rtm_scope = forDeletion ? RT_SCOPE_NOWHERE : route.gateway == 0 ? RT_SCOPE_LINK : RT_SCOPE_UNIVERSE;
    addAttribute(message, RTA_DST, &route.destination, 4);
    if (route.gateway != 0)
        addAttribute(message, RTA_GATEWAY, &route.gateway, 4);
    addAttribute(message, RTA_OIF, &route.ifIndex, 4);
    addAttribute(message, RTA_PRIORITY, &route.metric, 4);
    const std::uint32_t mark = markOf(owner);
    addAttribute(message, RTA_FLOW, &mark, 4);
    return message;
}

int request(const HostRoute &route, bool forDeletion, std::uint16_t owner)
{
    const Rtnetlink netlink;
    const RouteMessage message = routeMessage(route, forDeletion, owner);
    if (!netlink.send(&message.header))
        return -errno;
    return netlink.receive(message.header.nlmsg_seq, [](const nlmsghdr *) {});
}

// Asks for every object of `type` that `body` selects and calls `each` with each message of the
// answer; the kernel's error, 0, or -EIO when it could not be asked or read.
template<typename Body, typename Each> int dumpOf(std::uint16_t type, const Body &body, Each each)
{
    const Rtnetlink netlink;
    struct {
        nlmsghdr header;
        Body body;
    } dump {};
    dump.header.nlmsg_len = NLMSG_LENGTH(sizeof(Body));
    dump.header.nlmsg_type = type;
    dump.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    dump.header.nlmsg_seq = nextSequence();
    dump.body = body;
    return netlink.send(&dump.header) ? netlink.receive(dump.header.nlmsg_seq, each) : -EIO;
}

// A route of the main table as a dump gives it: one row per nexthop, with that nexthop's realms.
struct RouteRow {
    HostRoute route;
    std::uint32_t realms = 0;
};

std::uint32_t u32Of(const rtattr *attribute)
{
    std::uint32_t value = 0;
    if (RTA_PAYLOAD(attribute) >= 4)
        std::memcpy(&value, RTA_DATA(attribute), 4);
    return value;
}

// The IPv4 unicast routes of the main table with `prefixLength` and, when set, `protocol`. A
// route with several nexthops (RTA_MULTIPATH: two uplinks sharing a default route) gives a row
// for each.
std::vector<RouteRow> mainRoutes(unsigned char prefixLength, std::optional<unsigned char> protocol)
{
    std::vector<RouteRow> found;
    rtmsg ask {};
    ask.rtm_family = AF_INET;
    dumpOf(RTM_GETROUTE, ask, [&](const nlmsghdr *message) {
        if (message->nlmsg_type != RTM_NEWROUTE)
            return;
        const auto *route = static_cast<const rtmsg *>(NLMSG_DATA(message));
        if (route->rtm_dst_len != prefixLength || route->rtm_type != RTN_UNICAST
            || (protocol && route->rtm_protocol != *protocol))
            return;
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
        if (table != RT_TABLE_MAIN)
            return;
        if (!multipath) {
            found.push_back(row);
            return;
        }
        int hopsLeft = int(RTA_PAYLOAD(multipath));
        for (const auto *hop = static_cast<const rtnexthop *>(RTA_DATA(multipath));
             hopsLeft >= int(sizeof(rtnexthop)) && hop->rtnh_len >= sizeof(rtnexthop) && hop->rtnh_len <= hopsLeft;
             hopsLeft -= RTNH_ALIGN(hop->rtnh_len), hop = RTNH_NEXT(hop)) {
            RouteRow path = row;
            path.route.ifIndex = std::uint32_t(hop->rtnh_ifindex);
            path.route.gateway = 0;
            path.realms = 0;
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
    });
    return found;
}

// The TUN facts of a link message: its name, alias, kind, carrier and owner.
struct LinkRow {
    std::string_view name;
    std::string_view alias;
    std::string_view kind;
    bool carrier = false;
    std::optional<uid_t> owner;
};

const rtattr *attributeOf(const rtattr *first, int left, unsigned short type)
{
    for (const rtattr *attribute = first; RTA_OK(attribute, left); attribute = RTA_NEXT(attribute, left))
        if ((attribute->rta_type & NLA_TYPE_MASK) == type)
            return attribute;
    return nullptr;
}

// A text attribute without its terminating zero.
std::string_view textOf(const rtattr *attribute)
{
    if (!attribute)
        return {};
    const std::string_view text(static_cast<const char *>(RTA_DATA(attribute)), RTA_PAYLOAD(attribute));
    return text.substr(0, text.find('\0'));
}

LinkRow linkRowOf(const nlmsghdr *message)
{
    const auto *link = static_cast<const ifinfomsg *>(NLMSG_DATA(message));
    const rtattr *first = IFLA_RTA(link);
    const int left = int(IFLA_PAYLOAD(message));
    LinkRow row {.name = textOf(attributeOf(first, left, IFLA_IFNAME)),
        .alias = textOf(attributeOf(first, left, IFLA_IFALIAS)),
        .kind = {},
        .carrier = false,
        .owner = {}};
    const rtattr *carrier = attributeOf(first, left, IFLA_CARRIER);
    row.carrier = carrier && RTA_PAYLOAD(carrier) >= 1 && *static_cast<const unsigned char *>(RTA_DATA(carrier)) != 0;
    const rtattr *info = attributeOf(first, left, IFLA_LINKINFO);
    if (!info)
        return row;
    const auto *infoFirst = static_cast<const rtattr *>(RTA_DATA(info));
    row.kind = textOf(attributeOf(infoFirst, int(RTA_PAYLOAD(info)), IFLA_INFO_KIND));
    const rtattr *data = attributeOf(infoFirst, int(RTA_PAYLOAD(info)), IFLA_INFO_DATA);
    const rtattr *owner = data
        ? attributeOf(static_cast<const rtattr *>(RTA_DATA(data)), int(RTA_PAYLOAD(data)), IFLA_TUN_OWNER)
        : nullptr;
    if (owner && RTA_PAYLOAD(owner) >= sizeof(std::uint32_t))
        row.owner = uid_t(u32Of(owner));
    return row;
}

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
    return uid < kUnsaidOwner ? std::uint16_t(uid) : kUnsaidOwner;
}

RouteOutcome addHostRoute(const HostRoute &route, int *error, std::uint16_t owner)
{
    const int result = request(route, false, owner);
    *error = -result;
    if (result == 0)
        return RouteOutcome::Created;
    return result == -EEXIST ? RouteOutcome::AlreadyExists : RouteOutcome::Failed;
}

bool deleteHostRoute(const HostRoute &route, std::uint16_t owner)
{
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
    for (const RouteRow &uplink : mainRoutes(0, std::nullopt))
        if (uplink.route.ifIndex == route.ifIndex && uplink.route.gateway == route.gateway)
            return {};
    return "not through a default route's gateway";
}

std::vector<ProgramRoute> programRoutes()
{
    std::vector<ProgramRoute> found;
    for (const RouteRow &row : mainRoutes(32, kHostRouteProtocol))
        if ((row.realms & 0xFFFF) == kHostRouteRealm)
            found.push_back({.route = row.route, .owner = std::uint16_t(row.realms >> 16)});
    return found;
}

std::optional<std::vector<CaptureLink>> captureLinks()
{
    std::vector<CaptureLink> links;
    ifinfomsg ask {};
    ask.ifi_family = AF_UNSPEC;
    const int result = dumpOf(RTM_GETLINK, ask, [&](const nlmsghdr *message) {
        if (message->nlmsg_type != RTM_NEWLINK)
            return;
        const LinkRow link = linkRowOf(message);
        const bool lock = link.name == corelib::CaptureLock::kInterfaceName;
        if (lock || (link.kind == "tun" && link.alias == corelib::TunCapture::kAlias))
            links.push_back({.lock = lock, .held = link.carrier, .owner = link.owner});
    });
    if (result != 0)
        return std::nullopt;
    return links;
}

std::vector<uid_t> captureOwners()
{
    const std::optional<std::vector<CaptureLink>> links = captureLinks();
    // Interfaces that cannot be read may hide a capture this helper cannot speak for.
    if (!links)
        return {uid_t(-1)};
    std::vector<uid_t> owners;
    for (const CaptureLink &link : *links)
        owners.push_back(link.owner.value_or(uid_t(-1)));
    return owners;
}

} // namespace mirvo::corehelper
