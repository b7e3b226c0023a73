/*
 * Checks how geo file addresses and their update mark are read from a routing header, which
 * carries Base64 JSON behind a prefix, and from a JSON subscription body. Each reader may find
 * nothing. The merge then picks member by member, and the combined extraction is checked on a raw
 * body and a header map together.
 */
#include "domain/subscription_happ_geo.h"

#include "core/base64.h"
#include "core/json.h"

#include <gtest/gtest.h>

using namespace mirvo;

namespace {

// Encodes in the URL-safe alphabet without padding. The prefix is a parameter so that a test can
// vary its case and leading blanks.
QString routingHeader(const char *json, const char *prefix = "happ://routing/add/")
{
    return QString::fromLatin1(prefix) + base64Encode(QByteArray(json), Base64Alphabet::UrlSafe, false);
}

} // namespace

TEST(SubscriptionHappGeo, RoutingHeader)
{
    // Member names match whatever their case, hyphens or underscores, and the values are trimmed.
    const auto geo = parseHappRoutingHeader(routingHeader(
        R"({"Name":"r","GeoIP_URL":" https://g.example/ip.dat ","geosite-url":"https://g.example/site.dat","Last-Updated":1712345678.9})",
        "  HAPP://Routing/Add/"));
    ASSERT_TRUE(geo);
    EXPECT_EQ(geo->happGeoIpUrl, QStringLiteral("https://g.example/ip.dat"));
    EXPECT_EQ(geo->happGeoSiteUrl, QStringLiteral("https://g.example/site.dat"));
    // The fraction is cut, not rounded: 1712345678.9 would otherwise end in 9.
    EXPECT_EQ(geo->lastUpdated, QStringLiteral("1712345678"));
    EXPECT_EQ(geo->signature(), QStringLiteral("https://g.example/ip.dat|https://g.example/site.dat|1712345678"));

    // The later of two matching members wins in the header.
    EXPECT_EQ(parseHappRoutingHeader(routingHeader(R"({"geoipurl":"a","geo_ip_url":"b"})"))->happGeoIpUrl,
        QStringLiteral("b"));

    for (const char *bad :
        {"", "https://x", "happ://routing/add/", "happ://routing/add/!!!!", "happ://routing/add/WzFd"})
        EXPECT_FALSE(parseHappRoutingHeader(QString::fromLatin1(bad))) << bad;
    EXPECT_FALSE(parseHappRoutingHeader(std::nullopt));
}

TEST(SubscriptionHappGeo, BodyScanFindsFirstOccurrenceWithinDepth)
{
    const auto geo = scanHappGeoFromJsonPayload(QStringLiteral(
        R"({"a":{"geoipurl":"deep"},"geoIpUrl":"top","x":[{"geositeurl":"s1"},{"geositeurl":"s2"}],"lastupdated":5})"));
    ASSERT_TRUE(geo);
    EXPECT_EQ(geo->happGeoIpUrl, QStringLiteral("top")); // own members before nested ones
    // In the body the first match stays, so s1 beats s2. The header follows the opposite rule.
    EXPECT_EQ(geo->happGeoSiteUrl, QStringLiteral("s1"));
    EXPECT_EQ(geo->lastUpdated, QStringLiteral("5"));

    // Depth 14 is still examined, depth 15 is not.
    const auto nested = [](int depth) {
        // Each turn adds one enclosing array, so depth 0 is the bare object.
        QString text = QStringLiteral(R"({"geoipurl":"u"})");
        for (int i = 0; i < depth; ++i)
            text = QStringLiteral("[") + text + QStringLiteral("]");
        return text;
    };
    EXPECT_TRUE(scanHappGeoFromJsonPayload(nested(14)));
    EXPECT_FALSE(scanHappGeoFromJsonPayload(nested(15)));

    // The payload must be JSON as a whole, so an object that follows a link line is not found.
    EXPECT_FALSE(scanHappGeoFromJsonPayload(QStringLiteral("vless://a@b:1\n{\"geoipurl\":\"u\"}")));
    // An update mark without either address is not a result.
    EXPECT_FALSE(scanHappGeoFromJsonPayload(QStringLiteral(R"({"lastupdated":"1"})")));
}

TEST(SubscriptionHappGeo, MergePrefersHeaderMemberByMember)
{
    const SubscriptionHappGeo body {.happGeoIpUrl = "body-ip", .happGeoSiteUrl = "body-site", .lastUpdated = "1"};
    const SubscriptionHappGeo header {.happGeoIpUrl = std::nullopt, .happGeoSiteUrl = std::nullopt, .lastUpdated = "2"};
    // The header holds only the mark, so "2" replaces "1" while both addresses stay from the body.
    EXPECT_EQ(SubscriptionHappGeo::mergeHeaderBody(body, header),
        (SubscriptionHappGeo {.happGeoIpUrl = "body-ip", .happGeoSiteUrl = "body-site", .lastUpdated = "2"}));
    EXPECT_EQ(SubscriptionHappGeo::mergeHeaderBody(
                  SubscriptionHappGeo {.happGeoSiteUrl = " s "}, SubscriptionHappGeo {.happGeoIpUrl = "i"}),
        (SubscriptionHappGeo {.happGeoIpUrl = "i", .happGeoSiteUrl = "s"}));
    // With no body and no address in the header, the lone mark is dropped, which leaves an empty
    // signature instead of "||2".
    const auto none = SubscriptionHappGeo::mergeHeaderBody(std::nullopt, header);
    EXPECT_EQ(none, SubscriptionHappGeo::empty());
    EXPECT_FALSE(none.hasAny());
    EXPECT_EQ(none.signature(), QString());
    // Absent members keep their separators, so an address cannot be mistaken for one in another
    // position.
    EXPECT_EQ((SubscriptionHappGeo {.happGeoSiteUrl = "s"}.signature()), QStringLiteral("|s|"));

    const QMap<QString, QString> headers {{"routing", routingHeader(R"({"geoipurl":"h-ip"})")}};
    const auto merged = extractSubscriptionHappGeo(QStringLiteral(R"([{"geositeurl":"b-site"}])"), headers);
    EXPECT_EQ(merged.happGeoIpUrl, QStringLiteral("h-ip"));
    EXPECT_EQ(merged.happGeoSiteUrl, QStringLiteral("b-site"));
}
