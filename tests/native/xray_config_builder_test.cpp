// Outbound normalisation and the mux policy of a finished configuration.

#include "core/json.h"
#include "native/xray/vless_to_xray_config.h"
#include "native/xray_config_builder.h"
#include "native/xray_mux_policy_apply.h"
#include "qstring_print.h"

#include <gtest/gtest.h>

using namespace mirvo;

namespace {

// Feeds small Xray configurations and single outbounds through the builder and compares the
// resulting JSON as text, so member order is part of what is checked. The outbound functions
// change a Json value in place, while finalizeXrayConfigJson takes and returns the text of a whole
// configuration. For the mux tests, configWith builds a configuration with two outbounds and
// proxyMuxAfter finalises it and hands back the proxy's mux. Forcing the profile's mux is a
// process-wide flag, so tests set it through a guard object. Normalising or finalising a result
// again must leave it as it is.
Json normalized(const char *outbound)
{
    Json value = Json::parse(outbound);
    XrayConfigBuilder::normalizeOutboundForTunnel(value);
    return value;
}

// Restores the process-wide flag whatever a test does with it.
class ForceMuxGuard {
public:
    explicit ForceMuxGuard(bool force) { setForceMuxFromProfile(force); }
    // Puts back false rather than the value found at construction, so an inner guard would also
    // end an outer one's setting.
    ~ForceMuxGuard() { setForceMuxFromProfile(false); }
};

// The text is spliced in after the proxy's last member, so it must be empty or begin with its own
// comma. The second outbound has a mux of its own to show that a policy reaches only the tagged
// one.
QString configWith(const char *proxyMux)
{
    return QStringLiteral(R"({"log":{},"outbounds":[{"tag":"proxy","protocol":"vless")") + QString::fromLatin1(proxyMux)
        + QStringLiteral(R"(},{"tag":"other","protocol":"vless","mux":{"enabled":true,"concurrency":2}}]})");
}

// Gives the proxy's mux as text, or "absent" when there is no such member, which keeps a missing
// mux apart from a disabled one. Each call also checks that the other outbound kept its mux.
std::string proxyMuxAfter(const QString &config, XrayMuxPolicy policy, std::optional<QString> custom = std::nullopt)
{
    const Json doc = Json::parse(
        toStdString(XrayConfigBuilder::finalizeXrayConfigJson(config, QStringLiteral("proxy"), policy, custom)));
    EXPECT_EQ(doc["outbounds"][1]["mux"].dump(), R"({"enabled":true,"concurrency":2})") << "other outbound touched";
    const Json *mux = jsonMember(doc["outbounds"][0], "mux");
    return mux ? mux->dump() : "absent";
}

} // namespace

