// The whole document the core runs for one server, compared as exact compact text: the TUN and
// SOCKS forms, the route list, DNS, routing and the refusals.

#include "core/errors.h"
#include "core/json.h"
#include "native/xray/vless_to_xray_config.h"
#include "qstring_print.h"
#include "support/json_golden.h"

#include <gtest/gtest.h>

using namespace mirvo;

namespace {

const QString kWsTlsLink = QStringLiteral("vless://U1@example.com:443?type=ws&security=tls&sni=example.com#Berlin");

const std::string kWsTlsOutbound
    = R"({"tag":"proxy","protocol":"vless","settings":{"vnext":[{"address":"example.com","port":443,"users":[{"id":"U1","encryption":"none"}]}]},"streamSettings":{"network":"ws","security":"tls","tlsSettings":{"serverName":"example.com","fingerprint":"chrome","allowInsecure":false},"wsSettings":{"path":"/","headers":{"Host":"example.com"}}}})";

const std::string kSniffing = R"("sniffing":{"enabled":true,"destOverride":["http","tls","quic"]})";

std::string tunInbound(const std::string &routes)
{
    return R"({"tag":"tun-in","port":0,"protocol":"tun","settings":{"name":"MirvoVPN","MTU":1500,"stack":"gvisor","gateway":["198.18.0.1/15"],"dns":["8.8.8.8","1.1.1.1"],"autoSystemRoutingTable":)"
        + routes + R"(,"autoOutboundsInterface":"auto"},)" + kSniffing + "}";
}

std::string buildCompact(const QString &raw, const std::optional<QString> &dns = std::nullopt,
    const std::optional<QString> &profile = std::nullopt, const std::optional<QString> &routing = std::nullopt,
    const TunnelConfigOptions &options = {})
{
    return VlessToXrayConfig::buildJsonOrThrow(raw, dns, profile, routing, options).toStdString();
}

std::string member(const std::string &document, const char *key)
{
    const Json parsed = Json::parse(document);
    return parsed.contains(key) ? parsed[key].dump() : "absent";
}

} // namespace

TEST(TunnelConfigDocument, TunFormOfAShareLink)
{
    const TunnelConfigOptions options {.windowsTunIpv4Routes = QStringList {"0.0.0.0/1", "128.0.0.0/1"},
        .tunInterfaceName = QStringLiteral("tun0"),
        .windowsTunAutoSystemRoutes = true};
    EXPECT_EQ(buildCompact(kWsTlsLink, std::nullopt, std::nullopt, std::nullopt, options),
        R"({"log":{"loglevel":"warning"},"inbounds":[)" + tunInbound(R"(["0.0.0.0/1","128.0.0.0/1","198.18.0.0/15"])")
            + R"(],"outbounds":[)" + kWsTlsOutbound + "," + test::kDirectOutbound
            + R"(],"routing":{"domainStrategy":"AsIs","rules":[{"type":"field","inboundTag":["tun-in"],"network":"tcp,udp","outboundTag":"proxy"}]}})");
}

TEST(TunnelConfigDocument, SocksProbeForm)
{
    const std::string expectedTail = R"(,"protocol":"socks","settings":{"auth":"noauth","udp":true},)" + kSniffing
        + R"(}],"outbounds":[)" + kWsTlsOutbound + "," + test::kDirectOutbound
        + R"(],"routing":{"domainStrategy":"AsIs","rules":[{"type":"field","inboundTag":["socks-in"],"network":"tcp,udp","outboundTag":"proxy"}]}})";
    EXPECT_EQ(buildCompact(kWsTlsLink, std::nullopt, std::nullopt, std::nullopt, {.windowsPingProbeSocksOnly = true}),
        R"({"log":{"loglevel":"warning"},"inbounds":[{"tag":"socks-in","listen":"127.0.0.1","port":10829)"
            + expectedTail);

    // A profile's sniffing never reaches the SOCKS inbound, and its rules are remapped to it.
    const QString profile = QStringLiteral(
        R"({"inbounds":[{"tag":"socks","sniffing":{"enabled":false}}],"routing":{"rules":[{"type":"field","inboundTag":["socks"],"outboundTag":"proxy"}]}})");
    const std::string probe = buildCompact(kWsTlsLink, std::nullopt, profile, std::nullopt,
        {.windowsPingProbeSocksOnly = true, .windowsPingProbeSocksPort = 20811});
    EXPECT_EQ(member(probe, "inbounds"),
        R"([{"tag":"socks-in","listen":"127.0.0.1","port":20811,"protocol":"socks","settings":{"auth":"noauth","udp":true},)"
            + kSniffing + "}]");
    EXPECT_EQ(
        member(probe, "routing"), R"({"rules":[{"type":"field","inboundTag":["socks-in"],"outboundTag":"proxy"}]})");

    // A probe's own password: the inbound takes it alone, and no SOCKS datagram (which carries none).
    const SocksInboundAuth auth {QStringLiteral("mirvo"), QStringLiteral("p@ss:w/rd")};
    const std::string guarded = buildCompact(kWsTlsLink, std::nullopt, std::nullopt, std::nullopt,
        {.windowsPingProbeSocksOnly = true, .windowsPingProbeSocksPort = 20812, .windowsPingProbeSocksAuth = auth});
    EXPECT_EQ(member(guarded, "inbounds"),
        R"([{"tag":"socks-in","listen":"127.0.0.1","port":20812,"protocol":"socks","settings":{"auth":"password","accounts":[{"user":"mirvo","pass":"p@ss:w/rd"}],"udp":false},)"
            + kSniffing + "}]");
    EXPECT_EQ(auth.proxyUrl(20812), "socks5://mirvo:p%40ss%3Aw%2Frd@127.0.0.1:20812");
    const SocksInboundAuth fresh = SocksInboundAuth::random();
    EXPECT_EQ(fresh.user, "mirvo");
    EXPECT_EQ(fresh.password.size(), 32);
    EXPECT_NE(fresh.password, SocksInboundAuth::random().password);
}

