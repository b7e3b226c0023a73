// The runner's network layer against a real network: two namespaces this test creates, joined by
// a veth pair. "client" (198.51.100.2/24, default route via 198.51.100.1) is where the runner's
// code runs; "peer" holds the gateway, servers on 203.0.113.10 and a resolver on 203.0.113.53,
// and answers everything else with "unreachable", so nothing ever leaves the two namespaces.
#include "net_probe_env.h"
#include "program_route.h"

#include "helper_client/client_api.h"

#include "runner/net_probe_handler.h"
#include "runner/os/net_bypass_routes.h"
#include "runner/os/net_uplink_watch.h"
#include "support/netns_prerequisites.h"
#include "support/run_task.h"

#include <QElapsedTimer>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

using namespace mirvo;
using namespace std::chrono_literals;

namespace {

const std::string kNetnsId = std::to_string(getpid());
const std::string kClient = "mv23c" + kNetnsId;
const std::string kPeer = "mv23p" + kNetnsId;
const std::string kClientLink = "mv23a" + kNetnsId;
const std::string kPeerLink = "mv23b" + kNetnsId;

int runQuiet(const std::string &command)
{
    return std::system((command + " >/dev/null 2>&1").c_str());
}

int ipInClient(const std::string &ipArguments)
{
    return runQuiet("ip -n " + kClient + " " + ipArguments);
}

int ipInPeer(const std::string &ipArguments)
{
    return runQuiet("ip -n " + kPeer + " " + ipArguments);
}

// Moves the calling thread into a namespace and back. Sockets keep the namespace they were made
// in, and threads started meanwhile inherit it.
class NetnsScope {
public:
    explicit NetnsScope(const std::string &name)
    {
        original_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        const int target = open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
        entered_ = original_ >= 0 && target >= 0 && setns(target, CLONE_NEWNET) == 0;
        if (target >= 0)
            close(target);
    }
    ~NetnsScope()
    {
        if (entered_ && setns(original_, CLONE_NEWNET) != 0)
            std::abort(); // a test thread left in the namespace would probe from the wrong place
        if (original_ >= 0)
            close(original_);
    }
    bool entered() const { return entered_; }

private:
    int original_ = -1;
    bool entered_ = false;
};

int peerTcpListener(const char *address, int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons(std::uint16_t(port));
    inet_pton(AF_INET, address, &a.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd, 64) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// A resolver for the test's names: "probe.mirvo.test" is the server, "virtual.mirvo.test" only
// has an address the tunnel's fake DNS would give, every other name does not exist.
class PeerResolver {
public:
    // One socket per address: an answer must come from the address that was asked.
    bool start(const std::vector<std::string> &addresses)
    {
        for (const std::string &address : addresses) {
            const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in a {};
            a.sin_family = AF_INET;
            a.sin_port = htons(53);
            inet_pton(AF_INET, address.c_str(), &a.sin_addr);
            fds_.push_back(fd);
            if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0)
                return false;
        }
        thread_ = std::thread([this] { serve(); });
        return true;
    }
    ~PeerResolver()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        for (int fd : fds_)
            close(fd);
    }
    std::atomic<int> queries {0};

private:
    void serve()
    {
        while (!stop_) {
            std::vector<pollfd> ready;
            for (int fd : fds_)
                ready.push_back({fd, POLLIN, 0});
            if (poll(ready.data(), ready.size(), 100) <= 0)
                continue;
            for (const pollfd &p : ready)
                if (p.revents & POLLIN)
                    answerOne(p.fd);
        }
    }

    void answerOne(int fd)
    {
        {
            std::uint8_t message[512];
            sockaddr_in from {};
            socklen_t fromLength = sizeof from;
            const ssize_t n
                = recvfrom(fd, message, sizeof message, 0, reinterpret_cast<sockaddr *>(&from), &fromLength);
            if (n < 17)
                return;
            ++queries;
            std::string name;
            for (std::size_t i = 12; i < std::size_t(n) && message[i] != 0; i += message[i] + 1)
                name += (name.empty() ? "" : ".") + std::string(reinterpret_cast<char *>(message) + i + 1, message[i]);
            std::vector<std::uint8_t> answer(message, message + n);
            answer[2] = 0x81;
            answer[3] = 0x80;
            std::array<std::uint8_t, 4> record {};
            if (name == "probe.mirvo.test")
                record = {203, 0, 113, 10};
            else if (name == "virtual.mirvo.test")
                record = {198, 18, 0, 5};
            else
                answer[3] = 0x83; // no such name
            if (record[0] != 0) {
                answer[7] = 1;
                answer.insert(answer.end(), {0xC0, 0x0C, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4});
                answer.insert(answer.end(), record.begin(), record.end());
            }
            sendto(fd, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr *>(&from), fromLength);
        }
    }

