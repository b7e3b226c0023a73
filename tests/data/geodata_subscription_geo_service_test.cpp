/*
 * Drives the geodata sync against a loopback HTTP server and checks both the status it returns and
 * the files it leaves on disk. The fixture builds a subscription from the server's URLs and a
 * mark, and the tests run sync, read, resolve and clear tasks on it one after another. State
 * carries over within a test: the status and lists stored by one sync decide whether the next one
 * sends requests, so the order of calls matters. Answers are set on the server before the sync
 * that needs them, and its request log shows what was sent.
 */
#include "data/subscription_geo_service.h"

#include "core/iso_time.h"
#include "domain/subscription_happ_geo.h"
#include "support/loopback_http_server.h"
#include "support/run_task.h"
#include "support/temp_dir_fixture.h"
#include "support/test_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace mirvo;
using namespace mirvo::test;

namespace {

// Bytes that look like a list file, not like a page.
QByteArray geoBytes(qsizetype size, char fill = '\x0a')
{
    QByteArray bytes(size, fill);
    // Indexes 1, 8 and 15 get the values 1, 8 and 15, and index 253 gets 253 % 251 = 2. Byte 0
    // keeps the fill, so with the default fill the data does not begin with '<' as a page would.
    // The same size gives the same bytes each time.
    for (qsizetype i = 1; i < size; i += 7)
        bytes[i] = char(i % 251);
    return bytes;
}

class SubscriptionGeoServiceTest : public TempDirFixture {
protected:
    // The mark goes into the signature but not into the URLs, so another mark gives a renewed
    // subscription that points at the same files.
    ParsedSubscription subscription(bool withIp = true, bool withSite = true, const QString &mark = "1") const
    {
        ParsedSubscription parsed;
        if (withIp)
            parsed.happGeoIpUrl = m_server.url("/geoip.dat");
        if (withSite)
            parsed.happGeoSiteUrl = m_server.url("/geosite.dat");
        // Built last because the signature is computed from the URLs set above; a kind that was
        // left out enters it with its default value.
        parsed.happGeoSignature = SubscriptionHappGeo {parsed.happGeoIpUrl, parsed.happGeoSiteUrl, mark}.signature();
        return parsed;
    }

    // Fixed to the id sub1; tests that use other ids build their paths themselves.
    QString folderFile(const QString &name) const
    {
        return SubscriptionGeoService::subscriptionFolder("sub1") + "/" + name;
    }

    LoopbackHttpServer m_server;
    // Must stay declared before m_service, which is constructed from it: members are initialised
    // in declaration order.
    HttpClient m_http;
    SubscriptionGeoService m_service {m_http};
};

} // namespace

