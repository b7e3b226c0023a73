/*
 * Feeds JSON text to the stripper and compares the text that comes back, so member order and
 * spacing are part of what is checked. Routing and DNS sections are first tested on their own,
 * then together inside a profile. Input that cannot be read as a JSON object must come back
 * untouched.
 */
#include "native/xray_geodata_config_stripper.h"

#include <gtest/gtest.h>

using namespace mirvo;

namespace {

// An absent result turns into a marker that no case expects, so it shows up as a plain mismatch.
QString strip(const char *routing)
{
    return XrayGeodataConfigStripper::stripRoutingJson(QString::fromUtf8(routing)).value_or("<none>");
}

} // namespace

TEST(XrayGeodataConfigStripper, RoutingRulesLoseGeodataAndEmptiedRulesGo)
{
    struct Case {
        const char *input;
        const char *expected;
    };
    // The rows also fix which conditions keep a rule alive. A port or network does so without an
    // outboundTag, inboundTag needs one that is not blank, and source beside an outboundTag is not
    // enough.
    const Case cases[] = {
        // Only geodata conditions: the rule goes; a plain domain keeps it alive.
        {R"({"rules":[{"domain":["geosite:category-ads-all"],"outboundTag":"block"}]})", R"({"rules":[]})"},
        {R"({"rules":[{"domain":["geosite:category-ads-all"," ads.example "],"outboundTag":"block"}]})",
            R"({"rules":[{"domain":["ads.example"],"outboundTag":"block"}]})"},
        {R"({"rules":[{"ip":["geoip:private","10.0.0.0/8"],"outboundTag":"direct"}]})",
            R"({"rules":[{"ip":["10.0.0.0/8"],"outboundTag":"direct"}]})"},
        {R"({"rules":[{"ip":"geoip:ru","outboundTag":"direct"}]})", R"({"rules":[]})"},
        // Other conditions keep a rule; untouched lists keep their element types.
        {R"({"rules":[{"inboundTag":["tun-in"],"outboundTag":"proxy"}]})",
            R"({"rules":[{"inboundTag":["tun-in"],"outboundTag":"proxy"}]})"},
        {R"({"rules":[{"inboundTag":["tun-in"],"outboundTag":" "}]})", R"({"rules":[]})"},
        {R"({"rules":[{"port":443,"domain":["geosite:google"],"outboundTag":"proxy"}]})",
            R"({"rules":[{"port":443,"outboundTag":"proxy"}]})"},
        {R"({"rules":[{"port":[1,2],"ip":[1,"1.1.1.1"]}]})", R"({"rules":[{"port":[1,2],"ip":[1,"1.1.1.1"]}]})"},
        {R"({"rules":[{"network":"udp","sourceGeoip":["cn"]},{"source":["1.2.3.4"],"outboundTag":"x"}]})",
            R"({"rules":[{"network":"udp"}]})"},
        // ext: references stay; non-object rules stay; members keep their order, rules go last.
        {R"({"domainStrategy":"AsIs","rules":[7,{"ip":["ext:geoip.dat:cn"]}],"balancers":[]})",
            R"({"domainStrategy":"AsIs","balancers":[],"rules":[7,{"ip":["ext:geoip.dat:cn"]}]})"},
        {R"({"domainStrategy":"AsIs"})", R"({"domainStrategy":"AsIs","rules":[]})"},
        {R"({"rules":{"a":1}})", R"({"rules":[]})"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(strip(c.input), QString::fromUtf8(c.expected)) << c.input;
}

TEST(XrayGeodataConfigStripper, DnsServersAndProfileContext)
{
    EXPECT_EQ(XrayGeodataConfigStripper::stripDnsJson(QStringLiteral(
                  R"({"servers":["1.1.1.1",{"address":"8.8.8.8","domains":["geosite:google"]},)"
                  R"({"address":"9.9.9.9","domains":[]},{"address":"a","domains":["geosite:x","b.com"]},)"
                  R"({"address":"c"},5],"tag":"dns"})")),
        QStringLiteral(R"({"servers":["1.1.1.1",{"address":"a","domains":["b.com"]},{"address":"c"},5],)"
                       R"("tag":"dns"})"));
    // Unlike routing, which gains an empty rules list, DNS without servers gets no new member.
    EXPECT_EQ(
        XrayGeodataConfigStripper::stripDnsJson(QStringLiteral(R"({"hosts":{}})")), QStringLiteral(R"({"hosts":{}})"));

    // Both nested sections are stripped in place, and the members around them keep their order.
    EXPECT_EQ(XrayGeodataConfigStripper::stripProfileContextJson(QStringLiteral(
                  R"({"log":{},"dns":{"servers":[{"domains":["geosite:cn"]}]},)"
                  R"("routing":{"rules":[{"ip":["geoip:cn"],"outboundTag":"direct"}]},"outbounds":[]})")),
        QStringLiteral(R"({"log":{},"dns":{"servers":[]},"routing":{"rules":[]},"outbounds":[]})"));
}

TEST(XrayGeodataConfigStripper, UnreadableInputComesBackUnchanged)
{
    // Text that does not parse, an array as root, blanks and an object cut short all take the same
    // way out, with their spaces kept.
    for (const char *input : {"not json", "[1,2]", "   ", "{\"rules\":"})
        EXPECT_EQ(strip(input), QString::fromUtf8(input));
    EXPECT_EQ(XrayGeodataConfigStripper::stripDnsJson(std::nullopt), std::nullopt);
    EXPECT_EQ(XrayGeodataConfigStripper::stripProfileContextJson(QStringLiteral("\"x\"")), QStringLiteral("\"x\""));
}
