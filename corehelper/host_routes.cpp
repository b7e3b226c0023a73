#include "host_routes.h"

#include "capture_lock.h"

#include <arpa/inet.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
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

struct LinkMessage {
    nlmsghdr header;
    ifinfomsg link;
    char attributes[64];
};

template<typename Message> void addAttribute(Message &message, unsigned short type, const void *data, unsigned short size)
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

// Creation names the protocol and scope; a deletion names the protocol too, so the kernel only
// removes a route the helper made.
RouteMessage routeMessage(const HostRoute &route, bool forDeletion)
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
    return message;
}

int request(const HostRoute &route, bool forDeletion)
{
    const Rtnetlink netlink;
    const RouteMessage message = routeMessage(route, forDeletion);
    if (!netlink.send(&message.header))
        return -errno;
    return netlink.receive(message.header.nlmsg_seq, [](const nlmsghdr *) {});
}

// The IPv4 unicast routes of the main table with `prefixLength` and, when set, `protocol`.
std::vector<HostRoute> mainRoutes(unsigned char prefixLength, std::optional<unsigned char> protocol)
{
    const Rtnetlink netlink;
    struct {
        nlmsghdr header;
        rtmsg route;
    } dump {};
    dump.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
    dump.header.nlmsg_type = RTM_GETROUTE;
    dump.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    dump.header.nlmsg_seq = nextSequence();
    dump.route.rtm_family = AF_INET;
    std::vector<HostRoute> found;
    if (!netlink.send(&dump.header))
        return found;
    netlink.receive(dump.header.nlmsg_seq, [&](const nlmsghdr *message) {
        if (message->nlmsg_type != RTM_NEWROUTE)
            return;
        const auto *route = static_cast<const rtmsg *>(NLMSG_DATA(message));
        if (route->rtm_dst_len != prefixLength || route->rtm_type != RTN_UNICAST
            || (protocol && route->rtm_protocol != *protocol))
            return;
        std::uint32_t table = route->rtm_table;
        HostRoute row;
        int left = int(RTM_PAYLOAD(message));
        for (const rtattr *attribute = RTM_RTA(route); RTA_OK(attribute, left); attribute = RTA_NEXT(attribute, left)) {
            std::uint32_t value = 0;
            if (RTA_PAYLOAD(attribute) >= 4)
                std::memcpy(&value, RTA_DATA(attribute), 4);
            if (attribute->rta_type == RTA_DST)
                row.destination = value;
            else if (attribute->rta_type == RTA_GATEWAY)
                row.gateway = value;
            else if (attribute->rta_type == RTA_OIF)
                row.ifIndex = value;
            else if (attribute->rta_type == RTA_PRIORITY)
                row.metric = value;
            else if (attribute->rta_type == RTA_TABLE)
                table = value;
        }
        if (table == RT_TABLE_MAIN)
            found.push_back(row);
    });
    return found;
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

RouteOutcome addHostRoute(const HostRoute &route, int *error)
{
    const int result = request(route, false);
    *error = -result;
    if (result == 0)
        return RouteOutcome::Created;
    return result == -EEXIST ? RouteOutcome::AlreadyExists : RouteOutcome::Failed;
}

bool deleteHostRoute(const HostRoute &route)
{
    return request(route, true) == 0;
}

std::string hostRouteRefusal(const HostRoute &route)
{
    const std::uint32_t host = ntohl(route.destination);
    const auto in = [host](std::uint32_t network, int length) {
        return (host >> (32 - length)) == (network >> (32 - length));
    };
    if (in(0x00000000, 8) || in(0x7F000000, 8) || in(0xA9FE0000, 16) || in(0xE0000000, 4) || in(0xF0000000, 4))
        return "not a host outside this machine";
    for (const HostRoute &uplink : mainRoutes(0, std::nullopt))
        if (uplink.ifIndex == route.ifIndex && uplink.gateway == route.gateway)
            return {};
    return "not through a default route's gateway";
}

std::vector<HostRoute> helperRoutes()
{
    return mainRoutes(32, kHostRouteProtocol);
}

std::vector<HostRoute> helperRoutesTo(std::uint32_t destination)
{
    std::vector<HostRoute> found = helperRoutes();
    std::erase_if(found, [&](const HostRoute &route) { return route.destination != destination; });
    return found;
}

std::optional<uid_t> captureOwner()
{
    const Rtnetlink netlink;
    LinkMessage ask {};
    ask.header.nlmsg_len = NLMSG_LENGTH(sizeof(ifinfomsg));
    ask.header.nlmsg_type = RTM_GETLINK;
    ask.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK;
    ask.header.nlmsg_seq = nextSequence();
    ask.link.ifi_family = AF_UNSPEC;
    const std::string name = corelib::CaptureLock::kInterfaceName;
    addAttribute(ask, IFLA_IFNAME, name.c_str(), static_cast<unsigned short>(name.size() + 1));
    // A lock whose owner cannot be read belongs to no one this helper can speak for.
    std::optional<uid_t> owner;
    if (!netlink.send(&ask.header))
        return uid_t(-1);
    const int result = netlink.receive(ask.header.nlmsg_seq, [&](const nlmsghdr *message) {
        if (message->nlmsg_type != RTM_NEWLINK)
            return;
        owner = uid_t(-1);
        const auto find = [](const rtattr *first, int left, unsigned short type) -> const rtattr * {
            for (const rtattr *attribute = first; RTA_OK(attribute, left); attribute = RTA_NEXT(attribute, left))
                if ((attribute->rta_type & NLA_TYPE_MASK) == type)
                    return attribute;
            return nullptr;
        };
        const auto *link = static_cast<const ifinfomsg *>(NLMSG_DATA(message));
        const rtattr *info = find(IFLA_RTA(link), int(IFLA_PAYLOAD(message)), IFLA_LINKINFO);
        const rtattr *data = info ? find(static_cast<const rtattr *>(RTA_DATA(info)), int(RTA_PAYLOAD(info)), IFLA_INFO_DATA)
                                  : nullptr;
        const rtattr *tunOwner = data
            ? find(static_cast<const rtattr *>(RTA_DATA(data)), int(RTA_PAYLOAD(data)), IFLA_TUN_OWNER)
            : nullptr;
        if (tunOwner && RTA_PAYLOAD(tunOwner) >= sizeof(std::uint32_t))
            std::memcpy(&*owner, RTA_DATA(tunOwner), sizeof(std::uint32_t));
    });
    if (result == -ENODEV)
        return std::nullopt;
    return result == 0 ? owner : std::optional<uid_t>(uid_t(-1));
}

} // namespace mirvo::corehelper