TEST_F(SubscriptionGeoServiceTest, FirstSyncDownloadsBothAndAQuietSyncSendsNothing)
{
    // Two different lengths, so that swapped files or byte counts would show.
    const QByteArray ip = geoBytes(5000);
    const QByteArray site = geoBytes(3000);
    m_server.setAnswer("/geoip.dat", HttpAnswer::text(ip));
    m_server.setAnswer("/geosite.dat", HttpAnswer::text(site));
    const ParsedSubscription parsed = subscription();

    const SubscriptionGeoCacheStatus status = runTask(m_service.syncGeoForSubscription(parsed, "sub1"));
    EXPECT_EQ(status.state, SubscriptionGeoSyncState::ready);
    EXPECT_EQ(status.signature, parsed.happGeoSignature);
    EXPECT_EQ(status.message, std::nullopt);
    // Stops here if a slot is absent, since the lines below dereference both.
    ASSERT_TRUE(status.geoIp && status.geoSite);
    EXPECT_EQ(status.geoIp->state, "ok");
    EXPECT_EQ(status.geoIp->bytes, 5000);
    EXPECT_EQ(status.geoIp->url, m_server.url("/geoip.dat"));
    EXPECT_EQ(status.geoSite->state, "ok");
    EXPECT_EQ(status.geoSite->bytes, 3000);
    EXPECT_EQ(readFile(folderFile("geoip.dat")), ip);
    EXPECT_EQ(readFile(folderFile("geosite.dat")), site);
    // meta.json holds the signature and nothing else, in compact form.
    EXPECT_EQ(readFile(folderFile("meta.json")),
        jsonCompactBytes(Json {{"signature", toStdString(parsed.happGeoSignature)}}));
    // The status is also stored: reading it back gives the same value that the sync returned.
    EXPECT_EQ(runTask(m_service.readCacheStatus("sub1")), status);
    // Four files are the two lists, meta.json and the stored status. Hidden files count too, so a
    // leftover temporary file would raise the number.
    EXPECT_EQ(QDir(SubscriptionGeoService::subscriptionFolder("sub1")).entryList(QDir::Files | QDir::Hidden).size(), 4);
    // The identity headers go with every request.
    for (const test::ReceivedRequest &request : m_server.requests())
        EXPECT_TRUE(request.hasHeader("X-Hwid")) << request.method.constData();

    // Everything current: no request at all, the stored status comes back.
    m_server.clearRequests();
    EXPECT_FALSE(runTask(m_service.needsGeoSync("sub1", parsed)));
    EXPECT_EQ(runTask(m_service.syncGeoForSubscription(parsed, "sub1")), status);
    EXPECT_TRUE(m_server.requests().isEmpty());

    // The last field is the unavailable flag: both lists are on disk, so the tunnel gets both
    // paths.
    const TunnelGeoResolution resolution = runTask(m_service.resolveGeoForTunnel(parsed, "sub1"));
    EXPECT_EQ(resolution, (TunnelGeoResolution {folderFile("geoip.dat"), folderFile("geosite.dat"), false}));
    EXPECT_TRUE(resolution.hasPaths());

    // A new last-updated mark makes the next sync probe again; equal lengths skip the download.
    const ParsedSubscription renewed = subscription(true, true, "2");
    EXPECT_TRUE(runTask(m_service.needsGeoSync("sub1", renewed)));
    const SubscriptionGeoCacheStatus again = runTask(m_service.syncGeoForSubscription(renewed, "sub1"));
    EXPECT_EQ(again.state, SubscriptionGeoSyncState::ready);
    EXPECT_EQ(again.signature, renewed.happGeoSignature);
    // The log was cleared before the quiet sync, so what it holds now comes from the renewed one.
    // The probes report 5000 and 3000 bytes, the lengths already stored, so no GET follows.
    for (const test::ReceivedRequest &request : m_server.requests())
        EXPECT_EQ(request.method, "HEAD");
}

TEST_F(SubscriptionGeoServiceTest, ForcedSyncDropsAFileThatNowAnswers404)
{
    m_server.setAnswer("/geoip.dat", HttpAnswer::text(geoBytes(5000)));
    m_server.setAnswer("/geosite.dat", HttpAnswer::text(geoBytes(5000)));
    const ParsedSubscription parsed = subscription();
    ASSERT_EQ(runTask(m_service.syncGeoForSubscription(parsed, "sub1")).state, SubscriptionGeoSyncState::ready);

    m_server.setAnswer("/geosite.dat", HttpAnswer::text("gone", 404));
    // The signature has not changed and the stored status is ready, so without force the sync
    // would return that status and never see the 404.
    const SubscriptionGeoCacheStatus status
        = runTask(m_service.syncGeoForSubscription(parsed, "sub1", {.force = true}));
    EXPECT_EQ(status.state, SubscriptionGeoSyncState::partial);
    EXPECT_EQ(status.message, "partial_geo");
    ASSERT_TRUE(status.geoSite);
    // The slot keeps the URL and the HTTP status next to the error code, and has no byte count
    // because no file is stored.
    EXPECT_EQ(*status.geoSite,
        (SubscriptionGeoFileSlotStatus {m_server.url("/geosite.dat"), "failed", "httpError", 404, std::nullopt}));
    EXPECT_EQ(status.geoIp->state, "ok");
    // The copy from the first sync is deleted, while the list that still answers stays.
    EXPECT_FALSE(QFileInfo::exists(folderFile("geosite.dat")));
    EXPECT_TRUE(QFileInfo::exists(folderFile("geoip.dat")));
    EXPECT_EQ(runTask(m_service.readCacheStatus("sub1")), status);

    // One missing list makes geodata unavailable as a whole: the path of the good geoip.dat is not
    // handed out either.
    EXPECT_EQ(runTask(m_service.resolveGeoForTunnel(parsed, "sub1")), (TunnelGeoResolution {.unavailable = true}));
    // A matching signature is not enough to skip the sync; a partial result is tried again.
    EXPECT_TRUE(runTask(m_service.needsGeoSync("sub1", parsed)));

    // Both gone: failed, and no stale copies are left to be used.
    m_server.setAnswer("/geoip.dat", HttpAnswer::text("gone", 404));
    // Needs no force, because the stored status is partial and the sync therefore runs by itself.
    const SubscriptionGeoCacheStatus failed = runTask(m_service.syncGeoForSubscription(parsed, "sub1"));
    EXPECT_EQ(failed.state, SubscriptionGeoSyncState::failed);
    EXPECT_EQ(failed.message, "geo_unavailable");
    EXPECT_FALSE(QFileInfo::exists(folderFile("geoip.dat")));
}