TEST(XrayConfigBuilder, MuxPolicy)
{
    struct Case {
        const char *name;
        const char *proxyMux; // member text appended to the proxy outbound
        XrayMuxPolicy policy;
        std::optional<QString> custom;
        bool force;
        const char *expected;
    };
    // Off replaces the whole mux, so a concurrency of 4 disappears. On starts from three defaults
    // and lays a custom object over them: {"concurrency":-1,"xudpConcurrency":16} changes 8 to -1
    // in place and adds the new key at the end, while a list or broken JSON leaves the defaults.
    // Forcing makes off and on act like the profile policy, which keeps an existing mux and adds
    // none.
    const Case cases[] = {
        {"from profile keeps the link's mux", R"(,"mux":{"enabled":true})", XrayMuxPolicy::fromProfile, std::nullopt,
            false, R"({"enabled":true})"},
        {"from profile adds nothing", "", XrayMuxPolicy::fromProfile, std::nullopt, false, "absent"},
        {"off", R"(,"mux":{"enabled":true,"concurrency":4})", XrayMuxPolicy::off, std::nullopt, false,
            R"({"enabled":false})"},
        {"on without custom text", "", XrayMuxPolicy::on, std::nullopt, false,
            R"({"enabled":true,"concurrency":8,"xudpProxyUDP443":"reject"})"},
        {"on with a custom list", "", XrayMuxPolicy::on, QStringLiteral("[1]"), false,
            R"({"enabled":true,"concurrency":8,"xudpProxyUDP443":"reject"})"},
        {"on with text that is not JSON", "", XrayMuxPolicy::on, QStringLiteral("{oops"), false,
            R"({"enabled":true,"concurrency":8,"xudpProxyUDP443":"reject"})"},
        {"on with enabled false only", "", XrayMuxPolicy::on, QStringLiteral(R"({"enabled":false})"), false,
            R"({"enabled":false,"concurrency":8,"xudpProxyUDP443":"reject"})"},
        {"on with concurrency -1 and an extra key", "", XrayMuxPolicy::on,
            QStringLiteral(R"( {"concurrency":-1,"xudpConcurrency":16} )"), false,
            R"({"enabled":true,"concurrency":-1,"xudpProxyUDP443":"reject","xudpConcurrency":16})"},
        {"forced from profile ignores off", R"(,"mux":{"enabled":true})", XrayMuxPolicy::off, std::nullopt, true,
            R"({"enabled":true})"},
        {"forced from profile ignores on", "", XrayMuxPolicy::on, std::nullopt, true, "absent"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Lives for one pass of the loop, so a forced case cannot leak into the next.
        ForceMuxGuard guard(c.force);
        EXPECT_EQ(proxyMuxAfter(configWith(c.proxyMux), c.policy, c.custom), c.expected);
    }
}

TEST(XrayConfigBuilder, XhttpNeverMultiplexes)
{
    // The first network name has blanks and mixed case and must still be recognised. The second
    // outbound is not the tagged proxy, so the ban is shown to cover it as well.
    const QString config = QStringLiteral(
        R"({"outbounds":[{"tag":"proxy","protocol":"vless","mux":{"enabled":true},"streamSettings":{"network":" SplitHTTP "}},)"
        R"({"tag":"b","protocol":"vless","mux":{"enabled":true},"streamSettings":{"network":"xhttp"}}]})");
    // The profile policy is included because it would otherwise keep the enabled mux both
    // outbounds arrive with.
    for (const auto policy : {XrayMuxPolicy::on, XrayMuxPolicy::off, XrayMuxPolicy::fromProfile}) {
        const Json doc = Json::parse(
            toStdString(XrayConfigBuilder::finalizeXrayConfigJson(config, QStringLiteral("proxy"), policy)));
        for (const Json &outbound : doc["outbounds"]) {
            EXPECT_EQ(outbound["mux"].dump(), R"({"enabled":false})");
            EXPECT_EQ(std::prev(outbound.end()).key(), "mux"); // moved to the end
        }
    }
    // Force must not lift the ban either.
    ForceMuxGuard guard(true);
    // Calls the mux step directly, without the rest of the finalising, so the ban is shown to hold
    // in that step by itself.
    const Json doc
        = Json::parse(toStdString(applyMuxPolicyToXrayJson(config, QStringLiteral("proxy"), XrayMuxPolicy::on)));
    EXPECT_EQ(doc["outbounds"][0]["mux"].dump(), R"({"enabled":false})");
}

TEST(XrayConfigBuilder, TextsThatAreNotConfigurationsPassUnchanged)
{
    // The odd spacing of the last text matters: it would be lost if the text were parsed and
    // written out again, so the original text itself must come back.
    for (const QString &text : {QStringLiteral("not json"), QStringLiteral("[1,2]"),
             QStringLiteral(R"({"outbounds":{}})"), QStringLiteral(R"({ "outbounds" : 5 })")}) {
        EXPECT_EQ(XrayConfigBuilder::finalizeXrayConfigJson(text, QStringLiteral("proxy"), XrayMuxPolicy::on), text);
        EXPECT_EQ(XrayConfigBuilder::normalizeAllOutboundsInXrayJson(text), text);
    }
    // Elements that are not objects are skipped, not fatal.
    EXPECT_EQ(XrayConfigBuilder::finalizeXrayConfigJson(QStringLiteral(R"({"outbounds":[1,"x",{"tag":"proxy"}]})"),
                  QStringLiteral("proxy"), XrayMuxPolicy::off),
        QStringLiteral(R"({"outbounds":[1,"x",{"tag":"proxy","mux":{"enabled":false}}]})"));
}

TEST(XrayConfigBuilder, NormalizeOutboundForTunnel)
{
    struct Case {
        const char *name;
        const char *input;
        const char *expected;
    };
    // A member already in the settings wins over the same one in extra: "/own" beats "/extra", and
    // an explicit null in xmux stays while the missing hMaxRequestTimes is filled in. For reality,
    // a blank serverName takes the first of serverNames, trimmed, and the list goes; the public
    // key loses inner blanks too, so " k e\ty " becomes "key"; a missing shortId becomes empty.
    // The security name is matched without regard to case but not trimmed, unlike the network
    // name.
    const Case cases[] = {
        {"splithttp extra object lifted under the settings' own members",
            R"({"streamSettings":{"network":"splithttp","splithttpSettings":{"path":"/own","extra":{"path":"/extra","xmux":{"maxConnections":4,"hMaxReusableSecs":null},"noGRPCHeader":true}}}})",
            R"({"streamSettings":{"network":"splithttp","splithttpSettings":{"path":"/own","xmux":{"maxConnections":4,"hMaxReusableSecs":null,"hMaxRequestTimes":"600-900"},"noGRPCHeader":true}},"mux":{"enabled":false}})"},
        {"extra as JSON text of an object",
            R"({"streamSettings":{"network":"xhttp","xhttpSettings":{"mode":"auto","extra":" {\"mode\":\"packet-up\",\"x\":1} "}}})",
            R"({"streamSettings":{"network":"xhttp","xhttpSettings":{"mode":"auto","x":1}},"mux":{"enabled":false}})"},
        {"extra as other text dropped, settings flattened whatever the network",
            R"({"streamSettings":{"network":"tcp","xhttpSettings":{"extra":"nope","path":"/"}}})",
            R"({"streamSettings":{"network":"tcp","xhttpSettings":{"path":"/"}}})"},
        {"no xmux object is created", R"({"streamSettings":{"network":"xhttp","xhttpSettings":{}}})",
            R"({"streamSettings":{"network":"xhttp","xhttpSettings":{}},"mux":{"enabled":false}})"},
        {"reality settings canonicalised",
            R"({"streamSettings":{"security":"REALITY","realitySettings":{"serverName":" ","serverNames":[" a.example ","b"],"publicKey":" k e\ty ","fingerprint":" chrome ","spiderX":" ","dest":" d:443 "}}})",
            R"({"streamSettings":{"security":"REALITY","realitySettings":{"serverName":"a.example","publicKey":"key","fingerprint":"chrome","spiderX":" ","dest":"d:443","shortId":""}}})"},
        {"comma list of short ids keeps the first in lower case",
            R"({"streamSettings":{"security":"reality","realitySettings":{"shortId":" AB12 , CD34"}}})",
            R"({"streamSettings":{"security":"reality","realitySettings":{"shortId":"ab12"}}})"},
        {"security with a leading blank is left alone",
            R"({"streamSettings":{"security":" reality","realitySettings":{"shortId":"AB"}}})",
            R"({"streamSettings":{"security":" reality","realitySettings":{"shortId":"AB"}}})"},
        {"shapes that do not fit are skipped", R"({"streamSettings":"x","settings":[]})",
            R"({"streamSettings":"x","settings":[]})"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Json once = normalized(c.input);
        EXPECT_EQ(once.dump(), c.expected);
        // The second pass works on a copy, so its result can be held against the first: extra is
        // already gone, and a short id such as "ab12" is already a single lower-case one.
        Json twice = once;
        XrayConfigBuilder::normalizeOutboundForTunnel(twice);
        EXPECT_EQ(twice.dump(), once.dump()) << "not idempotent";
    }
}

