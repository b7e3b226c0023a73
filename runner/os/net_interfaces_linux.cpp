// Linux backend of the network OS layer: rtnetlink through libnl-route for links, addresses and
// routes, sysfs for what kind of device a link is. Host routes are made and removed by the network
// helper, the one process holding CAP_NET_ADMIN (helper_client/client_api.h).
#include "runner/os/net_interfaces.h"

#include "helper_client/client_api.h"
#include "runner/os/net_link_kind.h"

#include <QSocketNotifier>

#include <linux/if.h>
#include <linux/rtnetlink.h>
#include <netlink/netlink.h>
#include <netlink/route/addr.h>
#include <netlink/route/link.h>
#include <netlink/route/route.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

namespace mirvo {

namespace {

// One netlink socket per operation: the calling thread's network namespace at the time of the
// call decides which system is asked, and nothing is shared between threads.
struct NetlinkSocket {
    // Null when the socket could not be allocated or connected; users test it before any call.
    nl_sock *sock = nullptr;
    NetlinkSocket()
    {
        sock = nl_socket_alloc();
        if (sock && nl_connect(sock, NETLINK_ROUTE) < 0) {
            // The destructor still runs after this constructor, so the pointer is cleared to keep
            // it from freeing the socket a second time.
            nl_socket_free(sock);
            sock = nullptr;
        }
    }
    ~NetlinkSocket()
    {
        if (sock)
            nl_socket_free(sock);
    }
    // A copy would free the same socket twice.
    NetlinkSocket(const NetlinkSocket &) = delete;
    NetlinkSocket &operator=(const NetlinkSocket &) = delete;
};

struct CacheHolder {
    // The libnl allocators fill this through its address. It is declared after the socket wherever
    // it is used, so the cache is freed first, on early returns as well.
    nl_cache *cache = nullptr;
    ~CacheHolder()
    {
        if (cache)
            nl_cache_free(cache);
    }
};

// Copies the bytes out, so the result outlives the cache that owns the address. Null and families
// other than IPv4 and IPv6 give an address of family 0, which callers test with isNone.
IpAddress fromNlAddr(nl_addr *address)
{
    IpAddress result;
    if (!address)
        return result;
    const int family = nl_addr_get_family(address);
    const unsigned length = nl_addr_get_len(address);
    if (family == AF_INET) {
        result.family = AF_INET;
        // The default destination comes without bytes.
        if (length >= 4)
            std::memcpy(result.bytes.data(), nl_addr_get_binary_addr(address), 4);
    } else if (family == AF_INET6) {
        result.family = AF_INET6;
        if (length >= 16)
            std::memcpy(result.bytes.data(), nl_addr_get_binary_addr(address), 16);
    }
    return result;
}

std::string sysfsDevtype(const std::string &name)
{
    std::ifstream uevent("/sys/class/net/" + name + "/uevent");
    std::string line;
    // The file holds KEY=value lines; "DEVTYPE=wlan" gives "wlan", as the prefix is 8 characters
    // long. A file that cannot be opened ends the loop at once and gives an empty string, the same
    // as a device without that line.
    while (std::getline(uevent, line))
        if (line.rfind("DEVTYPE=", 0) == 0)
            return line.substr(8);
    return {};
}

bool sysfsWireless(const std::string &name)
{
    struct stat st { };
    const std::string base = "/sys/class/net/" + name;
    // Either entry is enough; only its existence counts.
    return stat((base + "/wireless").c_str(), &st) == 0 || stat((base + "/phy80211").c_str(), &st) == 0;
}

bool linkIsUp(rtnl_link *link)
{
    const std::uint8_t state = rtnl_link_get_operstate(link);
    if (state == IF_OPER_UP)
        return true;
    // Drivers without carrier reporting (TUN, dummy, some USB modems) stay "unknown"; the flags
    // then say whether the link carries traffic.
    const unsigned flags = rtnl_link_get_flags(link);
    // Both flags are needed: IFF_UP says the administrator enabled the link, IFF_LOWER_UP that the
    // layer below is ready. Any other state, such as down or dormant, is not up whatever the flags
    // say.
    return state == IF_OPER_UNKNOWN && (flags & IFF_UP) && (flags & IFF_LOWER_UP);
}

// libnl calls this for a valid reply to the lookup in bestInterfaceFor; `arg` is that function's
// optional result.
int routeGetCallback(nl_msg *message, void *arg)
{
    auto *out = static_cast<std::optional<std::uint32_t> *>(arg);
    nlmsghdr *header = nlmsg_hdr(message);
    if (header->nlmsg_type != RTM_NEWROUTE)
        return NL_SKIP;
    // Attributes are indexed by their type, up to and including RTA_MAX, hence the extra element.
    // Types that are absent stay null.
    nlattr *attributes[RTA_MAX + 1] = {};
    if (nlmsg_parse(header, sizeof(rtmsg), attributes, RTA_MAX, nullptr) < 0)
        return NL_SKIP;
    // A reply that names no output interface leaves the result empty.
    if (attributes[RTA_OIF])
        *out = nla_get_u32(attributes[RTA_OIF]);
    return NL_STOP;
}

class LinuxNetChangeWatch final : public NetChangeWatch {
public:
    // Takes over the socket, which must already be connected, subscribed and non-blocking.
    LinuxNetChangeWatch(nl_sock *sock, std::function<void()> onChange)
        : sock_(sock), onChange_(std::move(onChange)), notifier_(nl_socket_get_fd(sock), QSocketNotifier::Read)
    {
        // Capturing `this` is sound because the notifier is a member: the connection ends with it.
        QObject::connect(&notifier_, &QSocketNotifier::activated, [this] { drain(); });
    }
    ~LinuxNetChangeWatch() override
    {
        // Members are destroyed after this body, so the notifier would still be watching the
        // descriptor while the socket is closed. It is switched off first.
        notifier_.setEnabled(false);
        nl_socket_free(sock_);
    }

private:
    void drain()
    {
        // Every readable moment carries at least one notification; what they say does not
        // matter, the uplink is read afresh when the burst is over.
        for (int i = 0; i < 256; ++i)
            if (nl_recvmsgs_default(sock_) <= 0)
                break;
        onChange_();
    }

