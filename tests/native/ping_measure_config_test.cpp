// The per-server ping-measure configuration: which outbound a raw's configuration sends its
// traffic to, slimmed and wrapped with logging off; none (never an error) for an unusable raw.

#include "core/json.h"
#include "domain/subscription_parser.h"
#include "native/xray_config_builder.h"
#include "qstring_print.h"

#include <gtest/gtest.h>

using namespace mirvo;

namespace {

const QString kMojibakeBom = QStringLiteral(u"\u00EF\u00BB\u00BF");

const char *kTrojanSlim
    = R"({"tag":"proxy","protocol":"trojan","settings":{"servers":[{"address":"t.example","port":443,"password":"pw"}]},"streamSettings":{"network":"tcp","security":"none","tlsSettings":{}}})";

std::string wrapped(const std::string &outbound)
{
    return R"({"log":{"loglevel":"none"},"outbounds":[)" + outbound + "]}";
}

// A whole configuration with the given outbounds (tag:protocol pairs) and rules.
QString config(const char *outbounds, const char *rules = nullptr)
{
    QString text = QStringLiteral(R"({"outbounds":)") + QString::fromUtf8(outbounds);
    if (rules)
        text += QStringLiteral(R"(,"routing":{"rules":)") + QString::fromUtf8(rules) + u'}';
    return text + u'}';
}

} // namespace

