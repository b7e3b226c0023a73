// A subscription's own Xray profile merged around the user's server: member order, outbound
// order and insurance, inbound tags, the catch-all rule, sniffing and the copied root sections.

#include "core/json.h"
#include "native/xray/subscription_profile_merge.h"
#include "native/xray/vless_to_xray_config.h"
#include "qstring_print.h"
#include "support/json_golden.h"

#include <gtest/gtest.h>

using namespace mirvo;

namespace {

const QString kLink = QStringLiteral("trojan://pw@t.example:443?security=none");
const std::string kProxy
    = R"({"tag":"proxy","protocol":"trojan","settings":{"servers":[{"address":"t.example","port":443,"password":"pw"}]},"streamSettings":{"network":"tcp","security":"none","tlsSettings":{}}})";

Json buildWithProfile(const QString &profile, const std::optional<QString> &dns = std::nullopt,
    const std::optional<QString> &routing = std::nullopt)
{
    return Json::parse(VlessToXrayConfig::buildJsonOrThrow(kLink, dns, profile, routing).toStdString());
}

std::string keysOf(const Json &object)
{
    std::string keys;
    for (const auto &item : object.items())
        keys += (keys.empty() ? "" : ",") + item.key();
    return keys;
}

} // namespace

TEST(SubscriptionProfileMerge, WholeDocument)
{
    // Member order of a profile that carries everything, and the sections it keeps to itself.
    const QString profile = QStringLiteral(R"({
        "log":{"loglevel":"debug"},"api":{"tag":"api"},"stats":{},"transport":{"x":1},"observatory":null,
        "policy":{"levels":{}},"burstObservatory":{"subjectSelector":["n"]},
        "inbounds":[{"tag":"socks","port":10808,"protocol":"socks","sniffing":{"enabled":true,"destOverride":["tls"]}}],
        "outbounds":[{"tag":"direct","protocol":"freedom"},{"tag":"proxy","protocol":"vless","mux":{"enabled":true}},{"tag":"block","protocol":"blackhole"}],
        "dns":{"servers":["9.9.9.9"]},
        "routing":{"domainStrategy":"IPIfNonMatch","rules":[{"type":"field","inboundTag":["socks"],"outboundTag":"proxy"}]}})");
    EXPECT_EQ(jsonCompact(buildWithProfile(profile, QStringLiteral(R"({"servers":["1.1.1.1"]})"))).toStdString(),
        R"({"log":{"loglevel":"warning"},"inbounds":[{"tag":"tun-in","port":0,"protocol":"tun","settings":{"name":"MirvoVPN","MTU":1500,"stack":"gvisor","gateway":["198.18.0.1/15"],"dns":["8.8.8.8","1.1.1.1"],"autoSystemRoutingTable":["0.0.0.0/0"],"autoOutboundsInterface":"auto"},"sniffing":{"enabled":true,"destOverride":["tls"]}}],"outbounds":[)"
            + kProxy
            + R"(,{"tag":"direct","protocol":"freedom"},{"tag":"block","protocol":"blackhole"}],"dns":{"servers":["9.9.9.9"]},"routing":{"domainStrategy":"IPIfNonMatch","rules":[{"type":"field","inboundTag":["tun-in"],"outboundTag":"proxy"}]},"policy":{"levels":{}},"burstObservatory":{"subjectSelector":["n"]},"observatory":null,"transport":{"x":1}})");
}