    std::vector<int> fds_;
    std::atomic<bool> stop_ {false};
    std::thread thread_;
};

// The /32 routes of the client's main table as "destination via gateway if metric".
std::vector<std::string> clientHostRoutes()
{
    std::vector<std::string> routes;
    for (const Ipv4RouteRow &row : readIpv4RouteTable().value_or(std::vector<Ipv4RouteRow> {}))
        if (row.prefixLength == 32)
            routes.push_back(row.destination.toString() + " via " + row.nextHop.toString() + " if "
                + std::to_string(row.ifIndex) + " metric " + std::to_string(row.metric));
    std::sort(routes.begin(), routes.end());
    return routes;
}

} // namespace

class NetProbeNamespaceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_skip.clear();
        s_problem.clear();
        s_resolverAddresses = {"203.0.113.53"};
        s_skip = mirvo::test::netnsUnavailableReason(true);
        if (!s_skip.empty())
            return;
        if (runQuiet("ip netns add " + kClient) != 0) {
            // As root this is a broken machine or a missing iproute2, not a reason to pass.
            s_problem = "network namespaces cannot be created here (scripts/setup.sh installs iproute2)";
            return;
        }
        s_created = true;
        // Addresses of new links usable at once: no late IPv6 address events after a link
        // comes up, so each change the tests make is one burst.
        runQuiet("ip netns exec " + kClient + " sysctl -qw net.ipv6.conf.default.accept_dad=0");
        const bool ok = runQuiet("ip netns add " + kPeer) == 0
            && runQuiet("ip link add " + kClientLink + " netns " + kClient + " type veth peer name " + kPeerLink
                   + " netns " + kPeer)
                == 0
            && ipInClient("addr add 198.51.100.2/24 dev " + kClientLink) == 0 && ipInClient("link set lo up") == 0
            && ipInClient("link set " + kClientLink + " up") == 0
            && ipInClient("route add default via 198.51.100.1") == 0
            && ipInPeer("addr add 198.51.100.1/24 dev " + kPeerLink) == 0 && ipInPeer("link set lo up") == 0
            && ipInPeer("link set " + kPeerLink + " up") == 0 && ipInPeer("addr add 203.0.113.10/32 dev lo") == 0
            && ipInPeer("addr add 203.0.113.53/32 dev lo") == 0
            // Silently dropped: connects there time out.
            && ipInPeer("route add blackhole 203.0.113.99/32") == 0
            // Everything else is answered "unreachable", so nothing leaves.
            && ipInPeer("route add unreachable default") == 0
            // The system resolver's servers are the peer as well, so a lookup of the system
            // resolver (the probes make some) is answered by the test's resolver at once.
            && addSystemResolversToPeer()
            && runQuiet("ip netns exec " + kPeer + " sysctl -qw net.ipv4.ip_forward=1") == 0;
        if (!ok) {
            s_problem = "the namespaces could not be set up";
            return;
        }
        NetnsScope peer(kPeer);
        for (int port : {80, 8080})
            s_listeners.push_back(peerTcpListener("203.0.113.10", port));
        s_resolver = new PeerResolver;
        if (!peer.entered() || s_listeners[0] < 0 || s_listeners[1] < 0 || !s_resolver->start(s_resolverAddresses))
            s_problem = "the servers in the peer namespace could not start: " + std::to_string(peer.entered()) + " "
                + std::to_string(s_listeners[0]) + " " + std::to_string(s_listeners[1]) + " " + std::strerror(errno);
    }

    static bool addSystemResolversToPeer()
    {
        QFile conf(QStringLiteral("/etc/resolv.conf"));
        if (!conf.open(QIODevice::ReadOnly))
            return true;
        for (const QByteArray &line : conf.readAll().split('\n')) {
            const QList<QByteArray> words = line.simplified().split(' ');
            if (words.size() < 2 || words[0] != "nameserver")
                continue;
            const auto address = IpAddress::parseV4(words[1].toStdString());
            // One on loopback is refused inside the client namespace anyway.
            if (!address || (address->v4HostOrder() >> 24) == 127)
                continue;
            if (ipInPeer("addr add " + address->toString() + "/32 dev lo") != 0)
                return false;
            s_resolverAddresses.push_back(address->toString());
        }
        return true;
    }

    static void TearDownTestSuite()
    {
        delete s_resolver;
        s_resolver = nullptr;
        for (int fd : s_listeners)
            if (fd >= 0)
                close(fd);
        s_listeners.clear();
        // The network helper that made the routes lives in the client's namespace and would
        // keep it after its name is gone.
        MirvoCoreHelperDisconnect();
        if (s_created) {
            runQuiet("ip netns del " + kClient);
            runQuiet("ip netns del " + kPeer);
            s_created = false;
        }
    }

    void SetUp() override
    {
        if (!s_skip.empty())
            GTEST_SKIP() << s_skip;
        ASSERT_TRUE(s_problem.empty()) << s_problem;
        ASSERT_TRUE(inside_.entered());
        handler_ = std::make_unique<NetProbeHandler>(BinaryMessenger::platform(),
            NetProbeHandler::Options {.probe = {.dnsServers = {"203.0.113.53"}}, .startWorker = {}});
    }

    void TearDown() override
    {
        handler_.reset();
        bringClientLinkUp();
        // Whatever a failed test left in the client's table.
        for (const char *net : {"203.0.113.0/24", "192.0.2.0/24"})
            for (const char *protocol : {"static", "77"})
                ipInClient(std::string("route flush root ") + net + " proto " + protocol);
    }

    // Up again with its default route, once the system reports it running.
    static void bringClientLinkUp()
    {
        ipInClient("link set " + kClientLink + " up");
        for (int i = 0; i < 6000; ++i) { // up to a minute, for a loaded machine
            const auto interfaces = enumerateNetInterfaces();
            const auto link = std::find_if(interfaces->begin(), interfaces->end(),
                [](const NetInterface &item) { return item.name == kClientLink; });
            if (link != interfaces->end() && link->up)
                break;
            std::this_thread::sleep_for(10ms);
        }
        ipInClient("route replace default via 198.51.100.1");
    }

    int clientLinkIndex() const
    {
        const auto interfaces = enumerateNetInterfaces();
        for (const NetInterface &item : interfaces.value_or(std::vector<NetInterface> {}))
            if (item.name == kClientLink)
                return int(item.index);
        return 0;
    }

    QString route(const char *destination) const
    {
        return QStringLiteral("%1 via 198.51.100.1 if %2 metric 1")
            .arg(QLatin1String(destination))
            .arg(clientLinkIndex());
    }

    static inline std::string s_skip;
    static inline std::string s_problem;
    static inline bool s_created = false;
    static inline std::vector<int> s_listeners;
    static inline PeerResolver *s_resolver = nullptr;
    static inline std::vector<std::string> s_resolverAddresses {"203.0.113.53"};

    test::NetProbeFolders folders_;
    NetnsScope inside_ {kClient};
    std::unique_ptr<NetProbeHandler> handler_;
};