TEST(PingMeasureConfig, PrimaryOutboundOfEachRawForm)
{
    struct Case {
        const char *name;
        QString raw;
        PingMeasureSections sections;
        std::optional<std::string> expected; // the outbound inside the wrapper
    };
    const Case cases[] = {
        {"share link", QStringLiteral("trojan://pw@t.example:443?security=none"), {}, kTrojanSlim},
        {"link asking for mux over xhttp keeps only the ban",
            QStringLiteral("vless://id@h.example?type=xhttp&security=reality&pbk=K&sid=AB12,CD34&sni=s.example"), {},
            R"({"tag":"proxy","protocol":"vless","settings":{"vnext":[{"address":"h.example","port":443,"users":[{"id":"id","encryption":"none"}]}]},"streamSettings":{"network":"xhttp","security":"reality","realitySettings":{"show":false,"serverName":"s.example","fingerprint":"chrome","publicKey":"K","shortId":"ab12","spiderX":"/"},"xhttpSettings":{"path":"/"}},"mux":{"enabled":false}})"},
        {"mojibake mark before a link", kMojibakeBom + QStringLiteral("trojan://pw@t.example:443?security=none"), {},
            kTrojanSlim},
        {"bare outbound: members beyond the probe's are dropped, host id and mux included",
            QStringLiteral(
                R"( {"tag":" de ","protocol":"vless","sendThrough":"1.2.3.4","settings":{"x":1},"proxySettings":{"tag":"p"},"streamSettings":"none","mux":{"enabled":true},"_mirvoHostId":3} )"),
            {}, R"({"tag":"de","protocol":"vless","settings":{"x":1},"proxySettings":{"tag":"p"}})"},
        {"bare outbound without a tag", QStringLiteral(R"({"protocol":"trojan"})"), {},
            R"({"tag":"null","protocol":"trojan"})"},
        {"mojibake mark inside outbound JSON",
            QStringLiteral(R"({"protocol":"vless","settings":{"n":")") + kMojibakeBom + kMojibakeBom
                + QStringLiteral(R"("}})"),
            {},
            std::string(R"({"tag":"null","protocol":"vless","settings":{"n":")") + "\xC3\xAF\xC2\xBB\xC2\xBF"
                + R"("}})"},
        {"catch-all rule from socks",
            config(R"([{"tag":"a","protocol":"vless"},{"tag":"b","protocol":"trojan"}])",
                R"([{"type":"field","inboundTag":["socks"],"outboundTag":"b"}])"),
            {}, R"({"tag":"b","protocol":"trojan"})"},
        {"catch-all to a missing tag: rules from the last",
            config(R"([{"tag":"a","protocol":"vless"},{"tag":"b","protocol":"vless"},{"tag":"c","protocol":"vless"}])",
                R"([{"inboundTag":["http"],"outboundTag":"gone"},{"domain":["x"],"outboundTag":"c"},{"ip":["1.1.1.1"],"outboundTag":"b"}])"),
            {}, R"({"tag":"b","protocol":"vless"})"},
        {"only non-local outbound after direct and block",
            config(
                R"([{"tag":"direct","protocol":"freedom"},{"tag":"block","protocol":"blackhole"},7,{"tag":"n","protocol":"ss"}])"),
            {}, R"({"tag":"n","protocol":"ss"})"},
        {"rules to direct and block only",
            config(R"([{"tag":"x","protocol":"freedom"},{"tag":"n","protocol":"vmess"}])",
                R"([{"inboundTag":["socks"],"outboundTag":"direct"},{"outboundTag":"BLOCK"}])"),
            {}, R"({"tag":"n","protocol":"vmess"})"},
        {"a link's profile routing picks the profile's node", QStringLiteral("trojan://pw@t.example:443?security=none"),
            {.profileContextJson = QStringLiteral(
                 R"({"outbounds":[{"tag":"n1","protocol":"vless","settings":{}}],"routing":{"rules":[{"inboundTag":["socks"],"outboundTag":"n1"}]}})")},
            R"({"tag":"n1","protocol":"vless","settings":{}})"},
        {"a profile that does not merge falls back to the link itself",
            QStringLiteral("trojan://pw@t.example:443?security=none"),
            {.profileContextJson = QStringLiteral(
                 R"({"outbounds":{"tag":"n1"},"routing":{"rules":[{"inboundTag":["socks"],"outboundTag":"n1"}]}})")},
            kTrojanSlim},

        {"unsupported raw", QStringLiteral("wireguard://k@h"), {}, std::nullopt},
        {"a link its converter refuses", QStringLiteral("vless://id@h?security=reality"), {}, std::nullopt},
        {"only the mojibake mark", QStringLiteral(" ") + kMojibakeBom, {}, std::nullopt},
        {"outbound JSON without protocol", QStringLiteral(R"({"tag":"x","protocol":" "})"), {}, std::nullopt},
        {"JSON that does not parse", QStringLiteral(R"({"protocol":)"), {}, std::nullopt},
        {"configuration with nothing but local outbounds", config(R"([{"tag":"direct","protocol":"freedom"}])"), {},
            std::nullopt},
        {"unmergeable routing of a link", QStringLiteral("trojan://pw@t.example:443?security=none"),
            {.routingJson = QStringLiteral("[")}, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = XrayConfigBuilder::pingMeasureJsonFromRaw(c.raw, c.sections);
        ASSERT_EQ(result.has_value(), c.expected.has_value()) << result.value_or(QByteArray()).toStdString();
        if (result) {
            EXPECT_EQ(result->toStdString(), wrapped(*c.expected));
        }
    }
}

TEST(PingMeasureConfig, TwinDocumentOfALink)
{
    // The twin keeps the mux the link gave, has the plain TUN inbound and a rule without inbound tag.
    EXPECT_EQ(XrayConfigBuilder::_buildJsonCore(
                  QStringLiteral("trojan://pw@t.example:443?security=none"), std::nullopt, std::nullopt, std::nullopt)
                  .toStdString(),
        std::string(
            R"({"log":{"loglevel":"warning"},"inbounds":[{"tag":"tun-in","port":0,"protocol":"tun","settings":{"name":"tun0","MTU":1500,"stack":"gvisor"},"sniffing":{"enabled":true,"destOverride":["http","tls","quic"]}}],"outbounds":[)")
            + kTrojanSlim
            + R"(,{"tag":"direct","protocol":"freedom","settings":{"domainStrategy":"UseIPv4"}}],"routing":{"domainStrategy":"AsIs","rules":[{"type":"field","network":"tcp,udp","outboundTag":"proxy"}]}})");
}

