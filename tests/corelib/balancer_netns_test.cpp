// Least-ping and least-load balancers and the automatic-mode calls end to end, inside two network
// namespaces this test creates and removes: "client" runs the core library with its TUN capture
// (in corelib_netns_agent), "server" runs four v2ray servers and an echo on 10.202.0.1 that answers
// with the address it saw. Server k sends from 10.201.9.k, so the echo names the node that
// carried a request; a request that went straight over the link shows the client's 10.201.1.2.
// Servers 2 and 3 sit behind relays of this test that delay every chunk, so server 1 is the
// fastest and server 2 the next.
#include "core_lib_harness.h"
#include "netns_agent_client.h"

#include "child_process.h"
#include "domain/auto41_state.h"
#include "native/qstring_print.h"
#include "native/xray/server_endpoint_readers.h"
#include "native/xray_config_builder.h"
#include "support/run_task.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

namespace mirvo::test::balancer {
namespace {

using corelib::ChildProcess;
using corelib::runCommand;

constexpr const char *kUuid = "5c1f3a1e-6f0e-4b43-9d7a-31c0ffee0031";
constexpr const char *kEcho = "http://10.202.0.1:8080/";
constexpr const char *kCheckUrl = "http://10.202.0.1:8080/big";
constexpr int kServers = 4;
// How long the relays in front of servers 2 and 3 hold each chunk, unless a test asks otherwise.
constexpr int kSecondDelayMs = 15;
constexpr int kThirdDelayMs = 40;
// Node k's port as the client dials it: servers 2 and 3 through the delaying relays.
int dialPort(int k)
{
    return k == 2 || k == 3 ? 21200 + k : 21000 + k;
}

long long nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Moves the calling thread into a named network namespace.
bool enterNamespace(const std::string &ns)
{
    const int fd = open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    const bool ok = fd >= 0 && setns(fd, CLONE_NEWNET) == 0;
    if (fd >= 0)
        close(fd);
    return ok;
}

int tcpSocket(const std::string &address, int port, bool listening)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(uint16_t(port));
    inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
    const bool ok = listening ? bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0 && listen(fd, 64) == 0
                              : connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0;
    if (!ok) {
        close(fd);
        return -1;
    }
    return fd;
}

// What a listener thread below has come to.
constexpr int kStarting = 0;
constexpr int kListening = 1;
constexpr int kGaveUp = 2;

// A TCP relay in the server namespace that holds every chunk for a while in each direction.
class DelayRelay {
public:
    DelayRelay(const std::string &ns, int listenPort, int targetPort, int delayMs)
        : m_delayMs(std::make_shared<std::atomic<int>>(delayMs))
    {
        m_thread = std::thread([=, this, delay = m_delayMs] {
            if (!enterNamespace(ns)) {
                m_state = kGaveUp;
                return;
            }
            m_fd = tcpSocket("10.201.1.1", listenPort, true);
            m_state = m_fd >= 0 ? kListening : kGaveUp;
            for (;;) {
                const int client = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (client < 0)
                    return;
                std::thread([=] {
                    const int server = tcpSocket("10.201.1.1", targetPort, false);
                    pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
                    char buf[16384];
                    while (server >= 0 && poll(fds, 2, -1) > 0) {
                        const int from = fds[0].revents ? 0 : 1;
                        const ssize_t n = read(fds[from].fd, buf, sizeof buf);
                        if (n <= 0)
                            break;
                        std::this_thread::sleep_for(std::chrono::milliseconds(delay->load()));
                        if (write(fds[1 - from].fd, buf, size_t(n)) != n)
                            break;
                    }
                    close(client);
                    if (server >= 0)
                        close(server);
                }).detach();
            }
        });
        waitUntil([this] { return m_state != kStarting; });
    }
    ~DelayRelay()
    {
        if (m_fd >= 0)
            shutdown(m_fd, SHUT_RDWR);
        m_thread.join();
        if (m_fd >= 0)
            close(m_fd);
    }
    // Holds the chunks of open connections too from their next one on.
    void setDelayMs(int delayMs) { *m_delayMs = delayMs; }

private:
    // Shared with the connections' threads, which may outlive the relay.
    std::shared_ptr<std::atomic<int>> m_delayMs;
    std::thread m_thread;
    std::atomic<int> m_fd {-1};
    std::atomic<int> m_state {kStarting};
};

// The echo in the server namespace, a thread per connection: it answers HTTP with the address
// it saw, so that slow or silent connections of one node never hold up another's.
class ThreadedEcho {
public:
    explicit ThreadedEcho(const std::string &ns)
    {
        m_thread = std::thread([this, ns] {
            if (!enterNamespace(ns)) {
                m_state = kGaveUp;
                return;
            }
            m_fd = tcpSocket("10.202.0.1", 8080, true);
            m_state = m_fd >= 0 ? kListening : kGaveUp;
            for (;;) {
                sockaddr_in peer {};
                socklen_t len = sizeof peer;
                const int c = accept4(m_fd, reinterpret_cast<sockaddr *>(&peer), &len, SOCK_CLOEXEC);
                if (c < 0)
                    return;
                std::thread([c, peer] {
                    char address[INET_ADDRSTRLEN] = {};
                    inet_ntop(AF_INET, &peer.sin_addr, address, sizeof address);
                    timeval tv {2, 0};
                    setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
                    std::string head;
                    char buf[1024];
                    ssize_t n;
                    while (head.find("\r\n\r\n") == std::string::npos && (n = read(c, buf, sizeof buf)) > 0)
                        head.append(buf, size_t(n));
                    // "/big" stands for the check URLs, which deliver at least the 24 KiB a check reads.
                    const std::string body = head.rfind("GET /big", 0) == 0 ? std::string(24576, 'x') : address;
                    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size())
                        + "\r\nConnection: close\r\n\r\n" + body;
                    [[maybe_unused]] const ssize_t sent = write(c, answer.data(), answer.size());
                    close(c);
                }).detach();
            }
        });
        waitUntil([this] { return m_state != kStarting; });
    }
    ~ThreadedEcho()
    {
        if (m_fd >= 0)
            shutdown(m_fd, SHUT_RDWR);
        m_thread.join();
        if (m_fd >= 0)
            close(m_fd);
    }
    bool ready() const { return m_state == kListening; }

private:
    std::thread m_thread;
    std::atomic<int> m_fd {-1};
    std::atomic<int> m_state {kStarting};
};

