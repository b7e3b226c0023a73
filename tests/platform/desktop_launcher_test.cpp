// Handing addresses to the desktop: which user a root process opens them as, and a real run of
// the handler as that user, with the address as one argument and no shell in between.
#include "platform/desktop_launcher.h"

#include "platform/alert_sound.h"
#include "support/run_task.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace mirvo {
namespace {

QProcessEnvironment envWith(std::initializer_list<std::pair<const char *, const char *>> values)
{
    QProcessEnvironment env;
    for (const auto &[name, value] : values)
        env.insert(QString::fromLatin1(name), QString::fromLatin1(value));
    return env;
}

TEST(DesktopLauncherTest, RootOpensAsTheUserWhoStartedIt)
{
    struct Case {
        uid_t euid;
        QProcessEnvironment env;
        std::optional<uid_t> expected;
    };
    const QList<Case> cases {
        {1000, envWith({{"PKEXEC_UID", "1001"}}), std::nullopt}, // not root: opens itself
        {0, envWith({}), std::nullopt}, // nobody named
        {0, envWith({{"PKEXEC_UID", "1001"}, {"SUDO_UID", "1002"}}), 1001},
        {0, envWith({{"SUDO_UID", " 1002 "}}), 1002},
        {0, envWith({{"PKEXEC_UID", "0"}, {"SUDO_UID", "1002"}}), 1002}, // root is no one to drop to
        {0, envWith({{"PKEXEC_UID", "12x"}}), std::nullopt},
        {0, envWith({{"SUDO_UID", "-5"}}), std::nullopt},
        {0, envWith({{"SUDO_UID", "4294967295"}}), std::nullopt}, // (uid_t)-1 means "unchanged"
    };
    for (const Case &c : cases)
        EXPECT_EQ(desktopLaunchUserId(c.euid, c.env), c.expected) << c.euid << c.env.toStringList().join(u' ').toStdString();
}

TEST(DesktopLauncherTest, AnythingButAUrlWithASchemeIsRefused)
{
    SystemDesktopLauncher launcher(QStringLiteral("/nonexistent/xdg-open"));
    EXPECT_FALSE(launcher.open(QUrl()));
    EXPECT_FALSE(launcher.open(QUrl(QStringLiteral("--help"))));
    EXPECT_FALSE(launcher.open(QUrl(QStringLiteral("relative/path"))));
}

TEST(DesktopLauncherTest, AsRootTheHandlerRunsAsThatUserWithTheAddressAsOneArgument)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_EQ(chmod(QFile::encodeName(dir.path()).constData(), 0777), 0);
    const QString script = dir.filePath(QStringLiteral("open.sh"));
    const QString out = dir.filePath(QStringLiteral("out.txt"));
    QFile file(script);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$(id -u)\" \"$(id -G)\" \"$#\" \"$1\" \"$HOME\" \"$SUDO_UID\" > '%1'\n")
                   .arg(out)
                   .toUtf8());
    file.close();
    ASSERT_TRUE(file.setPermissions(QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther));

    qputenv("SUDO_UID", "65534"); // nobody
    SystemDesktopLauncher launcher(script);
    const QUrl target(QStringLiteral("https://example.com/a b?q=$(touch x);touch y&n=1"));
    const bool opened = launcher.open(target);
    qunsetenv("SUDO_UID");
    ASSERT_TRUE(opened);
    ASSERT_TRUE(test::waitUntil([&] { return QFile(out).size() > 0; }, std::chrono::seconds(20)));
    QFile result(out);
    ASSERT_TRUE(result.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(result.readAll()).split(u'\n');
    ASSERT_GE(lines.size(), 6);
    EXPECT_EQ(lines[0], QStringLiteral("65534"));
    EXPECT_FALSE(lines[1].split(u' ').contains(QStringLiteral("0"))) << "root's groups are dropped: " << lines[1].toStdString();
    EXPECT_EQ(lines[2], QStringLiteral("1"));
    EXPECT_EQ(lines[3], QString::fromUtf8(target.toEncoded()));
    EXPECT_NE(lines[4], QStringLiteral("/root"));
    EXPECT_TRUE(lines[5].isEmpty()) << "root's environment stays behind";
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("x"))));
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("y"))));
}

TEST(AlertSoundTest, NeverThrowsAndTestsCanCountIt)
{
    int played = 0;
    setAlertSoundPlayer([&] { ++played; });
    playAlertSound();
    playAlertSound();
    EXPECT_EQ(played, 2);
    setAlertSoundPlayer([] { throw std::runtime_error("no sound device"); });
    EXPECT_NO_THROW(playAlertSound());
    setAlertSoundPlayer({});
    EXPECT_NO_THROW(playAlertSound()); // the desktop's bell, a no-op offscreen
}

} // namespace
} // namespace mirvo