TEST(PingMeasureConfig, ParserAttachesConfigurationsByDefault)
{
    const auto parsed = SubscriptionParser().parse(
        {}, QStringLiteral("trojan://pw@t.example:443?security=none#A\nvless://id@h?security=reality#B\n"));
    ASSERT_EQ(parsed.servers.size(), 2);
    EXPECT_EQ(parsed.servers[0].pingMeasureJson().value_or(QByteArray()).toStdString(), wrapped(kTrojanSlim));
    EXPECT_FALSE(parsed.servers[1].pingMeasureJson()) << "a link without a Reality key has none";
}

// Share links without profile or routing, and outbound JSON already parsed, take shortcuts: each
// must give what the whole twin document, or reading the text back, gives.
TEST(PingMeasureConfig, ShortcutsGiveWhatTheLongWayGives)
{
    const auto longWay = [](const QString &raw) -> std::optional<QByteArray> {
        try {
            const auto outbound = XrayConfigBuilder::_extractPrimaryProxyOutbound(
                XrayConfigBuilder::_buildConfigCore(raw, std::nullopt, std::nullopt, std::nullopt));
            if (!outbound)
                return std::nullopt;
            return XrayConfigBuilder::wrapPingMeasureConfig(XrayConfigBuilder::_slimOutboundForBalancerProbe(*outbound));
        } catch (...) {
            return std::nullopt;
        }
    };
    const QString links[] = {
        QStringLiteral("vless://id@v.example:443?type=ws&security=tls&sni=s.example&path=%2Fw#V"),
        QStringLiteral("vless://id@v.example:443?type=xhttp&security=reality&pbk=k%20&sid=AB&mux=1&extra=%7B%22xmux%22%3A%7B%7D%7D"),
        QStringLiteral("vless://id@v.example:443?flow=xtls-rprx-vision-udp443&type=grpc&serviceName=g"),
        QStringLiteral("trojan://pw@t.example:8443?sni=t.example#T"),
        QStringLiteral("ss://YWVzLTI1Ni1nY206cGFzcw@s.example:8388#S"),
        QStringLiteral("hy2://auth@h.example:443?obfs=salamander&obfs-password=o#H"),
        QStringLiteral("vmess://") + QString::fromLatin1(QByteArray(R"({"add":"m.example","port":"443","id":"u","net":"ws","tls":"tls"})").toBase64()),
        kMojibakeBom + QStringLiteral("trojan://pw@t.example:443"),
        kMojibakeBom + QStringLiteral(R"({"tag":"own","protocol":"vless","settings":{}})"),
        QStringLiteral("vless://@nohost"),
        QStringLiteral("socks://x@y:1"),
    };
    for (const QString &link : links)
        EXPECT_EQ(XrayConfigBuilder::pingMeasureJsonFromRaw(link, {.dnsJson = QStringLiteral("{}")}), longWay(link))
            << link.toStdString();

    const QString outbounds[] = {
        QStringLiteral(R"({"tag":"p","protocol":"vless","mux":{"enabled":true},"settings":{"a":1.5}})"),
        QStringLiteral(R"({"protocol":"trojan","settings":{"servers":[{"password":"p)") + kMojibakeBom + QStringLiteral(R"("}]}})"),
        QStringLiteral(R"({"protocol":" ","outbounds":[{"tag":"x","protocol":"vless"},{"tag":"direct","protocol":"freedom"}]})"),
        QStringLiteral(R"({"tag":"p","settings":{}})"),
    };
    for (const QString &raw : outbounds) {
        const Json object = *parseJsonObject(raw);
        EXPECT_EQ(XrayConfigBuilder::pingMeasureJsonOfOutbound(object, jsonCompact(object)),
            XrayConfigBuilder::pingMeasureJsonFromRaw(jsonCompact(object), {}))
            << raw.toStdString();
    }
}
