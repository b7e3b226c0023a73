// Parsing cost of large subscriptions: a base64 list of share links (the common case) and a JSON
// array of full profiles. The link count is a parameter so growth stays visibly linear.

#include "domain/subscription_parser.h"
#include "core/base64.h"

#include <benchmark/benchmark.h>

using namespace mirvo;

namespace {

QString linkBody(int count)
{
    QByteArray body;
    body += "#profile-title: Bench\n#subscription-userinfo: upload=1; download=2; total=3; expire=1900000000\n";
    for (int i = 0; i < count; ++i) {
        const QByteArray n = QByteArray::number(i);
        switch (i % 4) {
        case 0:
            body += "vless://6f1c0e6a-1b2c-4d5e-8f90-" + QByteArray::number(100000000000 + i) + "@de" + n
                + ".example.com:443?type=ws&security=tls&sni=example.com#Germany%20%7C%20Berlin%20" + n + "\n";
            break;
        case 1:
            body += "#Comment " + n + "\n";
            body += "trojan://secret" + n + "@nl" + n + ".example.com:8443?sni=nl.example.com\n";
            break;
        case 2:
            body += "ss://YWVzLTI1Ni1nY206cGFzcw@jp" + n + ".example.com:8388#Tokyo\n";
            break;
        default:
            body += "hy2://pass@fi" + n + ".example.com:443?obfs=none#Helsinki%20FI%20Node\n";
            break;
        }
    }
    return base64Encode(body, Base64Alphabet::UrlSafe, false);
}

QString profileBody(int count)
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
    return QString::fromUtf8(body);
}

void BM_Base64LinkSubscription(benchmark::State &state)
{
    const QString body = linkBody(int(state.range(0)));
    const SubscriptionParser parser;
    for (auto _ : state) {
        const auto parsed = parser.parse({{"profile-title", {"Bench"}}}, body);
        if (parsed.servers.size() != state.range(0))
            state.SkipWithError("wrong server count");
        benchmark::DoNotOptimize(parsed);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Base64LinkSubscription)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_JsonProfileSubscription(benchmark::State &state)
{
    const QString body = profileBody(int(state.range(0)));
    const SubscriptionParser parser;
    for (auto _ : state) {
        const auto parsed = parser.parse({}, body);
        if (parsed.servers.size() != state.range(0))
            state.SkipWithError("wrong server count");
        benchmark::DoNotOptimize(parsed);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_JsonProfileSubscription)->Arg(2000)->Arg(4000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
