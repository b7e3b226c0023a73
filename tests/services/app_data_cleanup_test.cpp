#include "services/app_data_cleanup.h"

#include "core/app_paths.h"

#include "support/run_task.h"
#include "support/temp_dir_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace mirvo;
using test::runTask;

namespace {

class AppDataCleanupTest : public test::TempDirFixture {
protected:
    static void writeFile(const QString &relative)
    {
        const QString file = AppPaths::supportFile(relative);
        QDir().mkpath(QFileInfo(file).path());
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("x");
    }
    static bool exists(const QString &relative) { return QFileInfo::exists(AppPaths::supportFile(relative)); }
};

TEST_F(AppDataCleanupTest, BothOperationsRemoveExactlyTheirFiles)
{
    struct Entry {
        const char *path;
        bool goneAfterEphemeral;
        bool goneAfterCaches;
    };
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
        for (const Entry &e : entries)
            writeFile(e.path);
        runTask(withCaches ? clearApplicationDataCaches() : clearEphemeralSupportFiles());
        for (const Entry &e : entries)
            EXPECT_EQ(exists(e.path), !(withCaches ? e.goneAfterCaches : e.goneAfterEphemeral)) << e.path;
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

} // namespace
