/*
 * Checks where the program's folders point and which facts it reports about the device.
 * Environment variables and overridden facts belong to the whole process, so the order of setting,
 * reading and resetting them matters within a test.
 */
#include "core/app_paths.h"
#include "core/device_info.h"
#include "support/build_paths.h"
#include "support/temp_dir_fixture.h"
#include "support/test_files.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <sys/wait.h>
#include <unistd.h>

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
    // The /var/lib fallback is root's; the next test covers other users.
    if (geteuid() == 0) {
        EXPECT_EQ(AppPaths::systemFolders().programData, QStringLiteral("/var/lib"));
    }
}

TEST(AppPaths, ProgramDataOfAnUnprivilegedUserIsTheirOwnStateFolder)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to become another user";
    // Another user in a child process: the core's logs never aim at /var/lib, which only root
    // may create folders in.
    const QByteArray oldHome = qgetenv("HOME");
    // Set before the fork so that the child inherits it; the parent puts its own value back after
    // waiting.
    qputenv("HOME", "/nonexistent/nobody");
    qunsetenv("ProgramData");
    const pid_t child = fork();
    if (child == 0) {
        // Groups go first, since a process that has given up root may no longer change them.
        // Setting all three user ids cannot be undone, hence the child process. Exit code 2 tells
        // a failed switch from a wrong folder, which gives 1.
        if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)
            _exit(2);
        qunsetenv("XDG_STATE_HOME");
        const bool home = AppPaths::systemFolders().programData == QStringLiteral("/nonexistent/nobody/.local/state");
        qputenv("XDG_STATE_HOME", "/nonexistent/state");
        const bool state = AppPaths::systemFolders().programData == QStringLiteral("/nonexistent/state");
        // _exit skips the exit handlers and stream buffers copied from the parent.
        _exit(home && state ? 0 : 1);
    }
    // If waitpid fails, -1 remains, which WIFEXITED does not take for a normal exit, so the test
    // fails.
    int status = -1;
    waitpid(child, &status, 0);
    qputenv("HOME", oldHome);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(DeviceInfo, ReportsTheRealSystemUnlessOverridden)
{
    const DeviceFacts real = DeviceInfo::systemFacts();
    EXPECT_EQ(real.osName, QStringLiteral("Linux"));
    EXPECT_GT(real.osMajor, 0);
    // The version and build number are the ones the build was configured with, not a fallback.
    const QString cache = QString::fromUtf8(test::readFile(test::buildPath("CMakeCache.txt")));
    // Multiline mode lets ^ and $ match at each line: for the entry "X:STRING", the line
    // "X:STRING=7" gives "7".
    const auto cached = [&cache](const QString &entry) {
        const QRegularExpressionMatch match
            = QRegularExpression(u'^' + QRegularExpression::escape(entry) + QStringLiteral("=(.*)$"), QRegularExpression::MultilineOption)
                  .match(cache);
        return match.hasMatch() ? match.captured(1) : QString();
    };
    EXPECT_EQ(real.packageVersion, cached(QStringLiteral("CMAKE_PROJECT_VERSION:STATIC")));
    EXPECT_EQ(real.buildNumber, cached(QStringLiteral("MIRVO_BUILD_NUMBER:STRING")));
    // A missing cache entry reads as an empty string, so the comparison above could pass with both
    // sides empty.
    EXPECT_NE(real.buildNumber, QString());

    DeviceFacts fixed;
    fixed.computerName = "DESK-1";
    DeviceInfo::overrideFacts(fixed);
    EXPECT_EQ(DeviceInfo::current().computerName, QStringLiteral("DESK-1"));
    DeviceInfo::resetOverride();
    EXPECT_EQ(DeviceInfo::current().computerName, real.computerName);
}