TEST_F(SubscriptionGeoServiceTest, RefusesShortBodiesAndErrorPages)
{
    struct Case {
        QByteArray body;
        bool headAllowed;
        const char *errorCode; // nullptr: accepted
    };
    // The two pages are 3000 bytes long, 6 + 2994 and 17 + 2983, the same as the accepted list
    // after them, so their content and not their length gets them refused. The last body is 1 +
    // 3999 = 4000 bytes, where a suspicious first character no longer matters.
    const Case cases[] = {
        {geoBytes(2047), true, "tooSmall"}, // the HEAD length already says so
        {geoBytes(2047), false, "tooSmall"}, // found only after the download
        {"<html>" + QByteArray(2994, ' '), true, "wrongContent"}, // an error page with status 200
        {"  <!DOCTYPE html>" + QByteArray(2983, 'x'), false, "wrongContent"}, // seen by the ranged GET
        {geoBytes(3000), true, nullptr},
        {"{" + geoBytes(3999), true, nullptr}, // 4000 bytes and more are taken as they are
    };
    int round = 0;
    for (const Case &c : cases) {
        // A new id for each round, sub1 to sub6, so that a file or status from one case cannot
        // affect the next.
        const QString id = QStringLiteral("sub%1").arg(++round);
        const bool headAllowed = c.headAllowed;
        const QByteArray body = c.body;
        // Captures copies, so the handler does not depend on the loop variables of this round.
        m_server.setHandler([headAllowed, body](const test::ReceivedRequest &request) {
            // A 405 to HEAD pushes the probe to its fallback, the ranged GET.
            if (request.method == "HEAD" && !headAllowed)
                return HttpAnswer::text("", 405);
            return HttpAnswer::text(body);
        });
        const SubscriptionGeoCacheStatus status = runTask(m_service.syncGeoForSubscription(subscription(false), id));
        ASSERT_TRUE(status.geoSite) << id.toStdString();
        const QString file = SubscriptionGeoService::subscriptionFolder(id) + "/geosite.dat";
        if (c.errorCode) {
            EXPECT_EQ(status.geoSite->errorCode, QString::fromLatin1(c.errorCode)) << id.toStdString();
            // Only the site list is needed; the list that is not needed counts as good, so one
            // good file out of two makes the sync partial.
            EXPECT_EQ(status.state, SubscriptionGeoSyncState::partial) << id.toStdString();
            EXPECT_FALSE(QFileInfo::exists(file));
            // The download's working name must be gone too, not just the final one.
            EXPECT_FALSE(QFileInfo::exists(file + ".part"));
        } else {
            EXPECT_EQ(status.state, SubscriptionGeoSyncState::ready) << id.toStdString();
            EXPECT_EQ(readFile(file), body);
        }
    }
}

