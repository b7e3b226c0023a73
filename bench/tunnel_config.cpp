// Cost of the document the core runs for one server of a JSON-profile subscription: the server's
// outbound inside its profile (a dozen outbounds, balancer, rules, DNS, observatory), merged
// into the TUN document with the user's routes; and the per-server ping-measure configuration
// that the parser builds for every server of such a subscription.

#include "bench_support.h"
#include "native/xray/vless_to_xray_config.h"
#include "native/xray_config_builder.h"

#include <benchmark/benchmark.h>

using namespace mirvo;

namespace {

// Only the tag and the host depend on n: 3 gives "proxy-3" at "n3.example.com". Id, key and short
// id stay the same, so outbounds differ in little but name.
QByteArray nodeOutbound(int n)
{
    const QByteArray id = QByteArray::number(n);
    return R"({"tag":"proxy-)" + id + R"(","protocol":"vless","settings":{"vnext":[{"address":"n)" + id
        + R"(.example.com","port":443,"users":[{"id":"6f1c0e6a-1b2c-4d5e-8f90-0123456789ab","encryption":"none","flow":"xtls-rprx-vision"}]}]},)"
        + R"("streamSettings":{"network":"tcp","security":"reality","realitySettings":{"serverName":"example.com","publicKey":"Zm9vYmFyYmF6cXV4","shortId":"0123abcd","fingerprint":"chrome"}}})";
}

// Makes twelve outbounds: "proxy", "proxy-2" to "proxy-10", "direct" and "block". Xray matches
// selectors by tag prefix, so "proxy" in the balancer and the observatory takes in the first ten
// and leaves the last two out.
QString profile()
{
    QByteArray outbounds = R"({"tag":"proxy","protocol":"vless","settings":{}})";
    // Starts at 2 because the plain "proxy" entry above holds the first place; each pass brings
    // its own leading comma, which keeps the array valid JSON.
    for (int n = 2; n <= 10; ++n)
        outbounds += "," + nodeOutbound(n);
    outbounds += R"(,{"tag":"direct","protocol":"freedom"},{"tag":"block","protocol":"blackhole"})";
    // The QByteArray wrapper gives the first + a class operand: two bare string literals cannot be
    // added.
    return QString::fromUtf8(R"({"remarks":"Auto","log":{"loglevel":"warning"},)"
        + QByteArray(
            R"("inbounds":[{"tag":"socks","port":10808,"protocol":"socks","sniffing":{"enabled":true,"destOverride":["http","tls"],"domainsExcluded":["courier.push.apple.com"]}},{"tag":"http","port":10809,"protocol":"http"}],)")
        + R"("outbounds":[)" + outbounds + "],"
        + R"("dns":{"servers":["https://1.1.1.1/dns-query",{"address":"8.8.8.8","domains":["geosite:google"]}],"queryStrategy":"UseIPv4"},)"
        + R"("routing":{"domainStrategy":"IPIfNonMatch","balancers":[{"tag":"BEST","selector":["proxy"],"strategy":{"type":"leastPing"}}],"rules":[)"
        + R"({"type":"field","inboundTag":["socks","http"],"domain":["geosite:private"],"outboundTag":"direct"},)"
        + R"({"type":"field","ip":["geoip:private","10.0.0.0/8"],"outboundTag":"direct"},)"
        + R"({"type":"field","domain":["geosite:category-ads-all"],"outboundTag":"block"},)"
        + R"({"type":"field","inboundTag":["socks","http"],"balancerTag":"BEST"}]},)"
        + R"("observatory":{"subjectSelector":["proxy"],"probeURL":"https://www.gstatic.com/generate_204","probeInterval":"60s"},)"
        + R"("policy":{"levels":{"0":{"handshake":4}}}})");
}

// The quotes in the pattern confine the replacement to the whole tag value, so the host
// "n1.example.com" is untouched. The result shares its tag with the profile's first outbound,
// whose settings are empty.
const QString kServerRaw = QString::fromUtf8(nodeOutbound(1).replace("\"proxy-1\"", "\"proxy\""));

void BM_TunDocumentFromProfileServer(benchmark::State &state)
{
    const QString context = profile();
    // The two /1 routes together cover all of IPv4, and being more specific they win over a /0
    // default route without replacing it.
    const TunnelConfigOptions options {.muxPolicy = XrayMuxPolicy::on,
        .windowsTunIpv4Routes = QStringList {"0.0.0.0/1", "128.0.0.0/1"},
        .tunInterfaceName = QStringLiteral("MirvoVPN"),
        .windowsTunAutoSystemRoutes = true};
    for (auto _ : state) {
        const QString document
            = VlessToXrayConfig::buildJsonOrThrow(kServerRaw, std::nullopt, context, std::nullopt, options);
        // The server's own JSON has no balancerTag, so finding it shows that the profile's rule
        // arrived. The match is on compact JSON: a space after the colon would fail it.
        if (!document.contains(u"\"balancerTag\":\"BEST\""))
            state.SkipWithError("profile not merged");
        benchmark::DoNotOptimize(document);
    }
}
BENCHMARK(BM_TunDocumentFromProfileServer)->Unit(benchmark::kMicrosecond);

void BM_PingMeasureOfProfileLink(benchmark::State &state)
{
    // Built before the loop, so assembling the profile is not timed.
    const PingMeasureSections sections {.profileContextJson = profile()};
    // The same node as nodeOutbound(1), written as a share link, but without flow and fingerprint.
    const QString link = QStringLiteral("vless://6f1c0e6a-1b2c-4d5e-8f90-0123456789ab@n1.example.com:443?type=tcp&"
                                        "security=reality&pbk=Zm9vYmFyYmF6cXV4&sid=0123abcd&sni=example.com");
    for (auto _ : state) {
        const auto config = XrayConfigBuilder::pingMeasureJsonFromRaw(link, sections);
        if (!config)
            state.SkipWithError("no ping-measure configuration");
        benchmark::DoNotOptimize(config);
    }
}
BENCHMARK(BM_PingMeasureOfProfileLink)->Unit(benchmark::kMicrosecond);

} // namespace

// The program's own allocator settings, so the figures are the program's.
int main(int argc, char **argv)
{
    // Comes before the benchmarks so that their allocations run under these settings; kServerRaw
    // is already built by then.
    tuneAllocatorForLargeSubscriptions();
    return mirvo::bench::runBenchmarks(argc, argv);
}
