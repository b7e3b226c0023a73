// Exit country from a trace endpoint and two JSON geolocation services served on loopback, with
// the per-address cache, the negative cache and the throttle without a trace address.
#include "services/vpn_exit_country_service.h"

#include "native/qstring_print.h"
#include "support/loopback_http_server.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

using namespace mirvo;
using namespace mirvo::test;
using namespace std::chrono_literals;

TEST(ExitCountryParsing, TraceAndJsonAnswers)
{
    // Blanks around a line and around a value are dropped and the country is put in capitals.
    auto info = VpnExitCountryService::parseCloudflareTraceAddress("fl=1\n  ip=203.0.113.7  \nloc= de \nwarp=off");
    EXPECT_EQ(info, (VpnExitInfo {"DE", "203.0.113.7"}));
    // The last ip line counts, even when it is no address: it displaces the good one before it,
    // and without a country nothing is left to report.
    info = VpnExitCountryService::parseCloudflareTraceAddress("ip=203.0.113.7\nip=not-an-ip");
    EXPECT_EQ(info, std::nullopt);
    // A country that is not two letters long is dropped without spoiling the address.
    info = VpnExitCountryService::parseCloudflareTraceAddress("ip=not-an-ip\nloc=XYZ\nip=2001:db8::5");
    EXPECT_EQ(info, (VpnExitInfo {std::nullopt, "2001:db8::5"}));
    // The code is put in capitals but not mapped, so "uk" stays UK. A country without an address
    // is still an answer.
    EXPECT_EQ(VpnExitCountryService::parseCloudflareTraceAddress("loc=uk"), (VpnExitInfo {"UK", std::nullopt}));

    // "USA" is not a two-letter code, so the search goes on to the next key, "country".
    EXPECT_EQ(VpnExitCountryService::parseJsonGeo(Json {{"country_code", "USA"}, {"country", "US"}, {"ip", "1.2.3.4"}}),
        (VpnExitInfo {"US", "1.2.3.4"}));
    EXPECT_EQ(VpnExitCountryService::parseJsonGeo(Json {{"query", " 198.51.100.2 "}, {"countryCode", "gb"}}),
        (VpnExitInfo {"GB", "198.51.100.2"}));
    EXPECT_EQ(VpnExitCountryService::parseJsonGeo(Json {{"country", "Germany"}}), std::nullopt);
    EXPECT_EQ(VpnExitCountryService::parseJsonGeo(std::nullopt), std::nullopt);
}

class ExitCountry : public ::testing::Test {
protected:
    // The service's addresses come from m_server.url(), so the server must be declared before the
    // service: members are built in the order of declaration, whatever the order written here.
    ExitCountry()
        : service({m_server.url("/t1/cdn-cgi/trace"), m_server.url("/t2/cdn-cgi/trace"), m_server.url("/g1/"),
              m_server.url("/g2/json/")})
    {
        // The service reads its time from m_now, so advance() moves it past a cache or throttle
        // limit without waiting.
        service.setClock([this] { return m_now; });
    }

    std::optional<VpnExitInfo> fetch() { return runTask(service.fetchExitInfo(2s)); }
    int geoRequests() const { return m_server.requestCount("/g1/") + m_server.requestCount("/g2/json/"); }
    void advance(int seconds) { m_now = m_now.addSecs(seconds); }

    LoopbackHttpServer m_server;
    QDateTime m_now = QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
    VpnExitCountryService service;
};

TEST_F(ExitCountry, GeoCountryIsPreferredAndCachedPerAddress)
{
    // The first trace fails, so the second one supplies the address. The first geo service gives a
    // country name and no code, so the second is asked too; its DE beats the trace's NL, while the
    // address stays the trace's.
    m_server.setAnswer("/t1/cdn-cgi/trace", HttpAnswer::text("", 500));
    m_server.setAnswer("/t2/cdn-cgi/trace", HttpAnswer::text("ip=203.0.113.7\nloc=NL\n"));
    m_server.setAnswer("/g1/", HttpAnswer::json(R"({"country":"Germany"})"));
    m_server.setAnswer("/g2/json/", HttpAnswer::json(R"({"countryCode":"DE","query":"203.0.113.8"})"));

    EXPECT_EQ(fetch(), (VpnExitInfo {"DE", "203.0.113.7"}));
    EXPECT_EQ(geoRequests(), 2);
    EXPECT_EQ(fetch(), (VpnExitInfo {"DE", "203.0.113.7"}));
    EXPECT_EQ(geoRequests(), 2) << "answered from the cache";

    // The geo answer's own address was cached as well.
    m_server.setAnswer("/t2/cdn-cgi/trace", HttpAnswer::text("ip=203.0.113.8\n"));
    // This trace has no country line, so DE can come from nowhere but the cache.
    EXPECT_EQ(fetch(), (VpnExitInfo {"DE", "203.0.113.8"}));
    EXPECT_EQ(geoRequests(), 2);
}

TEST_F(ExitCountry, FailedGeoLookupsAreHeldBackForTenMinutes)
{
    m_server.setAnswer("/t1/cdn-cgi/trace", HttpAnswer::text("ip=203.0.113.9\nloc=FI\n"));
    m_server.setAnswer("/g1/", HttpAnswer::text("", 503));
    m_server.setAnswer("/g2/json/", HttpAnswer::text("not json"));

    EXPECT_EQ(fetch(), (VpnExitInfo {"FI", "203.0.113.9"}));
    EXPECT_EQ(geoRequests(), 2);
    // 599 s lies just inside the ten minutes and the next step of 2 s makes 601, just past them;
    // the exact limit is left untested.
    advance(599);
    EXPECT_EQ(fetch(), (VpnExitInfo {"FI", "203.0.113.9"}));
    EXPECT_EQ(geoRequests(), 2) << "the trace answer as it came";
    advance(2);
    fetch();
    EXPECT_EQ(geoRequests(), 4);
}

TEST_F(ExitCountry, WithoutTraceAddressRepeatsAreThrottled)
{
    m_server.setAnswer("/t1/cdn-cgi/trace", HttpAnswer::text("", 404));
    m_server.setAnswer("/t2/cdn-cgi/trace", HttpAnswer::text("", 404));
    m_server.setAnswer("/g1/", HttpAnswer::json(R"({"country_code":"SE","ip":"192.0.2.44"})"));

    EXPECT_EQ(fetch(), (VpnExitInfo {"SE", "192.0.2.44"}));
    EXPECT_EQ(geoRequests(), 1);
    // The second repeat comes 58 s after the JSON request and is still held back. The fetch at 60
    // s asks again although the last repeat was 2 s before, so repeats do not extend the wait.
    for (int repeat = 0; repeat < 2; ++repeat) {
        advance(29);
        EXPECT_EQ(fetch(), (VpnExitInfo {"SE", "192.0.2.44"})) << "repeat " << repeat;
    }
    EXPECT_EQ(geoRequests(), 1) << "the previous answer, no JSON request";
    advance(1);
    advance(1);
    m_server.setAnswer("/g1/", HttpAnswer::text("", 500));
    EXPECT_EQ(fetch(), std::nullopt);
    // The first service now fails, so the second is asked as well: 1 + 2 = 3.
    EXPECT_EQ(geoRequests(), 3);
    EXPECT_EQ(fetch(), std::nullopt) << "the remembered answer was cleared";
}
