// The log viewer copies and exports whole log tails through the sanitiser; this keeps its cost
// on a realistic 256 KB tail in view.

#include "bench_support.h"
#include "diagnostics/log_sanitizer.h"

#include <QString>

#include <benchmark/benchmark.h>

using namespace mirvo;

static QString realisticTail()
{
    const QStringList kinds {
        QStringLiteral("2025/03/07 09:04:05.012 [Info] [1234567] proxy/vless/outbound: tunneling request to "
                       "tcp:www.example.com:443 via 203.0.113.7:443"),
        QStringLiteral("2025/03/07 09:04:05.013 [Warning] [2345678] app/dispatcher: default route for udp:1.1.1.1:53"),
        QStringLiteral("start: "
                       "vless://"
                       "6f1c0e6a-1b2c-4d5e-8f90-0123456789ab@de-1.example.net:443?type=ws&security=reality&pbk="
                       "Qx3bYtE4kP0sZ9wL2mN7vR1cA8dF6gH5jK3lM0nB2vC&sid=6ba85179e30d4fc2&sni=www.example.com#DE%201"),
        QStringLiteral(
            "subscription: GET https://panel.example.org/sub/Zk3b9XqLm2Pq7RtY4uWv/links?format=raw 200 in 412 ms"),
        QStringLiteral(
            R"(api: {"accessToken":"eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NSJ9.c2lnbmF0dXJlX2hlcmU","email":"someone.else@example.com","telegramId":123456789})"),
        QStringLiteral("account: Authorization: Bearer d41d8cd98f00b204e9800998ecf8427e refresh ok"),
        QStringLiteral("2025/03/07 09:04:06.100 [Debug] transport/internet/tcp: dialing TCP to tcp:203.0.113.7:443"),
        QStringLiteral(
            "ping: vmess://eyJ2IjoiMiIsInBzIjoiTkwiLCJhZGQiOiJubC5leGFtcGxlLm5ldCIsInBvcnQiOiI0NDMifQ== 87 ms"),
        QStringLiteral("2025/03/07 09:04:07.250 [Info] common/mux: connection closed by peer after 30 s idle"),
        QStringLiteral("geodata: https%3A%2F%2Fcdn.example.com%2Fgeo%2Fgeoip.dat%3Ftoken%3Dabc123def456 saved 1.2 MB"),
    };
    QString tail;
    int i = 0;
    while (tail.size() < 256 * 1024)
        tail += kinds[i++ % kinds.size()] + u'\n';
    return tail;
}

static void BM_SanitizeLogTail256K(benchmark::State &state)
{
    const QString tail = realisticTail();
    LogSanitizer::sanitize(tail); // compile the patterns outside the timed loop
    for (auto _ : state)
        benchmark::DoNotOptimize(LogSanitizer::sanitize(tail));
    state.SetBytesProcessed(state.iterations() * tail.size() * 2);
}
BENCHMARK(BM_SanitizeLogTail256K)->Unit(benchmark::kMillisecond);

static void BM_SanitizeOneLine(benchmark::State &state)
{
    const QString line = QStringLiteral("account: Authorization: Bearer d41d8cd98f00b204e9800998ecf8427e refresh ok");
    for (auto _ : state)
        benchmark::DoNotOptimize(LogSanitizer::sanitize(line));
}
BENCHMARK(BM_SanitizeOneLine);

// The program's own allocator settings, so the figures are the program's.
int main(int argc, char **argv)
{
    tuneAllocatorForLargeSubscriptions();
    return mirvo::bench::runBenchmarks(argc, argv);
}