TEST(TunnelConfigDocument, RouteListOfTheTunInbound)
{
    struct Case {
        std::optional<QStringList> routes;
        const char *expected;
    };
    const Case cases[] = {
        {std::nullopt, R"(["0.0.0.0/0"])"},
        {QStringList {}, R"(["0.0.0.0/0"])"},
        {QStringList {"0.0.0.0/0"}, R"(["0.0.0.0/0"])"},
        {QStringList {"10.0.0.0/8"}, R"(["10.0.0.0/8","198.18.0.0/15"])"},
        {QStringList {"198.18.0.0/15", "10.0.0.0/8"}, R"(["198.18.0.0/15","10.0.0.0/8"])"},
        {QStringList {"0.0.0.0/0", "10.0.0.0/8"}, R"(["0.0.0.0/0","10.0.0.0/8","198.18.0.0/15"])"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expected);
        const Json inbound = VlessToXrayConfig::tunInboundJson(Json::object(), c.routes);
        EXPECT_EQ(inbound["settings"]["autoSystemRoutingTable"].dump(), c.expected);
        EXPECT_EQ(inbound["settings"]["name"], "MirvoVPN");
        EXPECT_FALSE(inbound.contains("sniffing")) << "an empty sniffing object is left out";
    }
}

TEST(TunnelConfigDocument, DnsAndRoutingOfTheCompactForm)
{
    struct Case {
        const char *name;
        std::optional<QString> dns;
        std::optional<QString> routing;
        const char *dnsMember;
        std::string outbounds;
        const char *routingMember;
    };
    const std::string proxyDirect = "[" + kWsTlsOutbound + "," + test::kDirectOutbound + "]";
    const Case cases[] = {
        {"dns object, blank routing", QStringLiteral(R"({"servers":["1.1.1.1"]})"), QStringLiteral("  "),
            R"({"servers":["1.1.1.1"]})", proxyDirect,
            R"({"domainStrategy":"AsIs","rules":[{"type":"field","inboundTag":["tun-in"],"network":"tcp,udp","outboundTag":"proxy"}]})"},
        {"dns list and unparseable dns are left out", QStringLiteral("[]"), std::nullopt, "absent", proxyDirect,
            nullptr},
        {"unparseable dns", QStringLiteral("{servers"), std::nullopt, "absent", proxyDirect, nullptr},
        {"routing to block adds the block outbound, catch-all appended", std::nullopt,
            QStringLiteral(
                R"({"domainStrategy":"IPIfNonMatch","rules":[{"type":"field","domain":["ads.example"],"outboundTag":"block"}],"balancers":[]})"),
            "absent", "[" + kWsTlsOutbound + "," + test::kDirectOutbound + "," + test::kBlockOutbound + "]",
            R"({"domainStrategy":"IPIfNonMatch","balancers":[],"rules":[{"type":"field","domain":["ads.example"],"outboundTag":"block"},{"type":"field","inboundTag":["tun-in"],"network":"tcp,udp","outboundTag":"proxy"}]})"},
        {"a covering rule to direct gets no catch-all", std::nullopt,
            QStringLiteral(R"({"rules":[{"type":"field","inboundTag":["socks","http"],"outboundTag":"direct"}]})"),
            "absent", proxyDirect, R"({"rules":[{"type":"field","inboundTag":["tun-in"],"outboundTag":"direct"}]})"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string document = buildCompact(kWsTlsLink, c.dns, std::nullopt, c.routing);
        EXPECT_EQ(member(document, "dns"), c.dnsMember);
        EXPECT_EQ(member(document, "outbounds"), c.outbounds);
        if (c.routingMember) {
            EXPECT_EQ(member(document, "routing"), c.routingMember);
        }
        const Json parsed = Json::parse(document);
        std::vector<std::string> keys;
        for (const auto &item : parsed.items())
            keys.push_back(item.key());
        EXPECT_EQ(keys.back(), "routing");
    }
}

TEST(TunnelConfigDocument, OutboundJsonWithItsOwnTag)
{
    const QString raw = QStringLiteral(
        R"( {"tag":"de-1","protocol":"trojan","settings":{"servers":[{"address":"t.example","port":443,"password":"p"}]},"mux":{"enabled":true}} )");
    const std::string document
        = buildCompact(raw, std::nullopt, std::nullopt, std::nullopt, {.muxPolicy = XrayMuxPolicy::off});
    EXPECT_EQ(member(document, "outbounds"),
        R"([{"tag":"de-1","protocol":"trojan","settings":{"servers":[{"address":"t.example","port":443,"password":"p"}]},"mux":{"enabled":true}},)"
            + test::kDirectOutbound + "]")
        << "the mux policy only looks for \"proxy\"";
    EXPECT_EQ(member(document, "routing"),
        R"({"domainStrategy":"AsIs","rules":[{"type":"field","inboundTag":["tun-in"],"network":"tcp,udp","outboundTag":"de-1"}]})");
}

TEST(TunnelConfigDocument, BlanksAndByteOrderMarksAroundTheRaw)
{
    EXPECT_EQ(buildCompact(QStringLiteral(u"\uFEFF \r\n") + kWsTlsLink + QStringLiteral(u"\n\uFEFF ")),
        buildCompact(kWsTlsLink));
}

TEST(TunnelConfigDocument, Failures)
{
    const QString unsupportedPrefix
        = QStringLiteral("Unsupported server format (use vless/vmess/trojan/ss/hysteria2 link or outbound JSON): ");
    const QString text48 = QStringLiteral("wireguard://") + QString(36, u'k');
    const QString text49 = text48 + u'x';
    const QString badRouting = QStringLiteral(R"({"rules":[)");
    const QString profileWithRouting = QStringLiteral(R"({"routing":{"rules":[]}})");

    struct Case {
        const char *name;
        QString raw;
        std::optional<QString> profile;
        std::optional<QString> routing;
        QString message; // empty: builds
    };
    const Case cases[] = {
        {"48 units quoted whole", text48, std::nullopt, std::nullopt, unsupportedPrefix + text48},
        {"49 units cut with an ellipsis", text49, std::nullopt, std::nullopt,
            unsupportedPrefix + text48 + QChar(0x2026)},
        {"cut counts UTF-16 units", QStringLiteral(u"\U0001F600").repeated(25), std::nullopt, std::nullopt,
            unsupportedPrefix + QStringLiteral(u"\U0001F600").repeated(24) + QChar(0x2026)},
        {"converter's own refusal", QStringLiteral("vless://@h"), std::nullopt, std::nullopt,
            QStringLiteral("vless: missing uuid")},
        {"malformed routing without a profile", kWsTlsLink, std::nullopt, badRouting,
            QStringLiteral("routing: invalid JSON")},
        {"routing that is not an object", kWsTlsLink, std::nullopt, QStringLiteral("[1]"),
            QStringLiteral("routing: not a JSON object")},
        {"malformed routing beside a profile that has its own", kWsTlsLink, profileWithRouting, badRouting, {}},
        {"malformed routing beside a profile that does not parse", kWsTlsLink, QStringLiteral("{oops"), badRouting,
            QStringLiteral("routing: invalid JSON")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        try {
            const QString document = VlessToXrayConfig::buildJsonOrThrow(c.raw, std::nullopt, c.profile, c.routing);
            EXPECT_TRUE(c.message.isEmpty()) << "built: " << document.toStdString();
        } catch (const AppError &error) {
            EXPECT_EQ(error.message(), c.message);
        }
    }
}
