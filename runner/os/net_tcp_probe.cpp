/*
 * Measures the time of a TCP handshake over a physical adapter and reports either milliseconds or
 * an error key. tcpConnectProbe reads a new adapter list, has resolveProbeHost turn the name into
 * an address, then runs connectTcp on one adapter after another until one yields a time. Each
 * attempt holds a route lease and a bound socket for as long as it lasts, and the process-wide
 * route registry lets concurrent probes share a route. The log record must be current on the
 * thread before the first step and cleared before it ends, because the helpers log into it without
 * being handed it.
 */
#include "runner/os/net_tcp_probe.h"

#include "runner/os/net_probe_log.h"
#include "runner/os/net_uplink.h"
#include "runner/os/net_util.h"

#include "base/capture_links.h"

#include <QRandomGenerator>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>

namespace mirvo {

namespace {

constexpr int kDnsPort = 53;
// The classic size limit of a DNS answer over UDP. buildDnsQuery adds no extension record that
// would offer the server a larger one.
constexpr std::size_t kDnsAnswerLimit = 512;

const QString kModeDirect = QStringLiteral("direct");
const QString kModeTunneled = QStringLiteral("tunneled");
// Reported only when the host is empty or the port is out of range, before the network is touched.
const QString kModeOffline = QStringLiteral("offline");

// Closes the socket on every path.
struct ProbeSocket {
    // Owned by this object. A negative value means socket() failed, which callers test before use
    // and the destructor skips.
    int fd = -1;
    explicit ProbeSocket(int f) : fd(f) { }
    ~ProbeSocket()
    {
        if (fd >= 0)
            close(fd);
    }
    // A copy would close the same descriptor twice, and the second close could hit a descriptor
    // opened in between.
    ProbeSocket(const ProbeSocket &) = delete;
    ProbeSocket &operator=(const ProbeSocket &) = delete;
};

// Adds the flag to those already set. Without it connect would block for the system's own time-out
// instead of returning EINPROGRESS and leaving the wait to poll.
bool probeSetNonBlocking(int fd)
{
    const int flags = fcntl(fd, F_GETFL, 0);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

std::int64_t probeElapsedMs(std::chrono::steady_clock::time_point start)
{
    // The steady clock is immune to changes of the wall clock. Whole milliseconds are cut, not
    // rounded: 19,999,999 ns gives 19.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count()
        / 1'000'000;
}

// The IPv4 address inside an IPv4 or IPv4-mapped IPv6 socket address.
std::optional<std::uint32_t> probeV4Of(const sockaddr *address)
{
    // Converted to host order, which the range checks expect: they compare against numbers such as
    // 0x7F000000 with the first octet on top.
    if (address->sa_family == AF_INET)
        return ntohl(reinterpret_cast<const sockaddr_in *>(address)->sin_addr.s_addr);
    if (address->sa_family == AF_INET6) {
        const in6_addr &a = reinterpret_cast<const sockaddr_in6 *>(address)->sin6_addr;
        // A mapped address carries its IPv4 octets in bytes 12 to 15, first octet first, so the
        // shifts give host order without ntohl. Other IPv6 addresses yield nothing.
        if (IN6_IS_ADDR_V4MAPPED(&a))
            return (std::uint32_t(a.s6_addr[12]) << 24) | (std::uint32_t(a.s6_addr[13]) << 16)
                | (std::uint32_t(a.s6_addr[14]) << 8) | std::uint32_t(a.s6_addr[15]);
    }
    return std::nullopt;
}

bool probeIsLinkLocalV6(const sockaddr *address)
{
    if (address->sa_family != AF_INET6)
        return false;
    const in6_addr &a = reinterpret_cast<const sockaddr_in6 *>(address)->sin6_addr;
    // Tests the prefix fe80::/10: the mask keeps the top two bits of the second byte, so 0x80 to
    // 0xBF match and 0xC0 does not.
    return a.s6_addr[0] == 0xFE && (a.s6_addr[1] & 0xC0) == 0x80;
}

// Traffic from a local address in the tunnel's own range (the core gives its TUN 198.18.0.1/15)
// left through the tunnel, not the adapter. A 10.x address is an ordinary home or office network.
bool probeIsTunnelSource(std::uint32_t a)
{
    return inCaptureRange(a);
}

// Temporary host routes of the probes, shared by concurrent probes of one address over one
// adapter: the probe that created a route removes it when the last user is done, and a route
// that was there before any probe (a bypass route of the running tunnel) is never removed.
class ProbeRouteRegistry {
public:
    static ProbeRouteRegistry &instance()
    {
        // Never freed, so a lease that ends while the process exits still finds a live registry
        // and mutex.
        static auto *registry = new ProbeRouteRegistry;
        return *registry;
    }

    void acquire(const HostRoute &route)
    {
        // Held across createHostRoute as well, so a second probe of the same route waits and then
        // finds the entry. Otherwise it could meet the route just created, take it for one that
        // was there before, and record the wrong owner.
        const std::lock_guard lock(mutex_);
        const std::string dest = route.destination.toString();
        const std::string gw = route.gateway.toString();
        auto found = users_.find(keyOf(route));
        if (found != users_.end()) {
            ++found->second.users;
            NetProbeLog::printf("add_host_route dest=%s gw=%s if=%u rc=0 (shared with a running probe)", dest.c_str(),
                gw.c_str(), route.ifIndex);
            return;
        }
        int error = 0;
        const RouteCreate outcome = createHostRoute(route, &error);
        NetProbeLog::printf("add_host_route dest=%s gw=%s if=%u rc=%d", dest.c_str(), gw.c_str(), route.ifIndex, error);
        // No entry is stored and the caller is not told: the attempt goes on with its socket
        // bindings alone.
        if (outcome == RouteCreate::Failed) {
            NetProbeLog::printf("add_host_route: err=%d %s", error, netErrorText(error).c_str());
            return;
        }
        // Outcomes other than Created and Failed also get an entry, so later probes share it, but
        // with owned false the route outlives its last user.
        users_[keyOf(route)] = {.route = route, .users = 1, .owned = outcome == RouteCreate::Created};
    }

    void release(const HostRoute &route)
    {
        const std::lock_guard lock(mutex_);
        auto found = users_.find(keyOf(route));
        // The count drops only when an entry exists. With two users the first release leaves 1 and
        // returns; the second reaches 0 and goes on to clean up.
        if (found == users_.end() || --found->second.users > 0)
            return;
        if (found->second.owned)
            deleteHostRoute(found->second.route);
        users_.erase(found);
    }

private:
    struct Entry {
        HostRoute route;
        // Leases now holding the route. An entry is erased when this reaches 0, so stored entries
        // have at least one.
        int users = 0;
        // True when createHostRoute made the route for this entry, which is the condition for
        // deleting it.
        bool owned = false;
    };

    // Identifies a route by interface, destination and gateway. The metric is left out, so routes
    // that differ only in metric share one entry.
    static std::string keyOf(const HostRoute &route)
    {
        return std::to_string(route.ifIndex) + "|" + route.destination.toString() + "|" + route.gateway.toString();
    }

    std::mutex mutex_;
    std::map<std::string, Entry> users_;
};

// Holds a registry route for the lifetime of one connection attempt. Built from an empty optional
// it does nothing, so callers need no separate path for attempts without a pinned route.
class ProbeRouteLease {
public:
    explicit ProbeRouteLease(std::optional<HostRoute> route) : route_(std::move(route))
    {
        if (route_)
            ProbeRouteRegistry::instance().acquire(*route_);
    }
    ~ProbeRouteLease()
    {
        if (route_)
            ProbeRouteRegistry::instance().release(*route_);
    }
    // A copy would release twice for one acquire and could remove a route another probe still
    // uses.
    ProbeRouteLease(const ProbeRouteLease &) = delete;
    ProbeRouteLease &operator=(const ProbeRouteLease &) = delete;

private:
    std::optional<HostRoute> route_;
};

// Ties the socket to the NIC: bound to its device, so the tunnel's routes cannot take it, and to
// its address. A device binding the system refuses leaves the address binding alone.
bool bindSocketToNic(int fd, const PhysicalNic &nic)
{
    // The length includes the terminating null. A refusal is logged and the function goes on to
    // the address binding.
    if (!nic.name.empty()
        && setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, nic.name.c_str(), socklen_t(nic.name.size() + 1)) != 0)
        NetProbeLog::logLastSocketError("bind_to_device");
    // Port 0 lets the system choose the local port. If the adapter's own address is refused, the
    // wildcard address is tried and still counts as success; the source address is then left to
    // routing.
    if (nic.address.isV4()) {
        socklen_t length = 0;
        const sockaddr_storage own = netutil::toSockaddr(nic.address, 0, &length);
        if (bind(fd, reinterpret_cast<const sockaddr *>(&own), length) == 0)
            return true;
        NetProbeLog::logLastSocketError("bind_nic_ip");
        const sockaddr_storage any = netutil::toSockaddr(IpAddress::v4(0), 0, &length);
        if (bind(fd, reinterpret_cast<const sockaddr *>(&any), length) == 0)
            return true;
        NetProbeLog::logLastSocketError("bind_any");
        return false;
    }
    // IPv6 binds only the wildcard address, so the device binding above is what ties the socket to
    // the adapter. An adapter address of neither family ends in false.
    if (nic.address.isV6()) {
        sockaddr_in6 any {};
        any.sin6_family = AF_INET6;
        any.sin6_addr = in6addr_any;
        if (bind(fd, reinterpret_cast<const sockaddr *>(&any), sizeof any) == 0)
            return true;
        NetProbeLog::logLastSocketError("bind");
    }
    return false;
}

// Returns the offset just past an encoded name, or nothing if the name runs beyond the message.
// For "www" at offset 12, the length byte 3 leads to 16, where the zero byte gives 17.
std::optional<std::size_t> skipDnsName(const std::uint8_t *message, std::size_t length, std::size_t offset)
{
    while (offset < length) {
        const std::uint8_t size = message[offset];
        if (size == 0)
            return offset + 1;
        // Two set top bits mark a two-byte compression pointer, which ends the name. It is not
        // followed, because only the position after it matters, so pointers that form a loop do no
        // harm here.
        if ((size & 0xC0) == 0xC0)
            return offset + 2 <= length ? std::optional(offset + 2) : std::nullopt;
        offset += 1 + size;
    }
    return std::nullopt;
}

// Asks the configured servers in turn through one adapter and returns the first acceptable IPv4
// address as text, or an empty string.
std::string directDnsQuery(
    const std::string &host, const PhysicalNic &nic, int timeoutMs, const ProbeSettings &settings)
{
    if (host.empty() || !nic.address.isV4())
        return {};
    // An unpredictable id: together with the connected socket and the question check it keeps
    // a forged answer from choosing the address the probe measures.
    const auto id = std::uint16_t(QRandomGenerator::system()->generate() & 0xFFFF);
    const std::vector<std::uint8_t> query = buildDnsQuery(host, id);
    if (query.empty())
        return {};
    // The wait applies to each server, not to the whole query: a time-out of 5000 ms gives 1666 ms
    // each, and one of 900 ms gives the minimum of 500.
    const int waitMs = std::max(500, timeoutMs / 3);
    NetProbeLog::printf(
        "direct_dns: host=%s via nic if=%u bind=%s", host.c_str(), nic.ifIndex, nic.address.toString().c_str());

    for (const std::string &server : settings.dnsServers) {
        const auto serverAddress = IpAddress::parseV4(server);
        if (!serverAddress)
            continue;
        ProbeSocket sock(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        // Socket and binding do not depend on the server, so a failure gives up on this adapter;
        // resolveProbeHost then moves to the next.
        if (sock.fd < 0 || !bindSocketToNic(sock.fd, nic))
            return {};
        probeSetNonBlocking(sock.fd);
        socklen_t length = 0;
        const sockaddr_storage to = netutil::toSockaddr(*serverAddress, kDnsPort, &length);
        // Connecting a UDP socket sends nothing. It fixes the peer, so the kernel delivers only
        // datagrams from this server's address and port.
        if (connect(sock.fd, reinterpret_cast<const sockaddr *>(&to), length) != 0
            || send(sock.fd, query.data(), query.size(), 0) != ssize_t(query.size())) {
            NetProbeLog::printf("direct_dns: send failed server=%s errno=%d", server.c_str(), errno);
            continue;
        }
        pollfd ready {sock.fd, POLLIN, 0};
        if (poll(&ready, 1, waitMs) <= 0) {
            NetProbeLog::printf("direct_dns: timeout server=%s errno=%d", server.c_str(), errno);
            continue;
        }
        std::uint8_t answer[kDnsAnswerLimit];
        // One datagram is read per server. If it is empty or parseDnsAnswer rejects it, the next
        // server is asked.
        const ssize_t received = recv(sock.fd, answer, sizeof answer, 0);
        if (received <= 0)
            continue;
        if (auto address = parseDnsAnswer(answer, std::size_t(received), query))
            return *address;
    }
    return {};
}

// Fallback through the system's resolver, which may be answered by the tunnel's fake DNS. The
// filter in the loop drops such addresses, so the result is a usable public address or an empty
// string.
std::string systemResolvePublicV4(const std::string &host)
{
    addrinfo hints {};
    hints.ai_family = AF_INET;
    // Naming one socket type keeps getaddrinfo from listing each address once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *results = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &results) != 0)
        return {};
    std::string found;
    for (addrinfo *item = results; item && found.empty(); item = item->ai_next) {
        const auto a = probeV4Of(item->ai_addr);
        if (!a || isVirtualOrSuspectIPv4(*a) || netutil::inV4Net(*a, 0xA9FE0000, 16))
            continue;
        found = IpAddress::v4(*a).toString();
    }
    freeaddrinfo(results);
    return found;
}

// Tries a literal first, then DNS through each usable adapter, then the system resolver. Both
// lookups yield only IPv4, so an IPv6 target comes only from a literal. Literals are not filtered
// here; connectTcp does that.
std::string resolveProbeHost(
    const std::string &host, const std::vector<PhysicalNic> &nics, int timeoutMs, const ProbeSettings &settings)
{
    if (IpAddress::parse(host)) {
        NetProbeLog::printf("resolve: literal host=%s", host.c_str());
        return host;
    }
    for (const PhysicalNic &nic : nics) {
        if (!nic.address.isV4() || !nic.hasGateway)
            continue;
        const std::string address = directDnsQuery(host, nic, timeoutMs, settings);
        if (!address.empty()) {
            NetProbeLog::printf("resolve: direct_dns OK %s -> %s", host.c_str(), address.c_str());
            NetProbeLog::logBestRoute(address);
            return address;
        }
    }
    const std::string address = systemResolvePublicV4(host);
    if (!address.empty()) {
        NetProbeLog::printf("resolve: system_getaddrinfo fallback %s -> %s", host.c_str(), address.c_str());
        NetProbeLog::logBestRoute(address);
        return address;
    }
    NetProbeLog::printf("resolve: direct_dns FAILED for %s", host.c_str());
    return {};
}

// Tries the addresses of the host in order and returns the first accepted handshake time,
// otherwise the error of the last address tried. A null nic means no binding and no pinned route:
// the system picks the path.
QVariantMap connectTcp(const std::string &host, int port, int timeoutMs, const PhysicalNic *nic, const QString &mode)
{
    const std::string modeText = mode.toStdString();
    NetProbeLog::printf("ConnectTcp: mode=%s target=%s:%d nic_if=%u nic_ip=%s", modeText.c_str(), host.c_str(), port,
        nic ? nic->ifIndex : 0, nic && nic->address.isV4() ? nic->address.toString().c_str() : "");

    addrinfo hints {};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_family = nic ? nic->address.family : AF_UNSPEC;
    // With an adapter the host must already be a literal. The flag stops getaddrinfo from looking
    // a name up through the tunnel; a name here ends as "dns".
    hints.ai_flags = nic ? AI_NUMERICHOST : 0;
    addrinfo *results = nullptr;
    const std::string service = std::to_string(port);
    if (getaddrinfo(host.c_str(), service.c_str(), &hints, &results) != 0 || !results) {
        if (results)
            freeaddrinfo(results);
        return makeProbeResult(mode, QStringLiteral("error"), QStringLiteral("dns"));
    }
    // Frees the list on every return below. The loop's item pointers refer into it.
    const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owned(results, freeaddrinfo);

    QString last = QStringLiteral("no_reply");
    for (addrinfo *item = results; item; item = item->ai_next) {
        NetProbeLog::logAddress("connect_try dest", item->ai_addr);
        const auto v4 = probeV4Of(item->ai_addr);
        // Applies to literals too, so a target in a private range is reported as "dns" without a
        // connection attempt.
        if ((v4 && isVirtualOrSuspectIPv4(*v4)) || probeIsLinkLocalV6(item->ai_addr)) {
            NetProbeLog::printf("connect_try: SKIP virtual/suspect address");
            last = QStringLiteral("dns");
            continue;
        }

        std::optional<HostRoute> pin;
        // Only IPv4 with a known gateway and interface is pinned. Reading v4 is valid here because
        // probeV4Of always returns a value for AF_INET.
        if (nic && item->ai_family == AF_INET && nic->hasGateway && nic->gateway.isV4() && nic->ifIndex != 0)
            pin = HostRoute {
                .ifIndex = nic->ifIndex, .destination = IpAddress::v4(*v4), .gateway = nic->gateway, .metric = 1};
        // Declared before the socket: the route is in place when connect runs, and since locals
        // are destroyed in reverse order the socket closes before the route is released.
        const ProbeRouteLease lease(pin);

        ProbeSocket sock(socket(item->ai_family, item->ai_socktype | SOCK_CLOEXEC, item->ai_protocol));
        if (sock.fd < 0) {
            last = socketErrorKey(errno);
            continue;
        }
        if (nic && !bindSocketToNic(sock.fd, *nic)) {
            last = socketErrorKey(errno);
            continue;
        }
        probeSetNonBlocking(sock.fd);
        // Started after routing and binding, so their cost stays out of the measured time.
        const auto start = std::chrono::steady_clock::now();
        // EINPROGRESS is the normal outcome for a non-blocking socket. An immediate success also
        // goes on to poll, which then returns at once.
        if (connect(sock.fd, item->ai_addr, item->ai_addrlen) != 0 && errno != EINPROGRESS) {
            last = socketErrorKey(errno);
            continue;
        }
        pollfd ready {sock.fd, POLLOUT, 0};
        // The full time-out applies to each address, so a host with several silent addresses takes
        // a multiple of it.
        const int polled = poll(&ready, 1, timeoutMs);
        if (polled == 0) {
            last = QStringLiteral("timeout");
            continue;
        }
        if (polled < 0) {
            last = socketErrorKey(errno);
            continue;
        }
        int soError = 0;
        socklen_t soLength = sizeof soError;
        // A failed connection also makes the socket writable, so poll alone cannot tell success
        // from refusal. SO_ERROR holds the real outcome.
        getsockopt(sock.fd, SOL_SOCKET, SO_ERROR, &soError, &soLength);
        if (soError != 0) {
            last = socketErrorKey(soError);
            continue;
        }

        // Read before the address checks and logging below, which would otherwise add to the
        // result.
        const std::int64_t elapsed = probeElapsedMs(start);
        sockaddr_storage local {};
        socklen_t localLength = sizeof local;
        bool throughTunnel = false;
        if (getsockname(sock.fd, reinterpret_cast<sockaddr *>(&local), &localLength) == 0)
            if (const auto own = probeV4Of(reinterpret_cast<sockaddr *>(&local)))
                throughTunnel = probeIsTunnelSource(*own);
        NetProbeLog::logSocketEnds(sock.fd, "connect_ok");
        // A time under 20 ms only gets a mark in the log; the result is not changed.
        NetProbeLog::printf("connect_ok: elapsed_ms=%lld mode=%s%s", static_cast<long long>(elapsed), modeText.c_str(),
            elapsed < 20 ? " **SUSPICIOUS_LOW**" : "");
        if (throughTunnel)
            NetProbeLog::printf("connect_ok: REJECT local %s (VPN tunnel), not internet RTT", kCaptureRange);
        NetProbeLog::logBestRoute(host);
        // The handshake worked but over the wrong path, so its time is dropped and the next
        // address is tried.
        if (throughTunnel) {
            last = QStringLiteral("unreachable");
            continue;
        }
        // The cast matters: logProbeResult recognises a time by the Int type of the value.
        return makeProbeResult(mode, QStringLiteral("ms"), int(elapsed));
    }
    return makeProbeResult(mode, QStringLiteral("error"), last);
}

void logProbeResult(const QVariantMap &result)
{
    const QVariant mode = result.value(QStringLiteral("mode"));
    const std::string modeText = mode.typeId() == QMetaType::QString ? mode.toString().toStdString() : "?";
    const QVariant ms = result.value(QStringLiteral("ms"));
    const QVariant error = result.value(QStringLiteral("error"));
    if (ms.typeId() == QMetaType::Int)
        NetProbeLog::printf("RESULT: mode=%s ms=%d", modeText.c_str(), ms.toInt());
    else if (error.typeId() == QMetaType::QString)
        NetProbeLog::printf("RESULT: mode=%s error=%s", modeText.c_str(), error.toString().toStdString().c_str());
}

} // namespace

QVariantMap makeProbeResult(const QString &mode, const QString &key, const QVariant &value)
{
    return {{QStringLiteral("mode"), mode}, {key, value}};
}

QString socketErrorKey(int error)
{
    switch (error) {
    case EADDRNOTAVAIL:
    case ENETUNREACH:
    case EHOSTUNREACH:
        return QStringLiteral("unreachable");
    case ETIMEDOUT:
        return QStringLiteral("timeout");
    case ECONNREFUSED:
        return QStringLiteral("refused");
    default:
        // Covers other errors too, such as a reset connection or a refused permission.
        return QStringLiteral("no_reply");
    }
}

bool isVirtualOrSuspectIPv4(std::uint32_t a)
{
    // The last range spans two second octets: 0xC6120000 to 0xC613FFFF match, 0xC6140000 does not.
    return netutil::inV4Net(a, 0, 8) || netutil::inV4Net(a, 0x7F000000, 8) || netutil::isPrivateV4(a)
        || netutil::inV4Net(a, 0xC6120000, 15);
}

std::vector<std::uint8_t> buildDnsQuery(const std::string &host, std::uint16_t id)
{
    std::string name = host;
    // A fully qualified name may end in a dot. Left in place it would produce an empty last label
    // and reject the name.
    if (!name.empty() && name.back() == '.')
        name.pop_back();
    // The 12-byte header: the id with its high byte first, flags that ask for recursion, a
    // question count of 1 and three zero counts.
    std::vector<std::uint8_t> message {std::uint8_t(id >> 8), std::uint8_t(id), 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0};
    std::size_t start = 0;
    // Writes each label as a length byte and its text. "Ab.c" becomes 2, a, b, 1, c; with the
    // header and the five closing bytes the message is 22 bytes long.
    while (true) {
        const std::size_t dot = name.find('.', start);
        const std::size_t end = dot == std::string::npos ? name.size() : dot;
        const std::size_t size = end - start;
        // Also rejects an empty host. Above 63 the length byte would run into the two top bits
        // that mark a pointer.
        if (size < 1 || size > 63)
            return {};
        message.push_back(std::uint8_t(size));
        for (std::size_t i = start; i < end; ++i) {
            const char c = name[i];
            message.push_back(std::uint8_t(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
        }
        if (dot == std::string::npos)
            break;
        start = dot + 1;
    }
    // The zero byte ends the name; then come type 1 (A) and class 1 (Internet), two bytes each.
    message.insert(message.end(), {0, 0, 1, 0, 1});
    return message;
}

std::optional<std::string> parseDnsAnswer(
    const std::uint8_t *answer, std::size_t length, const std::vector<std::uint8_t> &query)
{
    if (length < 12 || query.size() < 12 || answer[0] != query[0] || answer[1] != query[1])
        return std::nullopt;
    // The low four bits are the response code; nonzero means the server reports an error, such as
    // an unknown name.
    if ((answer[3] & 0x0F) != 0)
        return std::nullopt;
    const unsigned questions = (unsigned(answer[4]) << 8) | answer[5];
    const unsigned answers = (unsigned(answer[6]) << 8) | answer[7];
    if (answers == 0)
        return std::nullopt;
    // The answer must be to our question: one question, the same name, type and class.
    if (questions != 1 || length < query.size())
        return std::nullopt;
    for (std::size_t i = 12; i < query.size(); ++i) {
        const std::uint8_t c = answer[i];
        // Only the answer is lowered, since buildDnsQuery already lowered the query. Length, type
        // and class bytes in the query are at most 63, so lowering an answer byte from 'A' to 'Z'
        // can never make it match one of them.
        if (std::uint8_t(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c) != query[i])
            return std::nullopt;
    }
    // The question was just found identical byte for byte, so the records start where the query
    // ends, at 22 for the "Ab.c" query.
    std::size_t offset = query.size();
    for (unsigned i = 0; i < answers; ++i) {
        const auto next = skipDnsName(answer, length, offset);
        // Ten fixed bytes follow the name: type, class, a four-byte lifetime and the data length.
        // All must lie inside the message before they are read.
        if (!next || *next + 10 > length)
            return std::nullopt;
        offset = *next;
        const unsigned type = (unsigned(answer[offset]) << 8) | answer[offset + 1];
        const unsigned dataLength = (unsigned(answer[offset + 8]) << 8) | answer[offset + 9];
        offset += 10;
        // Records of other types, such as the aliases that often come first, are stepped over by
        // their data length. A virtual address does not end the search either; a later record may
        // hold a public one.
        if (type == 1 && dataLength == 4 && offset + 4 <= length) {
            const IpAddress address
                = IpAddress::v4((std::uint32_t(answer[offset]) << 24) | (std::uint32_t(answer[offset + 1]) << 16)
                    | (std::uint32_t(answer[offset + 2]) << 8) | answer[offset + 3]);
            if (isVirtualOrSuspectIPv4(address.v4HostOrder())) {
                NetProbeLog::printf("direct_dns: reject virtual ip=%s", address.toString().c_str());
            } else {
                NetProbeLog::printf("direct_dns: accept ip=%s", address.toString().c_str());
                return address.toString();
            }
        }
        // A false data length can push the offset past the end; skipDnsName then returns nothing
        // and the loop stops before reading there.
        offset += dataLength;
    }
    return std::nullopt;
}

QVariantMap tcpConnectProbe(const std::string &host, int port, int timeoutMs, const ProbeSettings &settings)
{
    NetProbeRecord record = NetProbeLog::begin(host, port, timeoutMs);
    // The record is a local variable, so both return paths clear the current pointer before this
    // function ends.
    NetProbeLog::setCurrent(&record);
    QVariantMap result;
    if (host.empty() || port < 1 || port > 65535) {
        NetProbeLog::setCurrent(nullptr);
        result = makeProbeResult(kModeOffline, QStringLiteral("error"), QStringLiteral("host"));
        NetProbeLog::end(record);
        return result;
    }

    // Forces a new enumeration for this probe. Because the record is already current, the
    // enumeration's log lines land in it.
    probeNicCache().invalidate();
    const std::vector<PhysicalNic> nics = probeNicCache().read();
    NetProbeLog::printf("physical_nics: count=%zu", nics.size());
    for (std::size_t i = 0; i < nics.size(); ++i) {
        const PhysicalNic &nic = nics[i];
        NetProbeLog::printf("physical[%zu] if=%u ip=%s gw=%s has_gw=%d", i, nic.ifIndex, nic.address.toString().c_str(),
            nic.hasGateway && nic.gateway.isV4() ? nic.gateway.toString().c_str() : "", nic.hasGateway ? 1 : 0);
    }

    if (nics.empty()) {
        NetProbeLog::printf("no physical NICs -> tunneled fallback");
        result = connectTcp(host, port, timeoutMs, nullptr, kModeTunneled);
    } else {
        const std::string resolved = resolveProbeHost(host, nics, timeoutMs, settings);
        if (resolved.empty()) {
            result = makeProbeResult(kModeDirect, QStringLiteral("error"), QStringLiteral("dns"));
        } else {
            QString last = QStringLiteral("no_reply");
            // IPv4 adapters with a gateway first, then IPv6 ones; an adapter listed again right
            // after itself (a second address) is tried once. Only adapters of the target's family
            // are tried: an IPv4 target cannot be reached from an IPv6 address, and such an attempt
            // would only bury the real outcome ("refused", "timeout") under "dns".
            const bool targetIsV4 = IpAddress::parse(resolved).value_or(IpAddress {}).isV4();
            for (const bool ipv4Pass : {true, false}) {
                if (ipv4Pass != targetIsV4)
                    continue;
                std::uint32_t previous = 0;
                for (const PhysicalNic &nic : nics) {
                    if (ipv4Pass ? !(nic.address.isV4() && nic.hasGateway) : !nic.address.isV6())
                        continue;
                    // Adapters listed with indexes 3, 3, 5 are tried as 3, 5, while 3, 5, 3 tries
                    // 3 again. Index 0 is exempt and never counts as a repeat.
                    if (nic.ifIndex != 0 && nic.ifIndex == previous)
                        continue;
                    previous = nic.ifIndex;
                    const QVariantMap attempt = connectTcp(resolved, port, timeoutMs, &nic, kModeDirect);
                    // The first adapter that yields a time wins, not the fastest. This break
                    // leaves the adapter loop, and the check after it leaves the family loop.
                    if (attempt.contains(QStringLiteral("ms"))) {
                        result = attempt;
                        break;
                    }
                    const QVariant error = attempt.value(QStringLiteral("error"));
                    if (error.typeId() == QMetaType::QString)
                        last = error.toString();
                }
                if (!result.isEmpty())
                    break;
            }
            // Reports the last adapter's error, or "no_reply" when no adapter of the target's
            // family was there to try.
            if (result.isEmpty())
                result = makeProbeResult(kModeDirect, QStringLiteral("error"), last);
        }
    }
    // Must come before the current record is cleared, so that the result line is part of it.
    logProbeResult(result);
    NetProbeLog::setCurrent(nullptr);
    NetProbeLog::end(record);
    return result;
}

} // namespace mirvo