TEST_F(NetProbeNamespaceTest, UplinkIsThePhysicalLinkAndNeverTheTunnel)
{
    // The program's own TUN, up, with the more specific half-default routes a tunnel takes.
    const int tun = mirvo::test::openTun("MirvoVPN");
    ASSERT_GE(tun, 0) << std::strerror(errno);
    ASSERT_EQ(ipInClient("addr add 198.18.0.1/15 dev MirvoVPN"), 0);
    ASSERT_EQ(ipInClient("link set MirvoVPN up"), 0);
    ASSERT_EQ(ipInClient("route add 0.0.0.0/1 dev MirvoVPN"), 0);
    ASSERT_EQ(ipInClient("route add 128.0.0.0/1 dev MirvoVPN"), 0);

    const QVariantMap expected {{"interface", QString::fromStdString(kClientLink)}, {"localAddress", "198.51.100.2"},
        {"gateway", "198.51.100.1"}, {"ifIndex", clientLinkIndex()}, {"ifType", 6}};
    EXPECT_EQ(test::callNetProbe(QStringLiteral("getPhysicalUplink")).toMap(), expected);
    EXPECT_EQ(test::callNetProbe(QStringLiteral("getUplinkKind")).toString(), QStringLiteral("other"));
    close(tun);

    // With the link down there is no uplink: no map, no routes, and a probe goes unbound.
    ASSERT_EQ(ipInClient("link set " + kClientLink + " down"), 0);
    EXPECT_EQ(test::callNetProbe(QStringLiteral("getPhysicalUplink")).toMap(), QVariantMap());
    EXPECT_EQ(test::callNetProbe(QStringLiteral("getUplinkKind")).toString(), QStringLiteral("other"));
    const QVariantMap hosts {{"hosts", QStringList {"203.0.113.7"}}};
    EXPECT_EQ(test::callNetProbe(QStringLiteral("addPingBypassHostRoutes"), hosts), QVariant(0));
    EXPECT_EQ(test::callNetProbe(QStringLiteral("setProxyBypassHostRoutes"), hosts), QVariant(0));
    EXPECT_TRUE(clientHostRoutes().empty());
    EXPECT_EQ(test::callNetProbe(QStringLiteral("tcpConnect"), QVariantMap {{"host", "203.0.113.10"}, {"port", 8080}})
                  .toMap(),
        (QVariantMap {{"mode", "tunneled"}, {"error", "unreachable"}}));
}

