// Saving and restoring the subscription cache of a large subscription, through the cache itself
// (its worker threads, a real file in a temporary folder, flushed to disk), next to a fresh parse
// of the same servers on a worker, as adding or refreshing the subscription does: a restore
// should cost no more than that parse. Each run reports the process's peak resident memory while
// it ran ("peak_rss_MB", the parsed list held by the caller and the parse's body included) next
// to the resident memory at its start ("start_rss_MB"). Time is wall time; the CPU column is the
// calling thread's own, what the window would be kept waiting; "process_cpu_ms" is the CPU time
// of every thread, the figure to compare on a busy machine. Saving builds every server's
// ping-measure configuration, which the parse leaves to whoever asks.
//
// BM_CacheLoad takes turns: a parse of the links with their body downloaded, then a restore of the
// same entry (body included, as the program stores it) without it, each after the allocator gave
// back what it kept. Beside the restore's CPU and peak it prints the parse's ("parse_cpu_ms",
// "parse_peak_rss_MB") and the ratios with their goals ("cpu_over_parse", "peak_over_parse": at
// most 1).
//
// BM_FirstParse times the first parse of a fresh process and the second of the same links (the
// first's list let go, as a refresh does), both on a worker as the program parses, and prints
// "first_over_second" beside its goal (at most 1.5). Only the first parse of a process counts,
// so it is registered first and a whole run times its first case only; run one case with
// --benchmark_filter, or bench/large_subscription.py, which starts a process for every run and
// prints the medians of both comparisons. The second argument of both picks the
// links: 0 generated (linkBody), 1 as real subscriptions write them (realisticLinkBody).

#include "bench_support.h"
#include "core/app_paths.h"
#include "data/multi_subscription_cache.h"
#include "domain/subscription_parser.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>

using namespace mirvo;
using namespace mirvo::bench;

