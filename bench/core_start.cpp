// Cost of a tunnel start in the stand-in core library, inside two network namespaces this
// program creates (as root) and removes: the client side, where the library runs, and a server
// side with a v2ray server and an HTTP responder.
//   BM_LibraryShareOfStart  everything a start does besides the engine: the clean-up of
//                           leftovers, the translation and the whole capture set-up, one after
//                           the other (in a real start they overlap the engine's own start);
//   BM_EngineStart          the engine alone, to its "started" line;
//   BM_StartToFirstByte     the start call and a first HTTP answer byte through the tunnel.
#include "child_process.h"
#include "config_translator.h"
#include "core_host.h"
#include "engine_child.h"
#include "tun_capture.h"
#include "netns_support.h"

#include "runner/os/allocator_tuning.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

using namespace mirvo::corelib;

namespace {

constexpr const char *kUuid = "b831381d-6324-4d53-ad4f-8cda48b30811";
constexpr const char *kServerAddress = "10.200.1.1";
constexpr const char *kEchoAddress = "10.200.2.1";
constexpr int kEchoPort = 8080;

std::string g_client, g_server;

Json tunDocument()
{
    const Json vnext = Json::array(
        {{{"address", kServerAddress}, {"port", 20001}, {"users", Json::array({{{"id", kUuid}, {"alterId", 0}}})}}});
    return {{"log", {{"loglevel", "warning"}}},
        {"inbounds",
            Json::array({{{"tag", "tun-in"}, {"port", 0}, {"protocol", "tun"},
                {"settings",
                    {{"name", "MirvoVPN"}, {"MTU", 1500}, {"stack", "gvisor"}, {"gateway", {"198.18.0.1/15"}},
                        {"dns", {"8.8.8.8", "1.1.1.1"}}, {"autoSystemRoutingTable", {"0.0.0.0/0"}},
                        {"autoOutboundsInterface", "auto"}}}}})},
        {"outbounds",
            Json::array({{{"tag", "proxy"}, {"protocol", "vmess"}, {"settings", {{"vnext", vnext}}}},
                {{"tag", "direct"}, {"protocol", "freedom"}}})},
        {"routing",
            {{"rules",
                Json::array({{{"type", "field"}, {"inboundTag", {"tun-in"}}, {"network", "tcp,udp"},
                    {"outboundTag", "proxy"}}})}}}};
}

// Sends an HTTP request along the routes and waits for the first byte of the answer.
bool firstByte()
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(kEchoPort);
    inet_pton(AF_INET, kEchoAddress, &sa.sin_addr);
    timeval tv {5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    bool ok = connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0;
    const char request[] = "GET / HTTP/1.0\r\n\r\n";
    ok = ok && send(fd, request, sizeof request - 1, MSG_NOSIGNAL) > 0;
    char c;
    ok = ok && recv(fd, &c, 1, 0) == 1;
    close(fd);
    return ok;
}

void BM_LibraryShareOfStart(benchmark::State &state)
{
    const Json document = tunDocument();
    for (auto _ : state) {
        TunCapture::removeLeftovers();
        TranslateOptions options;
        options.tunPort = 1; // no listener is needed: nothing is sent
        options.outboundMark = TunCapture::kCoreMark;
        options.dnsPort = 2;
        options.ipv6Loopback = true;
        const Translation t = translateConfig(document, options);
        auto capture = std::make_unique<TunCapture>(*t.tun, options.tunPort, [](const std::string &) {});
        state.PauseTiming();
        capture.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_LibraryShareOfStart)->Unit(benchmark::kMillisecond)->Iterations(50);

// The engine alone on the same document, from its start to its "started" line: the part of a
// start that is not the library's.
void BM_EngineStart(benchmark::State &state)
{
    TranslateOptions options;
    options.tunPort = 1;
    options.outboundMark = TunCapture::kCoreMark;
    const Translation t = translateConfig(tunDocument(), options);
    for (auto _ : state) {
        EngineChild engine({});
        const CoreFailure failed = engine.start(t.config, 5000);
        if (!failed.empty()) {
            state.SkipWithError(failed.words.c_str());
            break;
        }
        state.PauseTiming();
        engine.stop(2000);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_EngineStart)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_StartToFirstByte(benchmark::State &state)
{
    const Json request = {{"datDir", ""}, {"configJSON", tunDocument().dump()}};
    double startMs = 0, firstByteMs = 0;
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        const CoreFailure failed = CoreHost::instance().run(request);
        if (!failed.empty()) {
            state.SkipWithError(failed.words.c_str());
            break;
        }
        const auto started = std::chrono::steady_clock::now();
        if (!firstByte()) {
            state.SkipWithError("no answer through the tunnel");
            break;
        }
        const auto answered = std::chrono::steady_clock::now();
        startMs += std::chrono::duration<double, std::milli>(started - begin).count();
        firstByteMs += std::chrono::duration<double, std::milli>(answered - started).count();
        state.PauseTiming();
        CoreHost::instance().stop();
        state.ResumeTiming();
    }
    // The two halves: the start call, and the request from then on to its first answer byte.
    state.counters["start_ms"] = benchmark::Counter(startMs, benchmark::Counter::kAvgIterations);
    state.counters["first_byte_ms"] = benchmark::Counter(firstByteMs, benchmark::Counter::kAvgIterations);
    CoreHost::instance().stop();
}
BENCHMARK(BM_StartToFirstByte)->Unit(benchmark::kMillisecond)->Iterations(20);

bool sh(const std::vector<std::string> &argv, const std::string &input = {})
{
    const CommandResult r = runCommand(argv, input);
    if (r.exitCode != 0)
        std::fprintf(stderr, "%s: %s\n", argv.front().c_str(), r.output.c_str());
    return r.exitCode == 0;
}

} // namespace

// The program runs twice: as the set-up (namespaces, server, responder), and, started by it
// inside the client namespace, as the benchmark itself, so that every thread and child the
// library makes lives there.
int main(int argc, char **argv)
{
    // The library runs inside the program, under the program's allocator settings.
    mirvo::tuneAllocatorForLargeSubscriptions();
    if (getenv("MIRVO_BENCH_IN_CLIENT")) {
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        CoreHost::instance().stop();
        return 0;
    }
    if (geteuid() != 0 || findProgram("v2ray").empty()) {
        std::fprintf(stderr, "bench_core_start: needs root and v2ray (network namespaces); skipped\n");
        return 0;
    }
    const std::string id = std::to_string(getpid());
    g_client = "mv20bc" + id;
    g_server = "mv20bs" + id;
    bool ready = sh({"ip", "netns", "add", g_client}) && sh({"ip", "netns", "add", g_server})
        && sh({"ip", "link", "add", "c0", "netns", g_client, "type", "veth", "peer", "name", "s0", "netns", g_server})
        && sh({"ip", "-n", g_client, "-batch", "-"},
            "addr add 10.200.1.2/24 dev c0\nlink set c0 up\nlink set lo up\nroute add default via 10.200.1.1\n")
        && sh({"ip", "-n", g_server, "-batch", "-"},
            "addr add 10.200.1.1/24 dev s0\nlink set s0 up\nlink set lo up\naddr add 10.200.2.1/32 dev lo\n");

    std::unique_ptr<ChildProcess> server;
    std::unique_ptr<mirvo::bench::HttpResponder> responder;
    if (ready) {
        const Json config = {{"log", {{"loglevel", "warning"}}},
            {"inbounds",
                Json::array({{{"listen", kServerAddress}, {"port", 20001}, {"protocol", "vmess"},
                    {"settings", {{"clients", Json::array({{{"id", kUuid}, {"alterId", 0}}})}}}}})},
            {"outbounds", Json::array({{{"protocol", "freedom"}}})}};
        SpawnOptions options;
        options.argv = {findProgram("ip"), "netns", "exec", g_server, findProgram("v2ray"), "-config", "stdin:"};
        options.pipeStdin = true;
        server = std::make_unique<ChildProcess>(options);
        server->writeInput(config.dump());
        server->closeInput();
        std::string output;
        char buf[512];
        while (output.find(" started") == std::string::npos) {
            pollfd p {server->outputFd(), POLLIN, 0};
            if (poll(&p, 1, 5000) <= 0)
                break;
            const ssize_t n = read(server->outputFd(), buf, sizeof buf);
            if (n <= 0)
                break;
            output.append(buf, size_t(n));
        }
        responder = std::make_unique<mirvo::bench::HttpResponder>(g_server, kEchoAddress, kEchoPort);
        ready = output.find(" started") != std::string::npos && responder->ready();
    }
    int status = 1;
    if (ready) {
        SpawnOptions options;
        char self[4096] = {};
        (void)!readlink("/proc/self/exe", self, sizeof self - 1);
        options.argv = {findProgram("ip"), "netns", "exec", g_client, self};
        for (int i = 1; i < argc; ++i)
            options.argv.push_back(argv[i]);
        options.extraEnv = {{"MIRVO_BENCH_IN_CLIENT", "1"}};
        ChildProcess bench(options);
        char buf[4096];
        ssize_t n;
        while ((n = read(bench.outputFd(), buf, sizeof buf)) > 0)
            fwrite(buf, 1, size_t(n), stdout);
        bench.waitExit(10000);
        status = bench.exited() && WIFEXITED(bench.exitStatus()) ? WEXITSTATUS(bench.exitStatus()) : 1;
    }
    responder.reset();
    server.reset();
    runCommand({"ip", "netns", "del", g_client});
    runCommand({"ip", "netns", "del", g_server});
    return status;
}
