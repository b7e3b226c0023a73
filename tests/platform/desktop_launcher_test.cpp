// Handing addresses to the desktop: a real run of the handler with the address as one argument
// and no shell in between, an opener judged by how it ends while the event loop goes on, the
// user's environment for it, and an attachment only the user can reach.
#include "platform/desktop_launcher.h"

#include "features/support/support_message_rendering.h"

#include "platform/alert_sound.h"
#include "support/run_task.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace mirvo {
namespace {

TEST(DesktopLauncherTest, AnythingButAUrlWithASchemeIsRefused)
{
    SystemDesktopLauncher launcher(QStringLiteral("/nonexistent/xdg-open"));
    EXPECT_FALSE(test::runTask(launcher.open(QUrl())));
    EXPECT_FALSE(test::runTask(launcher.open(QUrl(QStringLiteral("--help")))));
    EXPECT_FALSE(test::runTask(launcher.open(QUrl(QStringLiteral("relative/path")))));
}

TEST(DesktopLauncherTest, TheHandlerGetsTheAddressAsOneArgumentWithoutAShell)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString script = dir.filePath(QStringLiteral("open.sh"));
    const QString out = dir.filePath(QStringLiteral("out.txt"));
    QFile file(script);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$(id -u)\" \"$#\" \"$1\" > '%1'\n").arg(out).toUtf8());
    file.close();
    ASSERT_TRUE(file.setPermissions(QFile::ReadOwner | QFile::ExeOwner));

    SystemDesktopLauncher launcher(script);
    const QUrl target(QStringLiteral("https://example.com/a b?q=$(touch x);touch y&n=1"));
    ASSERT_TRUE(test::runTask(launcher.open(target)));
    QFile result(out);
    ASSERT_TRUE(result.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(result.readAll()).split(u'\n');
    ASSERT_GE(lines.size(), 3);
    EXPECT_EQ(lines[0], QString::number(geteuid())) << "as the window's own user";
    EXPECT_EQ(lines[1], QStringLiteral("1"));
    EXPECT_EQ(lines[2], QString::fromUtf8(target.toEncoded()));
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("x"))));
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("y"))));
}

// A shell script as the opener, executable by everyone.
QString writeOpener(const QTemporaryDir &dir, const QString &body)
{
    const QString script = dir.filePath(QStringLiteral("open-%1.sh").arg(qHash(body)));
    QFile file(script);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write("#!/bin/sh\n" + body.toUtf8() + "\n");
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther);
    return script;
}

// The answer is how the opener ended within its first seconds, and the event loop runs all the
// while: a timer due at once fires before any opener has ended.
TEST(DesktopLauncherTest, TheOpenerIsJudgedByHowItEndsWithoutHoldingUpTheLoop)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Case {
        const char *opener;
        bool opened;
    };
    const Case cases[] = {
        {"exit 0", true}, {"echo 'xdg-open: no method available for opening' >&2; exit 3", false},
        {"kill -9 $$", false}, {"sleep 3.4; exit 4", false}, // a desktop whose opener needs a while to fail
        {"sleep 3.4", true}, // a browser started in the foreground, closed again
    };
    for (const Case &c : cases) {
        SystemDesktopLauncher launcher(writeOpener(dir, QString::fromUtf8(c.opener)));
        bool looped = false;
        QTimer::singleShot(0, [&looped] { looped = true; });
        std::optional<bool> opened;
        bool loopedFirst = false;
        auto opening = [](DesktopLauncher *launcher, const bool *looped, bool *loopedFirst,
                           std::optional<bool> *opened) -> QCoro::Task<void> {
            const QUrl target(QStringLiteral("https://example.com/"));
            const bool answer = co_await launcher->open(target);
            *loopedFirst = *looped;
            *opened = answer;
        }(&launcher, &looped, &loopedFirst, &opened);
        EXPECT_FALSE(opened.has_value()) << c.opener << ": nothing is waited for on the spot";
        ASSERT_TRUE(test::waitUntil([&] { return opened.has_value(); }, std::chrono::seconds(30))) << c.opener;
        EXPECT_EQ(*opened, c.opened) << c.opener;
        EXPECT_TRUE(loopedFirst) << c.opener;
    }
    EXPECT_FALSE(test::runTask(SystemDesktopLauncher(dir.filePath(QStringLiteral("missing")))
                                   .open(QUrl(QStringLiteral("https://example.com/")))));
}