// What each TCP listener on 127.0.0.1 in the namespace answers, to another process, a SOCKS5
// greeting that offers no authentication: "accepted", "refused" (no acceptable method) or
// "other" (no SOCKS answer: an inbound of another kind).
std::map<int, std::string> socksGreetings(const std::string &ns)
{
    const auto listening = runCommand({"ip", "netns", "exec", ns, "ss", "-Hltn"});
    static const std::regex loopback(R"(127\.0\.0\.1:(\d+))");
    std::map<int, std::string> answers;
    for (auto it = std::sregex_iterator(listening.output.begin(), listening.output.end(), loopback);
         it != std::sregex_iterator(); ++it)
        answers[std::stoi((*it)[1])] = "other";
    std::thread([&] {
        if (!enterNamespace(ns))
            return;
        for (auto &[port, answer] : answers) {
            const int fd = tcpSocket("127.0.0.1", port, false);
            if (fd < 0)
                continue;
            timeval tv {1, 0};
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            char reply[2] = {};
            if (write(fd, "\x05\x01\x00", 3) == 3 && read(fd, reply, 1) == 1 && read(fd, reply + 1, 1) == 1
                && reply[0] == 5)
                answer = reply[1] == 0 ? "accepted" : "refused";
            close(fd);
        }
    }).join();
    return answers;
}

class BalancerNetnsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_skip = netnsSkipReason(false);
        s_problem = s_skip.empty() ? netnsMissingPrerequisite() : std::string();
        if (!s_skip.empty() || !s_problem.empty())
            return;
        std::string script = "addr add 10.201.1.1/24 dev s0\nlink set s0 up\nlink set lo up\n"
                             "addr add 10.202.0.1/32 dev lo\n";
        for (int k = 1; k <= kServers; ++k)
            script += "addr add 10.201.9." + std::to_string(k) + "/32 dev lo\n";
        std::string ports;
        for (int k = 1; k <= kServers; ++k)
            ports += (k > 1 ? ", " : "") + std::to_string(dialPort(k));
        s_net = std::make_unique<NetnsPair>("mv31",
            "addr add 10.201.1.2/24 dev c0\nlink set c0 up\nlink set lo up\nroute add default via 10.201.1.1\n", script);
        s_client = s_net->client();
        s_server = s_net->server();
        // Counts what the client sends over the link besides its connections to the servers.
        s_problem = s_net->problem().empty() ? s_net->watchLeaks("mv31watch", "10.201.1.2", "{ " + ports + " }")
                                             : s_net->problem();
        if (!s_problem.empty())
            return;
        s_dir = std::make_unique<ScratchDir>();
        s_echo = std::make_unique<ThreadedEcho>(s_server);
        if (!s_echo->ready())
            s_problem = "the echo service did not start";
        for (int k : {2, 3})
            s_delays.push_back(
                std::make_unique<DelayRelay>(s_server, dialPort(k), 21000 + k, k == 2 ? kSecondDelayMs : kThirdDelayMs));
    }

    static void TearDownTestSuite()
    {
        for (auto &server : s_servers)
            server.reset();
        s_delays.clear();
        s_echo.reset();
        s_net.reset();
        s_dir.reset();
    }

    void SetUp() override
    {
        if (!s_skip.empty())
            GTEST_SKIP() << s_skip;
        ASSERT_TRUE(s_problem.empty()) << s_problem;
        for (int k = 1; k <= kServers; ++k) {
            if (!s_servers[k - 1] || s_servers[k - 1]->exited()) {
                ASSERT_EQ(startServer(k), "") << "server " << k;
            }
            kill(s_servers[k - 1]->pid(), SIGCONT);
        }
        m_agent = startNetnsAgent(s_client, "core");
    }

    void TearDown() override
    {
        endNetnsAgent(m_agent);
        clearCoreLeftovers(s_client);
        setRelayDelays(kSecondDelayMs, kThirdDelayMs);
    }

    static void setRelayDelays(int secondMs, int thirdMs)
    {
        if (s_delays.size() == 2) {
            s_delays[0]->setDelayMs(secondMs);
            s_delays[1]->setDelayMs(thirdMs);
        }
    }

    static std::string startServer(int k)
    {
        const Json server = {{"log", {{"loglevel", "warning"}}},
            {"inbounds",
                Json::array({{{"listen", "10.201.1.1"}, {"port", 21000 + k}, {"protocol", "vmess"},
                    {"settings", {{"clients", Json::array({{{"id", kUuid}, {"alterId", 0}}})}}}}})},
            {"outbounds",
                Json::array({{{"protocol", "freedom"}, {"sendThrough", "10.201.9." + std::to_string(k)}}})}};
        const std::string path = s_dir->file("server" + std::to_string(k) + ".json");
        writeFile(path, server.dump());
        corelib::SpawnOptions options;
        options.argv = {corelib::findProgram("ip"), "netns", "exec", s_server, corelib::findProgram("v2ray"), "-config",
            path};
        s_servers[k - 1] = std::make_unique<ChildProcess>(options);
        return awaitEngineStarted(*s_servers[k - 1]);
    }

    static void signalServer(int k, int signal)
    {
        // `ip netns exec` replaces itself with the engine, so the child's pid is the engine's.
        kill(s_servers[k - 1]->pid(), signal);
        if (signal == SIGKILL)
            s_servers[k - 1]->waitExit(2000);
    }

    Json agent(const std::string &command) { return askAgent(*m_agent, command); }

    std::string plain(const Json &call) { return agent("plain " + call.dump()).value("text", std::string("?")); }

    // The state as the program reads it; a state the program cannot read fails the test.
    Auto41State state()
    {
        const std::string text = plain({"CGoMirvoAutoState"});
        const std::optional<Auto41State> s = Auto41State::tryParse(QString::fromStdString(text));
        EXPECT_TRUE(s.has_value()) << "the program cannot read the state " << text;
        return s.value_or(Auto41State());
    }

    // Waits for a state that will come.
    Auto41State waitForState(const std::function<bool(const Auto41State &)> &wanted, int timeoutMs = kPatienceMs)
    {
        Auto41State s;
        const long long deadline = nowMs() + timeoutMs;
        do {
            s = state();
            if (wanted(s))
                return s;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        } while (nowMs() < deadline);
        ADD_FAILURE() << "state never came: phase " << s.phase.toStdString() << ", current " << s.tag.toStdString();
        return s;
    }

    // The answer to a check, heal or switch as the program reads it.
    Auto41RouteResult route(Json request)
    {
        request["v"] = 1;
        const std::string text = plain({"CGoMirvoCheckRoute", request.dump()});
        const Auto41RouteResult answer = Auto41RouteResult::parse(QString::fromStdString(text));
        EXPECT_NE(answer.verdict, Auto41Verdict::unknown) << "the program cannot read the answer " << text;
        return answer;
    }

    // Which address the echo saw, or the failure.
    static std::string echo(int timeoutSec = 3)
    {
        const auto r = runCommand(
            {"ip", "netns", "exec", s_client, "curl", "-sS", "-m", std::to_string(timeoutSec), kEcho}, {}, 8000);
        return r.exitCode == 0 ? r.output : "failed: " + r.output;
    }

    static long long leakedPackets() { return s_net->leakedPackets(); }

    Json outbound(int k, const std::string &tag)
    {
        return {{"tag", tag}, {"protocol", "vmess"},
            {"settings",
                {{"vnext",
                    Json::array({{{"address", "10.201.1.1"}, {"port", dialPort(k)},
                        {"users", Json::array({{{"id", kUuid}, {"encryption", "auto"}}})}}})}}},
            {"streamSettings", {{"network", "tcp"}}}};
    }

    Json tunInbound()
    {
        return {{"tag", "tun-in"}, {"port", 0}, {"protocol", "tun"},
            {"settings",
                {{"name", "MirvoVPN"}, {"MTU", 1500}, {"gateway", {"198.18.0.1/15"}},
                    {"autoSystemRoutingTable", {"0.0.0.0/0"}}}}};
    }

    // The tunnel's traffic through a leastPing balancer "BEST" over the "proxy" members, falling
    // back to "direct", with the members probed at `probeUrl` every second.
    Json balancedTunnelConfig(const std::string &logName, Json members, const std::string &probeUrl)
    {
        members.push_back({{"tag", "direct"}, {"protocol", "freedom"}});
        return {{"log", {{"loglevel", "warning"}, {"error", s_dir->file(logName)}}},
            {"inbounds", Json::array({tunInbound()})}, {"outbounds", std::move(members)},
            {"observatory", {{"subjectSelector", {"proxy"}}, {"probeURL", probeUrl}, {"probeInterval", "1s"}}},
            {"routing",
                {{"balancers",
                     Json::array({{{"tag", "BEST"}, {"selector", {"proxy"}}, {"strategy", {{"type", "leastPing"}}},
                         {"fallbackTag", "direct"}}})},
                    {"rules",
                        Json::array({{{"type", "field"}, {"inboundTag", {"tun-in"}}, {"balancerTag", "BEST"}}})}}}};
    }

    Json startCore(const Json &config) { return agent("run " + runRequest(config).dump()); }

    static inline std::string s_skip, s_problem, s_client, s_server;
    static inline std::unique_ptr<NetnsPair> s_net;
    static inline std::unique_ptr<ScratchDir> s_dir;
    static inline std::unique_ptr<ThreadedEcho> s_echo;
    static inline std::unique_ptr<ChildProcess> s_servers[kServers];
    static inline std::vector<std::unique_ptr<DelayRelay>> s_delays;
    std::unique_ptr<ChildProcess> m_agent;
};

