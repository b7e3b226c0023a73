/*
 * Feeds Xray-style JSON texts to the token scanner and checks which geosite and geoip codes it
 * collects. The scan reads known fields of parsed JSON and yields two code lists plus a sorted
 * fingerprint, while the separate reference test just searches the raw text for prefixes. The two
 * can therefore disagree on the same input: text that is not JSON gives no tokens but can still
 * count as a reference.
 */
#include "data/geodata/geodata_token_scanner.h"

#include <gtest/gtest.h>

using namespace mirvo;

TEST(GeodataTokenScanner, CollectsCodesFromRoutingDnsAndProfileContext)
{
    // "geosite:!Google@ads" becomes google: the negation, the attribute and the case are dropped.
    // For ext entries the file name picks the kind, so my-geosite.dat gives a site code even under
    // "ip", and custom.dat gives none. A sourceGeoip code needs no prefix.
    const QString routing = QStringLiteral(R"({"rules":[
        {"domain":["geosite:!Google@ads","example.com","full:x.org","regexp:^a"],"outboundTag":"proxy"},
        {"ip":["geoip:RU","ext:geoip.dat:ru","ext:custom.dat:xx","10.0.0.0/8"]},
        {"domains":"geosite:cn","sourceGeoip":["CN"," "]},
        {"ip":"ext:my-geosite.dat:Netflix","sourceGeoip":"!Private"},
        "not a rule", {"domain":[1, null]}]})");
    const QString dns = QStringLiteral(R"({"servers":["8.8.8.8",
        {"address":"1.1.1.1","domains":["geosite:category-ads-all"],"expectIPs":["geoip:ir"],
         "expectedIPs":"geoip:by"}]})");
    const QString context = QStringLiteral(R"({"routing":{"rules":[{"ip":["geoip:kz"]}]},
        "dns":{"servers":[{"domains":["geosite:apple"]}]}})");

    const GeodataTokens tokens = GeodataTokenScanner::scan(dns, context, routing);
    // Codes keep the order of first sight, routing before DNS before context, whatever the
    // argument order; the second "ru" is not added again.
    EXPECT_EQ(tokens.site(), (QStringList {"google", "cn", "netflix", "category-ads-all", "apple"}));
    EXPECT_EQ(tokens.ip(), (QStringList {"ru", "cn", "private", "ir", "by", "kz"}));
    // Sorted, so the same codes found in another order give the same fingerprint.
    EXPECT_EQ(tokens.fingerprint(), "site:apple,category-ads-all,cn,google,netflix|ip:by,cn,ir,kz,private,ru");

    // The geosite:!cn form and a sourceGeoip code on their own.
    const GeodataTokens small = GeodataTokenScanner::scan(
        std::nullopt, std::nullopt, QStringLiteral(R"({"rules":[{"domain":["geosite:!cn"],"sourceGeoip":"CN"}]})"));
    EXPECT_EQ(small.fingerprint(), "site:cn|ip:cn");
    EXPECT_EQ(small.toString(), "GeodataTokens(site: {cn}, ip: {cn})");
}

TEST(GeodataTokenScanner, UnreadableTextsContributeNothing)
{
    // The first text is not JSON, the second has an array where an object is expected, and the
    // third is blank.
    const GeodataTokens tokens = GeodataTokenScanner::scan(
        QStringLiteral("geoip:cn"), QStringLiteral("[{\"routing\":1}]"), QStringLiteral("  "));
    EXPECT_TRUE(tokens.isEmpty());
    EXPECT_EQ(tokens.fingerprint(), "site:|ip:");
    EXPECT_TRUE(GeodataTokenScanner::scan(std::nullopt, std::nullopt, std::nullopt).isEmpty());
}

TEST(GeodataTokenScanner, ReferenceTestLooksForPrefixesAtWordStarts)
{
    struct Case {
        const char *routing;
        bool expected;
    };
    // A prefix counts at the start of the text or after a separator such as a quote, comma,
    // bracket or tab, in either case. "mygeoip:" fails because a letter comes before it,
    // "ext:geoip.dat:" because a dot follows the name instead of a colon.
    const Case cases[] = {
        {R"({"rules":[{"domain":["geoip:cn"]}]})", true},
        {"GEOSITE:google", true},
        {"x,geosite:ads", true},
        {"(geoip:ru)", true},
        {"a\tgeoip:ru", true},
        {R"({"rules":[{"domain":["mygeoip:cn"]}]})", false},
        {R"({"rules":[{"ip":["ext:geoip.dat:cn"]}]})", false},
        {"", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(xrayConfigReferencesGeodata(std::nullopt, std::nullopt, QString::fromUtf8(c.routing)), c.expected)
            << c.routing;
    // Each of the other two arguments is enough on its own.
    EXPECT_TRUE(xrayConfigReferencesGeodata(QStringLiteral(" geosite:x"), std::nullopt, std::nullopt));
    EXPECT_TRUE(xrayConfigReferencesGeodata(std::nullopt, QStringLiteral("{\"a\":\"geoip:x\"}"), std::nullopt));
}
