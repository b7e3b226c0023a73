/*
 * Checks how exclusion settings turn into an IPv4 route list and then into a JSON record on disk.
 * The first test works on TunnelExcludeConfig alone; the fixture tests run the chain from
 * AppPreferences through the service to a file in a temporary folder. The service is built over
 * the same preferences object that the test goes on changing, so each step must finish in runTask
 * before the next one reads its outcome.
 */
#include "data/tunnel_exclude_config_service.h"

#include "core/errors.h"
#include "data/app_preferences.h"

#include "support/run_task.h"
#include "support/temp_dir_fixture.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>

#include <gtest/gtest.h>

using namespace mirvo;

namespace {

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class ExclusionFileTest : public test::TempDirFixture { };

} // namespace

TEST(TunnelExcludeConfig, DedupesSortsAndComplements)
{
    const TunnelExcludeConfig config(true, {"9.0.0.0/8", "10.0.0.1/8", "10.0.0.0/8", "junk"});
    EXPECT_EQ(config.allExcludeCidrs(), (QStringList {"10.0.0.0/8", "9.0.0.0/8"}));
    // The list as handed in stays as it is; only the routes are derived.
    EXPECT_EQ(config.excludeCidrs().size(), 4);
    EXPECT_EQ(config.effectiveIpv4IncludedRoutes(),
        (QStringList {"0.0.0.0/5", "8.0.0.0/8", "11.0.0.0/8", "12.0.0.0/6", "16.0.0.0/4", "32.0.0.0/3", "64.0.0.0/2",
            "128.0.0.0/1"}));

    // Nothing that parses, or exclusions off: the whole address space stays in the tunnel.
    EXPECT_EQ(TunnelExcludeConfig(true, {"junk"}).effectiveIpv4IncludedRoutes(), QStringList {"0.0.0.0/0"});
    EXPECT_EQ(TunnelExcludeConfig(false, {"10.0.0.0/8"}).allExcludeCidrs(), QStringList {});
    EXPECT_EQ(TunnelExcludeConfig(false, {"10.0.0.0/8"}).effectiveIpv4IncludedRoutes(), QStringList {"0.0.0.0/0"});
}

TEST_F(ExclusionFileTest, WritesTheRecordFromTheSettings)
{
    AppPreferences preferences;
    // Despite the name, private_10 is switched on. Every preset is set explicitly, so the expected
    // record does not depend on the defaults.
    TunnelExcludePresetFlags presetsOff;
    for (const TunnelExcludePreset &preset : AppPreferences::tunnelExcludePresets())
        presetsOff.append({preset.id, preset.id == "private_10"});
    test::runTask(preferences.setTunnelExcludePresetEnabled(presetsOff));
    test::runTask(preferences.setTunnelExcludeCustomCidrs({"10.1.2.3/8", "11.0.0.0/8"}));

    // What an earlier version wrote, readable by every account of the machine.
    ASSERT_TRUE(QDir().mkpath(folders().applicationSupport));
    QFile earlier(TunnelExcludeConfigService::filePath());
    ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
    earlier.close();
    // The mode is set by hand because the one given at creation depends on the umask.
    ASSERT_EQ(::chmod(QFile::encodeName(earlier.fileName()).constData(), 0644), 0);

    TunnelExcludeConfigService service(preferences);
    test::runTask(service.persistFromPrefs());
    EXPECT_EQ(TunnelExcludeConfigService::filePath(), folders().applicationSupport + "/mirvo_tunnel_exclude.json");
    struct stat info {};
    ASSERT_EQ(::lstat(QFile::encodeName(TunnelExcludeConfigService::filePath()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u) << "owner-only, as every file of the folder";
    EXPECT_EQ(readAll(TunnelExcludeConfigService::filePath()),
        QByteArray(R"({"v":2,"enabled":true,"excludeCidrs":["10.0.0.0/8","11.0.0.0/8"],)"
                   R"("ipv4IncludedRoutes":["0.0.0.0/5","8.0.0.0/7","12.0.0.0/6","16.0.0.0/4",)"
                   R"("32.0.0.0/3","64.0.0.0/2","128.0.0.0/1"]})"));

    // Turned off: the file is replaced whole by the record of no exclusions.
    test::runTask(preferences.setTunnelExcludeEnabled(false));
    EXPECT_EQ(test::runTask(service.buildConfig()), TunnelExcludeConfig::disabled());
    test::runTask(service.persistFromPrefs());
    EXPECT_EQ(readAll(TunnelExcludeConfigService::filePath()),
        QByteArray(R"({"v":2,"enabled":false,"excludeCidrs":[],"ipv4IncludedRoutes":["0.0.0.0/0"]})"));
}

TEST_F(ExclusionFileTest, WriteFailureReachesTheCaller)
{
    AppPreferences preferences;
    TunnelExcludeConfigService service(preferences);
    // A folder where the file should be makes the write fail.
    ASSERT_TRUE(QDir().mkpath(TunnelExcludeConfigService::filePath()));
    EXPECT_THROW(test::runTask(service.persistConfig(TunnelExcludeConfig::disabled())), AppError);
}