TEST(XrayConfigBuilder, FinalizingIsIdempotentOverConvertedLinks)
{
    // The inputs cover what the rewriting touches: the first link's extra decodes to {"xmux":{}}
    // and its sid is a list, the second has a port range, and the third is an outbound already in
    // JSON whose extra is a string.
    const QString links[] = {
        QStringLiteral("vless://id@h?type=xhttp&extra=%7B%22xmux%22%3A%7B%7D%7D&security=reality&pbk=k&sid=A,B"),
        QStringLiteral("hy2://a@h:1-5?obfs=gecko"),
        QStringLiteral(
            R"({"tag":"proxy","protocol":"vless","mux":{"enabled":true},"streamSettings":{"network":"splithttp","splithttpSettings":{"extra":"{\"xmux\":{}}"}}})"),
    };
    for (const QString &link : links) {
        SCOPED_TRACE(link.toStdString());
        // Wraps the converted outbound in a minimal configuration, because finalising works on
        // whole configurations.
        const Json doc = {{"outbounds", Json::array({VlessToXrayConfig::proxyOutboundFromRaw(link).outbound})}};
        for (const auto policy : {XrayMuxPolicy::fromProfile, XrayMuxPolicy::off, XrayMuxPolicy::on}) {
            // Each policy starts again from the converted link, so one policy's output is never
            // the input of another.
            const QString once
                = XrayConfigBuilder::finalizeXrayConfigJson(jsonCompact(doc), QStringLiteral("proxy"), policy);
            EXPECT_EQ(XrayConfigBuilder::finalizeXrayConfigJson(once, QStringLiteral("proxy"), policy), once);
        }
    }
}

