// The TUN capture end to end, inside two network namespaces this test creates and removes:
// "client" runs the core library (in corelib_netns_agent started with `ip netns exec`), "server"
// runs a v2ray server for each protocol and an echo service on 10.200.2.1 (and fd20:2::1) that
// answers with the address it saw. Through the tunnel the echo sees the server's own address; a
// packet that went straight over the link would show the client's 10.200.1.2 (fd20::2). The
// link is dual-stack, and the server counts every packet the client sends it outside the tunnel.
#include "core_lib_harness.h"
#include "netns_agent_client.h"

#include "child_process.h"
#include "features/shell/vpn_capture_rules.h"
#include "support/run_task.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

namespace mirvo::test {
namespace {

using corelib::ChildProcess;
using corelib::CommandResult;
using corelib::runCommand;

constexpr const char *kUuid = "b831381d-6324-4d53-ad4f-8cda48b30811";
constexpr const char *kEchoAddress = "10.200.2.1";
constexpr const char *kEchoAddress6 = "fd20:2::1";
constexpr const char *kGateway = "10.200.1.1";
// The home network: a router namespace beside the client, whose resolver the server cannot reach.
constexpr const char *kRouter = "192.168.88.1";
constexpr const char *kRouter6 = "fd88::1";
// What each resolver answers for every name: the router's, and the tunnel's own behind the server.
constexpr const char *kRouterAnswer = "192.0.2.88";
constexpr const char *kTunnelAnswer = "192.0.2.53";
constexpr const char *kTunnelResolver = "10.200.2.53";

// ---- the fixture ----

CommandResult inNs(const std::string &ns, std::vector<std::string> argv, int timeoutMs = 8000)
{
    return runInNetns(ns, std::move(argv), timeoutMs);
}

std::string trimmed(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

// True when curl's failure says the connection was refused well within the second a dropped
// packet or a rate-limited ICMP answer would cost ("Failed to connect to … after 3 ms: …").
bool refusedAtOnce(const std::string &outcome)
{
    static const std::regex failedAfter("Failed to connect to .* after ([0-9]+) ms");
    std::smatch match;
    return std::regex_search(outcome, match, failedAfter) && std::stoi(match[1].str()) < 900;
}

// The namespaces, the echo and the server engine are made once for the suite; every test gets a
// fresh core agent and leaves the client namespace as it found it.
class TunnelNetnsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_skip = netnsSkipReason(true);
        s_problem = s_skip.empty() ? netnsMissingPrerequisite() : std::string();
        if (!s_skip.empty() || !s_problem.empty())
            return;
        s_net = std::make_unique<NetnsPair>("mv20",
            "addr add 10.200.1.2/24 dev c0\naddr add fd20::2/64 dev c0 nodad\nlink set c0 up\nlink set lo up\n"
            "route add default via 10.200.1.1\nroute add default via fd20::1\n",
            "addr add 10.200.1.1/24 dev s0\naddr add fd20::1/64 dev s0 nodad\nlink set s0 up\nlink set lo up\n"
            "addr add "
                + std::string(kEchoAddress) + "/32 dev lo\naddr add " + kEchoAddress6 + "/128 dev lo\naddr add "
                + kTunnelResolver + "/32 dev lo\n");
        if (!s_net->made()) {
            s_skip = s_net->problem();
            return;
        }
        m_client = s_net->client();
        m_server = s_net->server();
        s_problem = s_net->problem().empty() ? makeHomeRouter() : s_net->problem();
        if (!s_problem.empty())
            return;
        m_dir = std::make_unique<ScratchDir>();
        // Counts what the client sends over the link besides the tunnel's own connections and
        // the link's housekeeping (neighbour discovery).
        s_problem = s_net->problem().empty() ? s_net->watchLeaks("mv20watch", "10.200.1.2", "20001-20004")
                                             : s_net->problem();
        if (!s_problem.empty())
            return;
        m_echo = startInNs(m_server, "echo");
        if (readLine(*m_echo, kPatienceMs) != "READY") {
            s_problem = "the echo service did not start";
            return;
        }
        s_problem = startServerEngine();
        if (!s_problem.empty())
            return;
        m_routerResolver = startInNs(m_router, "dns", {}, {kRouterAnswer});
        m_tunnelResolver = startInNs(m_server, "dns", {}, {kTunnelAnswer, kTunnelResolver});
        if (readLine(*m_routerResolver, kPatienceMs) != "READY"
            || readLine(*m_tunnelResolver, kPatienceMs) != "READY")
            s_problem = "the resolvers did not start";
    }

    static void TearDownTestSuite()
    {
        m_routerResolver.reset();
        m_tunnelResolver.reset();
        if (!m_router.empty())
            runCommand({"ip", "netns", "del", m_router});
        if (!m_client.empty())
            std::filesystem::remove_all("/etc/netns/" + m_client);
        m_router.clear();
        m_serverEngine.reset();
        m_echo.reset();
        s_net.reset();
        m_client.clear();
        m_server.clear();
        m_dir.reset();
    }

    void SetUp() override
    {
        if (!s_skip.empty())
            GTEST_SKIP() << s_skip;
        ASSERT_TRUE(s_problem.empty()) << s_problem;
        ASSERT_FALSE(m_server.empty());
        m_agent = startInNs(m_client, "core");
    }

    void TearDown() override
    {
        endNetnsAgent(m_agent);
        // Whatever a failed test left: the capture would otherwise outlive its core.
        clearCoreLeftovers(m_client);
    }

    static std::unique_ptr<ChildProcess> startInNs(const std::string &ns, const std::string &mode,
        std::vector<std::pair<std::string, std::string>> env = {}, const std::vector<std::string> &args = {})
    {
        return startNetnsAgent(ns, mode, std::move(env), args);
    }

    static std::string readLine(ChildProcess &child, int timeoutMs) { return readChildLine(child, timeoutMs); }

    Json agent(const std::string &command) { return askAgent(*m_agent, command); }

    Json startCore(const Json &config) { return agent("run " + runRequest(config).dump()); }

    // What the echo service saw as the client's address, or the failure.
    static std::string curlEcho(int timeoutSec = 4)
    {
        const auto r = inNs(m_client,
            {"curl", "-sS", "-m", std::to_string(timeoutSec), "http://" + std::string(kEchoAddress) + ":8080/"});
        return r.exitCode == 0 ? r.output : "failed: " + trimmed(r.output);
    }

    static std::string curlEcho6(int timeoutSec = 4)
    {
        const auto r = inNs(m_client,
            {"curl", "-sS", "-m", std::to_string(timeoutSec), "http://[" + std::string(kEchoAddress6) + "]:8080/"});
        return r.exitCode == 0 ? r.output : "failed: " + trimmed(r.output);
    }

    // What the echo's UDP port at address:port saw as the client's address, or the failure.
    // Where no answer is expected, fewer tries keep the wait short.
    static std::string udpEcho(const std::string &address, int port, int tries = 6)
    {
        auto agent = startInNs(m_client, "udp", {}, {address, std::to_string(port), std::to_string(tries)});
        return readLine(*agent, kPatienceMs);
    }

    // Packets the client sent over the link outside the tunnel since the last call.
    static long long leakedPackets() { return s_net->leakedPackets(); }

    // Regular files in the usual temporary places, changed in the last minutes and outside the
    // test's own folder, that contain the text.
    static std::vector<std::string> recentFilesHolding(const std::string &text)
    {
        namespace fs = std::filesystem;
        std::vector<std::string> found;
        const auto since = fs::file_time_type::clock::now() - std::chrono::minutes(5);
        for (const char *root : {"/tmp", "/var/tmp", "/dev/shm", "/run/user"}) {
            std::error_code ec;
            fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
            for (; !ec && it != end; it.increment(ec)) {
                // A private folder of its own is as deep as a program puts such a file.
                if (it.depth() >= 1)
                    it.disable_recursion_pending();
                const std::string path = it->path().string();
                if (path.rfind(m_dir->path(), 0) == 0 || !it->is_regular_file(ec) || it->file_size(ec) > (1 << 20)
                    || it->last_write_time(ec) < since)
                    continue;
                if (readFile(path).find(text) != std::string::npos)
                    found.push_back(path);
            }
        }
        return found;
    }

