// A large subscription as a user meets it: added (its body downloaded, then parsed on a worker)
// and restored from the subscription cache at the next start, each in a process that did nothing
// else first. bench/large_subscription.py runs them; alone, the first two need its fixtures.
//
// BM_FirstParse downloads the body with the program's HTTP client from MIRVO_BENCH_BODY_URL
// (a loopback server of the script's), so the body is one fresh allocation grown as a download
// grows it, and parses it as adding the subscription does; the entry is then kept as the program
// keeps it (its servers and its compressed body, the download let go), the free heap given back
// as the add does (its CPU counted with the first parse's) and the resident memory read
// ("held_MB"). Then the same body is parsed a second time, the first list let go, as a
// refresh does. It prints both parses' CPU time and their ratio beside its goal (at most 1.5).
// Only the first parse of a process counts: run it alone.
//
// BM_Restore restores the cache written by --write-fixtures in a fresh process, as the program
// does at start-up, and prints its CPU time and the resident memory it holds afterwards; the
// script sets it against the first parse (goal: at most its CPU) and both against 150 MB.
//
// CPU time is every thread's ("_cpu_ms", split into user and system time: the kernel's share is
// mostly page faults, counted in "_minor_faults"). This machine's virtual CPUs count no
// instructions, so there are no instruction counts.
//
// BM_Refresh adds the subscription from the script's server and refreshes it through the shell
// controller the window runs (MainShellState: its download, its parse on a worker, the swap of
// the lists, the cache's save), as the refresh timer does, in a fresh process; realistic links
// come as plain lines (in base64 they are over the window's download limit). It prints the
// resident memory of the controller before the add ("start_MB"), held after the add
// ("added_MB") and after the refresh, the old list gone
// ("held_MB", goal at most 150 MB), and the refresh's CPU time. The window's own process holds
// more besides (its screens, fonts and pictures): these are the subscription's share plus a bare
// process's.
//
// BM_CacheSave times a save. BM_FreshParse parses the same body on a worker again and again in one
// process, each list let go before the next, and prints the CPU time of a parse and of a link
// ("cpu_us_per_link"): the parse's own cost, whatever a first touch of fresh memory adds to a
// first parse.
//
// The second argument picks the links: 0 generated (linkBody), 1 as real subscriptions write
// them (realisticLinkBody).
//
//     bench_subscription_cache --write-fixtures <folder>   the bodies and caches the first two read

#include "bench_support.h"
#include "core/app_paths.h"
#include "core/heap_prefault.h"
#include "core/text_util.h"
#include "data/encrypted_file_secure_store.h"
#include "data/http_client.h"
#include "data/mirvo_secure_storage.h"
#include "data/multi_subscription_cache.h"
#include "data/subscription_download_service.h"
#include "domain/subscription_parser.h"
#include "features/shell/main_shell_state.h"
#include "native/tunnel_channel.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstring>

using namespace mirvo;
using namespace mirvo::bench;

