// The kernel's routing and packet-filter configuration, changed in-process: links, addresses,
// routes and policy rules over rtnetlink, nftables rule sets through libnftables. Each call is
// one request answered by the kernel; nothing here starts a program.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct nl_sock;
struct nl_msg;
struct nft_ctx;

namespace mirvo::corelib {

// An IPv4 or IPv6 range as the kernel takes it.
struct IpPrefix {
    int family = 0; // AF_INET or AF_INET6
    unsigned char bytes[16] = {};
    int length = 0;
};
// "a.b.c.d/n", "x::y/n" or a bare address (full length); false when it is neither.
bool parseIpPrefix(const std::string &text, IpPrefix *prefix);

struct LinkInfo {
    int index = 0;
    std::string name;
    std::string kind; // "tun", "veth", ... (empty when the kernel names none)
    std::string alias;
    bool carrier = false; // for a TUN: a process holds it open
    std::optional<uint32_t> tunOwner; // the user a TUN was made for, when it names one
};

struct RuleInfo {
    int family = 0;
    uint32_t priority = 0;
    uint32_t table = 0;
};

struct RouteInfo {
    int family = 0;
    uint32_t table = 0;
};

// One rtnetlink socket. Mutating calls throw std::runtime_error naming what failed.
class Netlink {
public:
    Netlink(); // throws when the socket cannot be opened
    ~Netlink();
    Netlink(const Netlink &) = delete;
    Netlink &operator=(const Netlink &) = delete;

    std::vector<LinkInfo> links();
    std::vector<RuleInfo> rules();

    void setLink(int index, int mtu, bool up, const std::string &alias);
    void deleteLink(int index);
    void addAddress(int index, const IpPrefix &address);

    enum class RouteType { Unicast, Local, Prohibit };
    void replaceRoute(const IpPrefix &destination, uint32_t table, RouteType type, int outIndex);
    // Removes every route the predicate picks.
    void removeRoutes(const std::function<bool(const RouteInfo &)> &pick);

    struct Rule {
        int family = 0;
        uint32_t priority = 0;
        uint32_t table = 0;
        uint32_t mark = 0; // 0: any packet
        bool suppressDefault = false; // ignore answers of prefix length 0 (default routes)
    };
    void addRule(const Rule &rule);
    // Removes one rule of the family at that priority looking up that table; false when none.
    bool deleteRule(int family, uint32_t priority, uint32_t table);

private:
    void request(nl_msg *message, const std::string &what);
    // The owner of every TUN that names one, by interface index.
    std::map<int, uint32_t> tunOwners();
    nl_sock *socket_ = nullptr;
};

// A libnftables context whose commands run as one kernel transaction per call.
class Nftables {
public:
    Nftables(); // throws when libnftables cannot make a context
    ~Nftables();
    Nftables(const Nftables &) = delete;
    Nftables &operator=(const Nftables &) = delete;

    // Runs the script atomically: all of it takes effect, or none. Throws with nft's message.
    void run(const std::string &script);
    // The "family name" of every table, e.g. "inet filter".
    std::vector<std::string> tables();

private:
    std::string take(bool error);
    nft_ctx *ctx_ = nullptr;
};

} // namespace mirvo::corelib
