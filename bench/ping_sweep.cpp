// A ping sweep of 100 servers through the proxy ping pool, with the real core library, inside two
// network namespaces this program creates (as root) and removes: the client side, where the pool
// and its throwaway cores run, and a server side with one v2ray server listening for 100 vmess
// servers (one port each) and an HTTP responder as the probe URL.
//
// Probes wait on the network, not on the processor, so a sweep should take about as long as its
// slowest probe times the number of rounds the slots allow. Each run reports:
//   solo_max_ms  the slowest of ten probes measured one at a time (servers spread over the list);
//   bound_ms     solo_max_ms × ceil(100 ÷ slots);
//   ratio        the sweep's wall time ÷ bound_ms (goal: at most 1.2);
//   answered     servers that answered in the sweep (all 100 unless something is wrong).
//
// The benchmark holds as much resident memory as the program with its window up, since what a
// probe costs to start may grow with the size of the process that starts it.

#include "bench_support.h"
#include "netns_support.h"

#include "core/app_paths.h"
#include "core/base64.h"
#include "core/json.h"
#include "native/xray/windows_proxy_ping_pool.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

using namespace mirvo;
using namespace mirvo::bench;

namespace {

constexpr int kServers = 100;
constexpr int kFirstServerPort = 20001;
constexpr char kUuid[] = "b831381d-6324-4d53-ad4f-8cda48b30811";
constexpr char kServerAddress[] = "10.200.1.1";
constexpr char kProbeAddress[] = "10.200.2.1";
constexpr int kProbePort = 8080;
constexpr size_t kProgramResidentBytes = size_t(256) << 20;

QString probeUrl()
{
    return QStringLiteral("http://%1:%2/generate_204").arg(QLatin1String(kProbeAddress)).arg(kProbePort);
}

QList<SubscriptionServer> servers()
{
    QList<SubscriptionServer> list;
    for (int i = 0; i < kServers; ++i) {
        const Json link = {{"v", "2"}, {"ps", "sweep " + std::to_string(i)}, {"add", kServerAddress},
            {"port", std::to_string(kFirstServerPort + i)}, {"id", kUuid}, {"aid", "0"}, {"net", "tcp"},
            {"type", "none"}, {"tls", ""}};
        SubscriptionServer server;
        server.host = QLatin1String(kServerAddress);
        server.port = kFirstServerPort + i;
        server.raw = QStringLiteral("vmess://") + base64Encode(jsonCompactBytes(link));
        list.append(server);
    }
    return list;
}

QCoro::Task<std::optional<qint64>> probe(WindowsProxyPingPool &pool, const SubscriptionServer &server)
{
    return pool.measure({}, std::nullopt, XrayMuxPolicy::off, std::chrono::seconds(10), probeUrl(), server);
}

// Starts every probe at once, as a sweep does, and counts the answers.
QCoro::Task<int> sweep(WindowsProxyPingPool &pool, const QList<SubscriptionServer> &list)
{
    std::vector<QCoro::Task<std::optional<qint64>>> running;
    for (const SubscriptionServer &server : list)
        running.push_back(probe(pool, server));
    int answered = 0;
    for (auto &task : running) {
        const std::optional<qint64> ms = co_await std::move(task);
        if (ms)
            ++answered;
    }
    co_return answered;
}

// The slowest of ten probes made one at a time, in milliseconds; 0 when one of them failed.
double slowestSoloProbe(const QList<SubscriptionServer> &list)
{
    WindowsProxyPingPool pool(1);
    double slowest = 0;
    for (int i = 0; i < kServers; i += kServers / 10) {
        QElapsedTimer timer;
        timer.start();
        if (!finish(probe(pool, list[i])))
            return 0;
        slowest = std::max(slowest, timer.nsecsElapsed() / 1e6);
    }
    finish(pool.stopAll());
    return slowest;
}

void BM_PingSweep(benchmark::State &state)
{
    const int slotCount = int(state.range(0));
    const QList<SubscriptionServer> list = servers();
    const double soloMax = slowestSoloProbe(list);
    if (soloMax <= 0) {
        state.SkipWithError("a probe on its own got no answer");
        return;
    }
    double sweepMs = 0;
    int answered = kServers;
    for (auto _ : state) {
        WindowsProxyPingPool pool(slotCount);
        QElapsedTimer timer;
        timer.start();
        answered = std::min(answered, finish(sweep(pool, list)));
        sweepMs += timer.nsecsElapsed() / 1e6;
        finish(pool.stopAll());
    }
    const double bound = soloMax * ((kServers + slotCount - 1) / slotCount);
    state.counters["solo_max_ms"] = soloMax;
    state.counters["bound_ms"] = bound;
    state.counters["ratio"] = sweepMs / double(state.iterations()) / bound;
    state.counters["answered"] = answered;
}
BENCHMARK(BM_PingSweep)->Arg(10)->Arg(20)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

bool run(const QStringList &arguments, const QByteArray &input = {})
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("ip"), arguments);
    process.write(input);
    process.closeWriteChannel();
    const bool ok = process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0;
    if (!ok)
        std::fprintf(stderr, "ip %s: %s\n", qPrintable(arguments.join(u' ')), process.readAll().constData());
    return ok;
}