    static void setIgnoreLinkdown(bool on)
    {
        for (const char *family : {"ipv4", "ipv6"})
            inNs(m_client,
                {"sysctl", "-qw",
                    std::string("net.") + family + ".conf.all.ignore_routes_with_linkdown=" + (on ? "1" : "0")});
    }

    // The router namespace "mv20r<pid>", joined to the client by h0 - r0, counting every packet
    // the client sends it besides the link's neighbour discovery and multicast listener reports.
    static std::string makeHomeRouter()
    {
        const std::string router = "mv20r" + std::to_string(getpid());
        if (runCommand({"ip", "netns", "add", router}).exitCode != 0)
            return "the router namespace cannot be made";
        m_router = router;
        const std::vector<std::pair<std::vector<std::string>, std::string>> steps = {
            {{"ip", "link", "add", "h0", "netns", m_client, "type", "veth", "peer", "name", "r0", "netns", router}, {}},
            {{"ip", "-n", m_client, "-batch", "-"},
                "addr add 192.168.88.2/24 dev h0\naddr add fd88::2/64 dev h0 nodad\nlink set h0 up\n"},
            {{"ip", "-n", router, "-batch", "-"},
                "addr add 192.168.88.1/24 dev r0\naddr add fd88::1/64 dev r0 nodad\nlink set r0 up\nlink set lo up\n"},
            {{"ip", "netns", "exec", router, "nft", "-f", "-"},
                "table inet mv20home {\n counter leaked {}\n chain pre {\n"
                "  type filter hook prerouting priority -300; policy accept;\n  iifname != \"r0\" return\n"
                "  icmpv6 type { nd-neighbor-solicit, nd-neighbor-advert, nd-router-solicit, mld-listener-report,"
                " mld2-listener-report } return\n"
                "  meta nfproto { ipv4, ipv6 } counter name \"leaked\"\n }\n}\n"},
        };
        for (const auto &[argv, input] : steps) {
            const auto r = runCommand(argv, input);
            if (r.exitCode != 0)
                return "home network set-up failed: " + r.output;
        }
        std::filesystem::create_directories("/etc/netns/" + m_client);
        return {};
    }

    // What a stub resolver in the client got from the resolver for a name: the address, or the failure.
    static std::string ask(const std::string &resolver, const std::string &transport)
    {
        auto agent = startInNs(m_client, "ask", {}, {resolver, "home.mirvo.test", transport});
        return readLine(*agent, kPatienceMs);
    }

    // The C library's answer with the resolver as the system's only one.
    static std::string getentHosts(const std::string &resolver)
    {
        writeFile("/etc/netns/" + m_client + "/resolv.conf",
            "nameserver " + resolver + "\noptions timeout:2 attempts:1\n");
        const auto r = inNs(m_client, {"getent", "hosts", "home.mirvo.test"});
        std::istringstream words(r.output);
        std::string address;
        words >> address;
        return r.exitCode == 0 ? address : "failed (" + std::to_string(r.exitCode) + ")";
    }

    // Queries a resolver agent has printed since the last call.
    static int queriesSeen(ChildProcess &resolver)
    {
        int count = 0;
        while (readLine(resolver, 100).rfind("QUERY ", 0) == 0)
            ++count;
        return count;
    }

    static long long routerPackets() { return readLeakCounter(m_router, "mv20home"); }

    static std::string startServerEngine()
    {
        static const Json certificate = [] {
            const auto cert = runCommand({"v2ctl", "cert", "--domain=mirvo.test"});
            return cert.exitCode == 0 ? Json::parse(cert.output) : Json();
        }();
        if (!certificate.is_object())
            return "v2ctl cert failed";
        const Json server = {
            {"log", {{"loglevel", "warning"}}},
            {"inbounds",
                Json::array({
                    {{"listen", "10.200.1.1"}, {"port", 20001}, {"protocol", "vmess"},
                        {"settings", {{"clients", Json::array({{{"id", kUuid}, {"alterId", 0}}})}}}},
                    {{"listen", "10.200.1.1"}, {"port", 20002}, {"protocol", "vless"},
                        {"settings", {{"clients", Json::array({{{"id", kUuid}}})}, {"decryption", "none"}}}},
                    {{"listen", "10.200.1.1"}, {"port", 20003}, {"protocol", "trojan"},
                        {"settings", {{"clients", Json::array({{{"password", "secret"}}})}}},
                        {"streamSettings",
                            {{"security", "tls"}, {"tlsSettings", {{"certificates", Json::array({certificate})}}}}}},
                    {{"listen", "10.200.1.1"}, {"port", 20004}, {"protocol", "shadowsocks"},
                        {"settings", {{"method", "aes-128-gcm"}, {"password", "secret"}, {"network", "tcp,udp"}}}},
                })},
            {"outbounds", Json::array({{{"protocol", "freedom"}}})},
        };
        writeFile(m_dir->file("server.json"), server.dump());
        corelib::SpawnOptions options;
        options.argv = {corelib::findProgram("ip"), "netns", "exec", m_server, corelib::findProgram("v2ray"), "-config",
            m_dir->file("server.json")};
        m_serverEngine = std::make_unique<ChildProcess>(options);
        const std::string said = awaitEngineStarted(*m_serverEngine);
        return said.empty() ? said : "server engine: " + said;
    }

    static Json proxyOutbound(const std::string &protocol)
    {
        const Json vnext = Json::array({{{"address", "10.200.1.1"}, {"port", protocol == "vmess" ? 20001 : 20002},
            {"users", Json::array({{{"id", kUuid}, {"encryption", protocol == "vmess" ? "auto" : "none"}}})}}});
        if (protocol == "vmess" || protocol == "vless")
            return {{"tag", "proxy"}, {"protocol", protocol}, {"settings", {{"vnext", vnext}}},
                {"streamSettings", {{"network", "tcp"}}}};
        if (protocol == "trojan")
            return {{"tag", "proxy"}, {"protocol", "trojan"},
                {"settings",
                    {{"servers", Json::array({{{"address", "10.200.1.1"}, {"port", 20003}, {"password", "secret"}}})}}},
                {"streamSettings",
                    {{"network", "tcp"}, {"security", "tls"},
                        {"tlsSettings",
                            {{"serverName", "mirvo.test"}, {"allowInsecure", true}, {"fingerprint", "chrome"}}}}}};
        return {{"tag", "proxy"}, {"protocol", "shadowsocks"},
            {"settings",
                {{"servers",
                    Json::array({{{"address", "10.200.1.1"}, {"port", 20004}, {"method", "aes-128-gcm"},
                        {"password", "secret"}}})}}}};
    }

    // A tunnel document of the shape the program builds.
    Json tunConfig(const std::string &protocol, const Json &routes = {"0.0.0.0/0"})
    {
        return {
            {"log",
                {{"access", m_dir->file("access.log")}, {"error", m_dir->file("tunnel.log")}, {"loglevel", "warning"}}},
            {"inbounds",
                Json::array({{{"tag", "tun-in"}, {"port", 0}, {"protocol", "tun"},
                    {"settings",
                        {{"name", "MirvoVPN"}, {"MTU", 1500}, {"stack", "gvisor"}, {"gateway", {"198.18.0.1/15"}},
                            {"dns", {kEchoAddress, "1.1.1.1"}}, {"autoSystemRoutingTable", routes},
                            {"autoOutboundsInterface", "auto"}}},
                    {"sniffing", {{"enabled", true}, {"destOverride", {"http", "tls", "quic"}}}}}})},
            {"outbounds",
                Json::array({proxyOutbound(protocol),
                    {{"tag", "direct"}, {"protocol", "freedom"}, {"settings", {{"domainStrategy", "UseIPv4"}}}},
                    {{"tag", "block"}, {"protocol", "blackhole"}, {"settings", Json::object()}}})},
            {"routing",
                {{"domainStrategy", "AsIs"},
                    {"rules",
                        Json::array({{{"type", "field"}, {"inboundTag", {"tun-in"}}, {"network", "tcp,udp"},
                            {"outboundTag", "proxy"}}})}}},
        };
    }