// Asks the echo from inside the client namespace every 20 ms and notes who answered when.
class TrafficWatch {
public:
    explicit TrafficWatch(const std::string &ns)
    {
        m_thread = std::thread([this, ns] {
            if (!enterNamespace(ns))
                return;
            while (!m_stop) {
                const long long at = nowMs();
                std::string seen;
                const int fd = tcpSocket("10.202.0.1", 8080, false);
                if (fd >= 0) {
                    // Long enough for an answer through the slower relays on a loaded machine.
                    timeval tv {2, 0};
                    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
                    const std::string request = "GET / HTTP/1.0\r\n\r\n";
                    char buf[512];
                    ssize_t n = 0;
                    std::string answer;
                    // The answer's length decides its end: a close may take a while to come through.
                    size_t body = std::string::npos, length = 0;
                    if (write(fd, request.data(), request.size()) > 0)
                        while ((body == std::string::npos || answer.size() < body + 4 + length)
                            && (n = read(fd, buf, sizeof buf)) > 0) {
                            answer.append(buf, size_t(n));
                            body = answer.find("\r\n\r\n");
                            const auto at = answer.find("Content-Length: ");
                            length = at != std::string::npos && at < body ? std::stoul(answer.substr(at + 16)) : 0;
                        }
                    if (body != std::string::npos && answer.size() >= body + 4 + length)
                        seen = answer.substr(body + 4, length);
                    close(fd);
                }
                {
                    std::lock_guard lock(m_mutex);
                    m_samples.push_back({at, nowMs(), seen});
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    }
    ~TrafficWatch()
    {
        m_stop = true;
        m_thread.join();
    }
    std::string summary()
    {
        std::lock_guard lock(m_mutex);
        std::string out;
        for (const auto &[at, done, seen] : m_samples)
            out += std::to_string(at % 100000) + "=" + (seen.empty() ? "-" : seen) + " ";
        return out;
    }
    // How long no answer came, from the given time (or the last answer after it) up to the first
    // answer by `to`; -1 when `to` never answered.
    long long gapUntil(long long from, const std::string &to)
    {
        std::lock_guard lock(m_mutex);
        long long lastOk = from;
        for (const auto &[at, done, seen] : m_samples) {
            if (done < from)
                continue;
            if (seen == to)
                return done - lastOk;
            if (!seen.empty())
                lastOk = done;
        }
        return -1;
    }

private:
    std::thread m_thread;
    std::atomic<bool> m_stop {false};
    std::mutex m_mutex;
    struct Sample {
        long long at = 0; // asked
        long long done = 0; // answered or given up
        std::string seen; // who answered; empty: nobody
    };
    std::vector<Sample> m_samples;
};

TEST_F(BalancerNetnsTest, LeastPingFollowsTheFastestNodeAndFallsBack)
{
    // A loaded machine's round trips jitter by a hundred milliseconds and more: the nodes differ
    // by far more than that, so that the ranking the balancer has to find is never in doubt.
    setRelayDelays(50, 400);
    const Json config = balancedTunnelConfig(
        "core.log", Json::array({outbound(1, "proxy"), outbound(2, "proxy-2"), outbound(3, "proxy-3")}), kEcho);
    const Json started = startCore(config);
    ASSERT_EQ(started.value("success", false), true) << started.dump();
    // The first round's single samples may rank a loaded machine's nodes wrongly; the averages
    // of the next rounds settle on the fastest.
    Auto41State s = waitForState([](const Auto41State &s) { return s.isHolding() && s.tag == u"proxy"; });
    EXPECT_EQ(s.tag, u"proxy");
    EXPECT_EQ(s.host, u"10.201.1.1");
    EXPECT_EQ(s.port, 21001);
    EXPECT_EQ(echo(), "10.201.9.1") << "the fastest node carries the traffic";
    // The members' loopback inbounds and the relay take the start's password alone.
    int refused = 0;
    for (const auto &[port, answer] : socksGreetings(s_client)) {
        EXPECT_NE(answer, "accepted") << "127.0.0.1:" << port << " lets any local program through a node";
        refused += answer == "refused";
    }
    EXPECT_GE(refused, 5) << "the four members' inbounds (the fallback's too) and the relay";

    // The fastest node dies: the next one takes over within a probe interval, and nothing
    // leaves in clear meanwhile.
    leakedPackets();
    long long gap = -1;
    {
        TrafficWatch watch(s_client);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const long long killedAt = nowMs();
        signalServer(1, SIGKILL);
        // A request that reaches the node after its server died, before a probe noticed, is
        // answered through the next node on the same connection.
        EXPECT_EQ(echo(), "10.201.9.2");
        s = waitForState([](const Auto41State &s) { return s.tag == u"proxy-2"; });
        const long long sawTheNextNodeBy = nowMs() + kPatienceMs;
        while ((gap = watch.gapUntil(killedAt, "10.201.9.2")) < 0 && nowMs() < sawTheNextNodeBy)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (gap < 0)
            ADD_FAILURE() << watch.summary() << " killed at " << killedAt % 100000;
    }
    EXPECT_EQ(leakedPackets(), 0) << "packets left over the link outside the tunnel during the switch";
    EXPECT_TRUE(s.isHolding());
    EXPECT_EQ(s.switchFrom, u"proxy");
    EXPECT_EQ(s.switchTo, u"proxy-2");
    EXPECT_EQ(s.switchReason, u"node_failed");
    EXPECT_GE(gap, 0) << "traffic never came back through proxy-2";
    std::cout << "[ measured ] traffic stopped for " << gap << " ms while the balancer left a dead node (probe interval 1 s)"
              << std::endl;
    EXPECT_EQ(echo(), "10.201.9.2");

    // No node left: the fallback carries the traffic, and the state says so.
    signalServer(2, SIGKILL);
    signalServer(3, SIGKILL);
    s = waitForState([](const Auto41State &s) { return s.noWorking; });
    EXPECT_EQ(s.notice, Auto41Notice::noWorking);
    EXPECT_EQ(s.tag, u"direct");
    EXPECT_FALSE(s.isHolding());
    EXPECT_EQ(echo(), "10.201.1.2") << "the fallback outbound goes direct";
    EXPECT_EQ(route({{"mode", "check"}, {"balancer", "BEST"}}).verdict, Auto41Verdict::noWorking);
}

TEST_F(BalancerNetnsTest, CheckAddressesNamedByTheNetworkTakeThePlaceOfTheProfilesProbeAddress)
{
    // A network without internet names its own check address; the profile's probe address (the
    // one a subscription carries) answers nothing there.
    endNetnsAgent(m_agent);
    m_agent = startNetnsAgent(s_client, "core", {{"MIRVO_CORE_CHECK_URLS", kEcho}});
    const Json config = balancedTunnelConfig(
        "given.log", Json::array({outbound(1, "proxy")}), "http://10.202.0.1:8089/unreachable");
    const Json started = startCore(config);
    ASSERT_EQ(started.value("success", false), true) << started.dump();
    // The first probe round decides: the member works, or none does.
    const Auto41State s = waitForState([](const Auto41State &s) { return s.phase == u"holding" || s.noWorking; });
    EXPECT_TRUE(s.isHolding()) << "phase " << s.phase.toStdString() << ", no working " << s.noWorking;
    EXPECT_EQ(s.tag, u"proxy");
    EXPECT_EQ(echo(), "10.201.9.1");
}

TEST_F(BalancerNetnsTest, AutoProfileChecksHealsSwitchesAndSpillsToLte)
{
    auto raw = [&](int k) { return QString::fromStdString(outbound(k, "node").dump()); };
    // Probes of a stalled node give up later than the route check below, so that the check and
    // the heal, not the observatory, are what leave it.
    const QString observatory = QString::fromStdString(
        Json {{"pingConfig", {{"destination", kEcho}, {"interval", "1s"}, {"sampling", 2}, {"timeout", "6s"}}}}.dump());
    // The last working node of the regular pool is the slowest: sticky holds it although proxy is faster.
    const Auto41Profile profile = XrayConfigBuilder::buildAutoModeProfile41(
        {.nodeRaws = {raw(1), raw(2), raw(3)}, .observatoryJson = observatory}, QStringLiteral("10.201.1.1:21203"),
        Auto41PoolSource {.nodeRaws = {raw(4)}}, std::nullopt, {}, subscriptionParserEndpointReaders());
    Json config = Json::parse(profile.profileJson.toStdString());
    config["inbounds"] = Json::array({tunInbound()});
    config["log"] = {{"loglevel", "warning"}, {"error", s_dir->file("auto.log")}};

    EXPECT_EQ(plain({"CGoMirvoSetCheckURL", kCheckUrl, ""}), "");
    EXPECT_NE(plain({"CGoMirvoSetCheckURL", "ftp://x", ""}), "");
    EXPECT_EQ(plain({"CGoMirvoSetUplink", "wired", "wired:c0:10.201.1.2:10.201.1.1"}), "");
    EXPECT_NE(plain({"CGoMirvoSetUplink", "carrier-pigeon", "x"}), "");
    EXPECT_FALSE(state().active) << "no core runs yet";

    const Json started = startCore(config);
    ASSERT_EQ(started.value("success", false), true) << started.dump();
    Auto41State s = waitForState([](const Auto41State &s) { return s.isHolding(); });
    EXPECT_EQ(s.balancer, u"REG");
    EXPECT_EQ(s.tag, u"proxy-3") << "the sticky start node";
    EXPECT_EQ(s.tier, u"regular");
    EXPECT_FALSE(s.onLte());
    EXPECT_EQ(s.uplink, u"wired");
    EXPECT_EQ(echo(), "10.201.9.3");

    const Json check = {{"mode", "check"}, {"balancer", "REG"}, {"bytes", 24576}, {"minStallMs", 1000},
        {"maxFirstByteMs", 1500}, {"timeoutMs", 2000}, {"reason", "foreground"}};
    EXPECT_EQ(route(check).verdict, Auto41Verdict::ok);

    // The held node stalls: the check fails, and a heal moves to the fastest other node.
    signalServer(3, SIGSTOP);
    const Auto41RouteResult failed = route(check);
    EXPECT_EQ(failed.verdict, Auto41Verdict::failed) << failed.detail.toStdString();
    Json heal = check;
    heal.update({{"mode", "heal"}, {"maxSwitches", 3}, {"excludeMin", 15}, {"closeConnections", true}});
    const Auto41RouteResult healed = route(heal);
    EXPECT_EQ(healed.verdict, Auto41Verdict::switched) << healed.detail.toStdString();
    EXPECT_EQ(healed.from, u"proxy-3");
    const bool onFirst = healed.to == u"proxy";
    EXPECT_TRUE(onFirst || healed.to == u"proxy-2") << healed.to.toStdString();
    EXPECT_EQ(state().tag, healed.to);
    EXPECT_EQ(echo(), onFirst ? "10.201.9.1" : "10.201.9.2");
    signalServer(3, SIGCONT);

    EXPECT_EQ(route({{"mode", "switch"}, {"target", "proxy-9"}, {"reason", "manual"}}).verdict, Auto41Verdict::notInPool);
    const Auto41RouteResult switched
        = route({{"mode", "switch"}, {"target", onFirst ? " proxy-2 " : " proxy "}, {"reason", "manual"}});
    EXPECT_EQ(switched.verdict, Auto41Verdict::switched) << switched.detail.toStdString();
    EXPECT_EQ(echo(), onFirst ? "10.201.9.2" : "10.201.9.1");
    s = state();
    EXPECT_EQ(s.switchReason, u"manual");
    EXPECT_EQ(s.tag, onFirst ? u"proxy-2" : u"proxy");

    // Every regular node dead on a cellular uplink: the mobile pool takes over.
    EXPECT_EQ(plain({"CGoMirvoSetUplink", "cellular", "cellular:wwan0"}), "");
    for (int k : {1, 2, 3})
        signalServer(k, SIGKILL);
    s = waitForState([](const Auto41State &s) { return s.spilled && s.isHolding(); });
    EXPECT_EQ(s.notice, Auto41Notice::lte);
    EXPECT_EQ(s.tier, u"lte");
    EXPECT_TRUE(s.onLte());
    EXPECT_EQ(s.currentPoolKey(), u"LTE");
    EXPECT_EQ(s.tag, u"lte-proxy");
    EXPECT_EQ(s.port, 21004);
    EXPECT_EQ(s.uplink, u"cellular");
    EXPECT_EQ(echo(), "10.201.9.4");
    EXPECT_EQ(route(check).verdict, Auto41Verdict::spilledLte);
    EXPECT_EQ(plain({"CGoMirvoSetUplink", "wired", "wired:c0"}), "");
}

} // namespace
} // namespace mirvo::test::balancer