TEST(XrayConfigBuilder, StripVisionUdp443)
{
    // Only the exact lower-case flow loses its "-udp443" ending; the upper-case one stays as
    // written. The bare "x" in vnext checks that an element that is not an object is passed over.
    Json vless = Json::parse(
        R"({"settings":{"vnext":[{"users":[{"flow":"xtls-rprx-vision-udp443"},{"flow":"XTLS-RPRX-VISION-UDP443"}]},"x"]}})");
    XrayConfigBuilder::stripVisionUdp443InOutbound(vless);
    EXPECT_EQ(vless.dump(),
        R"({"settings":{"vnext":[{"users":[{"flow":"xtls-rprx-vision"},{"flow":"XTLS-RPRX-VISION-UDP443"}]},"x"]}})");

    // The flow directly under settings is stripped, while the same value inside a servers entry is
    // left alone.
    Json trojan = Json::parse(
        R"({"settings":{"flow":"xtls-rprx-vision-udp443","servers":[{"flow":"xtls-rprx-vision-udp443"}]}})");
    XrayConfigBuilder::stripVisionUdp443InOutbound(trojan);
    EXPECT_EQ(
        trojan.dump(), R"({"settings":{"flow":"xtls-rprx-vision","servers":[{"flow":"xtls-rprx-vision-udp443"}]}})");
}

TEST(XrayConfigBuilder, UplinkSockopt)
{
    // The interface name is trimmed and added, and mark is kept. dialerProxy has to go, since it
    // would send the connection through another outbound instead of straight out of the interface.
    Json outbound
        = Json::parse(R"({"tag":"proxy","streamSettings":{"network":"ws","sockopt":{"mark":1,"dialerProxy":"x"}}})");
    XrayConfigBuilder::applyIosProbeDirectUplinkSockopt(outbound, QStringLiteral(" eth0 "));
    EXPECT_EQ(outbound.dump(),
        R"({"tag":"proxy","streamSettings":{"network":"ws","sockopt":{"mark":1,"interface":"eth0"}}})");

    // A streamSettings of the wrong type, here a list, is replaced by an object so the interface
    // has somewhere to go.
    Json bare = Json::parse(R"({"tag":"proxy","streamSettings":[]})");
    XrayConfigBuilder::applyIosProbeDirectUplinkSockopt(bare, QStringLiteral("wlan0"));
    EXPECT_EQ(bare.dump(), R"({"tag":"proxy","streamSettings":{"sockopt":{"interface":"wlan0"}}})");

    // Starts from an outbound already bound to wlan0, so a blank name that cleared or overwrote
    // the interface would be noticed.
    Json untouched = bare;
    XrayConfigBuilder::applyIosProbeDirectUplinkSockopt(untouched, QStringLiteral("  "));
    EXPECT_EQ(untouched, bare);
}