    void expectNothingLeft()
    {
        EXPECT_NE(runCommand({"ip", "-n", m_client, "link", "show", "MirvoVPN"}).exitCode, 0)
            << "the TUN is still there";
        EXPECT_NE(inNs(m_client, {"nft", "list", "table", "inet", "mirvo_core"}).exitCode, 0)
            << "the nftables table is still there";
        for (const char *family : {"-4", "-6"}) {
            const auto rules = runCommand({"ip", "-n", m_client, family, "rule", "show"});
            EXPECT_EQ(rules.output.find("900"), std::string::npos) << rules.output;
            const auto routes = runCommand({"ip", "-n", m_client, family, "route", "show", "table", "all"});
            EXPECT_EQ(routes.output.find("table 19"), std::string::npos) << routes.output;
        }
    }

    // The capture as the kernel holds it: its interface, policy rules, routes and nftables table.
    static std::string captureSnapshot()
    {
        std::string snapshot = runCommand({"ip", "-n", m_client, "-o", "link", "show", "MirvoVPN"}).output;
        for (const char *family : {"-4", "-6"}) {
            std::istringstream rules(runCommand({"ip", "-n", m_client, family, "rule", "show"}).output);
            for (std::string rule; std::getline(rules, rule);)
                snapshot += rule.rfind("900", 0) == 0 ? rule + "\n" : "";
            for (const char *table : {"19798", "19799", "19800"})
                snapshot += runCommand({"ip", "-n", m_client, family, "route", "show", "table", table}).output;
        }
        return snapshot + inNs(m_client, {"nft", "list", "table", "inet", "mirvo_core"}).output;
    }

    // Every TCP listener in the client namespace (all of them the core's or a probe's) as the
    // address and port a local program dials.
    static std::set<std::pair<std::string, int>> listeners()
    {
        std::set<std::pair<std::string, int>> found;
        std::istringstream lines(inNs(m_client, {"ss", "-Hltn"}).output);
        for (std::string line; std::getline(lines, line);) {
            std::istringstream fields(line);
            std::string state, received, sent, local;
            if (!(fields >> state >> received >> sent >> local) || local.rfind(':') == std::string::npos)
                continue;
            const std::string host = local.substr(0, local.rfind(':'));
            found.insert({host == "[::1]" ? host : "127.0.0.1", std::stoi(local.substr(local.rfind(':') + 1))});
        }
        return found;
    }

    // The core's account of its engine and capture, as the program reads it.
    std::optional<CoreCaptureState> captureState()
    {
        const Json answer = agent(R"(plain ["CGoMirvoCaptureState"])");
        return CoreCaptureState::parse(QString::fromStdString(answer.value("text", "")));
    }