TEST_F(NetProbeNamespaceTest, ProxyRoutesFollowEachSetAndGoWithTheClear)
{
    // One the tunnel finds already there serves it too, but stays with whoever made it: the network
    // helper removes only the routes it made.
    ASSERT_EQ(ipInClient("route add 203.0.113.9/32 via 198.51.100.1 metric 1 proto static"), 0);
    const std::string roots = route("203.0.113.9").toStdString();
    const QVariantList hosts {"203.0.113.7", "203.0.113.7", "", 5, "proxy.example", "2001:db8::1", "203.0.113.8",
        "203.0.113.9", "203.0.113.300"};
    EXPECT_EQ(
        test::callNetProbe(QStringLiteral("setProxyBypassHostRoutes"), QVariantMap {{"hosts", hosts}}), QVariant(3));
    std::vector<std::string> expected {
        route("203.0.113.7").toStdString(), route("203.0.113.8").toStdString(), route("203.0.113.9").toStdString()};
    EXPECT_EQ(clientHostRoutes(), expected);

    // Each set replaces the one before.
    EXPECT_EQ(test::callNetProbe(
                  QStringLiteral("setProxyBypassHostRoutes"), QVariantMap {{"hosts", QStringList {"192.0.2.4"}}}),
        QVariant(1));
    EXPECT_EQ(clientHostRoutes(), (std::vector<std::string> {route("192.0.2.4").toStdString(), roots}));

    // A set without hosts removes them; so does the clear.
    EXPECT_EQ(test::callNetProbe(QStringLiteral("setProxyBypassHostRoutes"), QVariantMap {}), QVariant(0));
    EXPECT_EQ(clientHostRoutes(), std::vector<std::string> {roots});
    test::callNetProbe(QStringLiteral("setProxyBypassHostRoutes"), QVariantMap {{"hosts", QStringList {"192.0.2.4"}}});
    test::callNetProbe(QStringLiteral("clearProxyBypassHostRoutes"));
    EXPECT_EQ(clientHostRoutes(), std::vector<std::string> {roots});
}