namespace {

// Whether anything in this process parsed or restored links before: the fresh-process
// benchmarks need a process of their own.
bool g_busyBefore = false;

QByteArray bodyOf(const benchmark::State &state)
{
    return state.range(1) ? realisticLinkBody(int(state.range(0))) : linkBody(int(state.range(0)));
}

QString kindName(qint64 kind)
{
    return kind ? QStringLiteral("realistic") : QStringLiteral("generated");
}

QString bodyFileName(qint64 count, qint64 kind)
{
    return QStringLiteral("body-%1-%2.txt").arg(count).arg(kindName(kind));
}

// What BM_Refresh downloads: the body, or where that is over the window's download limit the
// same links as plain lines (100,000 realistic links in base64, about 42 MB, are within it).
QString refreshBodyFileName(qint64 count, qint64 kind)
{
    return QStringLiteral("refresh-") + bodyFileName(count, kind);
}

QByteArray refreshBodyOf(const QByteArray &body)
{
    if (body.size() <= SubscriptionDownloadService::maxBodyBytes)
        return body;
    return QByteArray::fromBase64(body, QByteArray::Base64UrlEncoding);
}

QString cacheFolderName(qint64 count, qint64 kind)
{
    return QStringLiteral("cache-%1-%2").arg(count).arg(kindName(kind));
}

// The entry as adding the subscription stores it: its parsed servers and the body they came from.
SubscriptionEntry entryOf(ParsedSubscription parsed, const QByteArray &body)
{
    SubscriptionEntry entry;
    entry.id = QStringLiteral("bench");
    entry.url = QStringLiteral("https://panel.example/sub/bench");
    entry.parsed = std::move(parsed);
    entry.sourceBody = CompressedBody(body);
    return entry;
}

// What one step used: CPU of every thread, split, and the minor faults, from its start.
struct Step {
    double userMs = 0;
    double systemMs = 0;
    long minorFaults = 0;
    double cpuMs() const { return userMs + systemMs; }
};

struct Usage {
    double userMs = 0;
    double systemMs = 0;
    long minorFaults = 0;
};

Usage usageNow()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval &t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
    return {ms(usage.ru_utime), ms(usage.ru_stime), usage.ru_minflt};
}

template<typename Work> Step measured(Work &&work)
{
    const Usage before = usageNow();
    work();
    const Usage after = usageNow();
    return {after.userMs - before.userMs, after.systemMs - before.systemMs, after.minorFaults - before.minorFaults};
}

void report(benchmark::State &state, const char *name, const Step &step)
{
    const std::string prefix(name);
    state.counters[prefix + "_cpu_ms"] = step.cpuMs();
    state.counters[prefix + "_user_ms"] = step.userMs;
    state.counters[prefix + "_system_ms"] = step.systemMs;
    state.counters[prefix + "_minor_faults"] = double(step.minorFaults);
}

// The fresh-process benchmarks' start: false (and the run marked failed) when the process did
// something before or the script's fixtures are missing.
bool freshProcessWith(benchmark::State &state, const char *variable)
{
    if (g_busyBefore) {
        state.SkipWithError("not a fresh process: run it alone (bench/large_subscription.py)");
        return false;
    }
    g_busyBefore = true;
    if (qEnvironmentVariableIsEmpty(variable)) {
        state.SkipWithError("needs the fixtures of bench/large_subscription.py");
        return false;
    }
    return true;
}

QByteArray download(const QUrl &url)
{
    HttpClient client;
    // The program's subscription download caps bodies at 32 MB; a body of 100,000 realistic
    // links is larger, and what is measured here is the parse of whatever arrived.
    HttpResponse response = finish(client.send({.url = url}, {.maxBodyBytes = std::nullopt}));
    return normalizedUtf8(std::exchange(response.body, {}));
}

