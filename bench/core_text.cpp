// Shared text helpers sit under every parser; these keep an eye on their cost.

#include "bench_support.h"
#include "core/base64.h"
#include "core/json.h"
#include "core/text_util.h"

#include <benchmark/benchmark.h>

using namespace mirvo;

static void BM_Base64LenientDecode(benchmark::State &state)
{
    QByteArray links;
    for (int i = 0; i < 200; ++i)
        links += "vless://6f1c0e6a-1b2c-4d5e-8f90-0123456789ab@host" + QByteArray::number(i)
            + ".example.com:443?type=ws&security=tls&sni=example.com#Server%20" + QByteArray::number(i) + "\n";
    const QString encoded = QString::fromLatin1(links.toBase64(QByteArray::Base64UrlEncoding));
    for (auto _ : state)
        benchmark::DoNotOptimize(base64DecodeLenient(encoded));
    state.SetBytesProcessed(state.iterations() * encoded.size());
}
BENCHMARK(BM_Base64LenientDecode);

static void BM_JsonParseAndCompact(benchmark::State &state)
{
    const QString text = QStringLiteral(
        R"({"log":{"loglevel":"warning"},"inbounds":[{"tag":"tun-in","protocol":"tun","settings":{"name":"MirvoVPN","MTU":1500}}],)"
        R"("outbounds":[{"tag":"proxy","protocol":"vless","settings":{"vnext":[{"address":"a.example","port":443,)"
        R"("users":[{"id":"6f1c0e6a-1b2c-4d5e-8f90-0123456789ab","encryption":"none"}]}]}},{"tag":"direct","protocol":"freedom"}]})");
    for (auto _ : state)
        benchmark::DoNotOptimize(jsonCompact(*parseJson(text)));
}
BENCHMARK(BM_JsonParseAndCompact);

static void BM_TrimText(benchmark::State &state)
{
    const QString text = QStringLiteral("\uFEFF   ") + QString(200, u'x') + QStringLiteral("  \n");
    for (auto _ : state)
        benchmark::DoNotOptimize(trimText(text));
}
BENCHMARK(BM_TrimText);

// The program's own allocator settings, so the figures are the program's.
int main(int argc, char **argv)
{
    tuneAllocatorForLargeSubscriptions();
    return mirvo::bench::runBenchmarks(argc, argv);
}