TEST_F(NetProbeNamespaceTest, PingRoutesOfAKilledRunnerGoWithItsHelperAndTheListWithTheNextStart)
{
    int counted[2] = {};
    ASSERT_EQ(pipe(counted), 0);
    const pid_t runner = fork();
    if (runner == 0) {
        BypassHostRoutes routes;
        const int first
            = routes.addPingBypassHostRoutes({"203.0.113.20", "203.0.113.20", "ping.example", "2001:db8::2"});
        const int second = routes.addPingBypassHostRoutes({"203.0.113.21"});
        const int total = first * 10 + second;
        (void)!write(counted[1], &total, sizeof total);
        raise(SIGKILL);
        _exit(1);
    }
    close(counted[1]);
    int total = -1;
    ASSERT_EQ(read(counted[0], &total, sizeof total), ssize_t(sizeof total));
    close(counted[0]);
    int status = 0;
    ASSERT_EQ(waitpid(runner, &status, 0), runner);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    // The second of two equal hosts is one route already there: counted once, listed once. The
    // network helper that made the routes removes them once the runner's channel is gone.
    EXPECT_EQ(total, 11);
    EXPECT_TRUE(test::waitUntil([] { return clientHostRoutes().empty(); }, 30s));
    EXPECT_EQ(test::NetProbeFolders::read(folders_.pingRoutesFile()), QByteArray("203.0.113.20\r\n203.0.113.21\r\n"));

    // What a helper killed along with its runner leaves (routes whose mark names this account)
    // goes with the next start's clean-up; another program's /32 to a listed host stays, as do
    // root's of the helpers' protocol without their mark and another account's helper's, whether
    // that helper still runs or not. The list's blanks and empty lines are no hosts.
    ASSERT_EQ(ipInClient("route add 203.0.113.22/32 dev lo metric 7"), 0);
    ASSERT_EQ(ipInClient("route add 203.0.113.20/32 via 198.51.100.1 metric 3 proto 77"), 0);
    ASSERT_TRUE(test::addProgramRoute(kClient, "203.0.113.21", "198.51.100.1", clientLinkIndex(), 4242, 2));
    const std::vector<std::string> others = clientHostRoutes();
    for (const char *host : {"203.0.113.20", "203.0.113.21", "203.0.113.22"})
        ASSERT_TRUE(test::addProgramRoute(kClient, host, "198.51.100.1", clientLinkIndex(), std::uint16_t(getuid())));
    QFile list(folders_.pingRoutesFile());
    ASSERT_TRUE(list.open(QIODevice::Append));
    list.write("203.0.113.22 \t\r\n\r\n   \r\n");
    list.close();

    // The next start's clean-up.
    EXPECT_EQ(test::callNetProbe(QStringLiteral("cleanupStalePingBypassHostRoutes")), QVariant(3));
    EXPECT_EQ(clientHostRoutes(), others);
    for (const char *route : {"203.0.113.22/32 dev lo metric 7", "203.0.113.20/32 metric 3", "203.0.113.21/32 metric 2"})
        ASSERT_EQ(ipInClient(std::string("route del ") + route), 0);
    EXPECT_FALSE(QFile::exists(folders_.pingRoutesFile()));
    EXPECT_EQ(test::callNetProbe(QStringLiteral("cleanupStalePingBypassHostRoutes")), QVariant(0));

    // While running, the clear removes the routes of every call and the list.
    EXPECT_EQ(test::callNetProbe(
                  QStringLiteral("addPingBypassHostRoutes"), QVariantMap {{"hosts", QStringList {"192.0.2.1"}}}),
        QVariant(1));
    EXPECT_EQ(test::callNetProbe(
                  QStringLiteral("addPingBypassHostRoutes"), QVariantMap {{"hosts", QStringList {"192.0.2.2"}}}),
        QVariant(1));
    EXPECT_EQ(clientHostRoutes().size(), 2u);
    test::callNetProbe(QStringLiteral("clearPingBypassHostRoutes"));
    EXPECT_TRUE(clientHostRoutes().empty());
    EXPECT_FALSE(QFile::exists(folders_.pingRoutesFile()));
}

