/*
 * Pins down the JSON that the config builder makes when traffic is balanced over a pool of nodes.
 * Raw node texts go in, entries that are not JSON are dropped, the rest get tags by position, and
 * the balancers and the observatory select them by tag prefix. The tests go from the parts
 * (endpoint keys, one pool, routing, observatory, fallback tag) to the profile that joins a
 * regular and a mobile pool. Expected profiles are written as readable JSON and compared as
 * compact text.
 */
#include "native/xray_config_builder.h"

#include "core/errors.h"
#include "routing_test_doubles.h"

#include <gtest/gtest.h>

using namespace mirvo;

namespace {

// Parsing and re-encoding removes the layout of the expected JSON, so only its content is
// compared. The check address comes from the builder, so a change of address needs no change here.
// It is put into text that is already encoded, so it must hold no character that JSON would
// escape.
QString compactWithCheckUrl(const char *json)
{
    QString text = jsonCompact(Json::parse(json));
    return text.replace(QStringLiteral("CHECK_URL"), XrayConfigBuilder::autoModeCheckUrl());
}

const char *kDefaultObservatory
    = R"({"subjectSelector":["proxy"],"pingConfig":{"destination":"CHECK_URL","connectivity":"","interval":"100s","sampling":3,"timeout":"5s"}})";

// Only ArgumentError is turned into text; another exception passes through and fails the test. A
// call that throws nothing gives a marker that matches no expected message.
QString argumentErrorOf(const std::function<void()> &call)
{
    try {
        call();
    } catch (const ArgumentError &e) {
        return e.message();
    }
    return QStringLiteral("(no error)");
}

} // namespace

// The host is trimmed and lower-cased before the port is joined to it. A host that is missing,
// blank or "unknown", or a port that is missing or 0, gives no key at all. Keys of this form match
// nodes to latencies and to the last working node in the tests below.
TEST(AutoModeProfile, HostPortKey)
{
    EXPECT_EQ(auto41HostPortKey(QStringLiteral(" Host.Example "), 443), QStringLiteral("host.example:443"));
    EXPECT_FALSE(auto41HostPortKey(QStringLiteral("unknown"), 443));
    EXPECT_FALSE(auto41HostPortKey(QStringLiteral("  "), 443));
    EXPECT_FALSE(auto41HostPortKey(std::nullopt, 443));
    EXPECT_FALSE(auto41HostPortKey(QStringLiteral("h.example"), 0));
    EXPECT_FALSE(auto41HostPortKey(QStringLiteral("h.example"), std::nullopt));
}