namespace {

// Whether anything in this process parsed links before: BM_FirstParse needs a process of its own.
bool g_parsedBefore = false;

QByteArray bodyOf(const benchmark::State &state)
{
    return state.range(1) ? realisticLinkBody(int(state.range(0))) : linkBody(int(state.range(0)));
}

// The entry as adding the subscription stores it: its parsed servers and the body they came from.
QList<SubscriptionEntry> entriesOf(const QByteArray &body)
{
    g_parsedBefore = true;
    SubscriptionEntry entry;
    entry.id = QStringLiteral("bench");
    entry.url = QStringLiteral("https://panel.example/sub/bench");
    entry.parsed = SubscriptionParser().parseUtf8({}, body);
    entry.sourceBody = body;
    return {entry};
}

void startRun(benchmark::State &state)
{
    malloc_trim(0);
    state.counters["start_rss_MB"] = residentMegabytes("VmRSS:");
    resetPeakResident();
}

// What one step of a run used: CPU of every thread and the resident peak, from its start.
struct Step {
    double cpuMs = 0;
    double peakMB = 0;
    long minorFaults = 0;
};

long minorFaults()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// Runs `work` after the allocator gave back what it kept (unless `keepHeap`).
template<typename Work> Step measured(Work &&work, bool keepHeap = false)
{
    if (!keepHeap)
        malloc_trim(0);
    resetPeakResident();
    const long faults = minorFaults();
    const double before = processCpuMilliseconds();
    work();
    return {processCpuMilliseconds() - before, peakResidentMegabytes(), minorFaults() - faults};
}

void BM_FirstParse(benchmark::State &state)
{
    if (g_parsedBefore) {
        state.SkipWithError("not the first parse of this process: run it alone (bench/large_subscription.py)");
        return;
    }
    g_parsedBefore = true;
    const QByteArray body = bodyOf(state);
    const SubscriptionParser parser;
    const auto parseOnce = [&] {
        ParsedSubscription parsed = finish(parser.parseUtf8OffUiThread({}, body));
        if (parsed.servers.size() != state.range(0))
            state.SkipWithError("wrong server count");
    };
    Step first;
    Step second;
    for (auto _ : state) {
        // What making the body left in the heap goes back first: the process is as fresh as can be.
        first = measured(parseOnce);
        second = measured(parseOnce, true);
    }
    state.SetItemsProcessed(state.range(0));
    state.counters["first_cpu_ms"] = first.cpuMs;
    state.counters["second_cpu_ms"] = second.cpuMs;
    state.counters["first_minor_faults"] = double(first.minorFaults);
    state.counters["second_minor_faults"] = double(second.minorFaults);
    state.counters["first_over_second"] = first.cpuMs / second.cpuMs;
    state.counters["goal_first_over_second"] = 1.5;
}
BENCHMARK(BM_FirstParse)->Args({100000, 0})->Args({100000, 1})->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_CacheSave(benchmark::State &state)
{
    const QList<SubscriptionEntry> entries = entriesOf(bodyOf(state));
    MultiSubscriptionCache cache;
    startRun(state);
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
    const QByteArray body = bodyOf(state);
    const SubscriptionParser parser;
    g_parsedBefore = true;
    startRun(state);
    double cpu = 0;
    for (auto _ : state) {
        const double before = processCpuMilliseconds();
        ParsedSubscription parsed = finish(parser.parseUtf8OffUiThread({}, body));
        cpu += processCpuMilliseconds() - before;
        if (parsed.servers.size() != state.range(0))
            state.SkipWithError("wrong server count");
        // The list goes outside the timing: a restore is timed without its list going either.
        state.PauseTiming();
        parsed = {};
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.counters["peak_rss_MB"] = peakResidentMegabytes();
    state.counters["process_cpu_ms"] = cpu / double(state.iterations());
}
BENCHMARK(BM_FreshParse)->Args({10000, 0})->Args({100000, 0})->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CacheLoad(benchmark::State &state)
{
    MultiSubscriptionCache cache;
    finish(cache.save(entriesOf(bodyOf(state))));
    const SubscriptionParser parser;
    Step parse;
    Step load;
    for (auto _ : state) {
        state.PauseTiming();
        QByteArray body = bodyOf(state);
        const Step parsing = measured([&] {
            ParsedSubscription parsed = finish(parser.parseUtf8OffUiThread({}, body));
            if (parsed.servers.size() != state.range(0))
                state.SkipWithError("wrong server count");
        });
        body = {};
        malloc_trim(0);
        state.ResumeTiming();
        QList<SubscriptionEntry> loaded;
        const Step loading = measured([&] { loaded = finish(cache.load()); }, true);
        if (loaded.size() != 1 || loaded.first().parsed.servers.size() != state.range(0))
            state.SkipWithError("the cache did not give back what was saved");
        state.PauseTiming();
        loaded = {};
        state.ResumeTiming();
        parse.cpuMs += parsing.cpuMs;
        load.cpuMs += loading.cpuMs;
        parse.peakMB = std::max(parse.peakMB, parsing.peakMB);
        load.peakMB = std::max(load.peakMB, loading.peakMB);
    }
    const double runs = double(state.iterations());
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.counters["peak_rss_MB"] = load.peakMB;
    state.counters["process_cpu_ms"] = load.cpuMs / runs;
    state.counters["parse_peak_rss_MB"] = parse.peakMB;
    state.counters["parse_cpu_ms"] = parse.cpuMs / runs;
    state.counters["peak_over_parse"] = load.peakMB / parse.peakMB;
    state.counters["cpu_over_parse"] = load.cpuMs / parse.cpuMs;
    state.counters["goal_peak_over_parse"] = 1;
    state.counters["goal_cpu_over_parse"] = 1;
}
BENCHMARK(BM_CacheLoad)
    ->Args({10000, 0})
    ->Args({100000, 0})
    ->Args({100000, 1})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    tuneAllocatorForLargeSubscriptions();
    QCoreApplication app(argc, argv);
    const QTemporaryDir folder;
    const QString path = folder.path();
    AppPaths::overrideFolders({path, path, path, path, path});
    return runBenchmarks(argc, argv);
}
