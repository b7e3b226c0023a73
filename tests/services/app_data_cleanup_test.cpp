/*
 * Runs the clean-ups of the application support folder on real files in the fixture's temporary
 * folders. Each test writes files or plants links, runs a clean-up coroutine to its end through
 * runTask and then looks at the disk. The first two tests take the two global operations, of which
 * one also drops the geodata folder. The other two check that clearing does not reach through a
 * symbolic link, neither globally nor for a single subscription.
 */
#include "services/app_data_cleanup.h"

#include "core/app_paths.h"
#include "data/geodata/geodata_store.h"
#include "data/http_client.h"
#include "data/subscription_geo_service.h"

#include "support/run_task.h"
#include "support/temp_dir_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <functional>

using namespace mirvo;
using test::runTask;

namespace {

class AppDataCleanupTest : public test::TempDirFixture {
protected:
    // QFile does not create missing folders, so the parent is made first; "nested/..." and
    // "subscription_geo/sub-1/..." need it. The single byte is arbitrary, as only existence is
    // compared.
    static void writeFile(const QString &relative)
    {
        const QString file = AppPaths::supportFile(relative);
        QDir().mkpath(QFileInfo(file).path());
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("x");
    }
    // True for folders too, but it follows links and so reports a dangling one as missing; the
    // link tests ask isSymLink instead.
    static bool exists(const QString &relative) { return QFileInfo::exists(AppPaths::supportFile(relative)); }
};

TEST_F(AppDataCleanupTest, BothOperationsRemoveExactlyTheirFiles)
{
    struct Entry {
        const char *path;
        bool goneAfterEphemeral;
        bool goneAfterCaches;
    };
    // What stays matters as much as what goes: mirvo_tunnel_exclude.json is removed, while a .log
    // with the same prefix and a similar name one folder down are kept.
    const Entry entries[] = {
        {"last_subscription_response.json", true, true},
        {"last_api_subscription.json", true, true},
        {"subscription_cache_v10.json", true, true},
        {"mirvo_tunnel_exclude.json", true, true},
        {"mirvo_tunnel_advanced.json", true, true},
        {"multi_subs_v1.json", false, false},
        {"mirvo_tunnel_xray.log", false, false},
        {"mirvo_settings.json", false, false},
        {"nested/mirvo_tunnel_inner.json", false, false},
        {"subscription_geo/sub-1/geoip.dat", false, true},
    };
    for (const bool withCaches : {false, true}) {
        SCOPED_TRACE(withCaches ? "clearApplicationDataCaches" : "clearEphemeralSupportFiles");
        // The whole set is written again in each pass, so the second one does not depend on what
        // the first removed.
        for (const Entry &e : entries)
            writeFile(e.path);
        runTask(withCaches ? clearApplicationDataCaches() : clearEphemeralSupportFiles());
        for (const Entry &e : entries)
            EXPECT_EQ(exists(e.path), !(withCaches ? e.goneAfterCaches : e.goneAfterEphemeral)) << e.path;
        // The folder itself has to go with the caches, not just the file in it.
        EXPECT_EQ(exists("subscription_geo"), !withCaches);
    }
}

TEST_F(AppDataCleanupTest, NothingToRemoveIsFine)
{
    EXPECT_NO_THROW(runTask(clearEphemeralSupportFiles()));
    EXPECT_NO_THROW(runTask(clearApplicationDataCaches()));
}

TEST_F(AppDataCleanupTest, AGeodataLinkIsRemovedWithoutTouchingItsTarget)
{
    const QString outside = path("elsewhere");
    QDir().mkpath(outside);
    QFile keep(outside + "/keep.dat");
    ASSERT_TRUE(keep.open(QIODevice::WriteOnly));
    keep.close();
    ASSERT_TRUE(QFile::link(outside, AppPaths::supportFile("subscription_geo")));
    runTask(clearApplicationDataCaches());
    EXPECT_FALSE(QFileInfo(AppPaths::supportFile("subscription_geo")).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(outside + "/keep.dat"));
}

// Links planted anywhere in the data folders: each clean-up removes the link and leaves what it
// points to.
TEST_F(AppDataCleanupTest, SubscriptionClearingNeverFollowsALink)
{
    const QString outside = path("elsewhere");
    const auto plantTarget = [&outside] {
        QDir().mkpath(outside);
        QFile keep(outside + "/keep.dat");
        ASSERT_TRUE(keep.open(QIODevice::WriteOnly));
    };
    // geo is built on http, so http is declared first and destroyed last.
    HttpClient http;
    SubscriptionGeoService geo(http);
    GeodataStore store;
    struct Case {
        const char *name;
        QString link; // below the support folder, pointing at `outside`
        std::function<QCoro::Task<void>()> clear;
        bool linkRemoved;
    };
    // The lambdas create their coroutine when called, which is after the link has been planted.
    const Case cases[] = {
        {"geo folder of the subscription", "subscription_geo/sub-1", [&] { return geo.clearSubscription("sub-1"); },
            true},
        {"geo root, on the way to the subscription", "subscription_geo",
            [&] { return geo.clearSubscription("sub-1"); }, false},
        {"trimmed copies of the subscription", "geodata/subs/sub-1", [&] { return store.clearSubscription("sub-1"); },
            true},
        {"folder of all trimmed copies", "geodata/subs", [&] { return store.clearSubscription("sub-1"); }, false},
        {"a file link inside the folder", "subscription_geo/sub-1/geoip.dat",
            [&] { return geo.clearSubscription("sub-1"); }, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Planted anew for each case, so a target lost in one does not fail the next.
        plantTarget();
        const QString link = AppPaths::supportFile(c.link);
        QDir().mkpath(QFileInfo(link).path());
        ASSERT_TRUE(QFile::link(outside, link));
        runTask(c.clear());
        EXPECT_TRUE(QFileInfo::exists(outside + "/keep.dat"));
        // For a link at "subscription_geo" itself the flag is false: it lies above the folder
        // being cleared and has to stay.
        EXPECT_EQ(!QFileInfo(link).isSymLink(), c.linkRemoved);
        // Links that stayed must go here, since a later case needs subscription_geo as a real
        // folder.
        QDir(AppPaths::applicationSupport()).removeRecursively();
        QDir().mkpath(AppPaths::applicationSupport());
    }
}

} // namespace