TEST(AutoModeProfile, PoolNodesGetPositionalTagsBehindOneBalancer)
{
    // Tags count only the entries that are kept. The link and the blank text are dropped, so the
    // fourth entry becomes proxy-2 and the fifth proxy-3. The builder's tag replaces a node's own
    // ("x" here), and "_profileOrdinal" does not reach the profile.
    const QStringList raws = {
        R"( {"protocol":"vless","settings":{"vnext":[{"address":"a.example.com","port":443}]},"_profileOrdinal":0} )",
        "vless://id@b.example.com:443",
        "  ",
        R"({"tag":"x","protocol":"trojan","settings":{"servers":[{"address":"b.example.com","port":8443}]}})",
        R"({"protocol":"vmess","settings":{"vnext":[{"address":"c.example.com","port":80}]}})",
    };
    const QString profile = XrayConfigBuilder::buildAutoModeProfileContextJson(
        QStringLiteral(R"({"servers":["1.1.1.1"]})"), std::nullopt, raws, std::nullopt);
    EXPECT_EQ(profile,
        compactWithCheckUrl(R"({"outbounds":[
        {"protocol":"vless","settings":{"vnext":[{"address":"a.example.com","port":443}]},"tag":"proxy"},
        {"tag":"proxy-2","protocol":"trojan","settings":{"servers":[{"address":"b.example.com","port":8443}]}},
        {"protocol":"vmess","settings":{"vnext":[{"address":"c.example.com","port":80}]},"tag":"proxy-3"}],
      "routing":{"domainStrategy":"IPIfNonMatch","rules":[{"type":"field","balancerTag":"BEST","network":"tcp,udp"}],
        "balancers":[{"tag":"BEST","selector":["proxy"],"strategy":{"type":"leastLoad"},"fallbackTag":"proxy"}]},
      "dns":{"servers":["1.1.1.1"]},
      "burstObservatory":{"subjectSelector":["proxy"],"pingConfig":{"destination":"CHECK_URL","connectivity":"",)"
                            R"("interval":"100s","sampling":3,"timeout":"5s"}}})"));

    // Named balancer and fallback; a blank fallback means "proxy"; unusable DNS is left out.
    const Json named = Json::parse(XrayConfigBuilder::buildAutoModeProfileContextJson(QStringLiteral("{oops"),
        std::nullopt, raws, std::nullopt, {.balancerTag = "REG", .fallbackTag = QStringLiteral(" proxy-3 ")})
                                       .toStdString());
    // The fallback is trimmed before use, and proxy-3 is the last of the three kept nodes.
    EXPECT_EQ(jsonCompact(named["routing"]["balancers"][0]),
        compactWithCheckUrl(
            R"({"tag":"REG","selector":["proxy"],"strategy":{"type":"leastLoad"},"fallbackTag":"proxy-3"})"));
    EXPECT_FALSE(named.contains("dns"));
    const Json blank = Json::parse(XrayConfigBuilder::buildAutoModeProfileContextJson(
        std::nullopt, std::nullopt, raws, std::nullopt, {.fallbackTag = QStringLiteral(" ")})
                                       .toStdString());
    EXPECT_EQ(blank["routing"]["balancers"][0]["fallbackTag"], "proxy");

    // A pool with text in it but no JSON node is refused, since a profile without outbounds would
    // leave the balancer nothing to select.
    EXPECT_EQ(argumentErrorOf([] {
        XrayConfigBuilder::buildAutoModeProfileContextJson(
            std::nullopt, std::nullopt, {"vless://id@a.example.com:443", "trojan://pw@b:1", ""}, std::nullopt);
    }),
        QStringLiteral("auto mode: пустой пул узлов"));
}

// A rule's outboundTag gives way to the balancer's tag when, trimmed and in any case, it is a
// numbered proxy tag: " Proxy_12 " and "PROXY-2" match, "proxyA" does not. Other rules, and
// entries that are not objects, keep their place and content.
TEST(AutoModeProfile, RoutingRulesToProxyBecomeBalancerRules)
{
    const auto routing = [](const char *text) {
        return jsonCompact(XrayConfigBuilder::_autoModeRoutingMap(QString::fromUtf8(text), QStringLiteral("BEST")));
    };
    const QString fallbackRouting = compactWithCheckUrl(
        R"({"domainStrategy":"IPIfNonMatch","rules":[{"type":"field","balancerTag":"BEST","network":"tcp,udp"}]})");
    // Covers blank text, broken JSON, a root that is not an object, and rules that are missing or
    // not an array. Nothing is saved from such input: the "AsIs" strategy is lost with the rest.
    for (const char *unusable : {"", "  ", "{bad", "[]", R"({"domainStrategy":"AsIs"})", R"({"rules":{}})"})
        EXPECT_EQ(routing(unusable), fallbackRouting) << unusable;
    EXPECT_EQ(
        compactWithCheckUrl(
            R"({"domainStrategy":"IPIfNonMatch","rules":[{"type":"field","balancerTag":"BEST","network":"tcp,udp"}]})"),
        jsonCompact(XrayConfigBuilder::_autoModeRoutingMap(std::nullopt, QStringLiteral("BEST"))));

    EXPECT_EQ(routing(R"({"rules":[{"type":"field","domain":["a"],"outboundTag":" Proxy_12 "},"odd",)"
                      R"({"type":"field","ip":["b"],"outboundTag":"direct"}]})"),
        compactWithCheckUrl(R"({"rules":[{"type":"field","domain":["a"],"balancerTag":"BEST"},"odd",)"
                            R"({"type":"field","ip":["b"],"outboundTag":"direct"}]})"));
    EXPECT_EQ(routing(R"({"rules":[{"outboundTag":"proxyA"},{"outboundTag":"PROXY-2"}]})"),
        compactWithCheckUrl(R"({"rules":[{"outboundTag":"proxyA"},{"balancerTag":"BEST"}]})"));
    // With no rule leading to the balancer, a catch-all is added. It has to come last, because
    // Xray takes the first rule that matches and would never reach the ones after it.
    EXPECT_EQ(routing(R"({"rules":[{"outboundTag":"proxyA"}]})"),
        compactWithCheckUrl(
            R"({"rules":[{"outboundTag":"proxyA"},{"type":"field","balancerTag":"BEST","network":"tcp,udp"}]})"));
    // The old balancer name is replaced, as the profile defines only its own balancer. The rule
    // now leads there, so no catch-all is added.
    EXPECT_EQ(routing(R"({"rules":[{"balancerTag":"OLD","domain":["x"]}]})"),
        compactWithCheckUrl(R"({"rules":[{"balancerTag":"BEST","domain":["x"]}]})"));

    // A usable observatory is not merged with the defaults: its pingConfig stays as given, and
    // only the missing subjectSelector is added.
    EXPECT_EQ(
        jsonCompact(XrayConfigBuilder::_autoModeObservatory(QStringLiteral(R"({"pingConfig":{"interval":"30s"}})"))),
        compactWithCheckUrl(R"({"pingConfig":{"interval":"30s"},"subjectSelector":["proxy"]})"));
    EXPECT_EQ(jsonCompact(XrayConfigBuilder::_autoModeObservatory(QStringLiteral("[1]"))),
        compactWithCheckUrl(kDefaultObservatory));
    EXPECT_EQ(
        jsonCompact(XrayConfigBuilder::_autoModeObservatory(std::nullopt)), compactWithCheckUrl(kDefaultObservatory));
}

