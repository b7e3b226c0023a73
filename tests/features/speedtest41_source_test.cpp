// The speed test's sources: the Yandex probe list, address echoes, the route an echo shows and
// the network signature.
#include "features/v41/speedtest41_controller/speedtest41_network.h"
#include "features/v41/speedtest41_controller/speedtest41_source.h"

#include "data/settings_store.h"
#include "native/qstring_print.h"
#include "support/temp_dir_fixture.h"

#include <gtest/gtest.h>

using namespace mirvo;
using namespace mirvo::test;

namespace {

// Splices raw JSON fragments into a probe list. The first two arguments land inside arrays, so
// they must be comma-separated JSON values, and an empty one leaves an empty array. The tail
// follows the download object and has to bring its own leading comma. The three-argument form of
// arg() replaces all markers in one pass, so a percent sign inside a fragment is not taken for a
// marker.
QString probes(const QString &latency, const QString &downloads, const QString &tail = QString())
{
    return QStringLiteral(R"({"latency":{"probes":[%1]},"download":{"probes":[%2]}%3})").arg(latency, downloads, tail);
}

const QString kPing = QStringLiteral(R"({"url":"https://p1.example/probes/a/ping"})");

} // namespace

TEST(Speedtest41SourceTest, YandexProbeList)
{
    // Good and bad entries are mixed on purpose. Of the six downloads, the http one, the 10mb one,
    // the numeric url and the bare string drop out, which leaves the two https 50mb addresses in
    // their listed order. A malformed entry costs only itself, not the whole list.
    const std::optional<Speedtest41Source> full = speedtest41ParseYandexProbes(probes(
        kPing + QStringLiteral(R"(,{"url":"http://p0.example/ping"})"),
        QStringLiteral(R"({"url":"http://p0.example/probes/z/50mb"},{"url":"https://p1.example:8443/probes/a/50mb"},)"
                       R"({"url":"https://p2.example/probes/b/10mb"},{"url":"https://p3.example/x/50mb"},{"url":7},"bare")"),
        QStringLiteral(R"(,"mid":"m 1")")));
    ASSERT_TRUE(full);
    EXPECT_EQ(full->label, "Яндекс");
    EXPECT_EQ(full->host, "p1.example");
    EXPECT_EQ(full->pingUrl, "https://p1.example/probes/a/ping") << "http probes are ignored";
    EXPECT_EQ(full->downUrl, "https://p1.example:8443/probes/a/50mb");
    EXPECT_EQ(full->downUrls, QStringList({"https://p1.example:8443/probes/a/50mb", "https://p3.example/x/50mb"}));
    // The socket address is built from the download probe's host with the port 8443 removed, and
    // the mid is percent-encoded: "m 1" becomes "m%201". The p3 address stays a download but gives
    // no socket.
    EXPECT_EQ(full->upWsUrls, QStringList({"wss://p1.example/upload-ws?mid=m%201&type=upload&duration=10"}))
        << "only probes under /probes/, without the download's port";
    // Upload runs over the sockets alone here, so canUpload() has to be true even with no plain
    // upload address.
    EXPECT_FALSE(full->upUrl.has_value());
    EXPECT_TRUE(full->canUpload());
    EXPECT_EQ(full->ipFormat, Speedtest41IpFormat::yandexJson);
    EXPECT_EQ(full->ipUrl, "https://ipv4-internet.yandex.net/api/v0/ip");

    const QString download = QStringLiteral(R"({"url":"https://p1.example/probes/a/50mb"})");
    // An empty mid does not spoil the source. It still parses and can download, but no socket
    // address is made, and without one there is nothing to upload to.
    const std::optional<Speedtest41Source> noMid = speedtest41ParseYandexProbes(probes(kPing, download, R"(,"mid":"")"));
    ASSERT_TRUE(noMid);
    EXPECT_TRUE(noMid->upWsUrls.isEmpty());
    EXPECT_FALSE(noMid->canUpload());

    // Each text lacks something a source cannot do without: a 50mb download, any ping probe, an
    // https ping probe, a latency object instead of an array, an object at the root, and finally
    // JSON that is complete.
    const QStringList nothing {probes(kPing, QStringLiteral(R"({"url":"https://p1.example/probes/a/10mb"})")),
        probes(QString(), download), probes(QStringLiteral(R"({"url":"http://p1.example/ping"})"), download),
        QStringLiteral(R"({"latency":[],"download":{"probes":[]}})"), QStringLiteral("[]"), QStringLiteral("{")};
    for (const QString &text : nothing)
        EXPECT_FALSE(speedtest41ParseYandexProbes(text)) << text.toStdString();
}

TEST(Speedtest41SourceTest, EchoAnswers)
{
    const QList<std::pair<QString, std::optional<QString>>> cases {
        {R"("192.168.1.5")", std::nullopt},
        {R"({"ip":"203.0.113.7"})", "203.0.113.7"},
        {R"(203.0.113.7)", std::nullopt},
        {R"( " 203.0.113.8 " )", "203.0.113.8"},
        {R"("2001:db8::1")", "2001:db8::1"},
        {R"({"ip":null})", std::nullopt},
        {R"("100.64.0.1")", std::nullopt},
        {R"("172.31.255.255")", std::nullopt},
        {R"("172.32.0.1")", "172.32.0.1"},
        {R"("127.0.0.1")", std::nullopt},
        {R"("169.254.1.1")", std::nullopt},
        {R"("fe80::1")", std::nullopt},
        {R"("224.0.0.1")", std::nullopt},
        {R"("1.2.3")", std::nullopt},
        {R"([1])", std::nullopt},
    };
    for (const auto &[text, address] : cases)
        EXPECT_EQ(speedtest41ParseEchoIp(text), address) << text.toStdString();
}

TEST(Speedtest41SourceTest, RouteOfAnEcho)
{
    const QStringList node {QStringLiteral("198.51.100.4")};
    // The arguments are the echoed address, the exit address known for the tunnel and the node's
    // own addresses. Matching either of the last two means the tunnel, so the next row is true
    // although the exit differs. A false needs an address of the same family that matches neither.
    EXPECT_EQ(speedtest41EchoViaTunnel("203.0.113.7", QStringLiteral("203.0.113.7"), {}), true);
    EXPECT_EQ(speedtest41EchoViaTunnel("198.51.100.4", QStringLiteral("203.0.113.7"), node), true);
    EXPECT_EQ(speedtest41EchoViaTunnel("203.0.113.9", QStringLiteral("203.0.113.7"), node), false);
    EXPECT_EQ(speedtest41EchoViaTunnel("203.0.113.9", QStringLiteral("2001:db8::1"), {}), std::nullopt)
        << "an IPv4 echo says nothing against an IPv6 exit";
    // With no exit to compare against, a foreign-looking address proves nothing, so the answer
    // stays open instead of turning into false.
    EXPECT_EQ(speedtest41EchoViaTunnel("203.0.113.9", std::nullopt, {}), std::nullopt);
    EXPECT_EQ(speedtest41EchoViaTunnel("not an address", QStringLiteral("203.0.113.7"), {}), std::nullopt);

    EXPECT_EQ(speedtest41FamilyLog(QStringLiteral("203.0.113.7")), "IPv4");
    EXPECT_EQ(speedtest41FamilyLog(QStringLiteral("2001:db8::1")), "IPv6");
    EXPECT_EQ(speedtest41FamilyLog(std::nullopt), "неизвестен");
    EXPECT_EQ(speedtest41FamilyLog(QStringLiteral("host")), "неизвестен");
}

TEST(Speedtest41SourceTest, AddressOfEachEchoFormat)
{
    // Only the format is set on an otherwise default source, so these checks cover how parseIp
    // chooses its reader and not the addresses of a source.
    const auto read = [](Speedtest41IpFormat format, const QString &body) {
        Speedtest41Source source;
        source.ipFormat = format;
        return source.parseIp(body);
    };
    using F = Speedtest41IpFormat;
    // The trace is read line by line, and the value is trimmed on both sides, which also removes
    // the carriage return of a CRLF ending.
    EXPECT_EQ(read(F::cloudflareTrace, "fl=1\nip= 203.0.113.7 \r\nts=1\n"), "203.0.113.7");
    EXPECT_EQ(read(F::cloudflareTrace, "fl=1\nip=unknown\nip=203.0.113.7\n"), std::nullopt)
        << "the first ip= line decides";
    EXPECT_EQ(read(F::cloudflareTrace, "fl=1\n"), std::nullopt);
    // The address is followed by provider text in the same string, so only the part ahead of " - "
    // may reach the address check.
    EXPECT_EQ(read(F::librespeedJson, R"({"processedString":"203.0.113.7 - Example ISP, RU"})"), "203.0.113.7");
    EXPECT_EQ(read(F::librespeedJson, R"({"processedString":null})"), std::nullopt);
    EXPECT_EQ(read(F::librespeedJson, R"(["203.0.113.7"])"), std::nullopt);
    EXPECT_EQ(read(F::yandexJson, R"("203.0.113.7")"), "203.0.113.7");
}

TEST(Speedtest41SourceTest, NetworkSignature)
{
    const QList<std::pair<QList<Speedtest41Interface>, QString>> cases {
        {{{"wlan0", {"192.168.1.5"}}, {"rmnet0", {"10.1.2.3"}}}, "wlan0=192.168.1.5"},
        {{{"Ethernet", {"10.0.0.2"}}, {"tun0", {"172.19.0.1"}}}, "Ethernet=10.0.0.2;tun0=172.19.0.1"},
        {{{"rmnet1", {"10.1.2.3"}}, {"tun0", {"172.19.0.1"}}}, "rmnet1=10.1.2.3"},
        {{{"eth1", {"fd00::2", "10.0.0.9", "10.0.0.10"}}, {"ETH0", {"10.0.0.2"}}, {"veth3", {"10.9.0.1"}}},
            "ETH0=10.0.0.2;eth1=10.0.0.10,10.0.0.9,fd00::2"},
        {{}, ""},
    };
    for (const auto &[interfaces, signature] : cases)
        EXPECT_EQ(speedtest41SignatureOf(interfaces), signature) << signature.toStdString();
    // A failing interface list must not escape as an exception; it reads as the empty signature,
    // the same as having no interfaces.
    EXPECT_EQ(speedtest41NetworkSignature([]() -> QList<Speedtest41Interface> { throw std::runtime_error("no list"); }), "");
    EXPECT_EQ(speedtest41NetworkSignature([] { return QList<Speedtest41Interface> {{"en0", {"10.0.0.1"}}}; }), "en0=10.0.0.1");
    // This walks the real interfaces of the machine running the test, so only a rule that holds on
    // any machine can be checked, and an empty list passes.
    for (const Speedtest41Interface &link : speedtest41SystemInterfaces())
        EXPECT_FALSE(link.addresses.contains("127.0.0.1")) << "loopback addresses are left out";
}

class Speedtest41HostsTest : public TempDirFixture { };

TEST_F(Speedtest41HostsTest, BuiltInSourcesFollowTheirHostSettings)
{
    const Speedtest41Source cloudflare = speedtest41CloudflareSource();
    EXPECT_EQ(cloudflare.label, "Cloudflare");
    EXPECT_EQ(cloudflare.pingUrl, "https://speed.cloudflare.com/__down?bytes=0&r={r}");
    // The stored address keeps the {r} marker; uri() puts the request number in its place, here 1,
    // so that successive requests differ.
    EXPECT_EQ(Speedtest41Source::uri(cloudflare.pingUrl, 1).toString(), "https://speed.cloudflare.com/__down?bytes=0&r=1");

    // The spaces around the host are there to be trimmed. The port is part of the setting and has
    // to reappear in each address built from it.
    SettingsStore::instance().setString(QLatin1String(kSpeedtest41LibrespeedHostKey), QStringLiteral(" 127.0.0.1:8443 "));
    const Speedtest41Source libre = speedtest41LibrespeedSource();
    EXPECT_EQ(libre.host, "127.0.0.1:8443");
    EXPECT_EQ(libre.ipUrl, "https://127.0.0.1:8443/backend/getIP.php");
    EXPECT_EQ(libre.downUrl, "https://127.0.0.1:8443/backend/garbage.php?ckSize=25&r={r}");
    EXPECT_EQ(libre.upUrl, "https://127.0.0.1:8443/backend/empty.php?r={r}");
    EXPECT_EQ(libre.ipFormat, Speedtest41IpFormat::librespeedJson);

    SettingsStore::instance().setString(QLatin1String(kSpeedtest41YandexHostKey), QStringLiteral("127.0.0.1:9443"));
    EXPECT_EQ(speedtest41YandexProbesUrl(1700000000123),
        "https://127.0.0.1:9443/internet/api/v0/get-probes?nocache=1700000000123&from=internet");
    // The core source names the probe list itself as its download, without the nocache query, and
    // offers no upload.
    const Speedtest41Source core = speedtest41CoreSource(Speedtest41SourceKind::yandex);
    EXPECT_EQ(core.label, "Яндекс");
    EXPECT_EQ(core.downUrl, "https://127.0.0.1:9443/internet/api/v0/get-probes");
    EXPECT_FALSE(core.canUpload());
}
