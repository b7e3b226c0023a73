/*
 * Turns plain calls into rtnetlink messages and nft scripts, and kernel dumps into small structs.
 * The calls that change a link or address, or add a route or rule, share one shape: allocate a
 * message, append the fixed header, then the attributes, and hand it to request(), which waits for
 * the answer and throws on refusal. The listing calls load a libnl cache and copy it out through
 * CacheWalk, giving an empty list when the load fails. Netlink's exchanges follow one another on a
 * single socket. Nftables stands apart and collects nft's output in its context's buffers, which
 * take() drains.
 */
#include "kernel_net.h"

#include <arpa/inet.h>
#include <linux/fib_rules.h>
#include <linux/if_addr.h>
#include <linux/if_link.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netlink/cache.h>
#include <netlink/errno.h>
#include <netlink/msg.h>
#include <netlink/netlink.h>
#include <netlink/route/link.h>
#include <netlink/route/route.h>
#include <netlink/route/rule.h>
#include <netlink/socket.h>
#include <nftables/libnftables.h>

#include <cstring>
#include <sstream>
#include <stdexcept>

namespace mirvo::corelib {

bool parseIpPrefix(const std::string &text, IpPrefix *prefix)
{
    const auto slash = text.find('/');
    const std::string address = text.substr(0, slash);
    IpPrefix p;
    p.family = address.find(':') == std::string::npos ? AF_INET : AF_INET6;
    if (inet_pton(p.family, address.c_str(), p.bytes) != 1)
        return false;
    const int full = p.family == AF_INET ? 32 : 128;
    p.length = full;
    if (slash != std::string::npos) {
        const std::string length = text.substr(slash + 1);
        // Digits only and three at most, so a sign or a blank is refused and stoi cannot overflow.
        // "/999" passes here and fails the range check below.
        if (length.empty() || length.size() > 3 || length.find_first_not_of("0123456789") != std::string::npos)
            return false;
        p.length = std::stoi(length);
        if (p.length > full)
            return false;
    }
    *prefix = p;
    return true;
}

namespace {

int addressSize(int family)
{
    return family == AF_INET ? 4 : 16;
}

// Walks a libnl cache holding one type of object. libnl takes a plain C callback, so the
// std::function travels behind the void pointer and a captureless lambda calls it. each() takes
// over the cache and frees it: a visitor must copy what it needs, as the object pointers are dead
// afterwards.
template<typename Object> struct CacheWalk {
    static void each(nl_cache *cache, const std::function<void(Object *)> &visit)
    {
        nl_cache_foreach(
            cache,
            [](nl_object *object, void *arg) {
                (*static_cast<const std::function<void(Object *)> *>(arg))(reinterpret_cast<Object *>(object));
            },
            const_cast<std::function<void(Object *)> *>(&visit));
        nl_cache_free(cache);
    }
};

} // namespace

Netlink::Netlink()
{
    socket_ = nl_socket_alloc();
    if (!socket_)
        throw std::runtime_error("netlink: no memory for a socket");
    if (const int err = nl_connect(socket_, NETLINK_ROUTE); err < 0) {
        // The destructor does not run when a constructor throws, so the socket is freed here.
        nl_socket_free(socket_);
        throw std::runtime_error(std::string("netlink: ") + nl_geterror(err));
    }
}

Netlink::~Netlink()
{
    nl_socket_free(socket_);
}

void Netlink::request(nl_msg *message, const std::string &what)
{
    // The calls that build messages skip filling in a null one and pass it on, so a failed
    // allocation is reported in this one place.
    if (!message)
        throw std::runtime_error(what + ": no memory");
    // Sends, waits for the kernel's answer and frees the message.
    const int err = nl_send_sync(socket_, message);
    if (err < 0)
        throw std::runtime_error(what + ": " + nl_geterror(err));
}

std::map<int, uint32_t> Netlink::tunOwners()
{
    // The link cache keeps no TUN details: one dump of its own, read with a callback of its own
    // so that the socket's other requests keep theirs.
    std::map<int, uint32_t> owners;
    // A failed request gives an empty map, and links() then leaves tunOwner unset.
    if (nl_rtgen_request(socket_, RTM_GETLINK, AF_UNSPEC, NLM_F_DUMP) < 0)
        return owners;
    // nl_socket_get_cb hands out a reference of its own.
    nl_cb *socketCallbacks = nl_socket_get_cb(socket_);
    nl_cb *callbacks = nl_cb_clone(socketCallbacks);
    nl_cb_put(socketCallbacks);
    if (!callbacks)
        return owners;
    nl_cb_set(
        callbacks, NL_CB_VALID, NL_CB_CUSTOM,
        [](nl_msg *message, void *arg) {
            nlmsghdr *header = nlmsg_hdr(message);
            nlattr *link[IFLA_MAX + 1];
            nlattr *info[IFLA_INFO_MAX + 1];
            nlattr *tun[IFLA_TUN_MAX + 1];
            // The owner sits three levels down: the link info, the data inside it, then the TUN
            // attributes. The tests run left to right, so an array is read only after its parse
            // has filled it. A link lacking one of the levels is passed over, and NL_OK lets the
            // dump go on.
            if (nlmsg_parse(header, sizeof(ifinfomsg), link, IFLA_MAX, nullptr) < 0 || !link[IFLA_LINKINFO]
                || nla_parse_nested(info, IFLA_INFO_MAX, link[IFLA_LINKINFO], nullptr) < 0 || !info[IFLA_INFO_DATA]
                || nla_parse_nested(tun, IFLA_TUN_MAX, info[IFLA_INFO_DATA], nullptr) < 0 || !tun[IFLA_TUN_OWNER])
                return int(NL_OK);
            const auto *entry = static_cast<const ifinfomsg *>(nlmsg_data(header));
            (*static_cast<std::map<int, uint32_t> *>(arg))[entry->ifi_index] = nla_get_u32(tun[IFLA_TUN_OWNER]);
            return int(NL_OK);
        },
        &owners);
    // The callback runs inside this call, so the pointer to the local map stays valid for as long
    // as it is used.
    nl_recvmsgs(socket_, callbacks);
    nl_cb_put(callbacks);
    return owners;
}

std::vector<LinkInfo> Netlink::links()
{
    std::vector<LinkInfo> out;
    // Read before the cache is loaded, as a complete exchange of its own on the shared socket. A
    // link that appears between the two dumps is listed without an owner.
    const std::map<int, uint32_t> owners = tunOwners();
    nl_cache *cache = nullptr;
    if (rtnl_link_alloc_cache(socket_, AF_UNSPEC, &cache) < 0)
        return out;
    CacheWalk<rtnl_link>::each(cache, [&](rtnl_link *link) {
        LinkInfo info;
        info.index = rtnl_link_get_ifindex(link);
        // libnl answers null for an attribute the link does not have, and a std::string must not
        // be built from null.
        info.name = rtnl_link_get_name(link) ? rtnl_link_get_name(link) : "";
        info.kind = rtnl_link_get_type(link) ? rtnl_link_get_type(link) : "";
        info.alias = rtnl_link_get_ifalias(link) ? rtnl_link_get_ifalias(link) : "";
        info.carrier = rtnl_link_get_carrier(link) != 0;
        if (const auto owner = owners.find(info.index); owner != owners.end())
            info.tunOwner = owner->second;
        out.push_back(std::move(info));
    });
    return out;
}

std::vector<RuleInfo> Netlink::rules()
{
    std::vector<RuleInfo> out;
    nl_cache *cache = nullptr;
    if (rtnl_rule_alloc_cache(socket_, AF_UNSPEC, &cache) < 0)
        return out;
    CacheWalk<rtnl_rule>::each(cache, [&](rtnl_rule *rule) {
        out.push_back({rtnl_rule_get_family(rule), rtnl_rule_get_prio(rule), rtnl_rule_get_table(rule)});
    });
    return out;
}

void Netlink::setLink(int index, int mtu, bool up, const std::string &alias)
{
    // Without NLM_F_CREATE the message can only change a link that exists; an unknown index is an
    // error.
    nl_msg *m = nlmsg_alloc_simple(RTM_NEWLINK, NLM_F_REQUEST | NLM_F_ACK);
    ifinfomsg info {};
    info.ifi_family = AF_UNSPEC;
    info.ifi_index = index;
    info.ifi_flags = up ? IFF_UP : 0;
    // The mask of flags to change. With IFF_UP alone in it, up == false takes the link down and
    // the other flags stay as they are.
    info.ifi_change = IFF_UP;
    if (m) {
        nlmsg_append(m, &info, sizeof info, NLMSG_ALIGNTO);
        nla_put_u32(m, IFLA_MTU, uint32_t(mtu));
        // An empty alias sends no attribute, so a present alias is kept and not cleared.
        if (!alias.empty())
            nla_put_string(m, IFLA_IFALIAS, alias.c_str());
    }
    request(m, "set up the interface");
}

void Netlink::deleteLink(int index)
{
    nl_msg *m = nlmsg_alloc_simple(RTM_DELLINK, NLM_F_REQUEST | NLM_F_ACK);
    ifinfomsg info {};
    info.ifi_family = AF_UNSPEC;
    info.ifi_index = index;
    if (m)
        nlmsg_append(m, &info, sizeof info, NLMSG_ALIGNTO);
    request(m, "remove the interface");
}

void Netlink::addAddress(int index, const IpPrefix &address)
{
    // Create together with replace lets the same address be set again without a "file exists"
    // error.
    nl_msg *m = nlmsg_alloc_simple(RTM_NEWADDR, NLM_F_REQUEST | NLM_F_ACK | NLM_F_CREATE | NLM_F_REPLACE);
    ifaddrmsg info {};
    info.ifa_family = uint8_t(address.family);
    info.ifa_prefixlen = uint8_t(address.length);
    // Usable at once: duplicate detection would hold an IPv6 address back for a second.
    info.ifa_flags = address.family == AF_INET6 ? IFA_F_NODAD : 0;
    info.ifa_index = uint32_t(index);
    if (m) {
        nlmsg_append(m, &info, sizeof info, NLMSG_ALIGNTO);
        // On a point-to-point link IFA_ADDRESS is the peer and IFA_LOCAL the own address; equal
        // values mean that no separate peer is given.
        nla_put(m, IFA_LOCAL, addressSize(address.family), address.bytes);
        nla_put(m, IFA_ADDRESS, addressSize(address.family), address.bytes);
    }
    request(m, "add an address");
}

void Netlink::replaceRoute(const IpPrefix &destination, uint32_t table, RouteType type, int outIndex)
{
    nl_msg *m = nlmsg_alloc_simple(RTM_NEWROUTE, NLM_F_REQUEST | NLM_F_ACK | NLM_F_CREATE | NLM_F_REPLACE);
    rtmsg info {};
    info.rtm_family = uint8_t(destination.family);
    info.rtm_dst_len = uint8_t(destination.length);
    // The header field has only eight bits. The table goes into RTA_TABLE below, which has 32, so
    // a number such as 1000 arrives whole.
    info.rtm_table = RT_TABLE_UNSPEC;
    info.rtm_protocol = RTPROT_BOOT;
    // The scope has to suit the type: the host itself for a local address, the attached link for a
    // route without a gateway, and universe for a prohibit route.
    info.rtm_scope = type == RouteType::Local ? RT_SCOPE_HOST
        : type == RouteType::Unicast          ? RT_SCOPE_LINK
                                              : RT_SCOPE_UNIVERSE;
    info.rtm_type = type == RouteType::Local ? RTN_LOCAL : type == RouteType::Unicast ? RTN_UNICAST : RTN_PROHIBIT;
    if (m) {
        nlmsg_append(m, &info, sizeof info, NLMSG_ALIGNTO);
        nla_put(m, RTA_DST, addressSize(destination.family), destination.bytes);
        nla_put_u32(m, RTA_TABLE, table);
        // An index of 0 leaves the device out, which suits a Prohibit route: it rejects packets
        // and sends them nowhere.
        if (outIndex > 0)
            nla_put_u32(m, RTA_OIF, uint32_t(outIndex));
    }
    request(m, "add a route");
}

void Netlink::removeRoutes(const std::function<bool(const RouteInfo &)> &pick)
{
    nl_cache *cache = nullptr;
    if (rtnl_route_alloc_cache(socket_, AF_UNSPEC, 0, &cache) < 0)
        return;
    // The cache is a copy taken beforehand, so deleting routes in the kernel during the walk does
    // not disturb it.
    CacheWalk<rtnl_route>::each(cache, [&](rtnl_route *route) {
        if (pick({rtnl_route_get_family(route), rtnl_route_get_table(route)}))
            rtnl_route_delete(socket_, route, 0);
    });
}

void Netlink::addRule(const Rule &rule)
{
    nl_msg *m = nlmsg_alloc_simple(RTM_NEWRULE, NLM_F_REQUEST | NLM_F_ACK | NLM_F_CREATE);
    fib_rule_hdr header {};
    header.family = uint8_t(rule.family);
    header.action = FR_ACT_TO_TBL;
    if (m) {
        nlmsg_append(m, &header, sizeof header, NLMSG_ALIGNTO);
        nla_put_u32(m, FRA_PRIORITY, rule.priority);
        nla_put_u32(m, FRA_TABLE, rule.table);
        // A mark of 0 sends neither attribute, and the rule then matches whatever mark a packet
        // carries. Otherwise the full mask asks for all 32 bits to be equal.
        if (rule.mark != 0) {
            nla_put_u32(m, FRA_FWMARK, rule.mark);
            nla_put_u32(m, FRA_FWMASK, 0xffffffffu);
        }
        // Suppresses results whose prefix length is 0 or less. A default route found in the table
        // is then ignored and the lookup goes on to the next rule, while more specific routes
        // still count.
        if (rule.suppressDefault)
            nla_put_u32(m, FRA_SUPPRESS_PREFIXLEN, 0);
    }
    request(m, "add a routing rule");
}

// Reports by its result and does not throw, so a caller can repeat it until it answers false.
// False stands for any refusal by the kernel and for a failed allocation, not only for a missing
// rule.
bool Netlink::deleteRule(int family, uint32_t priority, uint32_t table)
{
    nl_msg *m = nlmsg_alloc_simple(RTM_DELRULE, NLM_F_REQUEST | NLM_F_ACK);
    fib_rule_hdr header {};
    header.family = uint8_t(family);
    if (!m)
        return false;
    nlmsg_append(m, &header, sizeof header, NLMSG_ALIGNTO);
    nla_put_u32(m, FRA_PRIORITY, priority);
    nla_put_u32(m, FRA_TABLE, table);
    return nl_send_sync(socket_, m) >= 0;
}

Nftables::Nftables()
{
    ctx_ = nft_ctx_new(NFT_CTX_DEFAULT);
    if (!ctx_)
        throw std::runtime_error("nftables: no context");
    // Keeps nft's output and messages in memory, where take() finds them, and off the process's
    // stdout and stderr.
    nft_ctx_buffer_output(ctx_);
    nft_ctx_buffer_error(ctx_);
}

Nftables::~Nftables()
{
    nft_ctx_free(ctx_);
}

// Reading a buffer also rewinds it in libnftables, so a call whose result is dropped serves to
// empty it. The text is copied because the next command writes over the buffer.
std::string Nftables::take(bool error)
{
    const char *text = error ? nft_ctx_get_error_buffer(ctx_) : nft_ctx_get_output_buffer(ctx_);
    return text ? text : "";
}

void Nftables::run(const std::string &script)
{
    const int r = nft_run_cmd_from_buffer(ctx_, script.c_str());
    // Both buffers are drained on success too, so that nothing is left over for the next command's
    // result.
    take(false);
    std::string error = take(true);
    if (r != 0) {
        // nft ends its messages with a newline, which would otherwise end up in the exception's
        // text.
        while (!error.empty() && (error.back() == '\n' || error.back() == ' '))
            error.pop_back();
        throw std::runtime_error("nftables: " + (error.empty() ? std::string("the rule set was refused") : error));
    }
}

std::vector<std::string> Nftables::tables()
{
    std::vector<std::string> out;
    if (nft_run_cmd_from_buffer(ctx_, "list tables") != 0) {
        take(true);
        return out;
    }
    // The stream holds its own copy of the listing, so draining the error buffer next does not
    // affect it.
    std::istringstream lines(take(false));
    take(true);
    std::string line;
    while (std::getline(lines, line)) {
        // "table inet filter" becomes "inet filter": the prefix is six characters long, its blank
        // included.
        if (line.rfind("table ", 0) == 0)
            out.push_back(line.substr(6));
    }
    return out;
}

} // namespace mirvo::corelib