TEST_F(NetProbeNamespaceTest, UplinkChangesAreReportedOncePerBurst)
{
    struct Report {
        qint64 atMs;
        QVariantMap uplink;
    };
    std::vector<Report> reports;
    QElapsedTimer clock;
    clock.start();
    MethodChannel app(QString::fromLatin1(NetProbeHandler::kChannelName), BinaryMessenger::app());
    app.setMethodCallHandler([&](const MethodCall &call, std::shared_ptr<MethodResult> result) {
        if (call.method == QLatin1String("uplinkChanged"))
            reports.push_back({clock.elapsed(), call.arguments.toMap()});
        result->success();
    });

    EXPECT_EQ(test::callNetProbe(QStringLiteral("startUplinkWatch")), QVariant(true));
    EXPECT_EQ(test::callNetProbe(QStringLiteral("startUplinkWatch")), QVariant(true));
    test::spinEventLoop(300ms);
    ASSERT_TRUE(reports.empty()) << "no report without a change";

    // Five changes in one run of ip, so they come as one burst however slowly a loaded machine
    // starts the program for each.
    std::string burst;
    for (int i = 1; i <= 5; ++i)
        burst += "addr add 198.51.100." + std::to_string(10 + i) + "/24 dev " + kClientLink + "\\n";
    ASSERT_EQ(runQuiet("printf '" + burst + "' | ip -n " + kClient + " -batch -"), 0);
    const qint64 lastChange = clock.elapsed();
    ASSERT_TRUE(test::waitUntil([&] { return !reports.empty(); }));
    // A second report would come within one more wait of the watch; nothing makes one here.
    test::spinEventLoop(std::chrono::milliseconds(UplinkWatch::kDebounceMs) + 200ms);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_GE(reports[0].atMs - lastChange, 750);
    EXPECT_EQ(reports[0].uplink.value(QStringLiteral("interface")).toString().toStdString(), kClientLink);
    EXPECT_EQ(reports[0].uplink.value(QStringLiteral("gateway")).toString(), QStringLiteral("198.51.100.1"));

    // A link going down is reported with an empty map.
    ASSERT_EQ(ipInClient("link set " + kClientLink + " down"), 0);
    ASSERT_TRUE(test::waitUntil([&] { return reports.size() >= 2; }));
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1].uplink, QVariantMap());
    bringClientLinkUp();
    ASSERT_TRUE(test::waitUntil([&] { return reports.size() >= 3; }));
    test::spinEventLoop(1500ms); // the link's later changes (its IPv6 address) are reported too
    const std::size_t before = reports.size();

    // A stop while a report is pending drops it.
    ASSERT_EQ(ipInClient("addr del 198.51.100.11/24 dev " + kClientLink), 0);
    test::spinEventLoop(200ms);
    test::callNetProbe(QStringLiteral("stopUplinkWatch"));
    test::spinEventLoop(1200ms);
    EXPECT_EQ(reports.size(), before);

    // And a new start watches again.
    EXPECT_EQ(test::callNetProbe(QStringLiteral("startUplinkWatch")), QVariant(true));
    ASSERT_EQ(ipInClient("addr del 198.51.100.12/24 dev " + kClientLink), 0);
    EXPECT_TRUE(test::waitUntil([&] { return reports.size() > before; }));
    EXPECT_EQ(reports.size(), before + 1);
    for (int i = 3; i <= 5; ++i)
        ipInClient("addr del 198.51.100." + std::to_string(10 + i) + "/24 dev " + kClientLink);
}

