#include "tun_capture.h"

#include "capture_lock.h"
#include "kernel_net.h"
#include "tun_device.h"

#include "base/network_admin.h"

#include <fcntl.h>
#include <net/if.h>
// after net/if.h, which it must not redefine
#include <linux/if_tun.h>
#include <linux/rtnetlink.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <system_error>

namespace mirvo::corelib {

namespace {

constexpr const char *kTable = "mirvo_core";
// Marks the interface as ours, so that a later process finds it whatever the document named it.
constexpr const char *kAlias = TunCapture::kAlias;
constexpr uint32_t kLocalTable = kCaptureLocalTable; // marked packets: delivered to the local stack
constexpr uint32_t kTunTable = kCaptureTunTable; // the document's routes into the interface
// The same ranges refused, one rule further down: when the interface's routes are skipped
// (its owner died and the system ignores routes over links without carrier), nothing falls
// through to the uplink.
constexpr uint32_t kBlockTable = kCaptureBlockTable;
constexpr uint32_t kFirstRulePriority = kCaptureFirstRulePriority;
constexpr uint32_t kLastRulePriority = kCaptureLastRulePriority;

bool ourTable(uint32_t table)
{
    return table == kLocalTable || table == kTunTable || table == kBlockTable;
}

std::string hex(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", value);
    return text;
}

IpPrefix prefixOf(const std::string &text)
{
    IpPrefix p;
    if (!parseIpPrefix(text, &p))
        throw std::runtime_error("not an address range: " + text);
    return p;
}

// Refuses what the rule matched at once: a TCP reset, else an "administratively prohibited"
// answer, so that programs give up (or fall back to IPv4) without waiting out their time-out.
std::string refuse(const std::string &match = {})
{
    const std::string lead = "    " + match + (match.empty() ? "" : " ");
    return lead + "meta l4proto tcp reject with tcp reset\n" + lead + "reject with icmpx type admin-prohibited\n";
}

std::string rangeSet(const std::vector<std::string> &ranges)
{
    std::string set;
    for (const auto &range : ranges)
        set += (set.empty() ? "{ " : ", ") + range;
    return set + " }";
}

std::string portSet(const std::vector<int> &ports)
{
    std::vector<std::string> texts;
    for (int port : ports)
        texts.push_back(std::to_string(port));
    return rangeSet(texts);
}

// Sends the DNS queries the capture takes to the TUN's resolver: a query that starts while the
// table stands is redirected to the engine's resolver inbounds on loopback (the answer gets the
// source the asker expects back from the connection tracking); one to a resolver the document
// routes direct, or one that started before, is captured as any other packet.
std::string resolverRules(const TunPlan &plan, const std::string &capture)
{
    const std::string port = std::to_string(plan.dnsPort);
    const std::string family = plan.dnsIpv6 ? "" : "meta nfproto ipv4 ";
    std::vector<std::string> direct4, direct6;
    for (const auto &range : plan.directResolvers)
        (range.find(':') == std::string::npos ? direct4 : direct6).push_back(range);
    std::string s;
    if (!direct4.empty())
        s += "    meta l4proto { tcp, udp } ip daddr " + rangeSet(direct4) + " th dport 53 meta mark set " + capture
            + " return\n";
    if (!direct6.empty())
        s += "    meta l4proto { tcp, udp } ip6 daddr " + rangeSet(direct6) + " th dport 53 meta mark set " + capture
            + " return\n";
    s += "    meta l4proto { tcp, udp } th dport 53 ct status dnat ct reply proto-src " + port + " return\n";
    s += "    " + family + "meta l4proto { tcp, udp } th dport 53 ct state new return\n";
    return s;
}

// The whole table in one transaction. The name and every range were checked by the translator,
// so they stay single tokens here. It is set up before the policy rules and routes and removed
// after them, so that a capture cut short at any point refuses what it would have captured.
std::string ruleset(const TunPlan &plan, int port)
{
    const std::string name = TunCapture::kDefaultName;
    const bool ipv6 = !plan.routes6.empty();
    const bool resolver = plan.dnsPort > 0;
    const std::string capture = hex(TunCapture::kCaptureMark);
    const std::string core = hex(TunCapture::kCoreMark);
    const std::string p = std::to_string(port);
    std::string s = std::string("table inet ") + kTable + " {\n";
    s += "  chain prerouting {\n"
         "    type filter hook prerouting priority mangle; policy accept;\n";
    s += "    meta mark " + capture + " meta nfproto ipv4 meta l4proto { tcp, udp } tproxy ip to 127.0.0.1:" + p
        + " accept\n";
    if (ipv6)
        s += "    meta mark " + capture + " meta nfproto ipv6 meta l4proto { tcp, udp } tproxy ip6 to [::1]:" + p
            + " accept\n";
    s += "  }\n";
    s += "  chain output {\n"
         "    type route hook output priority mangle; policy accept;\n"
         "    meta mark "
        + core + " return\n    oifname \"lo\" return\n";
    if (resolver)
        s += resolverRules(plan, capture);
    s += "    oifname \"" + name + "\" meta l4proto { tcp, udp } meta mark set " + capture + " return\n";
    // A resolver on the local network would otherwise be asked in clear past the interface.
    s += std::string("    ") + (ipv6 ? "" : "meta nfproto ipv4 ")
        + "meta l4proto { tcp, udp } th dport 53 meta mark set " + capture + "\n";
    s += "  }\n";
    if (resolver) {
        // Runs after the output chain above, which left unmarked exactly the queries to redirect.
        s += "  chain resolver {\n"
             "    type nat hook output priority -100; policy accept;\n"
             "    meta mark { "
            + capture + ", " + core + " } return\n    oifname \"lo\" return\n    "
            + (plan.dnsIpv6 ? "" : "meta nfproto ipv4 ") + "meta l4proto { tcp, udp } th dport 53 redirect to :"
            + std::to_string(plan.dnsPort) + "\n  }\n";
    }
    s += "  chain ipv6_guard {\n"
         "    type filter hook output priority filter; policy accept;\n"
         "    meta nfproto != ipv6 accept\n"
         "    meta mark "
        + core + " accept\n    oifname \"lo\" accept\n";
    if (ipv6)
        s += "    meta mark " + capture + " accept\n";
    // A redirected query: the hook still names the interface it was first routed to.
    if (plan.dnsIpv6)
        s += "    ip6 daddr ::1 accept\n";
    s += "    tcp dport 53 reject with tcp reset\n"
         "    udp dport 53 reject with icmpx type admin-prohibited\n"
         "    ip6 daddr { fe80::/10, ff02::/16 } accept\n";
    s += refuse();
    s += "  }\n";
    // A captured packet is handed to the local stack; one headed anywhere else found no policy
    // rule to take it there (a capture half set up or half removed) and would leave in clear.
    // Only after routing is its final interface known.
    s += "  chain capture_guard {\n"
         "    type filter hook postrouting priority filter; policy accept;\n"
         "    meta mark "
        + capture + " oifname != \"lo\" drop\n  }\n";
    if (resolver) {
        // Nor does a query the redirection missed leave in clear past the core (captured ones
        // are guarded above).
        s += "  chain resolver_guard {\n"
             "    type filter hook output priority filter; policy accept;\n"
             "    meta mark { "
            + capture + ", " + core + " } accept\n    oifname \"lo\" accept\n    tcp dport 53 reject with tcp reset\n"
            + "    udp dport 53 reject with icmpx type admin-prohibited\n  }\n";
    }
    if (!plan.ownerTcpPorts.empty()) {
        // Loopback listeners of this process and its engine take their own sockets alone (captured
        // connections to a remote port of the same number go on).
        s += "  chain owner_guard {\n"
             "    type filter hook output priority filter; policy accept;\n"
             "    meta mark != "
            + capture + " oifname \"lo\" meta l4proto tcp th dport " + portSet(plan.ownerTcpPorts)
            + " meta skuid != " + std::to_string(geteuid()) + " reject with tcp reset\n  }\n";
    }
    s += "  chain input {\n"
         "    type filter hook input priority filter; policy accept;\n";
    // Only captured packets reach the inbound (on 127.0.0.1, and on every address of both families
    // where IPv6 is routed), and only redirected queries the resolver's: another local user's
    // program dialling either port would be carried through the tunnel of this one.
    s += refuse("meta mark != " + capture + " meta l4proto { tcp, udp } th dport " + p);
    if (resolver)
        s += refuse("meta l4proto { tcp, udp } th dport " + std::to_string(plan.dnsPort) + " ct status ! dnat");
    if (!plan.engineUdpPorts.empty())
        s += "    meta mark != " + core + " udp dport " + portSet(plan.engineUdpPorts) + " drop\n";
    // A captured packet that found no core listening (the engine died) is refused, not dropped.
    s += "    meta mark " + capture + " socket transparent 1 accept\n";
    s += refuse("meta mark " + capture);
    s += "  }\n";
    s += "}\n";
    return s;
}

void removeRules(Netlink &nl)
{
    for (const auto &rule : nl.rules()) {
        if (rule.priority >= kFirstRulePriority && rule.priority <= kLastRulePriority
            && (ourTable(rule.table) || rule.table == RT_TABLE_MAIN))
            nl.deleteRule(rule.family, rule.priority, rule.table);
    }
}

void removeRoutes(Netlink &nl)
{
    nl.removeRoutes([](const RouteInfo &route) { return ourTable(route.table); });
}

// One nftables context for the process: the first costs tens of milliseconds, later ones not.
template<typename F> void withNftables(F f)
{
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    static Nftables *nft = new Nftables; // never destroyed: a capture may outlive static teardown
    f(*nft);
}

// Commands that remove the table (and the IPv4-only one of older builds) where they exist.
std::string tableRemoval(Nftables &nft)
{
    std::string script;
    for (const auto &table : nft.tables()) {
        if (table == std::string("inet ") + kTable || table == std::string("ip ") + kTable)
            script += "delete table " + table + "\n";
    }
    return script;
}

template<typename F> void bestEffort(F f)
{
    try {
        f();
    } catch (const std::exception &) { }
}

} // namespace

bool TunCapture::haveNetAdmin()
{
    return holdsNetworkAdmin();
}

mirvo::CaptureJudgement TunCapture::standingCaptures()
{
    return judgeCapture(readLinkFacts());
}

TunCapture::Standing TunCapture::removeLeftovers()
{
    const uid_t self = getuid();
    try {
        const CaptureJudgement captures = standingCaptures();
        if (captures.unreadable)
            throw std::runtime_error("the links could not be read");
        // A TUN has carrier exactly while a process holds it open: that capture is alive.
        if (const CaptureLink *live = captures.live())
            return {.liveInterface = live->name, .othersCapture = false};
        const bool othersLeft = std::ranges::any_of(captures.links, [self](const CaptureLink &link) {
            return link.role == CaptureLink::Role::Capture && link.owner != self;
        });
        if (othersLeft && self != 0)
            return {.liveInterface = {}, .othersCapture = true};
        Netlink nl;
        for (const CaptureLink &link : captures.links)
            if (link.role == CaptureLink::Role::Capture)
                bestEffort([&] { nl.deleteLink(link.index); });
        bestEffort([&] { removeRules(nl); });
        bestEffort([&] { removeRoutes(nl); });
    } catch (const std::exception &) { }
    bestEffort([] {
        withNftables([](Nftables &nft) {
            if (const std::string removal = tableRemoval(nft); !removal.empty())
                nft.run(removal);
        });
    });
    return {};
}

TunCapture::TunCapture(const TunPlan &plan, int tproxyPort, const LogLine &log) : name_(kDefaultName)
{
    try {
        fd_ = openTunDevice();
        ifreq ifr {};
        // Exclusive: an interface of this name that stands (another program's, made persistent
        // by an administrator) refuses, rather than being taken over and later removed.
        ifr.ifr_flags = IFF_TUN | IFF_NO_PI | IFF_TUN_EXCL;
        std::strncpy(ifr.ifr_name, name_.c_str(), IFNAMSIZ - 1);
        if (ioctl(fd_, TUNSETIFF, &ifr) != 0) {
            const int error = errno;
            if (error == EBUSY || error == EEXIST)
                throw std::runtime_error("an interface named " + name_
                    + " that this program did not make stands on this computer; an administrator can remove it");
            throw std::system_error(error, std::generic_category(), "create " + name_);
        }
        // Whose capture this is, should it outlive this process: only they clear it then.
        if (ioctl(fd_, TUNSETOWNER, static_cast<unsigned long>(getuid())) != 0)
            throw std::system_error(errno, std::generic_category(), "own " + name_);
        const int index = int(if_nametoindex(name_.c_str()));
        const int loopback = int(if_nametoindex("lo"));
        if (index <= 0 || loopback <= 0)
            throw std::runtime_error("no index for " + name_);
        // The mark before the interface may outlive this process: a leftover is always known.
        Netlink nl;
        nl.setLink(index, plan.mtu, false, kAlias);
        // Persistent: should this process die, the interface and its routes stay and keep traffic
        // captured (and refused) instead of letting it fall back to the uplink.
        if (ioctl(fd_, TUNSETPERSIST, 1) != 0)
            throw std::system_error(errno, std::generic_category(), "persist " + name_);
        log(name_ + " created");

        const bool ipv6 = !plan.routes6.empty();
        // First the table: from here on a capture cut short refuses what it would have carried.
        // Replaced in the same transaction should one have appeared since the clean-up.
        withNftables([&](Nftables &nft) { nft.run(tableRemoval(nft) + ruleset(plan, tproxyPort)); });
        nl.addAddress(index, prefixOf(plan.address));
        if (ipv6)
            nl.addAddress(index, prefixOf(plan.address6));
        nl.setLink(index, plan.mtu, true, kAlias);

        auto routeFamily = [&](int family, const std::vector<std::string> &routes) {
            IpPrefix everything;
            everything.family = family;
            nl.replaceRoute(everything, kLocalTable, Netlink::RouteType::Local, loopback);
            for (const auto &route : routes) {
                const IpPrefix p = prefixOf(route);
                nl.replaceRoute(p, kTunTable, Netlink::RouteType::Unicast, index);
                nl.replaceRoute(p, kBlockTable, Netlink::RouteType::Prohibit, 0);
            }
            uint32_t priority = kFirstRulePriority;
            nl.addRule({family, priority++, kLocalTable, kCaptureMark, false});
            nl.addRule({family, priority++, RT_TABLE_MAIN, kCoreMark, false});
            // More specific routes of the system (the local network, host routes) win over the
            // interface; IPv6 has no such exception, it leaves through the interface or not at all.
            if (family == AF_INET)
                nl.addRule({family, priority, RT_TABLE_MAIN, 0, true});
            ++priority;
            nl.addRule({family, priority++, kTunTable, 0, false});
            nl.addRule({family, priority++, kBlockTable, 0, false});
        };
        routeFamily(AF_INET, plan.routes);
        if (ipv6)
            routeFamily(AF_INET6, plan.routes6);
        log(name_ + " up");
    } catch (...) {
        if (fd_ >= 0)
            close(fd_);
        fd_ = -1;
        removeLeftovers();
        throw;
    }
}

TunCapture::~TunCapture()
{
    if (fd_ >= 0)
        close(fd_);
    removeLeftovers();
}

} // namespace mirvo::corelib