TEST_F(SubscriptionGeoServiceTest, Probes)
{
    // HEAD refused, a ranged GET answers 206 with 512 bytes: that length is all that is known.
    m_server.setHandler([](const test::ReceivedRequest &request) {
        if (request.method == "HEAD")
            return HttpAnswer::text("", 405);
        // The handler offers all 9000 bytes; the server cuts them to the requested range and turns
        // the status into 206.
        return HttpAnswer::text(geoBytes(9000));
    });
    const auto ranged = runTask(m_service.probeGeoUrl(m_server.url("/geosite.dat")));
    EXPECT_TRUE(ranged.ok);
    EXPECT_EQ(ranged.statusCode, 206);
    // Bytes 0 to 511 inclusive make 512. The full length of 9000 does not show up in the result.
    EXPECT_EQ(ranged.contentLength, 512);
    EXPECT_EQ(m_server.requests().last().header("Range"), "bytes=0-511");

    // The fixed answer for this path takes precedence over the handler set above, which would have
    // led to a 206.
    m_server.setAnswer("/missing", HttpAnswer::text("no", 404));
    const auto missing = runTask(m_service.probeGeoUrl(m_server.url("/missing")));
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.error, SubscriptionGeoFileErrorCode::httpError);
    EXPECT_EQ(missing.statusCode, 404);

    // A foreign scheme, a text without a scheme and a null string end in the same error code.
    for (const QString &url : {QStringLiteral("ftp://127.0.0.1/x"), QStringLiteral("no scheme"), QString()})
        EXPECT_EQ(runTask(m_service.probeGeoUrl(url)).error, SubscriptionGeoFileErrorCode::badUrl);

    // Nothing listens on the port any more: a network failure.
    QString deadUrl;
    {
        // Lives just long enough to be given a port; the URL outlives it and then points at a
        // closed one.
        LoopbackHttpServer gone;
        deadUrl = gone.url("/geoip.dat");
    }
    EXPECT_EQ(runTask(m_service.probeGeoUrl(deadUrl)).error, SubscriptionGeoFileErrorCode::network);
}

TEST_F(SubscriptionGeoServiceTest, StatusFileAndLoadingGuard)
{
    const ParsedSubscription parsed = subscription();
    // Writes the stored status directly, so the tests below can set up states that a finished sync
    // would not leave.
    const auto writeStatus = [&](const QByteArray &json) { writeFile(folderFile("geo_status.json"), json); };
    const auto loadingSince = [&](int secondsAgo) {
        return R"({"signature":"s","state":"loading","checkedAt":")"
            + formatIsoUtc(QDateTime::currentDateTimeUtc().addSecs(-secondsAgo)).toUtf8() + R"("})";
    };

    // A sync that began a minute ago counts as still running, so a second one is held back
    // although the stored signature "s" differs from the subscription's.
    writeStatus(loadingSince(60));
    EXPECT_FALSE(runTask(m_service.needsGeoSync("sub1", parsed)));
    // After 121 seconds the loading mark is taken as left over and no longer blocks.
    writeStatus(loadingSince(121));
    EXPECT_TRUE(runTask(m_service.needsGeoSync("sub1", parsed)));

    // Reading is lenient field by field: " s " is trimmed, the unknown state becomes idle, and the
    // bad date, the blank URL, the number in place of a slot and the empty message are dropped.
    writeStatus(R"({"signature":" s ","state":"done","checkedAt":"x","geoIp":{"url":" "},"geoSite":7,"message":""})");
    SubscriptionGeoCacheStatus expected;
    expected.signature = "s";
    // An object without usable content still yields a slot, in the default state skipped, whereas
    // the number 7 yields none.
    expected.geoIp = SubscriptionGeoFileSlotStatus {};
    EXPECT_EQ(runTask(m_service.readCacheStatus("sub1")), expected);
    EXPECT_EQ(expected.geoIp->state, "skipped");
    // Absent values are left out of the JSON rather than written as null.
    EXPECT_EQ(jsonCompact(expected.toJson()), R"({"signature":"s","state":"idle","geoIp":{"state":"skipped"}})");

    // A file that cannot be parsed reads like one that was never written, without an error.
    writeStatus("not json");
    EXPECT_EQ(runTask(m_service.readCacheStatus("sub1")), SubscriptionGeoCacheStatus::idleStatus());

    // Stored form, keys in order, read back unchanged.
    SubscriptionGeoCacheStatus full;
    full.signature = "a|b|1";
    full.state = SubscriptionGeoSyncState::partial;
    // The 123 milliseconds must survive in the text form, or the round trip below would not
    // compare equal.
    full.checkedAt = QDateTime(QDate(2025, 3, 1), QTime(10, 15, 30, 123), Qt::UTC);
    full.geoIp = SubscriptionGeoFileSlotStatus {"http://x/ip", "failed", "timeout", 504, std::nullopt};
    full.geoSite = SubscriptionGeoFileSlotStatus {"http://x/site", "ok", std::nullopt, std::nullopt, 4096};
    full.message = "partial_geo";
    EXPECT_EQ(jsonCompact(full.toJson()),
        R"({"signature":"a|b|1","state":"partial","checkedAt":"2025-03-01T10:15:30.123Z",)"
        R"("geoIp":{"url":"http://x/ip","state":"failed","errorCode":"timeout","httpStatus":504},)"
        R"("geoSite":{"url":"http://x/site","state":"ok","bytes":4096},"message":"partial_geo"})");
    EXPECT_EQ(SubscriptionGeoCacheStatus::fromJson(full.toJson()), full);
}