TEST_F(NetProbeNamespaceTest, TcpConnectMeasuresOverThePhysicalLinkOrSaysWhyNot)
{
    // A bypass route of the running tunnel to the server must survive the probes that use it.
    EXPECT_EQ(test::callNetProbe(
                  QStringLiteral("setProxyBypassHostRoutes"), QVariantMap {{"hosts", QStringList {"203.0.113.10"}}}),
        QVariant(1));

    const qint64 port80 = (qint64(1) << 32) + 80; // read as its low 32 bits
    const struct {
        QVariantMap arguments;
        QVariantMap expected; // "ms" stands for any time
        const char *logged; // the record's BEGIN line, with the clamped time-out
    } cases[] = {
        {{{"host", "203.0.113.10"}, {"port", 8080}}, {{"mode", "direct"}, {"ms", 0}},
            "BEGIN host=203.0.113.10 port=8080 timeout_ms=5000 "},
        {{{"host", "probe.mirvo.test"}, {"port", port80}, {"timeoutMs", 2000}}, {{"mode", "direct"}, {"ms", 0}},
            "BEGIN host=probe.mirvo.test port=80 timeout_ms=2000 "},
        {{{"host", "203.0.113.10"}, {"port", 8081}, {"timeoutMs", 100000}}, {{"mode", "direct"}, {"error", "refused"}},
            "BEGIN host=203.0.113.10 port=8081 timeout_ms=30000 "},
        {{{"host", "203.0.113.99"}, {"port", 80}, {"timeoutMs", 100}}, {{"mode", "direct"}, {"error", "timeout"}},
            "BEGIN host=203.0.113.99 port=80 timeout_ms=500 "},
        {{{"host", "nxdomain.mirvo.test"}, {"port", 80}}, {{"mode", "direct"}, {"error", "dns"}}, nullptr},
        {{{"host", "virtual.mirvo.test"}, {"port", 80}}, {{"mode", "direct"}, {"error", "dns"}}, nullptr},
        {{{"host", "192.168.1.10"}, {"port", 80}}, {{"mode", "direct"}, {"error", "dns"}}, nullptr},
        {{{"host", ""}, {"port", 80}}, {{"mode", "offline"}, {"error", "host"}}, nullptr},
        {{{"host", "203.0.113.10"}, {"port", 0}}, {{"mode", "offline"}, {"error", "host"}}, nullptr},
        {{{"host", "203.0.113.10"}, {"port", 65536}}, {{"mode", "offline"}, {"error", "host"}}, nullptr},
    };
    for (const auto &c : cases) {
        QVariantMap answer = test::callNetProbe(QStringLiteral("tcpConnect"), c.arguments).toMap();
        if (c.expected.contains(QStringLiteral("ms"))) {
            ASSERT_EQ(answer.value(QStringLiteral("ms")).typeId(), QMetaType::LongLong)
                << c.arguments.value("host").toString().toStdString() << " "
                << answer.value("error").toString().toStdString();
            answer[QStringLiteral("ms")] = 0;
        }
        EXPECT_EQ(answer, c.expected) << c.arguments.value("host").toString().toStdString();
    }

    const QByteArray log = test::NetProbeFolders::read(folders_.netProbeLog());
    for (const auto &c : cases) {
        if (c.logged) {
            EXPECT_TRUE(log.contains(c.logged)) << c.logged;
        }
    }
    EXPECT_TRUE(log.contains("resolve: direct_dns OK probe.mirvo.test -> 203.0.113.10"));
    EXPECT_TRUE(log.contains("direct_dns: reject virtual ip=198.18.0.5"));
    EXPECT_TRUE(log.contains("connect_try: SKIP virtual/suspect address"));
    EXPECT_GE(s_resolver->queries.load(), 3);
    // The probes' own host routes are gone; the tunnel's stays.
    EXPECT_EQ(clientHostRoutes(), std::vector<std::string> {route("203.0.113.10").toStdString()});
    test::callNetProbe(QStringLiteral("clearProxyBypassHostRoutes"));

    // Without the tunnel's route each probe pins the server for its attempt only.
    test::callNetProbe(QStringLiteral("tcpConnect"), QVariantMap {{"host", "203.0.113.10"}, {"port", 8080}});
    EXPECT_TRUE(clientHostRoutes().empty());
    EXPECT_TRUE(test::NetProbeFolders::read(folders_.netProbeLog())
                    .contains("add_host_route dest=203.0.113.10 gw=198.51.100.1"));
}

TEST_F(NetProbeNamespaceTest, AHomeNetworkInTenSlashEightProbesDirectly)
{
    // The client's own network is 10.1.2.0/24, as many home routers make it.
    ASSERT_EQ(ipInClient("addr flush dev " + kClientLink), 0);
    ASSERT_EQ(ipInClient("addr add 10.1.2.3/24 dev " + kClientLink), 0);
    ASSERT_EQ(ipInPeer("addr add 10.1.2.1/24 dev " + kPeerLink), 0);
    ASSERT_EQ(ipInClient("route replace default via 10.1.2.1"), 0);

    const QVariantMap answer
        = test::callNetProbe(QStringLiteral("tcpConnect"), QVariantMap {{"host", "203.0.113.10"}, {"port", 8080}}).toMap();
    EXPECT_EQ(answer.value(QStringLiteral("mode")).toString(), QStringLiteral("direct"));
    EXPECT_EQ(answer.value(QStringLiteral("ms")).typeId(), QMetaType::LongLong) << answer.value("error").toString().toStdString();
    EXPECT_TRUE(test::NetProbeFolders::read(folders_.netProbeLog()).contains("connect_ok getsockname: 10.1.2.3:"));

    ipInClient("addr flush dev " + kClientLink);
    ipInPeer("addr del 10.1.2.1/24 dev " + kPeerLink);
    ipInClient("addr add 198.51.100.2/24 dev " + kClientLink);
}
