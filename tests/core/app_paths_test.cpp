#include "core/app_paths.h"
#include "core/device_info.h"
#include "support/temp_dir_fixture.h"

#include <QFileInfo>

using namespace mirvo;

class AppPathsTest : public test::TempDirFixture { };

TEST_F(AppPathsTest, FixtureRedirectsEveryFolder)
{
    for (const QString &folder : {AppPaths::applicationSupport(), AppPaths::programData(), AppPaths::localAppData(),
             AppPaths::roamingAppData(), AppPaths::temporary()}) {
        EXPECT_TRUE(folder.startsWith(path(QString()))) << folder.toStdString();
        EXPECT_TRUE(QFileInfo(folder).isDir());
    }
    EXPECT_EQ(AppPaths::supportFile("multi_subs_v1.json"), folders().applicationSupport + "/multi_subs_v1.json");
}

TEST(AppPaths, ProgramDataHonoursTheEnvironment)
{
    qputenv("ProgramData", "/srv/pd");
    EXPECT_EQ(AppPaths::systemFolders().programData, QStringLiteral("/srv/pd"));
    qunsetenv("ProgramData");
    EXPECT_EQ(AppPaths::systemFolders().programData, QStringLiteral("/var/lib"));
}

TEST(DeviceInfo, ReportsTheRealSystemUnlessOverridden)
{
    const DeviceFacts real = DeviceInfo::systemFacts();
    EXPECT_EQ(real.osName, QStringLiteral("Linux"));
    EXPECT_GT(real.osMajor, 0);
    EXPECT_FALSE(real.packageVersion.isEmpty());

    DeviceFacts fixed;
    fixed.computerName = "DESK-1";
    DeviceInfo::overrideFacts(fixed);
    EXPECT_EQ(DeviceInfo::current().computerName, QStringLiteral("DESK-1"));
    DeviceInfo::resetOverride();
    EXPECT_EQ(DeviceInfo::current().computerName, real.computerName);
}