QByteArray serverConfig()
{
    Json inbounds = Json::array();
    for (int i = 0; i < kServers; ++i)
        inbounds.push_back({{"listen", kServerAddress}, {"port", kFirstServerPort + i}, {"protocol", "vmess"},
            {"settings", {{"clients", Json::array({{{"id", kUuid}, {"alterId", 0}}})}}}});
    return jsonCompactBytes(Json {{"log", {{"loglevel", "warning"}}}, {"inbounds", inbounds},
        {"outbounds", Json::array({{{"protocol", "freedom"}}})}});
}

// Starts the server's v2ray in its namespace and waits for its "started" line.
bool startServer(QProcess &server, const QString &netns)
{
    server.setProcessChannelMode(QProcess::MergedChannels);
    server.start(QStringLiteral("ip"),
        {"netns", "exec", netns, QStandardPaths::findExecutable(QStringLiteral("v2ray")), "-config", "stdin:"});
    server.write(serverConfig());
    server.closeWriteChannel();
    QByteArray output;
    while (!output.contains(" started") && server.waitForReadyRead(5000))
        output += server.readAll();
    if (!output.contains(" started"))
        std::fprintf(stderr, "v2ray server: %s\n", output.constData());
    return output.contains(" started");
}

// Runs this program again inside the client namespace, as the benchmark itself.
int runInside(const QString &netns, int argc, char **argv)
{
    QStringList arguments {"netns", "exec", netns, QCoreApplication::applicationFilePath()};
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    QProcess bench;
    bench.setProcessChannelMode(QProcess::ForwardedChannels);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("MIRVO_BENCH_IN_CLIENT"), QStringLiteral("1"));
    bench.setProcessEnvironment(environment);
    bench.start(QStringLiteral("ip"), arguments);
    if (!bench.waitForFinished(-1) || bench.exitStatus() != QProcess::NormalExit)
        return 1;
    return bench.exitCode();
}

} // namespace

// The program runs twice: as the set-up (namespaces, server, responder), and, started by it
// inside the client namespace, as the benchmark itself, so that every throwaway core and every
// probe lives there.
int main(int argc, char **argv)
{
    tuneAllocatorForLargeSubscriptions();
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsSet("MIRVO_BENCH_IN_CLIENT")) {
        // Throwaway configurations, probe logs and settings stay in a folder of this run.
        const QTemporaryDir folder;
        const QString path = folder.path();
        AppPaths::overrideFolders({path, path, path, path, path});
        const std::vector<char> likeTheProgram(kProgramResidentBytes, 1); // every page touched
        benchmark::DoNotOptimize(likeTheProgram.data());
        return runBenchmarks(argc, argv);
    }
    if (geteuid() != 0 || QStandardPaths::findExecutable(QStringLiteral("v2ray")).isEmpty()) {
        std::fprintf(stderr, "bench_ping_sweep: needs root and v2ray (network namespaces); skipped\n");
        return 0;
    }
    const QString id = QString::number(getpid());
    const QString client = QStringLiteral("mv47pc") + id;
    const QString serverSide = QStringLiteral("mv47ps") + id;
    bool ready = run({"netns", "add", client}) && run({"netns", "add", serverSide})
        && run({"link", "add", "c0", "netns", client, "type", "veth", "peer", "name", "s0", "netns", serverSide})
        && run({"-n", client, "-batch", "-"},
            "addr add 10.200.1.2/24 dev c0\nlink set c0 up\nlink set lo up\nroute add default via 10.200.1.1\n")
        && run({"-n", serverSide, "-batch", "-"},
            "addr add 10.200.1.1/24 dev s0\nlink set s0 up\nlink set lo up\naddr add 10.200.2.1/32 dev lo\n");

    int status = 1;
    {
        QProcess server;
        std::unique_ptr<HttpResponder> responder;
        if (ready) {
            ready = startServer(server, serverSide);
            responder = std::make_unique<HttpResponder>(serverSide.toStdString(), kProbeAddress, kProbePort);
            ready = ready && responder->ready();
        }
        if (ready)
            status = runInside(client, argc, argv);
        server.kill();
        server.waitForFinished(5000);
    }
    run({"netns", "del", client});
    run({"netns", "del", serverSide});
    return status;
}