// An opener still running after its first seconds (xdg-open on a desktop it does not know stays
// until the browser it started ends, hours later) has opened the target: the answer comes while
// it runs, and it runs on, never ended by the answer.
TEST(DesktopLauncherTest, AnOpenerStillRunningAfterItsFirstSecondsHasOpened)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString go = dir.filePath(QStringLiteral("go"));
    const QString done = dir.filePath(QStringLiteral("done"));
    // Held until the test lets it go: it cannot end before the answer.
    SystemDesktopLauncher launcher(
        writeOpener(dir, QStringLiteral("while [ ! -e '%1' ]; do sleep 0.05; done; touch '%2'").arg(go, done)),
        std::chrono::milliseconds(500));
    std::optional<bool> opened;
    auto opening = [](DesktopLauncher *launcher, std::optional<bool> *opened) -> QCoro::Task<void> {
        const QUrl target(QStringLiteral("https://example.com/"));
        *opened = co_await launcher->open(target);
    }(&launcher, &opened);
    ASSERT_TRUE(test::waitUntil([&] { return opened.has_value(); }, std::chrono::seconds(30)));
    EXPECT_TRUE(*opened);
    EXPECT_FALSE(QFile::exists(done));
    QFile(go).open(QIODevice::WriteOnly);
    EXPECT_TRUE(test::waitUntil([&] { return QFile::exists(done); }, std::chrono::seconds(30)))
        << "the opener was ended with the answer";
}

// What the program set for itself (the renderer's choice, the core's Go runtime) stays with it;
// the opener gets the environment the user started the program with.
TEST(DesktopLauncherTest, TheOpenerGetsTheUsersEnvironment)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString out = dir.filePath(QStringLiteral("env.txt"));
    const QString opener = writeOpener(dir, QStringLiteral("env > '%1'").arg(out));
    const QByteArray home = qgetenv("HOME");
    qputenv("QT_XCB_GL_INTEGRATION", "none");
    qputenv("GOMEMLIMIT", "256MiB");
    qputenv("GOGC", "50");
    const bool opened = test::runTask(SystemDesktopLauncher(opener).open(QUrl(QStringLiteral("https://example.com/"))));
    for (const char *name : {"QT_XCB_GL_INTEGRATION", "GOMEMLIMIT", "GOGC"})
        qunsetenv(name);
    ASSERT_TRUE(opened);
    QFile file(out);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromLocal8Bit(file.readAll()).split(u'\n');
    for (const QString &line : lines)
        EXPECT_FALSE(
            line.startsWith(u"QT_XCB_GL_INTEGRATION=") || line.startsWith(u"GOMEMLIMIT=") || line.startsWith(u"GOGC="))
            << line.toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral("HOME=") + QString::fromLocal8Bit(home)))
        << "the user's own variables go along";
}

// The window runs as the user, root or not: the attachment is written as them, in a folder of
// theirs that nobody else may enter, and their opener reads it.
TEST(DesktopLauncherTest, AnAttachmentIsTheUsersOwnInAFolderOnlyTheyEnterAndTheirOpenerReadsIt)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString out = dir.filePath(QStringLiteral("read.txt"));
    const QString opener = writeOpener(dir, QStringLiteral("cat \"${1#file://}\" > '%1'").arg(out));
    const QString saved = saveSupportAttachment(QStringLiteral("report.txt"), "the report");

    EXPECT_TRUE(test::runTask(SystemDesktopLauncher(opener).openFile(saved)));
    QFile read(out);
    ASSERT_TRUE(read.open(QIODevice::ReadOnly));
    EXPECT_EQ(read.readAll(), QByteArray("the report"));
    for (const auto &[path, mode] : {std::pair {saved, 0600u}, std::pair {QFileInfo(saved).path(), 0700u}}) {
        struct stat st { };
        ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0);
        EXPECT_EQ(st.st_uid, geteuid()) << path.toStdString();
        EXPECT_EQ(st.st_mode & 0777, mode) << path.toStdString();
    }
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
