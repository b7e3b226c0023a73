// Parsing cost of large subscriptions: a base64 list of share links (the common case) and a JSON
// array of full profiles. The link count is a parameter so growth stays visibly linear:
// items_per_second should hardly move from 1,000 to 100,000 links.
//
// Each run also reports the process's peak resident memory while it parsed ("peak_rss_MB", the
// body and the result included) and the resident memory before it started ("start_rss_MB").
// Servers build their ping-measure configurations only when asked (the cache writer does, on its
// worker); "configs_cpu_ms" is what building all of them afterwards costs, which a parse used to
// pay as well, and "cpu_share" the parse's part of both together ("goal_cpu_share": a third).
// The realistic runs print the memory goal for 100,000 links ("goal_peak_rss_MB").
// Linux resets the peak through /proc/self/clear_refs; where that is refused the figure is the
// program's peak so far. Run one size per process (--benchmark_filter) for figures untouched by
// the memory the allocator kept from earlier runs.

#include "bench_support.h"
#include "domain/subscription_entry.h"
#include "domain/subscription_parser.h"

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <time.h>

using namespace mirvo;
using namespace mirvo::bench;

namespace {

QByteArray profileBody(int count)
{
    QByteArray body = "[";
    for (int i = 0; i < count; ++i) {
        const QByteArray n = QByteArray::number(i);
        if (i)
            body += ",";
        body += R"({"remarks":"Server )" + n + R"(","meta":{"serverDescription":"Node )" + n + R"("},)"
            + R"("dns":{"servers":["1.1.1.1","8.8.8.8"]},)"
            + R"("routing":{"domainStrategy":"IPIfNonMatch","balancers":[{"tag":"BEST","selector":["proxy"]}],)"
            + R"("rules":[{"type":"field","outboundTag":"direct","domain":["geosite:private"]},{"type":"field","balancerTag":"BEST","network":"tcp,udp"}]},)"
            + R"("outbounds":[{"tag":"proxy","protocol":"vless","settings":{"vnext":[{"address":"a)" + n
            + R"(.example.com","port":443,"users":[{"id":"6f1c0e6a-1b2c-4d5e-8f90-0123456789ab","flow":"xtls-rprx-vision"}]}]},)"
            + R"("streamSettings":{"network":"tcp","security":"reality","realitySettings":{"serverName":"example.com","publicKey":"abcdef","shortId":"01"}}},)"
            + R"({"tag":"proxy-2","protocol":"trojan","settings":{"servers":[{"address":"b)" + n
            + R"(.example.com","port":8443,"password":"x"}]}},)"
            + R"({"tag":"direct","protocol":"freedom"},{"tag":"block","protocol":"blackhole"}]})";
    }
    body += "]";
    return body;
}

// `warm`: one untimed parse first, so every size is timed with the pages and free lists a parse
// leaves behind (otherwise a size timed in one iteration pays for first touches that the smaller
// sizes, timed over several iterations, spread thin). The cold variants time one parse in a
// heap that never held one: run them one per process.
// CPU time of this thread in milliseconds.
double threadCpuMilliseconds()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

void runParse(benchmark::State &state, const QByteArray &body, bool warm, double goalPeakMegabytes = 0)
{
    const SubscriptionParser parser;
    malloc_trim(0); // what earlier runs freed goes back, so it does not count here
    if (warm)
        benchmark::DoNotOptimize(parser.parseUtf8({{"profile-title", {"Bench"}}}, body));
    const double startRss = residentMegabytes("VmRSS:");
    resetPeakResident();
    double parseCpu = 0;
    double configsCpu = 0;
    for (auto _ : state) {
        const double before = threadCpuMilliseconds();
        const auto parsed = parser.parseUtf8({{"profile-title", {"Bench"}}}, body);
        parseCpu += threadCpuMilliseconds() - before;
        state.PauseTiming();
        const double configsBefore = threadCpuMilliseconds();
        qsizetype built = 0;
        for (const SubscriptionServer &server : parsed.servers) {
            built += server.pingMeasureJson().has_value();
            benchmark::DoNotOptimize(server.pingMeasureCandidateJsons());
        }
        configsCpu += threadCpuMilliseconds() - configsBefore;
        if (parsed.servers.size() != state.range(0) || built == 0)
            state.SkipWithError("wrong server count or no ping-measure configuration");
        state.ResumeTiming();
        benchmark::DoNotOptimize(parsed);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.counters["start_rss_MB"] = startRss;
    state.counters["peak_rss_MB"] = peakResidentMegabytes();
    state.counters["configs_cpu_ms"] = configsCpu / double(state.iterations());
    state.counters["cpu_share"] = parseCpu / (parseCpu + configsCpu);
    state.counters["goal_cpu_share"] = 1.0 / 3.0;
    if (goalPeakMegabytes > 0)
        state.counters["goal_peak_rss_MB"] = goalPeakMegabytes;
}

void BM_Base64LinkSubscription(benchmark::State &state)
{
    runParse(state, linkBody(int(state.range(0))), true);
}
BENCHMARK(BM_Base64LinkSubscription)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_Base64LinkSubscriptionCold(benchmark::State &state)
{
    runParse(state, linkBody(int(state.range(0))), false);
}
BENCHMARK(BM_Base64LinkSubscriptionCold)->Arg(10000)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);

// Links as real subscriptions write them (see realisticLinkBody): longer than the links above,
// with more to keep per server. Cold, one per process, like the cold runs above.
void BM_RealisticLinkSubscriptionCold(benchmark::State &state)
{
    runParse(state, realisticLinkBody(int(state.range(0))), false, state.range(0) == 100000 ? 150 : 0);
}
BENCHMARK(BM_RealisticLinkSubscriptionCold)->Arg(10000)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);

// What a listed subscription of realistic links keeps: its parsed servers and the body it came
// from, as an entry holds them, once the parse is done and the downloaded body let go
// ("held_rss_MB", the whole process; goal: "goal_held_rss_MB").
void BM_RealisticLinkSubscriptionHeldCold(benchmark::State &state)
{
    QByteArray body = realisticLinkBody(int(state.range(0)));
    const SubscriptionParser parser;
    malloc_trim(0);
    const double startRss = residentMegabytes("VmRSS:");
    resetPeakResident();
    SubscriptionEntry entry;
    for (auto _ : state) {
        entry.parsed = parser.parseUtf8({}, body);
        entry.sourceBody = body;
    }
    body = {};
    malloc_trim(0);
    if (entry.parsed.servers.size() != state.range(0) || entry.sourceBody->size() == 0)
        state.SkipWithError("wrong server count");
    state.counters["start_rss_MB"] = startRss;
    state.counters["peak_rss_MB"] = peakResidentMegabytes();
    state.counters["held_rss_MB"] = residentMegabytes("VmRSS:");
    state.counters["goal_held_rss_MB"] = 150;
}
BENCHMARK(BM_RealisticLinkSubscriptionHeldCold)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_JsonProfileSubscription(benchmark::State &state)
{
    runParse(state, profileBody(int(state.range(0))), true);
}
BENCHMARK(BM_JsonProfileSubscription)->Arg(2000)->Arg(4000)->Unit(benchmark::kMillisecond);

} // namespace

// The program's own allocator settings, so the figures are the program's.
int main(int argc, char **argv)
{
    tuneAllocatorForLargeSubscriptions();
    return runBenchmarks(argc, argv);
}