    nl_sock *sock_;
    std::function<void()> onChange_;
    QSocketNotifier notifier_;
};

int ignoreMessage(nl_msg *, void *)
{
    return NL_OK;
}

} // namespace

// Takes one dump of the links and one of the addresses and joins them by interface index. If
// either fails there is no result at all, so a caller does not mistake missing addresses for an
// interface without any.
std::optional<std::vector<NetInterface>> enumerateNetInterfaces()
{
    NetlinkSocket netlink;
    if (!netlink.sock)
        return std::nullopt;
    CacheHolder links;
    CacheHolder addresses;
    if (rtnl_link_alloc_cache(netlink.sock, AF_UNSPEC, &links.cache) < 0)
        return std::nullopt;
    if (rtnl_addr_alloc_cache(netlink.sock, &addresses.cache) < 0)
        return std::nullopt;

    std::vector<NetInterface> result;
    for (nl_object *object = nl_cache_get_first(links.cache); object; object = nl_cache_get_next(object)) {
        auto *link = reinterpret_cast<rtnl_link *>(object);
        NetInterface item;
        item.index = std::uint32_t(rtnl_link_get_ifindex(link));
        if (const char *name = rtnl_link_get_name(link))
            item.name = name;
        // A link without a kind gives null here, which leaves the description empty. Kind "veth"
        // with alias "office" becomes "veth office".
        if (const char *kind = rtnl_link_get_type(link))
            item.description = kind;
        if (const char *alias = rtnl_link_get_ifalias(link)) {
            if (!item.description.empty())
                item.description += ' ';
            item.description += alias;
        }
        // Needs item.name filled in above, since both sysfs lookups build their path from it.
        item.ifType = ifTypeOfLinuxLink(rtnl_link_get_arptype(link), sysfsDevtype(item.name), sysfsWireless(item.name));
        item.up = linkIsUp(link);
        result.push_back(std::move(item));
    }
    // physicalNicsFrom keeps this order and uplinkCandidate takes the first match, so with two
    // usable uplinks the lower index wins.
    std::sort(result.begin(), result.end(), [](const auto &a, const auto &b) { return a.index < b.index; });

    for (nl_object *object = nl_cache_get_first(addresses.cache); object; object = nl_cache_get_next(object)) {
        auto *address = reinterpret_cast<rtnl_addr *>(object);
        const auto index = std::uint32_t(rtnl_addr_get_ifindex(address));
        // The interface's own address; on a point-to-point link the peer's is a different one.
        const IpAddress local = fromNlAddr(rtnl_addr_get_local(address));
        if (local.isNone())
            continue;
        // An address whose link appeared after the link dump matches no item and is dropped.
        for (NetInterface &item : result)
            if (item.index == index)
                item.addresses.push_back(local);
    }
    return result;
}

std::optional<std::vector<Ipv4RouteRow>> readIpv4RouteTable()
{
    NetlinkSocket netlink;
    if (!netlink.sock)
        return std::nullopt;
    CacheHolder routes;
    if (rtnl_route_alloc_cache(netlink.sock, AF_INET, 0, &routes.cache) < 0)
        return std::nullopt;
    std::vector<Ipv4RouteRow> rows;
    for (nl_object *object = nl_cache_get_first(routes.cache); object; object = nl_cache_get_next(object)) {
        auto *route = reinterpret_cast<rtnl_route *>(object);
        // Leaves out the local table's entries for the machine's own addresses and routes such as
        // blackhole, which have no next hop to use.
        if (rtnl_route_get_table(route) != RT_TABLE_MAIN || rtnl_route_get_type(route) != RTN_UNICAST)
            continue;
        nl_addr *destination = rtnl_route_get_dst(route);
        Ipv4RouteRow row;
        row.destination = fromNlAddr(destination);
        if (row.destination.isNone())
            row.destination = IpAddress::v4(0);
        row.prefixLength = destination ? std::uint8_t(nl_addr_get_prefixlen(destination)) : 0;
        row.metric = rtnl_route_get_priority(route);
        const int hops = rtnl_route_get_nnexthops(route);
        // The same row is refilled for each hop: only the interface and next hop change, so two
        // hops give two rows with equal destination, prefix and metric.
        for (int i = 0; i < hops; ++i) {
            rtnl_nexthop *hop = rtnl_route_nexthop_n(route, i);
            row.ifIndex = std::uint32_t(rtnl_route_nh_get_ifindex(hop));
            row.nextHop = fromNlAddr(rtnl_route_nh_get_gateway(hop));
            if (row.nextHop.isNone())
                row.nextHop = IpAddress::v4(0);
            rows.push_back(row);
        }
    }
    return rows;
}

RouteCreate createHostRoute(const HostRoute &route, int *error)
{
    // Cleared first, so the caller's variable does not keep an old errno.
    if (error)
        *error = 0;
    // Refused before the helper is asked, with EINVAL as the reason.
    if (!route.destination.isV4()) {
        if (error)
            *error = EINVAL;
        return RouteCreate::Failed;
    }
    const std::string destination = route.destination.toString();
    const std::string gateway = route.gateway.isV4() ? route.gateway.toString() : "0.0.0.0";
    int failure = 0;
    const int made
        = MirvoCoreHelperAddHostRoute(destination.c_str(), gateway.c_str(), route.ifIndex, route.metric, &failure);
    if (error)
        *error = failure;
    // The helper answers 0 for made and 1 for already there; anything else is a failure.
    return made == 0 ? RouteCreate::Created : made == 1 ? RouteCreate::AlreadyExists : RouteCreate::Failed;
}

std::string netErrorText(int error)
{
    return std::strerror(error);
}

bool deleteHostRoute(const HostRoute &route)
{
    if (!route.destination.isV4())
        return false;
    const std::string destination = route.destination.toString();
    const std::string gateway = route.gateway.isV4() ? route.gateway.toString() : "0.0.0.0";
    // Here 1 is the success value, unlike the add call, where 0 is.
    return MirvoCoreHelperDeleteHostRoute(destination.c_str(), gateway.c_str(), route.ifIndex, route.metric) == 1;
}

int deleteHostRoutesTo(const IpAddress &destination)
{
    return destination.isV4() ? MirvoCoreHelperDeleteHostRoutesTo(destination.toString().c_str()) : 0;
}

// Asks the kernel for a route lookup and changes nothing. A failed step or an error reply leaves
// `found` empty.
std::optional<std::uint32_t> bestInterfaceFor(const IpAddress &destination)
{
    NetlinkSocket netlink;
    if (!netlink.sock || destination.isNone())
        return std::nullopt;
    nl_msg *message = nlmsg_alloc_simple(RTM_GETROUTE, 0);
    if (!message)
        return std::nullopt;
    rtmsg header {};
    header.rtm_family = std::uint8_t(destination.family);
    // The full length asks about this one address, not a network.
    header.rtm_dst_len = destination.isV4() ? 32 : 128;
    std::optional<std::uint32_t> found;
    // The rtmsg header has to come before the attributes, and the chain stops at the first step
    // that fails, so an incomplete request is not sent.
    if (nlmsg_append(message, &header, sizeof header, NLMSG_ALIGNTO) == 0
        && nla_put(message, RTA_DST, destination.isV4() ? 4 : 16, destination.bytes.data()) == 0
        && nl_send_auto(netlink.sock, message) >= 0) {
        // Set before receiving, or the reply would pass unread. `found` is a local, which is
        // enough because the receive finishes inside this function.
        nl_socket_modify_cb(netlink.sock, NL_CB_VALID, NL_CB_CUSTOM, routeGetCallback, &found);
        nl_recvmsgs_default(netlink.sock);
    }
    nlmsg_free(message);
    return found;
}

std::unique_ptr<NetChangeWatch> NetChangeWatch::create(std::function<void()> onChange)
{
    nl_sock *sock = nl_socket_alloc();
    if (!sock)
        return nullptr;
    // Notifications are not replies to a request, so their sequence numbers would fail libnl's
    // check.
    nl_socket_disable_seq_check(sock);
    nl_socket_modify_cb(sock, NL_CB_VALID, NL_CB_CUSTOM, ignoreMessage, nullptr);
    // The 0 ends the list of groups. Non-blocking mode matters because the watch reads on the
    // event loop's thread, where a read with nothing pending would halt it.
    if (nl_connect(sock, NETLINK_ROUTE) < 0
        || nl_socket_add_memberships(sock, RTNLGRP_LINK, RTNLGRP_IPV4_IFADDR, RTNLGRP_IPV6_IFADDR, 0) < 0
        || nl_socket_set_nonblocking(sock) < 0) {
        // Until the watch is constructed the socket belongs to this function.
        nl_socket_free(sock);
        return nullptr;
    }
    return std::make_unique<LinuxNetChangeWatch>(sock, std::move(onChange));
}

} // namespace mirvo