    // After its host or the engine itself was killed: the engine's own end, however slow a
    // loaded machine makes it.
    void awaitEngineGone()
    {
        const auto end = std::chrono::steady_clock::now() + kPatience;
        while (engineInClient() > 0 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    int engineInClient()
    {
        const auto pids = runCommand({"ip", "netns", "pids", m_client});
        std::istringstream in(pids.output);
        int pid;
        while (in >> pid) {
            if (trimmed(readFile("/proc/" + std::to_string(pid) + "/comm")) == "v2ray")
                return pid;
        }
        return -1;
    }

    static inline std::string s_skip, s_problem;
    static inline std::unique_ptr<NetnsPair> s_net;
    static inline std::unique_ptr<ScratchDir> m_dir;
    static inline std::string m_client, m_server, m_router;
    static inline std::unique_ptr<ChildProcess> m_echo, m_serverEngine, m_routerResolver, m_tunnelResolver;
    std::unique_ptr<ChildProcess> m_agent;
};

TEST_F(TunnelNetnsTest, EachProtocolCarriesTcpThroughTheTun)
{
    ASSERT_EQ(curlEcho(), "10.200.1.2") << "without the tunnel the echo sees the client";
    for (const std::string protocol : {"vmess", "vless", "trojan", "shadowsocks"}) {
        SCOPED_TRACE(protocol);
        const Json started = startCore(tunConfig(protocol));
        ASSERT_EQ(started["success"], true) << started.dump();
        EXPECT_EQ(curlEcho(), kEchoAddress);
        EXPECT_EQ(agent("stop")["success"], true);
        expectNothingLeft();
    }
    const std::string log = readFile(m_dir->file("tunnel.log"));
    EXPECT_NE(log.find("MirvoVPN created"), std::string::npos) << log;
    EXPECT_NE(log.find("MirvoVPN up"), std::string::npos) << log;
    EXPECT_EQ(curlEcho(), "10.200.1.2") << "stop restores the direct path";
}

TEST_F(TunnelNetnsTest, UdpAndStatisticsThroughTheTun)
{
    Json config = tunConfig("vmess");
    config["stats"] = Json::object();
    config["metrics"] = {{"tag", "mirvo_metrics"}, {"listen", "127.0.0.1:21089"}};
    ASSERT_EQ(startCore(config)["success"], true);

    auto udpAgent = startInNs(m_client, "udp");
    EXPECT_EQ(readLine(*udpAgent, kPatienceMs), kEchoAddress);

    const std::string url = "http://127.0.0.1:21089/debug/vars";
    auto proxyTotals = [&]() -> std::pair<long long, long long> {
        const Json stats = agent("stats " + url);
        EXPECT_EQ(stats["success"], true) << stats.dump();
        if (stats["success"] != true)
            return {-1, -1};
        const Json doc = Json::parse(stats["data"].get<std::string>());
        const Json &proxy = doc["stats"]["outbound"]["proxy"];
        return {proxy["uplink"].get<long long>(), proxy["downlink"].get<long long>()};
    };
    ASSERT_EQ(curlEcho(), kEchoAddress);
    const auto first = proxyTotals();
    EXPECT_GT(first.first, 0);
    EXPECT_GT(first.second, 0);
    ASSERT_EQ(curlEcho(), kEchoAddress);
    const auto second = proxyTotals();
    EXPECT_GT(second.first, first.first);
    EXPECT_GT(second.second, first.second);
}

TEST_F(TunnelNetnsTest, BypassRulesOfTheDocumentGoDirect)
{
    Json config = tunConfig("vmess");
    // The proxy server's own address is routed direct by the program's documents: a query to it
    // goes there as the document says, not to the tunnel's resolver.
    config["routing"]["rules"].insert(config["routing"]["rules"].begin(),
        Json {{"type", "field"}, {"ip", {std::string(kEchoAddress) + "/32", kGateway}}, {"outboundTag", "direct"}});
    ASSERT_EQ(startCore(config)["success"], true);
    EXPECT_EQ(curlEcho(), "10.200.1.2") << "the direct outbound leaves past the capture";
    EXPECT_EQ(udpEcho(kGateway, 53), "10.200.1.2");
}

// The engine dies (kill -9): traffic stays refused, the core says so (its engine ended, its capture
// stands), which the window shows as traffic blocked by the kill switch; the stop of its "Turn
// off" removes the capture and the core then says the network is direct.
TEST_F(TunnelNetnsTest, DeadEngineLeaksNothingUntilStopAndTheCoreSaysSo)
{
    EXPECT_EQ(vpnTunnelTruth(captureState(), false), VpnTunnelTruth::notConnected);
    ASSERT_EQ(startCore(tunConfig("vmess"))["success"], true);
    ASSERT_EQ(curlEcho(), kEchoAddress);
    EXPECT_EQ(vpnTunnelTruth(captureState(), true), VpnTunnelTruth::connected);
    const int engine = engineInClient();
    ASSERT_GT(engine, 0);
    kill(engine, SIGKILL);
    awaitEngineGone();

    // Refused, not dropped: programs give up at once instead of hanging on to their time-out.
    const std::string blocked = curlEcho();
    EXPECT_TRUE(refusedAtOnce(blocked)) << blocked;
    EXPECT_TRUE(runCommand({"ip", "-n", m_client, "link", "show", "MirvoVPN"}).exitCode == 0);
    const std::optional<CoreCaptureState> dead = captureState();
    ASSERT_TRUE(dead);
    EXPECT_EQ(dead->engine, CoreCaptureState::Engine::exited);
    EXPECT_TRUE(dead->capture);
    EXPECT_TRUE(dead->detail.contains(QStringLiteral("signal 9"))) << dead->detail.toStdString();
    EXPECT_EQ(vpnTunnelTruth(dead, true), VpnTunnelTruth::blockedByKillSwitch) << "whatever the old status said";

    EXPECT_EQ(agent("stop")["success"], true);
    expectNothingLeft();
    EXPECT_EQ(vpnTunnelTruth(captureState(), false), VpnTunnelTruth::notConnected);
    EXPECT_EQ(curlEcho(), "10.200.1.2");
}

// The program quits (SIGTERM) at fixed points of a start whose balancers probe, with the longest
// probe time-out (60 s), a far end that accepts and never answers: as the request arrives; while
// the engine is held reading the list of one of its rules (a FIFO that the test opens and never
// fills) and the capture is made beside it; and once started, with a probe held by the far end.
// Each time the process ends with status 0 and no sanitizer report, a start it reached answers
// that it was stopped, and no engine, TUN, table, rule or route stays. A quit's goal is 3 s; the
// bound here is ten times that, which a quit that waited for the held probe would still miss.
TEST_F(TunnelNetnsTest, AQuitAtAnyPointOfAStartEndsAtOnceAndLeavesNothing)
{
    auto farEnd = startInNs(m_server, "hold", {}, {"8443"});
    ASSERT_EQ(readLine(*farEnd, kPatienceMs), "READY");
    Json config = tunConfig("vmess");
    config["outbounds"][0]["tag"] = "proxy-a";
    Json second = proxyOutbound("vmess");
    second["tag"] = "proxy-b";
    config["outbounds"].push_back(second);
    config["observatory"] = {{"subjectSelector", {"proxy"}},
        {"probeURL", "https://" + std::string(kEchoAddress) + ":8443/"}, {"probeInterval", "1s"}, {"timeout", "60s"}};
    config["routing"]["balancers"] = Json::array({{{"tag", "BEST"}, {"selector", {"proxy"}},
        {"strategy", {{"type", "leastPing"}}}, {"fallbackTag", "direct"}}});
    config["routing"]["rules"][0].erase("outboundTag");
    config["routing"]["rules"][0]["balancerTag"] = "BEST";
    // The engine reads the list of this rule from the data folder before it says it started.
    const std::string dataDir = m_dir->file("held-data");
    const std::string heldList = dataDir + "/held.dat";
    std::filesystem::create_directory(dataDir);
    std::filesystem::remove(heldList);
    ASSERT_EQ(mkfifo(heldList.c_str(), 0644), 0) << std::strerror(errno);
    Json heldConfig = config;
    heldConfig["routing"]["rules"].insert(heldConfig["routing"]["rules"].begin(),
        Json {{"type", "field"}, {"ip", {"ext:held.dat:held"}}, {"outboundTag", "direct"}});

    const auto within = [](std::chrono::seconds limit, const std::function<bool()> &reached) {
        for (const auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
            if (reached())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    };
    enum class Point { requestArrives, engineHeld, probeHeld };
    const struct {
        const char *name;
        Point point;
    } points[] = {
        {"as the request arrives", Point::requestArrives},
        {"while the engine is held and the capture made", Point::engineHeld},
        {"once started, with a probe held", Point::probeHeld},
    };
    for (const auto &[name, point] : points) {
        SCOPED_TRACE(std::string("quit ") + name);
        auto program = startInNs(m_client, "core", {{"MIRVO_AGENT_QUIT_ON_TERM", "1"}});
        ASSERT_EQ(readLine(*program, kPatienceMs), "READY");
        const bool held = point != Point::probeHeld;
        ASSERT_TRUE(
            program->writeInput("run " + runRequest(held ? heldConfig : config, held ? dataDir : "").dump() + "\n"));
        std::string output;
        int listWriter = -1;
        if (point == Point::engineHeld) {
            // Opened once the engine reads the list; kept open, it keeps the engine reading.
            EXPECT_TRUE(within(std::chrono::seconds(30), [&] {
                listWriter = open(heldList.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                return listWriter >= 0;
            })) << "the engine never read the held list";
            EXPECT_TRUE(within(std::chrono::seconds(30),
                [&] { return runCommand({"ip", "-n", m_client, "link", "show", "MirvoVPN"}).exitCode == 0; }))
                << "the capture was never made";
        } else if (point == Point::probeHeld) {
            for (std::string line; output.find("ANSWER ") == std::string::npos;) {
                line = readLine(*program, kPatienceMs);
                if (line.empty())
                    break;
                output += line + "\n";
            }
            EXPECT_EQ(readLine(*farEnd, kPatienceMs).rfind("HELD ", 0), 0u) << "no probe reached the far end";
        }
        kill(program->pid(), SIGTERM);
        const bool ended = program->waitExit(30000);
        if (listWriter >= 0)
            close(listWriter);
        EXPECT_TRUE(ended) << "still running 30 s after the quit";
        if (!ended)
            program->kill();
        else
            EXPECT_TRUE(WIFEXITED(program->exitStatus()) && WEXITSTATUS(program->exitStatus()) == 0)
                << "status " << program->exitStatus();
        for (std::string line = readLine(*program, 1000); !line.empty(); line = readLine(*program, 1000))
            output += line + "\n";
        std::vector<Json> answers;
        std::istringstream lines(output);
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("ANSWER ", 0) == 0)
                answers.push_back(Json::parse(line.substr(7)));
        }
        const auto stopped = [](const Json &answer) { return answer.value("error", "").rfind("stopped", 0) == 0; };
        if (point == Point::requestArrives) {
            // The quit may also come before the start began: then nothing answers.
            EXPECT_TRUE(answers.empty() || (answers.size() == 1 && stopped(answers[0]))) << output;
        } else if (point == Point::engineHeld) {
            EXPECT_TRUE(answers.size() == 1 && stopped(answers[0])) << output;
        } else {
            EXPECT_TRUE(answers.size() == 1 && answers[0]["success"] == true) << output;
        }
        EXPECT_EQ(output.find("Sanitizer"), std::string::npos) << output;
        EXPECT_EQ(output.find("runtime error"), std::string::npos) << output;
        EXPECT_EQ(engineInClient(), -1) << "the engine outlived the program";
        expectNothingLeft();
    }
}

TEST_F(TunnelNetnsTest, Ipv6AndDnsLeaveOnlyThroughTheTunnel)
{
    ASSERT_EQ(curlEcho6(), "fd20::2") << "without the tunnel IPv6 goes over the link";
    ASSERT_EQ(udpEcho(kGateway, 53), "10.200.1.2") << "without the tunnel the gateway is asked directly";
    ASSERT_GT(leakedPackets(), 0) << "the link's counter sees direct traffic";
    // The program's documents route IPv4 only: IPv6 must then not leave at all.
    for (const bool routesIpv6 : {false, true}) {
        SCOPED_TRACE(routesIpv6 ? "the document routes ::/0" : "the document routes IPv4 only");
        const Json routes = routesIpv6 ? Json {"0.0.0.0/0", "::/0"} : Json {"0.0.0.0/0"};
        const Json started = startCore(tunConfig("vmess", routes));
        ASSERT_EQ(started["success"], true) << started.dump();
        leakedPackets();
        const std::string http6 = curlEcho6(2);
        if (routesIpv6) {
            EXPECT_EQ(http6, kEchoAddress6);
        } else {
            // Refused at once, every time (an ICMPv6 answer is rate-limited to one a second), so
            // programs fall back to IPv4 without a stall.
            EXPECT_TRUE(refusedAtOnce(http6)) << http6;
            const std::string again = curlEcho6();
            EXPECT_TRUE(refusedAtOnce(again)) << again;
        }
        // Port 53 of any resolver, either family, UDP and TCP, reaches the tunnel's resolver (the
        // echo here) through the tunnel.
        EXPECT_EQ(udpEcho(kEchoAddress6, 53), kEchoAddress);
        EXPECT_EQ(udpEcho(kGateway, 53), kEchoAddress);
        EXPECT_EQ(
            inNs(m_client, {"curl", "-sS", "-m", "4", "http://" + std::string(kGateway) + ":53/"}).output, kEchoAddress);
        EXPECT_EQ(curlEcho(), kEchoAddress);
        EXPECT_EQ(leakedPackets(), 0) << "packets left over the link outside the tunnel";
        EXPECT_EQ(agent("stop")["success"], true);
    }
    EXPECT_EQ(curlEcho6(), "fd20::2") << "stop restores IPv6";
}

// The user's home network: a router (a third namespace) whose resolver the server cannot reach,
// as the system's resolver. While connected, the C library and a stub resolver over UDP and TCP
// asking it, at either family's address, get the tunnel's resolver's answer as the router's; the
// router sees nothing and no packet leaves in clear on either link, also with the home range
// excluded from the tunnel. Stop, and a stop after the host was killed, give the router back.
TEST_F(TunnelNetnsTest, TheHomeRoutersResolverIsAnsweredThroughTheTunnel)
{
    for (const std::string resolver : {kRouter, kRouter6}) {
        EXPECT_EQ(ask(resolver, "udp"), kRouterAnswer) << resolver << ", not connected";
        EXPECT_EQ(ask(resolver, "tcp"), kRouterAnswer) << resolver << ", not connected";
    }
    EXPECT_EQ(getentHosts(kRouter), kRouterAnswer);
    EXPECT_GE(queriesSeen(*m_routerResolver), 5);
    ASSERT_GT(routerPackets(), 0) << "the router's counter sees direct traffic";

    // The program's routes with 192.168.0.0/16 excluded from the tunnel.
    const Json excluded = {"0.0.0.0/1", "128.0.0.0/2", "192.0.0.0/9", "192.128.0.0/11", "192.160.0.0/13",
        "192.169.0.0/16", "192.170.0.0/15", "192.172.0.0/14", "192.176.0.0/12", "192.192.0.0/10", "193.0.0.0/8",
        "194.0.0.0/7", "196.0.0.0/6", "200.0.0.0/5", "208.0.0.0/4", "224.0.0.0/3", "198.18.0.0/15"};
    for (const bool exclude : {false, true}) {
        SCOPED_TRACE(exclude ? "192.168.0.0/16 excluded" : "everything routed");
        Json config = tunConfig("vless", exclude ? excluded : Json {"0.0.0.0/0"});
        config["inbounds"][0]["settings"]["dns"] = {kTunnelResolver, "1.1.1.1"};
        const Json started = startCore(config);
        ASSERT_EQ(started["success"], true) << started.dump();
        queriesSeen(*m_tunnelResolver);
        queriesSeen(*m_routerResolver);
        leakedPackets();
        routerPackets();
        for (const std::string resolver : {kRouter, kRouter6}) {
            EXPECT_EQ(ask(resolver, "udp"), kTunnelAnswer) << resolver;
            EXPECT_EQ(ask(resolver, "tcp"), kTunnelAnswer) << resolver;
            EXPECT_EQ(getentHosts(resolver), kTunnelAnswer) << resolver;
        }
        EXPECT_GE(queriesSeen(*m_tunnelResolver), 6);
        EXPECT_EQ(queriesSeen(*m_routerResolver), 0);
        EXPECT_EQ(routerPackets(), 0) << "packets left in clear towards the router";
        EXPECT_EQ(leakedPackets(), 0) << "packets left in clear towards the server";
        EXPECT_EQ(agent("stop")["success"], true);
        expectNothingLeft();
        EXPECT_EQ(ask(kRouter, "udp"), kRouterAnswer) << "stop gives the router back";
    }

    ASSERT_EQ(startCore(tunConfig("vless"))["success"], true);
    m_agent->kill();
    awaitEngineGone();
    routerPackets();
    const std::string whileDead = ask(kRouter, "udp");
    EXPECT_NE(whileDead, kRouterAnswer);
    EXPECT_EQ(routerPackets(), 0) << "a query left in clear while the host was dead";
    m_agent = startInNs(m_client, "core");
    EXPECT_EQ(agent("stop")["success"], true);
    expectNothingLeft();
    const auto ruleset = inNs(m_client, {"nft", "list", "ruleset"});
    EXPECT_EQ(ruleset.output.find("redirect"), std::string::npos) << ruleset.output;
    EXPECT_EQ(ruleset.output.find("mark"), std::string::npos) << ruleset.output;
    EXPECT_EQ(ask(kRouter, "udp"), kRouterAnswer);
    EXPECT_EQ(getentHosts(kRouter6), kRouterAnswer);
    queriesSeen(*m_routerResolver);
}

// The host process dies without stopping: traffic stays refused (also when the system skips
// routes over links without carrier), no file keeps the user's credentials, and the next call
// from a new process, a stop or even a refused start, restores the direct path.
TEST_F(TunnelNetnsTest, KilledHostLeaksNothingAndTheNextCallCleansUp)
{
    for (const bool ignoreLinkdown : {false, true}) {
        SCOPED_TRACE(ignoreLinkdown ? "ignore_routes_with_linkdown=1, then a refused start" : "then a stop");
        setIgnoreLinkdown(ignoreLinkdown);
        // The user id is shared with the server's own document (and other test runs); an
        // outbound tag unique to this run stands for the client's document when looking for files.
        Json config = tunConfig("vmess", {"0.0.0.0/0", "::/0"});
        const std::string marker = "mv20-document-" + std::to_string(getpid()) + "-" + std::to_string(ignoreLinkdown);
        config["outbounds"].push_back({{"tag", marker}, {"protocol", "freedom"}});
        const Json started = startCore(config);
        ASSERT_EQ(started["success"], true) << started.dump();
        ASSERT_EQ(curlEcho(), kEchoAddress);
        m_agent->kill();
        awaitEngineGone();
        ASSERT_EQ(engineInClient(), -1) << "the engine outlived its host";

        leakedPackets();
        const std::string http = curlEcho(1), http6 = curlEcho6(1);
        EXPECT_EQ(http.rfind("failed: ", 0), 0u) << http;
        EXPECT_EQ(http6.rfind("failed: ", 0), 0u) << http6;
        EXPECT_NE(udpEcho(kGateway, 53, 2), "10.200.1.2");
        EXPECT_NE(udpEcho(kEchoAddress, 9000, 2), "10.200.1.2");
        EXPECT_EQ(leakedPackets(), 0) << "packets left over the link while the host was dead";
        EXPECT_EQ(recentFilesHolding(marker), std::vector<std::string>()) << "the document with the user id stayed";

        m_agent = startInNs(m_client, "core");
        if (ignoreLinkdown) {
            const Json refused = startCore(Json::object());
            EXPECT_EQ(refused["success"], false);
        } else {
            EXPECT_EQ(agent("stop")["success"], true);
        }
        expectNothingLeft();
        EXPECT_EQ(curlEcho(), "10.200.1.2");
        EXPECT_EQ(curlEcho6(), "fd20::2");
    }
    setIgnoreLinkdown(false);
}

// The host dies at any point of a start: what it left either carries nothing yet or refuses
// what it would have captured. The policy rules and routes never stand without the table, and
// IPv6 and DNS to the local network never leave in clear beside them.
TEST_F(TunnelNetnsTest, AStartKilledAtAnyPointLeaksNothing)
{
    const std::string request = "run " + runRequest(tunConfig("vmess")).dump() + "\n";
    for (int point = 0; point < 20; ++point) {
        SCOPED_TRACE("killed " + std::to_string(point * 10) + " ms into the start");
        ASSERT_TRUE(m_agent->writeInput(request));
        std::this_thread::sleep_for(std::chrono::milliseconds(point * 10));
        m_agent->kill();
        awaitEngineGone();

        const bool table = inNs(m_client, {"nft", "list", "table", "inet", "mirvo_core"}).exitCode == 0;
        bool rulesOrRoutes = false;
        for (const char *family : {"-4", "-6"}) {
            rulesOrRoutes = rulesOrRoutes
                || runCommand({"ip", "-n", m_client, family, "rule", "show"}).output.find("900") != std::string::npos
                || runCommand({"ip", "-n", m_client, family, "route", "show", "table", "all"}).output.find("table 19")
                    != std::string::npos;
        }
        EXPECT_TRUE(table || !rulesOrRoutes) << "policy rules or routes without the nftables table";
        if (table || rulesOrRoutes) {
            leakedPackets();
            EXPECT_NE(udpEcho(kGateway, 53, 2), "10.200.1.2");
            const std::string http6 = curlEcho6(1);
            EXPECT_EQ(http6.rfind("failed: ", 0), 0u) << http6;
            EXPECT_EQ(leakedPackets(), 0) << "packets left over the link beside a half-made capture";
        }

        m_agent = startInNs(m_client, "core");
        EXPECT_EQ(agent("stop")["success"], true);
        expectNothingLeft();
    }
}

// Another process's stop (the program's clean-up at start-up, a second instance) must not take
// a running tunnel down: that would let its traffic out while it shows "connected".
TEST_F(TunnelNetnsTest, ALiveTunnelOfAnotherProcessIsLeftAlone)
{
    ASSERT_EQ(startCore(tunConfig("vmess"))["success"], true);
    auto other = startInNs(m_client, "core");
    std::swap(m_agent, other);
    EXPECT_EQ(agent("stop")["success"], true);
    const Json second = startCore(tunConfig("vless"));
    EXPECT_EQ(second["success"], false);
    EXPECT_EQ(second.value("error", ""), "the TUN interface MirvoVPN is in use by another running core");
    EXPECT_EQ(curlEcho(), kEchoAddress);
    endNetnsAgent(m_agent);
    m_agent = std::move(other);
    EXPECT_EQ(curlEcho(), kEchoAddress);
}

// One capture per machine: another start while one stands is refused, in words that name another
// user when it is one, and leaves the standing capture exactly as it was, carrying its traffic.
// Once its owner is gone without a stop, what it left keeps refusing its traffic (the kill switch)
// whatever another user starts or stops; its owner's next stop clears it.
TEST_F(TunnelNetnsTest, ASecondOwnerIsRefusedAndTouchesNothingOfTheFirst)
{
    const std::vector<std::pair<std::string, std::string>> nobody = {{"MIRVO_AGENT_AS_USER", "65534:65534"}};
    const struct {
        const char *name;
        std::vector<std::pair<std::string, std::string>> env;
        std::string refusal;
        std::string code; // by which the window tells the refusal apart
    } owners[] = {
        {"the same user", {}, "the TUN interface MirvoVPN is in use by another running core", ""},
        {"another user", nobody, "another user's VPN is connected on this computer", "other_users_capture"},
    };
    // The second owner's document names no log file: "nobody" may write none here.
    Json second = tunConfig("vless");
    second.erase("log");
    for (const auto &owner : owners) {
        SCOPED_TRACE(owner.name);
        ASSERT_EQ(startCore(tunConfig("vmess"))["success"], true);
        const std::string before = captureSnapshot();
        auto other = startInNs(m_client, "core", owner.env);
        const Json refused = askAgent(*other, "run " + runRequest(second).dump());
        EXPECT_EQ(refused.value("error", ""), owner.refusal) << refused.dump();
        EXPECT_EQ(refused.value("code", ""), owner.code) << refused.dump();
        EXPECT_EQ(askAgent(*other, "stop")["success"], true);
        endNetnsAgent(other);
        EXPECT_EQ(captureSnapshot(), before);
        EXPECT_EQ(curlEcho(), kEchoAddress) << "the first owner's traffic left its tunnel";
        EXPECT_EQ(agent("stop")["success"], true);
        expectNothingLeft();
    }

    ASSERT_EQ(startCore(tunConfig("vmess"))["success"], true);
    m_agent->kill();
    awaitEngineGone();
    const std::string whileDead = curlEcho(1);
    EXPECT_EQ(whileDead.rfind("failed: ", 0), 0u) << whileDead;
    const std::string killSwitch = captureSnapshot();
    m_agent = startInNs(m_client, "core", nobody);
    // Nothing of that user's runs any more: the other user's window says whose capture blocks
    // the traffic and what lifts it, never that another user's VPN is connected.
    const std::optional<CoreCaptureState> left = captureState();
    ASSERT_TRUE(left);
    EXPECT_TRUE(left->capture);
    EXPECT_TRUE(left->othersCapture);
    const Json refused = startCore(second);
    EXPECT_EQ(refused.value("error", ""),
        "another user's VPN ended without turning off and blocks this computer's traffic until that user connects or "
        "turns it off again")
        << refused.dump();
    EXPECT_EQ(refused.value("code", ""), "other_users_left_capture") << refused.dump();
    EXPECT_EQ(agent("stop")["success"], true);
    EXPECT_EQ(captureSnapshot(), killSwitch);
    const std::string stillRefused = curlEcho(1);
    EXPECT_EQ(stillRefused.rfind("failed: ", 0), 0u) << stillRefused;
    endNetnsAgent(m_agent);
    m_agent = startInNs(m_client, "core");
    EXPECT_EQ(agent("stop")["success"], true);
    expectNothingLeft();
}

// Every loopback listener of a running core, its balancer and a probe beside it: a SOCKS or HTTP
// proxy client without the password gets nowhere, and another user's program gets nothing at all,
// be it a proxy, the statistics or the resolver's inbound. None carries another local user's
// traffic through this user's tunnel.
TEST_F(TunnelNetnsTest, LoopbackListenersServeTheirOwnerAndThePasswordAlone)
{
    // The probe below asks a port the server drops in silence: it stays up for its whole wait.
    const auto silenced = runCommand({"ip", "netns", "exec", m_server, "nft", "-f", "-"},
        "table inet mv20silent {\n chain in {\n  type filter hook input priority 0;\n  tcp dport 8081 drop\n }\n}\n");
    ASSERT_EQ(silenced.exitCode, 0) << silenced.output;
    Json config = tunConfig("vmess");
    config["stats"] = Json::object();
    config["metrics"] = {{"tag", "mirvo_metrics"}, {"listen", "127.0.0.1:21089"}};
    Json member = proxyOutbound("vless");
    member["tag"] = "proxy-2";
    config["outbounds"].push_back(member);
    config["observatory"] = {{"subjectSelector", {"proxy"}},
        {"probeURL", "http://" + std::string(kEchoAddress) + ":8080/"}, {"probeInterval", "10s"}};
    config["routing"]["balancers"] = Json::array(
        {{{"tag", "BEST"}, {"selector", {"proxy"}}, {"strategy", {{"type", "leastPing"}}}, {"fallbackTag", "direct"}}});
    config["routing"]["rules"]
        = Json::array({{{"type", "field"}, {"inboundTag", {"tun-in"}}, {"balancerTag", "BEST"}}});
    const Json started = startCore(config);
    ASSERT_EQ(started["success"], true) << started.dump();
    // Until the observatory's first probe has measured the node, the balancer sends through its
    // fallback; on a loaded machine that probe can come after the first request.
    std::string echoed = curlEcho();
    for (const auto end = std::chrono::steady_clock::now() + kPatience;
         echoed != kEchoAddress && std::chrono::steady_clock::now() < end; echoed = curlEcho())
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_EQ(echoed, kEchoAddress);

    // A probe as the program writes one: a port and a password of its own.
    const int probePort = 21090;
    Json probe = socksConfig(probePort);
    probe["inbounds"][0]["settings"] = {{"auth", "password"},
        {"accounts", Json::array({{{"user", "mirvo"}, {"pass", "0123456789abcdef"}}})}, {"udp", false}};
    probe["outbounds"][0] = proxyOutbound("vmess");
    writeFile(m_dir->file("probe.json"), probe.dump());
    auto prober = startInNs(m_client, "core");
    const Json ping = {{"datDir", ""}, {"configPath", m_dir->file("probe.json")}, {"timeout", 30},
        {"url", "http://" + std::string(kEchoAddress) + ":8081/"},
        {"proxy", "socks5://mirvo:0123456789abcdef@127.0.0.1:" + std::to_string(probePort)}};
    std::set<std::pair<std::string, int>> open;
    const auto probeListens = [&] {
        open = listeners();
        return open.count({"127.0.0.1", probePort}) > 0;
    };
    // A loaded machine may start the probe's engine slower than the core waits for it: then the
    // ping answers without the probe having listened, and is asked again.
    std::string answered;
    for (int attempt = 0; attempt < 3 && !probeListens(); ++attempt) {
        ASSERT_TRUE(prober->writeInput("ping " + ping.dump() + "\n"));
        answered.clear();
        for (int i = 0; i < 100 && answered.empty() && !probeListens(); ++i)
            answered = readLine(*prober, 100);
    }
    ASSERT_TRUE(open.count({"127.0.0.1", probePort})) << "the probe never listened: " << answered;
    // The capture's inbound, the resolver's (both families), the statistics, the metrics, the
    // relay, three members' and the speed test's inbounds, the probe.
    EXPECT_GE(open.size(), 10u);

    const std::string echo = "http://" + std::string(kEchoAddress) + ":8080/";
    const struct {
        const char *name;
        bool owner; // else a program of "nobody"
        std::vector<std::string> args; // "@" stands for the listener's address and port
    } clients[] = {
        {"SOCKS5 without a password", true, {"-x", "socks5h://@", echo}},
        {"SOCKS4", true, {"-x", "socks4a://@", echo}},
        {"an HTTP proxy client", true, {"-x", "http://@", echo}},
        {"another user's SOCKS5", false, {"-x", "socks5h://@", echo}},
        {"another user's HTTP proxy client", false, {"-x", "http://@", echo}},
        {"another user's plain request", false, {"http://@/debug/vars"}},
    };
    for (const auto &[host, port] : open) {
        const std::string address = host + ":" + std::to_string(port);
        for (const auto &client : clients) {
            std::vector<std::string> argv = {"curl", "-sS", "-f", "-m", "3"};
            if (!client.owner)
                argv.insert(argv.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
            for (std::string arg : client.args) {
                if (const auto at = arg.find('@'); at != std::string::npos)
                    arg.replace(at, 1, address);
                argv.push_back(arg);
            }
            const auto r = inNs(m_client, argv);
            EXPECT_NE(r.exitCode, 0) << client.name << " at " << address << " got: " << r.output;
        }
    }
    endNetnsAgent(prober, 1000);
    inNs(m_server, {"nft", "delete", "table", "inet", "mv20silent"});
}

TEST_F(TunnelNetnsTest, AnUnprivilegedUserWithTheCapabilityCarriesTrafficThroughTheInstalledEngineOnly)
{
    // "nobody", holding CAP_NET_ADMIN as a program given it with setcap does: the engine child
    // must get it too, or every dial fails to mark its socket and nothing flows. That user's own
    // `v2ray` and `v2ctl` come first on their PATH, and their configuration folder would stop
    // any engine that read it: neither may reach the engine, in the tunnel or in a ping probe.
    const std::string own = m_dir->file("nobody");
    const std::string planted = m_dir->file("planted");
    const std::string confdir = m_dir->file("confdir");
    const std::string marker = own + "/planted-ran";
    for (const std::string &folder : {own, planted, confdir})
        std::filesystem::create_directory(folder);
    ASSERT_EQ(chown(own.c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod(m_dir->path().c_str(), 0711), 0); // the way in, not a look
    for (const char *program : {"v2ray", "v2ctl"}) {
        const std::string script = planted + "/" + program;
        writeFile(script, "#!/bin/sh\necho \"$0\" >> " + marker + "\nexec /usr/bin/" + program + " \"$@\"\n");
        ASSERT_EQ(chmod(script.c_str(), 0755), 0);
    }
    writeFile(confdir + "/zz.json", "{ not a configuration");
    endNetnsAgent(m_agent, 2000);
    m_agent = startInNs(m_client, "core",
        {{"MIRVO_AGENT_AS_USER", "65534:65534"}, {"PATH", planted + ":/usr/sbin:/usr/bin:/sbin:/bin"},
            {"V2RAY_LOCATION_CONFDIR", confdir}, {"v2ray.location.confdir", confdir}});
    Json config = tunConfig("vmess");
    config["log"] = {{"access", own + "/access.log"}, {"error", own + "/tunnel.log"}, {"loglevel", "warning"}};
    const Json started = startCore(config);
    ASSERT_EQ(started["success"], true) << started.dump();
    // Debian's v2ray has a file capability of its own, so it runs through its loader here.
    std::string status, cmdline;
    std::istringstream pids(runCommand({"ip", "netns", "pids", m_client}).output);
    for (int pid; pids >> pid;) {
        const std::string command = readFile("/proc/" + std::to_string(pid) + "/cmdline");
        if (command.find("v2ray") != std::string::npos) {
            cmdline = command;
            status = readFile("/proc/" + std::to_string(pid) + "/status");
        }
    }
    EXPECT_NE(cmdline.find(MIRVO_V2RAY_PROGRAM), std::string::npos) << cmdline;
    EXPECT_NE(status.find("Uid:\t65534"), std::string::npos) << status;
    EXPECT_NE(status.find("CapAmb:\t0000000000001000"), std::string::npos) << status;
    EXPECT_EQ(curlEcho(), kEchoAddress) << readFile(own + "/tunnel.log") << status;

    const int socks = 21080;
    Json probe = socksConfig(socks);
    probe["outbounds"][0] = proxyOutbound("vmess");
    writeFile(own + "/ping.json", probe.dump());
    const Json ping = agent("ping "
        + Json({{"datDir", ""}, {"configPath", own + "/ping.json"}, {"timeout", 5},
                   {"url", "http://" + std::string(kEchoAddress) + ":8080/"},
                   {"proxy", "socks5://127.0.0.1:" + std::to_string(socks)}})
              .dump());
    EXPECT_EQ(ping["success"], true) << ping.dump();

    EXPECT_EQ(agent("stop")["success"], true);
    expectNothingLeft();
    EXPECT_FALSE(std::filesystem::exists(marker)) << readFile(marker);
    const std::string log = readFile(own + "/tunnel.log");
    EXPECT_NE(log.find("MirvoVPN up"), std::string::npos) << log;
    EXPECT_EQ(log.find("SO_MARK"), std::string::npos) << log;
    struct stat st { };
    ASSERT_EQ(stat((own + "/tunnel.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
}

// The capture's interface is the program's own whatever the document names: an administrator's
// interfaces named as a document's TUN (a virtual machine's tap, another VPN's tun, even one named
// as the program's without its mark) survive a start and a stop, and an address the document
// gives the TUN outside the program's ranges (a neighbour on the local network, the server's
// network) is never put on the machine. The document's routes still hold.
TEST_F(TunnelNetnsTest, TheCapturesInterfaceAndAddressesAreTheProgramsOwn)
{
    for (const auto &[name, mode] : {std::pair {"tap7", "tap"}, {"tun7", "tun"}})
        ASSERT_EQ(runCommand({"ip", "-n", m_client, "tuntap", "add", "dev", name, "mode", mode}).exitCode, 0);
    const auto standing = [&](const char *name) {
        return runCommand({"ip", "-n", m_client, "link", "show", name}).exitCode == 0;
    };
    const auto onTheMachine = [&](const std::string &address) {
        return runCommand({"ip", "-n", m_client, "-o", "addr", "show"}).output.find(" " + address + "/")
            != std::string::npos;
    };
    const struct {
        const char *name;
        Json gateway;
        std::vector<std::string> foreign; // addresses that must not appear on the machine
    } cases[] = {
        {"tap7", {"198.18.0.1/15"}, {}},
        {"tun7", {kRouter, kRouter6}, {kRouter, kRouter6}},
        {"MirvoVPN", {"192.168.88.7/32", "fd88::7/128"}, {"192.168.88.7", "fd88::7"}},
        {"MirvoVPN", {"10.200.1.1/16"}, {"10.200.1.1"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.gateway.dump());
        Json config = tunConfig("vmess", {"0.0.0.0/0", "::/0"});
        config["inbounds"][0]["settings"]["name"] = c.name;
        config["inbounds"][0]["settings"]["gateway"] = c.gateway;
        const Json started = startCore(config);
        ASSERT_EQ(started["success"], true) << started.dump();
        EXPECT_EQ(curlEcho(), kEchoAddress);
        EXPECT_TRUE(onTheMachine("198.18.0.1"));
        for (const auto &address : c.foreign)
            EXPECT_FALSE(onTheMachine(address)) << address;
        const std::string log = readFile(m_dir->file("tunnel.log"));
        const bool renamed = c.name != std::string("MirvoVPN");
        EXPECT_EQ(log.find(std::string("TUN name \"") + c.name + "\" replaced") != std::string::npos, renamed) << log;
        for (const auto &address : c.foreign)
            EXPECT_NE(log.find("TUN gateway \"" + address), std::string::npos) << log;
        EXPECT_EQ(agent("stop")["success"], true);
        expectNothingLeft();
        EXPECT_TRUE(standing("tap7") && standing("tun7"));
    }

    // One of the program's name without its mark is not the program's: the start is refused in
    // words and both the start and a stop leave it as it was.
    ASSERT_EQ(runCommand({"ip", "-n", m_client, "tuntap", "add", "dev", "MirvoVPN", "mode", "tun"}).exitCode, 0);
    const Json refused = startCore(tunConfig("vmess"));
    EXPECT_EQ(refused["success"], false);
    EXPECT_NE(refused.value("error", "").find("an interface named MirvoVPN that this program did not make stands"),
        std::string::npos)
        << refused.dump();
    EXPECT_EQ(agent("stop")["success"], true);
    EXPECT_TRUE(standing("MirvoVPN") && standing("tap7") && standing("tun7"));
    EXPECT_EQ(curlEcho(), "10.200.1.2");
    for (const char *name : {"MirvoVPN", "tap7", "tun7"})
        runCommand({"ip", "-n", m_client, "link", "del", name});
}

// Only the engine of a capture holds CAP_NET_ADMIN (it marks its own connections): the engine of a
// start without a TUN and a probe's, started for a user holding it as the helper does, run
// without it.
TEST_F(TunnelNetnsTest, EnginesWithoutACaptureHoldNoNetworkCapability)
{
    const std::string own = m_dir->file("nobody-engines");
    std::filesystem::create_directory(own);
    ASSERT_EQ(chown(own.c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod(m_dir->path().c_str(), 0711), 0);
    // The probe below asks a port the server drops in silence: its engine stays up meanwhile.
    const auto silenced = runCommand({"ip", "netns", "exec", m_server, "nft", "-f", "-"},
        "table inet mv20quiet {\n chain in {\n  type filter hook input priority 0;\n  tcp dport 8081 drop\n }\n}\n");
    ASSERT_EQ(silenced.exitCode, 0) << silenced.output;
    const std::vector<std::pair<std::string, std::string>> nobody = {{"MIRVO_AGENT_AS_USER", "65534:65534"}};
    endNetnsAgent(m_agent, 2000);
    m_agent = startInNs(m_client, "core", nobody);
    auto prober = startInNs(m_client, "core", nobody);
    // The capabilities of every engine in the namespace, by process.
    const auto engines = [&] {
        std::map<int, std::string> found;
        std::istringstream pids(runCommand({"ip", "netns", "pids", m_client}).output);
        for (int pid; pids >> pid;) {
            if (readFile("/proc/" + std::to_string(pid) + "/cmdline").find("v2ray") == std::string::npos)
                continue;
            std::istringstream status(readFile("/proc/" + std::to_string(pid) + "/status"));
            for (std::string line; std::getline(status, line);)
                if (line.rfind("Cap", 0) == 0 || line.rfind("Uid:", 0) == 0)
                    found[pid] += line + "\n";
        }
        return found;
    };
    const auto holdsNetAdmin = [](const std::string &status) {
        std::istringstream lines(status);
        for (std::string line; std::getline(lines, line);) {
            const auto tab = line.find('\t');
            const bool held = line.rfind("CapPrm", 0) == 0 || line.rfind("CapEff", 0) == 0
                || line.rfind("CapAmb", 0) == 0;
            if (held && tab != std::string::npos && (std::stoull(line.substr(tab + 1), nullptr, 16) & (1ull << 12)))
                return true;
        }
        return false;
    };

    Json socks = socksConfig(21085);
    socks["outbounds"][0] = proxyOutbound("vmess");
    const Json started = startCore(socks);
    ASSERT_EQ(started["success"], true) << started.dump();
    Json probe = socksConfig(21086);
    probe["outbounds"][0] = proxyOutbound("vmess");
    writeFile(own + "/probe.json", probe.dump());
    ASSERT_EQ(chown((own + "/probe.json").c_str(), 65534, 65534), 0);
    const Json ping = {{"datDir", ""}, {"configPath", own + "/probe.json"}, {"timeout", 30},
        {"url", "http://" + std::string(kEchoAddress) + ":8081/"}, {"proxy", "socks5://127.0.0.1:21086"}};
    ASSERT_TRUE(prober->writeInput("ping " + ping.dump() + "\n"));
    std::map<int, std::string> running;
    EXPECT_TRUE(waitUntil([&] { return (running = engines()).size() == 2; })) << running.size() << " engines";
    for (const auto &[pid, status] : running) {
        EXPECT_NE(status.find("Uid:\t65534"), std::string::npos) << status;
        EXPECT_FALSE(holdsNetAdmin(status)) << pid << "\n" << status;
    }
    endNetnsAgent(prober, 1000);
    EXPECT_EQ(agent("stop")["success"], true);
    // The probe's engine ends with its host, a moment later: the next test counts engines.
    awaitEngineGone();
    EXPECT_EQ(engineInClient(), -1);
    inNs(m_server, {"nft", "delete", "table", "inet", "mv20quiet"});
}

TEST_F(TunnelNetnsTest, TunWithoutNetAdminFailsBeforeSettingUpAnything)
{
    endNetnsAgent(m_agent, 2000);
    m_agent = startInNs(m_client, "core", {{"MIRVO_AGENT_NO_NET_ADMIN", "1"}});
    const Json answer = startCore(tunConfig("vmess"));
    EXPECT_EQ(answer["success"], false);
    EXPECT_EQ(answer.value("error", ""), "the TUN inbound needs the CAP_NET_ADMIN capability; run the program as root");
    expectNothingLeft();
    EXPECT_EQ(engineInClient(), -1);
}

} // namespace
} // namespace mirvo::test