void BM_FirstParse(benchmark::State &state)
{
    if (!freshProcessWith(state, "MIRVO_BENCH_BODY_URL"))
        return;
    const QUrl url(qEnvironmentVariable("MIRVO_BENCH_BODY_URL") + u'/' + bodyFileName(state.range(0), state.range(1)));
    const SubscriptionParser parser;
    Step first;
    Step second;
    double heldMB = 0;
    for (auto _ : state) {
        // The client is gone before anything is timed.
        QByteArray body = download(url);
        ParsedSubscription parsed;
        first = measured([&] { parsed = finish(parser.parseUtf8OffUiThread({}, body)); });
        if (parsed.servers.size() != state.range(0))
            state.SkipWithError("wrong server count");
        SubscriptionEntry entry = entryOf(std::move(parsed), body);
        body = {};
        // As adding the subscription does once the download is gone; counted with the parse, as
        // a restore counts its own.
        // The release itself runs on a worker; what the figures hold is made once it is done.
        const Step release = measured([&] {
            releaseFreeHeapAfterServers(std::size_t(entry.parsed.servers.size()));
            waitForFreeHeapRelease();
        });
        first.userMs += release.userMs;
        first.systemMs += release.systemMs;
        first.minorFaults += release.minorFaults;
        heldMB = residentMegabytes("VmRSS:");
        // A refresh: the new body arrives while the list is held, and the old list goes.
        body = entry.sourceBody->bytes();
        second = measured([&] { entry.parsed = finish(parser.parseUtf8OffUiThread({}, body)); });
    }
    state.SetItemsProcessed(state.range(0));
    report(state, "first", first);
    report(state, "second", second);
    state.counters["held_MB"] = heldMB;
    state.counters["first_over_second"] = first.cpuMs() / second.cpuMs();
    state.counters["goal_first_over_second"] = 1.5;
}
BENCHMARK(BM_FirstParse)->Args({100000, 0})->Args({100000, 1})->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_Restore(benchmark::State &state)
{
    if (!freshProcessWith(state, "MIRVO_BENCH_FIXTURES"))
        return;
    const QString folder = QDir(qEnvironmentVariable("MIRVO_BENCH_FIXTURES"))
                               .filePath(cacheFolderName(state.range(0), state.range(1)));
    AppPaths::overrideFolders({folder, folder, folder, folder, folder});
    if (!QFile::exists(MultiSubscriptionCache::path())) {
        state.SkipWithError("no cache in the fixtures");
        return;
    }
    MultiSubscriptionCache cache;
    QList<SubscriptionEntry> loaded;
    Step restore;
    for (auto _ : state)
        restore = measured([&] { loaded = finish(cache.load()); });
    if (loaded.size() != 1 || loaded.first().parsed.servers.size() != state.range(0))
        state.SkipWithError("the cache did not give back what was saved");
    state.SetItemsProcessed(state.range(0));
    report(state, "restore", restore);
    state.counters["held_MB"] = residentMegabytes("VmRSS:");
    state.counters["peak_rss_MB"] = peakResidentMegabytes();
}
BENCHMARK(BM_Restore)->Args({100000, 0})->Args({100000, 1})->Iterations(1)->Unit(benchmark::kMillisecond);

// A tunnel that never runs: a window that is not connected answers the refresh's question
// without its core library.
class IdleTunnel : public TunnelChannel {
public:
    QCoro::Task<bool> status() override { co_return false; }
    bool prepare() const override { return true; }
    QCoro::Task<QMap<QString, QString>> getVersionInfo() override { co_return QMap<QString, QString>(); }
    QCoro::Task<std::optional<QString>> mirvoCaptureState() override { co_return std::nullopt; }
};