TEST(SubscriptionProfileMerge, OutboundsAndRouting)
{
    struct Case {
        const char *name;
        QString profile;
        std::optional<QString> routingJson;
        std::string outbounds; // "proxy", "direct", "block" stand for the full objects
        const char *rules;
    };
    const char *catchAll = R"({"type":"field","inboundTag":["tun-in"],"network":"tcp,udp","outboundTag":"proxy"})";
    const Case cases[] = {
        {"two nodes, routing to block: proxy appended then promoted, block then direct added",
            QStringLiteral(
                R"({"outbounds":[{"tag":"n1","protocol":"vless"},7,{"tag":"n2","protocol":"vless"}],"routing":{"rules":[{"type":"field","ip":["10.0.0.1"],"outboundTag":"block"}]}})"),
            std::nullopt, "proxy,n1,n2,block,direct",
            R"([{"type":"field","ip":["10.0.0.1"],"outboundTag":"block"},CATCHALL])"},
        {"no outbounds: proxy and direct, block only when routed to",
            QStringLiteral(R"({"routing":{"rules":[{"type":"field","outboundTag":"block","domain":["x"]}]}})"),
            std::nullopt, "proxy,direct,block", R"([{"type":"field","outboundTag":"block","domain":["x"]},CATCHALL])"},
        {"outbounds that are not a list count as absent; routingJson used without a profile routing",
            QStringLiteral(R"({"outbounds":{"tag":"x"}})"),
            QStringLiteral(R"({"rules":[{"type":"field","inboundTag":["http","socks"],"balancerTag":"B"}]})"),
            "proxy,direct", R"([{"type":"field","inboundTag":["tun-in"],"balancerTag":"B"}])"},
        {"two profile outbounds tagged proxy both become the server",
            QStringLiteral(R"({"outbounds":[{"tag":"proxy","protocol":"a"},{"tag":"proxy","protocol":"b"}]})"),
            std::nullopt, "proxy,proxy,direct", "[CATCHALL]"},
        {"a balancer rule without inbound tag does not cover",
            QStringLiteral(R"({"routing":{"balancers":[{"tag":"B"}],"rules":[{"type":"field","balancerTag":"B"}]}})"),
            std::nullopt, "proxy,direct", R"([{"type":"field","balancerTag":"B"},CATCHALL])"},
        {"rules that are not objects stay; remapping keeps other tags and their duplicates",
            QStringLiteral(
                R"({"routing":{"rules":["x",{"type":"field","inboundTag":["socks","api","tun-in","api"],"domain":["d"],"outboundTag":"direct"}]}})"),
            std::nullopt, "proxy,direct",
            R"(["x",{"type":"field","inboundTag":["tun-in","api","api"],"domain":["d"],"outboundTag":"direct"},CATCHALL])"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Json document = buildWithProfile(c.profile, std::nullopt, c.routingJson);
        std::string tags;
        for (const Json &outbound : document["outbounds"]) {
            const std::string tag = outbound["tag"];
            tags += (tags.empty() ? "" : ",") + tag;
            if (tag == "proxy") {
                EXPECT_EQ(outbound.dump(), kProxy);
            } else if (tag == "direct" || tag == "block") {
                EXPECT_EQ(outbound.dump(), tag == "direct" ? test::kDirectOutbound : test::kBlockOutbound);
            }
        }
        EXPECT_EQ(tags, c.outbounds);
        std::string rules = c.rules;
        if (const auto at = rules.find("CATCHALL"); at != std::string::npos)
            rules.replace(at, 8, catchAll);
        EXPECT_EQ(document["routing"]["rules"].dump(), rules);
        EXPECT_EQ(keysOf(document["routing"]).substr(keysOf(document["routing"]).size() - 5), "rules");
    }
}

TEST(SubscriptionProfileMerge, CatchAllTest)
{
    struct Case {
        const char *rule;
        bool covers;
    };
    const Case cases[] = {
        {R"({"type":"field","inboundTag":["tun-in"],"outboundTag":"direct"})", true},
        {R"({"type":"field","inboundTag":["x","tun-in"],"network":"udp","balancerTag":"B"})", true},
        {R"({"inboundTag":["tun-in"],"outboundTag":"p","domain":[],"ip":null,"port":" ","enabled":false})", true},
        {R"({"inboundTag":["tun-in"],"outboundTag":"p","domain":["d"]})", false},
        {R"({"inboundTag":["tun-in"],"outboundTag":"p","attrs":{}})", false},
        {R"({"inboundTag":["tun-in"],"outboundTag":"p","enabled":true})", false},
        {R"({"inboundTag":["tun-in"],"outboundTag":"p","port":0})", false},
        {R"({"inboundTag":["tun-in"],"outboundTag":"  "})", false},
        {R"({"inboundTag":["tun-in"],"outboundTag":null})", false},
        {R"({"inboundTag":"tun-in","outboundTag":"p"})", false},
        {R"({"outboundTag":"p"})", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.rule);
        EXPECT_EQ(inboundCatchAllCovers(Json::parse(c.rule), QStringLiteral("tun-in")), c.covers);
    }
}

TEST(SubscriptionProfileMerge, SniffingForTheTunInbound)
{
    const auto sniffingOf = [](const char *inbounds) {
        const Json document
            = buildWithProfile(QString::fromUtf8(R"({"inbounds":)") + QString::fromUtf8(inbounds) + u'}');
        const Json &inbound = document["inbounds"][0];
        return inbound.contains("sniffing") ? inbound["sniffing"].dump() : std::string("absent");
    };
    EXPECT_EQ(
        sniffingOf(
            R"([{"sniffing":{}},{"sniffing":{"enabled":true,"destOverride":["tls"],"domainsExcluded":["a.example"]}},{"sniffing":{"domainsExcluded":["b.example","a.example","",5]}}])"),
        R"({"enabled":true,"destOverride":["tls"],"domainsExcluded":["a.example","b.example"]})");
    EXPECT_EQ(sniffingOf(R"([{"tag":"socks"},{"sniffing":{"enabled":false,"domainsExcluded":["c.example"]}}])"),
        R"({"enabled":false,"domainsExcluded":["c.example"]})");
    EXPECT_EQ(sniffingOf(R"([{"sniffing":{"domainsExcluded":[]}}])"), R"({"domainsExcluded":[]})");
    EXPECT_EQ(sniffingOf(R"("not a list")"), R"({"enabled":true,"destOverride":["http","tls","quic"]})");

    // The default sniffing object gains the profile's exclusions too.
    EXPECT_EQ(_mergeDomainsExcluded(defaultTunSniffingMap(),
                  Json::parse(R"({"inbounds":[{"sniffing":{"domainsExcluded":["d.example"]}}]})"))
                  .dump(),
        R"({"enabled":true,"destOverride":["http","tls","quic"],"domainsExcluded":["d.example"]})");
}

TEST(SubscriptionProfileMerge, MalformedMembersAreTreatedAsAbsent)
{
    const std::string compact = jsonCompact(buildWithProfile(QString())).toStdString();
    struct Case {
        const char *name;
        QString profile;
        std::optional<QString> dns;
        const char *expectDns; // nullptr: the whole document equals the compact form
    };
    const Case cases[] = {
        {"profile not JSON", QStringLiteral("{\"outbounds\":"), std::nullopt, nullptr},
        {"profile a list", QStringLiteral("[{}]"), std::nullopt, nullptr},
        {"profile routing not an object", QStringLiteral(R"({"routing":"x","outbounds":[]})"), std::nullopt, nullptr},
        {"profile dns of any type is copied", QStringLiteral(R"({"dns":"8.8.8.8"})"), QStringLiteral("{}"),
            R"("8.8.8.8")"},
        {"profile without dns takes dnsJson", QStringLiteral(R"({"routing":{}})"), QStringLiteral(R"({"a":1})"),
            R"({"a":1})"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Json document = buildWithProfile(c.profile, c.dns);
        if (!c.expectDns) {
            EXPECT_EQ(jsonCompact(document).toStdString(), compact);
        } else {
            EXPECT_EQ(document["dns"].dump(), c.expectDns);
        }
    }
}

TEST(SubscriptionProfileMerge, PromotionAndPanelTags)
{
    Json outbounds = Json::parse(R"([1,{"tag":"a"},{"tag":" p "},{"tag":"p"}])");
    VlessToXrayConfig::promoteOutboundTagToFirst(outbounds, QStringLiteral(" p"));
    EXPECT_EQ(outbounds.dump(), R"([{"tag":" p "},1,{"tag":"a"},{"tag":"p"}])");
    VlessToXrayConfig::promoteOutboundTagToFirst(outbounds, QStringLiteral("  "));
    EXPECT_EQ(outbounds.dump(), R"([{"tag":" p "},1,{"tag":"a"},{"tag":"p"}])");

    struct Case {
        const char *rule;
        const char *expected;
    };
    const Case cases[] = {
        {R"({"inboundTag":["socks","api","tun-in"]})", R"({"inboundTag":["tun-in","api"]})"},
        {R"({"inboundTag":["http","socks"],"x":1})", R"({"inboundTag":["tun-in"],"x":1})"},
        {R"({"inboundTag":["api",5]})", R"({"inboundTag":["api",5]})"},
        {R"({"inboundTag":"socks"})", R"({"inboundTag":"socks"})"},
    };
    for (const auto &c : cases) {
        Json rule = Json::parse(c.rule);
        remapPanelSocksHttpInboundTags(rule, {QStringLiteral("tun-in")});
        EXPECT_EQ(rule.dump(), c.expected) << c.rule;
    }
}