// Only a balancer whose selector is a prefix of the chosen tag is changed: "proxy" covers proxy-3,
// "lte-" does not, so LTE keeps its fallback. In the loop below, proxy-9 is not among the
// outbounds, "proxy" is already the fallback, and the last two tags are blank and absent.
TEST(AutoModeProfile, FallbackTagPointsCoveringBalancersAtTheChosenNode)
{
    // The spaces after the colons would be lost in compact encoding, so the comparisons below can
    // tell untouched text from re-encoded text.
    const QString config
        = QStringLiteral(R"({"outbounds": [{"tag":"proxy"},{"tag":"proxy-2"},{"tag":"proxy-3"},{"tag":"lte-proxy"}],)"
                         R"( "routing": {"balancers": [{"tag":"REG","selector":["proxy"],"fallbackTag":"proxy"},"odd",)"
                         R"({"tag":"LTE","selector":["lte-"],"fallbackTag":"lte-proxy"}]}})");
    EXPECT_EQ(XrayConfigBuilder::applyBalancerFallbackTagJson(config, QStringLiteral(" proxy-3 ")),
        compactWithCheckUrl(
            R"({"outbounds":[{"tag":"proxy"},{"tag":"proxy-2"},{"tag":"proxy-3"},{"tag":"lte-proxy"}],)"
            R"("routing":{"balancers":[{"tag":"REG","selector":["proxy"],"fallbackTag":"proxy-3"},"odd",)"
            R"({"tag":"LTE","selector":["lte-"],"fallbackTag":"lte-proxy"}]}})"));
    // Nothing to do: the text comes back exactly as given (not re-encoded).
    for (const auto &tag : {std::optional<QString>("proxy-9"), std::optional<QString>("proxy"),
             std::optional<QString>("  "), std::optional<QString>()})
        EXPECT_EQ(XrayConfigBuilder::applyBalancerFallbackTagJson(config, tag), config);
    EXPECT_EQ(XrayConfigBuilder::applyBalancerFallbackTagJson("nope", QStringLiteral("proxy")), "nope");
}