void BM_Refresh(benchmark::State &state)
{
    if (!freshProcessWith(state, "MIRVO_BENCH_BODY_URL"))
        return;
    const QString url
        = qEnvironmentVariable("MIRVO_BENCH_BODY_URL") + u'/' + refreshBodyFileName(state.range(0), state.range(1));
    const QTemporaryDir secrets;
    MirvoSecureStorage::setBackend(std::make_shared<EncryptedFileSecureStore>(secrets.filePath(QStringLiteral("secure"))));
    MainShellState shell;
    shell._apiBaseUrl = QStringLiteral("http://127.0.0.1:9/api"); // nothing listens there
    shell._tunnel = std::make_unique<IdleTunnel>();
    shell.initState();
    const double startMB = residentMegabytes("VmRSS:");
    Step refresh;
    double addedMB = 0;
    double heldMB = 0;
    for (auto _ : state) {
        finish(shell._addSubscriptionFromUrl(url));
        if (shell.subs._subscriptions.size() != 1 || shell.subs._subscriptions.first().parsed.servers.size() != state.range(0)) {
            state.SkipWithError("the add did not keep the subscription (a body over the download's limit?)");
            break;
        }
        addedMB = residentMegabytes("VmRSS:");
        const SubscriptionEntry &added = shell.subs._subscriptions.first();
        const QString id = added.id;
        const SubscriptionServer *addedList = added.parsed.servers.constData();
        refresh = measured([&] { finish(shell._refreshSubscription(id, std::nullopt, false)); });
        if (shell.subs._subscriptions.size() != 1 || shell.subs._subscriptions.first().parsed.servers.constData() == addedList
            || shell.subs._subscriptions.first().parsed.servers.size() != state.range(0))
            state.SkipWithError("the refresh did not replace the list");
        heldMB = residentMegabytes("VmRSS:");
    }
    shell.dispose();
    state.SetItemsProcessed(state.range(0));
    report(state, "refresh", refresh);
    state.counters["start_MB"] = startMB;
    state.counters["added_MB"] = addedMB;
    state.counters["held_MB"] = heldMB;
    state.counters["goal_held_MB"] = 150;
}
BENCHMARK(BM_Refresh)->Args({100000, 0})->Args({100000, 1})->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_CacheSave(benchmark::State &state)
{
    g_busyBefore = true;
    const QByteArray body = bodyOf(state);
    const QList<SubscriptionEntry> entries {entryOf(SubscriptionParser().parseUtf8({}, body), body)};
    MultiSubscriptionCache cache;
    malloc_trim(0);
    resetPeakResident();
    double cpu = 0;
    for (auto _ : state) {
        const double before = processCpuMilliseconds();
        finish(cache.save(entries));
        cpu += processCpuMilliseconds() - before;
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.counters["peak_rss_MB"] = peakResidentMegabytes();
    state.counters["process_cpu_ms"] = cpu / double(state.iterations());
}
BENCHMARK(BM_CacheSave)->Args({10000, 0})->Args({100000, 0})->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FreshParse(benchmark::State &state)
{
    g_busyBefore = true;
    const QByteArray body = bodyOf(state);
    const SubscriptionParser parser;
    malloc_trim(0);
    resetPeakResident();
    double cpu = 0;
    for (auto _ : state) {
        const double before = processCpuMilliseconds();
        ParsedSubscription parsed = finish(parser.parseUtf8OffUiThread({}, body));
        cpu += processCpuMilliseconds() - before;
        if (parsed.servers.size() != state.range(0))
            state.SkipWithError("wrong server count");
        // The list goes outside the timing.
        state.PauseTiming();
        parsed = {};
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.counters["peak_rss_MB"] = peakResidentMegabytes();
    state.counters["process_cpu_ms"] = cpu / double(state.iterations());
    state.counters["cpu_us_per_link"] = cpu * 1e3 / double(state.iterations() * state.range(0));
}
// A fixed count, so whole processes can be set side by side.
BENCHMARK(BM_FreshParse)->Args({10000, 0})->Args({10000, 1})->Iterations(30)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FreshParse)->Args({100000, 0})->Unit(benchmark::kMillisecond)->UseRealTime();

// The bodies BM_FirstParse downloads and the caches BM_Restore reads, for both kinds of links.
int writeFixtures(const QString &folder)
{
    constexpr int kLinks = 100000;
    for (const int kind : {0, 1}) {
        const QByteArray body = kind ? realisticLinkBody(kLinks) : linkBody(kLinks);
        const std::pair<QString, QByteArray> files[] = {
            {bodyFileName(kLinks, kind), body}, {refreshBodyFileName(kLinks, kind), refreshBodyOf(body)}};
        for (const auto &[name, bytes] : files) {
            QFile file(QDir(folder).filePath(name));
            if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
                std::fprintf(stderr, "cannot write %s\n", qPrintable(file.fileName()));
                return 1;
            }
        }
        const QString cacheFolder = QDir(folder).filePath(cacheFolderName(kLinks, kind));
        AppPaths::overrideFolders({cacheFolder, cacheFolder, cacheFolder, cacheFolder, cacheFolder});
        finish(MultiSubscriptionCache().save({entryOf(SubscriptionParser().parseUtf8({}, body), body)}));
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    tuneAllocatorForLargeSubscriptions();
    QCoreApplication app(argc, argv);
    if (argc == 3 && std::strcmp(argv[1], "--write-fixtures") == 0)
        return writeFixtures(QString::fromLocal8Bit(argv[2]));
    const QTemporaryDir folder;
    const QString path = folder.path();
    AppPaths::overrideFolders({path, path, path, path, path});
    return runBenchmarks(argc, argv);
}