TEST_F(SubscriptionGeoServiceTest, OneKindOnlyNoGeodataAndClearing)
{
    m_server.setAnswer("/geosite.dat", HttpAnswer::text(geoBytes(4000)));
    const ParsedSubscription siteOnly = subscription(false, true);
    EXPECT_EQ(runTask(m_service.syncGeoForSubscription(siteOnly, "sub1")).state, SubscriptionGeoSyncState::ready);
    // A kind the subscription does not ask for has no path, and that does not make the result
    // unavailable.
    EXPECT_EQ(runTask(m_service.resolveGeoForTunnel(siteOnly, "sub1")),
        (TunnelGeoResolution {std::nullopt, folderFile("geosite.dat"), false}));

    // A subscription without geodata: idle, nothing written, nothing to resolve.
    const ParsedSubscription plain;
    EXPECT_EQ(runTask(m_service.syncGeoForSubscription(plain, "sub2")), SubscriptionGeoCacheStatus::idleStatus());
    EXPECT_FALSE(QFileInfo::exists(SubscriptionGeoService::rootFolder() + "/sub2"));
    EXPECT_FALSE(runTask(m_service.needsGeoSync("sub2", plain)));
    // The default result has no paths and the unavailable flag unset, which sets "nothing wanted"
    // apart from "wanted but missing".
    EXPECT_EQ(runTask(m_service.resolveGeoForTunnel(plain, "sub2")), TunnelGeoResolution {});

    runTask(m_service.clearSubscription("sub1"));
    EXPECT_FALSE(QFileInfo::exists(SubscriptionGeoService::rootFolder() + "/sub1"));
    // Clearing an id without a folder must pass quietly.
    runTask(m_service.clearSubscription("never-synced"));
    // Taken as a path, this id would name the parent of the root folder, so the root must still
    // exist afterwards.
    runTask(m_service.clearSubscription(".."));
    EXPECT_TRUE(QFileInfo::exists(SubscriptionGeoService::rootFolder()));

    // An id that would leave the folder is refused, and the sync still answers.
    const SubscriptionGeoCacheStatus refused = runTask(m_service.syncGeoForSubscription(siteOnly, "../x"));
    EXPECT_EQ(refused.state, SubscriptionGeoSyncState::failed);
    EXPECT_FALSE(QFileInfo::exists(SubscriptionGeoService::rootFolder() + "/../x"));
}