// Each pool numbers its own tags. The last working key is trimmed and lower-cased, matches the
// second regular node and makes proxy-2 both fallback and sticky start. In the mobile pool the
// lowest latency decides, 40 against 90, so lte-proxy-2 takes both roles there.
TEST(AutoModeProfile, RegularAndMobilePools)
{
    const QString r1 = R"({"protocol":"vless","settings":{"vnext":[{"address":"reg1.example.com","port":443}]}})";
    const QString r2 = R"({"protocol":"trojan","settings":{"servers":[{"address":"reg2.example.com","port":443}]}})";
    const QString m1 = R"({"protocol":"vless","settings":{"vnext":[{"address":"m1.example.com","port":443}]}})";
    const QString m2 = R"({"protocol":"vless","settings":{"vnext":[{"address":"m2.example.com","port":8443}]}})";
    const Auto41PoolSource regular {.nodeRaws = {r1, "vless://x@skip.example.com:1", " " + r2 + " "},
        .routingJson = std::nullopt,
        .dnsJson = QStringLiteral(R"({"servers":["1.1.1.1"]})"),
        .observatoryJson = std::nullopt};
    const Auto41PoolSource mobile {.nodeRaws = {m1, m2}};
    // The first regular node is the fastest at 10, so proxy-2 in the result can come only from the
    // last working key, which outranks latency.
    const Auto41LatencyByKey latency
        = {{"m2.example.com:8443", 40}, {"m1.example.com:443", 90}, {"reg1.example.com:443", 10}};

    const Auto41Profile profile = XrayConfigBuilder::buildAutoModeProfile41(regular,
        QStringLiteral(" REG2.example.com:443 "), mobile, std::nullopt, latency, mirvo::test::simpleEndpointReaders());
    // The only routing rule leads to REG; LTE is named just in REG's mirvoSpill. Mobile tags begin
    // with "lte-" so that the "proxy" prefix does not pull them into the regular balancer.
    EXPECT_EQ(profile.profileJson,
        compactWithCheckUrl(R"({"outbounds":[
        {"protocol":"vless","settings":{"vnext":[{"address":"reg1.example.com","port":443}]},"tag":"proxy"},
        {"protocol":"trojan","settings":{"servers":[{"address":"reg2.example.com","port":443}]},"tag":"proxy-2"},
        {"protocol":"vless","settings":{"vnext":[{"address":"m1.example.com","port":443}]},"tag":"lte-proxy"},
        {"protocol":"vless","settings":{"vnext":[{"address":"m2.example.com","port":8443}]},"tag":"lte-proxy-2"}],
      "routing":{"domainStrategy":"IPIfNonMatch","rules":[{"type":"field","balancerTag":"REG","network":"tcp,udp"}],
        "balancers":[
          {"tag":"REG","selector":["proxy"],"strategy":{"type":"leastLoad"},"fallbackTag":"proxy-2",
           "mirvoSticky":{"initial":"proxy-2"},"mirvoSpill":{"balancerTag":"LTE","uplink":["cellular"]}},
          {"tag":"LTE","selector":["lte-"],"strategy":{"type":"leastLoad"},"fallbackTag":"lte-proxy-2",
           "mirvoSticky":{"initial":"lte-proxy-2"}}]},
      "dns":{"servers":["1.1.1.1"]},
      "burstObservatory":{"subjectSelector":["proxy","lte-"],"pingConfig":{"destination":"CHECK_URL","connectivity":"",)"
                            R"("interval":"100s","sampling":3,"timeout":"5s"},"mirvoOnDemand":true}})"))
        << profile.profileJson.toStdString();
    EXPECT_EQ(profile.firstRegOutboundJson,
        compactWithCheckUrl(
            R"({"protocol":"vless","settings":{"vnext":[{"address":"reg1.example.com","port":443}]},"tag":"proxy"})"));
    EXPECT_EQ(profile.regTags, (QStringList {"proxy", "proxy-2"}));
    EXPECT_EQ(profile.lteTags, (QStringList {"lte-proxy", "lte-proxy-2"}));
    // The raw texts are keyed without surrounding spaces: the second regular node was passed in
    // padded, yet is found by its plain text. The dropped link has no entry.
    const QMap<QString, QString> tagByRaw = {{r1, "proxy"}, {r2, "proxy-2"}, {m1, "lte-proxy"}, {m2, "lte-proxy-2"}};
    EXPECT_EQ(profile.tagByRaw, tagByRaw);
    const QMap<QString, QString> hostPortByTag
        = {{"proxy", "reg1.example.com:443"}, {"proxy-2", "reg2.example.com:443"}, {"lte-proxy", "m1.example.com:443"},
            {"lte-proxy-2", "m2.example.com:8443"}};
    EXPECT_EQ(profile.hostPortByTag, hostPortByTag);
    EXPECT_FALSE(profile.lteSkipReason);
}

