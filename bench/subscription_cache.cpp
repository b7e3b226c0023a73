// Saving and restoring the subscription cache of a large subscription, through the cache itself
// (its worker threads, a real file in a temporary folder, flushed to disk), next to a fresh parse
// of the same servers on a worker, as adding or refreshing the subscription does: a restore
// should cost no more than that parse. Each run reports the process's peak resident memory while
// it ran ("peak_rss_MB", the parsed list held by the caller and the parse's body included) next
// to the resident memory at its start ("start_rss_MB"). Time is wall time; the CPU column is the
// calling thread's own, what the window would be kept waiting; "process_cpu_ms" is the CPU time
// of every thread, the figure to compare on a busy machine. The load also reports the peak of a
// fresh parse of the same links in the same process ("parse_peak_rss_MB") and the load's peak
// over it ("peak_over_parse", goal at most 1.1: "goal_peak_over_parse"). Saving builds every
// server's ping-measure configuration, which the parse leaves to whoever asks.

#include "bench_support.h"
#include "core/app_paths.h"
#include "data/multi_subscription_cache.h"
#include "domain/subscription_parser.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <malloc.h>

using namespace mirvo;
using namespace mirvo::bench;

namespace {

QList<SubscriptionEntry> entriesOf(int links)
{
    SubscriptionEntry entry;
    entry.id = QStringLiteral("bench");
    entry.url = QStringLiteral("https://panel.example/sub/bench");
    entry.parsed = SubscriptionParser().parseUtf8({}, linkBody(links));
    return {entry};
}

void startRun(benchmark::State &state)
{
    malloc_trim(0);
    state.counters["start_rss_MB"] = residentMegabytes("VmRSS:");
    resetPeakResident();
}

void BM_CacheSave(benchmark::State &state)
{
    const QList<SubscriptionEntry> entries = entriesOf(int(state.range(0)));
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
BENCHMARK(BM_CacheSave)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FreshParse(benchmark::State &state)
{
    const QByteArray body = linkBody(int(state.range(0)));
    const SubscriptionParser parser;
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
BENCHMARK(BM_FreshParse)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CacheLoad(benchmark::State &state)
{
    MultiSubscriptionCache cache;
    finish(cache.save(entriesOf(int(state.range(0)))));
    double parsePeak = 0;
    {
        const QByteArray body = linkBody(int(state.range(0)));
        startRun(state);
        ParsedSubscription parsed = finish(SubscriptionParser().parseUtf8OffUiThread({}, body));
        parsePeak = peakResidentMegabytes();
    }
    startRun(state);
    double cpu = 0;
    for (auto _ : state) {
        const double before = processCpuMilliseconds();
        QList<SubscriptionEntry> loaded = finish(cache.load());
        cpu += processCpuMilliseconds() - before;
        if (loaded.size() != 1 || loaded.first().parsed.servers.size() != state.range(0))
            state.SkipWithError("the cache did not give back what was saved");
        state.PauseTiming();
        loaded = {};
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.counters["peak_rss_MB"] = peakResidentMegabytes();
    state.counters["process_cpu_ms"] = cpu / double(state.iterations());
    state.counters["parse_peak_rss_MB"] = parsePeak;
    state.counters["peak_over_parse"] = state.counters["peak_rss_MB"] / parsePeak;
    state.counters["goal_peak_over_parse"] = 1.1;
}
BENCHMARK(BM_CacheLoad)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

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
