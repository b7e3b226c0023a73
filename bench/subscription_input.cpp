// Classifying pasted, scanned and forwarded texts happens on the UI thread: even a hostile text
// (import links nested thousands of times) must be told apart in well under a frame.

#include "bench_support.h"
#include "domain/mirvo_deeplink.h"

#include <benchmark/benchmark.h>

using namespace mirvo;

namespace {

QString nested(int levels, const QString &wrapper)
{
    return wrapper.repeated(levels) + QStringLiteral("https://a.example/sub?token=abc");
}

} // namespace

static void BM_DetectNestedQueryImports(benchmark::State &state)
{
    // 4000 levels are about 92 KB of text.
    const QString text = nested(int(state.range(0)), QStringLiteral("mirvo://import?payload="));
    for (auto _ : state)
        benchmark::DoNotOptimize(detectSubscriptionInput(text));
    state.SetBytesProcessed(state.iterations() * text.size() * 2);
}
BENCHMARK(BM_DetectNestedQueryImports)->Arg(2)->Arg(4000)->Arg(8000)->Unit(benchmark::kMicrosecond);

static void BM_DetectNestedPathImports(benchmark::State &state)
{
    const QString text = nested(int(state.range(0)), QStringLiteral("mirvo://import/"));
    for (auto _ : state)
        benchmark::DoNotOptimize(detectSubscriptionInput(text));
    state.SetBytesProcessed(state.iterations() * text.size() * 2);
}
BENCHMARK(BM_DetectNestedPathImports)->Arg(2)->Arg(8000)->Unit(benchmark::kMicrosecond);

// The program's own allocator settings, so the figures are the program's.
int main(int argc, char **argv)
{
    tuneAllocatorForLargeSubscriptions();
    return mirvo::bench::runBenchmarks(argc, argv);
}