TEST(AutoModeProfile, FallbackChoicesAndSkippedMobilePool)
{
    const QString same = R"({"protocol":"vless","settings":{"vnext":[{"address":"same.example.com","port":443}]}})";
    // Valid JSON, but with no server address or port. A pool of such nodes alone counts as empty:
    // the mobile pool is then skipped with a reason, while the regular one, which a profile cannot
    // do without, is an error.
    const QString local = R"({"protocol":"freedom","settings":{}})";
    const auto readers = mirvo::test::simpleEndpointReaders();

    // No last working key and no latency: the balancer's own fallback ("proxy"), no sticky start.
    const Auto41Profile plain = XrayConfigBuilder::buildAutoModeProfile41(
        {.nodeRaws = {same, same}}, std::nullopt, Auto41PoolSource {.nodeRaws = {local}}, std::nullopt, {}, readers);
    const Json root = Json::parse(plain.profileJson.toStdString());
    // Stops the test on a wrong count, since the next line indexes the first balancer. The skipped
    // mobile pool leaves neither an LTE balancer nor a mirvoSpill in REG.
    ASSERT_EQ(root["routing"]["balancers"].size(), 1u);
    EXPECT_EQ(jsonCompact(root["routing"]["balancers"][0]),
        compactWithCheckUrl(
            R"({"tag":"REG","selector":["proxy"],"strategy":{"type":"leastLoad"},"fallbackTag":"proxy","mirvoSticky":{}})"));
    EXPECT_EQ(root["burstObservatory"]["subjectSelector"], Json::array({"proxy"}));
    EXPECT_EQ(plain.lteSkipReason, QStringLiteral("мобильный пул пуст"));
    EXPECT_TRUE(plain.lteTags.isEmpty());
    // Two nodes with the same endpoint both map to the key; the raw maps to its first tag.
    const QMap<QString, QString> hostPortByTag
        = {{"proxy", "same.example.com:443"}, {"proxy-2", "same.example.com:443"}};
    EXPECT_EQ(plain.hostPortByTag, hostPortByTag);
    EXPECT_EQ(plain.tagByRaw.value(same), QStringLiteral("proxy"));

    // Latency picks the regular fallback, but only a last working key makes a sticky start.
    const QString fast = R"({"protocol":"vless","settings":{"vnext":[{"address":"fast.example.com","port":443}]}})";
    // The last working key matches no node here, so latency decides. The -1 does not count as a
    // measurement; taken as a number it would beat 20 and choose "proxy" instead of "proxy-2".
    const Auto41Profile byLatency
        = XrayConfigBuilder::buildAutoModeProfile41({.nodeRaws = {same, fast}}, QStringLiteral("gone.example.com:443"),
            std::nullopt, std::nullopt, {{"fast.example.com:443", 20}, {"same.example.com:443", -1}}, readers);
    // Copied by value, because the parsed document is a temporary that is gone after this
    // statement.
    const Json balancer = Json::parse(byLatency.profileJson.toStdString())["routing"]["balancers"][0];
    EXPECT_EQ(balancer["fallbackTag"], "proxy-2");
    EXPECT_EQ(balancer["mirvoSticky"], Json::object());

    EXPECT_EQ(argumentErrorOf([&] {
        XrayConfigBuilder::buildAutoModeProfile41(
            {.nodeRaws = {local}}, std::nullopt, std::nullopt, std::nullopt, {}, readers);
    }),
        QStringLiteral("auto 4.1: пустой обычный пул"));
    // The message differs from the one above: a pool of links fails for want of any JSON node, not
    // for want of a node with an endpoint.
    EXPECT_EQ(argumentErrorOf([&] {
        XrayConfigBuilder::buildAutoModeProfile41(
            {.nodeRaws = {"vless://id@a.example.com:443"}}, std::nullopt, std::nullopt, std::nullopt, {}, readers);
    }),
        QStringLiteral("auto mode: пустой пул узлов"));
    // A mobile pool without any JSON node is an error of its own parsing, not a skip.
    EXPECT_EQ(argumentErrorOf([&] {
        XrayConfigBuilder::buildAutoModeProfile41({.nodeRaws = {same}}, std::nullopt,
            Auto41PoolSource {.nodeRaws = {"vless://id@m.example.com:443"}}, std::nullopt, {}, readers);
    }),
        QStringLiteral("auto mode: пустой пул узлов"));
}
