// A program given the network capability by its file, started by a user who lacks it: nothing
// in that user's environment or arguments may make it load code from the user's folders.
#include "runner/os/elevation.h"
#include "support/build_paths.h"
#include "support/run_task.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <grp.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <vector>

using namespace mirvo;
using namespace std::chrono_literals;

TEST(PrivilegedStart, ScrubbingDropsPluginFoldersAndTheirOptionsAndKeepsTheRest)
{
    qputenv("QT_PLUGIN_PATH", "/home/u/plugins");
    qputenv("QML2_IMPORT_PATH", "/home/u/qml");
    qputenv("QT_QUICK_CONTROLS_STYLE_PATH", "/home/u/styles");
    qputenv("GTK_MODULES", "evil");
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("LANG", "ru_RU.UTF-8");
    std::vector<std::string> words {"mirvo_vpn", "-platformpluginpath", "/home/u/p", "--autostart",
        "-platformpluginpath=/home/u/q", "mirvo://nav?tab=home"};
    std::vector<char *> argv;
    for (std::string &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    int argc = int(words.size());

    scrubCodeLoadingEnvironment(argc, argv.data());

    for (const char *name : {"QT_PLUGIN_PATH", "QML2_IMPORT_PATH", "QT_QUICK_CONTROLS_STYLE_PATH", "GTK_MODULES"})
        EXPECT_FALSE(qEnvironmentVariableIsSet(name)) << name;
    EXPECT_EQ(qgetenv("QT_QPA_PLATFORM"), "offscreen");
    EXPECT_EQ(qgetenv("LANG"), "ru_RU.UTF-8");
    ASSERT_EQ(argc, 3);
    EXPECT_STREQ(argv[1], "--autostart");
    EXPECT_STREQ(argv[2], "mirvo://nav?tab=home");
    EXPECT_EQ(argv[3], nullptr);
    qunsetenv("LANG");
}

TEST(PrivilegedStart, AProgramHoldingTheCapabilityNeverReadsTheCallersPluginFolder)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give a copy of the program the capability and start it as another user";
    // A copy of the program with the capability, as `make install` leaves it, started by
    // "nobody" with a plugin folder of their own in the environment.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
    const QString program = dir.filePath(QStringLiteral("mirvo_vpn"));
    ASSERT_TRUE(QFile::copy(test::binPath("mirvo_vpn"), program));
    ASSERT_TRUE(QFile::link(test::binPath("data"), dir.filePath(QStringLiteral("data"))));
    QProcess setcap;
    setcap.start(QStringLiteral("setcap"), {QStringLiteral("cap_net_admin+ep"), program});
    ASSERT_TRUE(setcap.waitForFinished(30000));
    ASSERT_EQ(setcap.exitCode(), 0) << setcap.readAllStandardError().toStdString();

    const QString plugins = dir.filePath(QStringLiteral("plugins"));
    const QString qml = dir.filePath(QStringLiteral("qml"));
    const QString home = dir.filePath(QStringLiteral("home"));
    const QString runtime = home + QStringLiteral("/runtime");
    for (const QString &folder : {plugins + QStringLiteral("/platforms"), qml + QStringLiteral("/QtQuick"), runtime})
        ASSERT_TRUE(QDir().mkpath(folder));
    for (const QString &folder : {home, runtime})
        ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), 65534, 65534), 0);
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    for (const QString &folder : {plugins, plugins + QStringLiteral("/platforms"), qml, qml + QStringLiteral("/QtQuick")})
        ASSERT_GE(inotify_add_watch(watch, QFile::encodeName(folder).constData(), IN_OPEN | IN_ACCESS), 0);

    QProcess started;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_PLUGIN_PATH"), plugins);
    environment.insert(QStringLiteral("QML2_IMPORT_PATH"), qml);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("MIRVO_RUNTIME_DIR"), runtime + QStringLiteral("/MirvoVPN"));
    environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    started.setProcessEnvironment(environment);
    started.setChildProcessModifier([] {
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
            _exit(2);
    });
    started.start(program, {});
    // Its window is up once it answers later starts.
    const QString socket = runtime + QStringLiteral("/MirvoVPN/instance.sock");
    EXPECT_TRUE(test::waitUntil(
        [&] { return QFile::exists(socket) || started.state() == QProcess::NotRunning; }, 60s))
        << started.readAllStandardError().toStdString();
    EXPECT_TRUE(QFile::exists(socket)) << started.readAllStandardError().toStdString();
    test::spinEventLoop(1s);
    char events[4096];
    const ssize_t read = ::read(watch, events, sizeof events);
    EXPECT_LE(read, 0) << "a folder of the caller's was opened";
    ::close(watch);
    started.kill();
    started.waitForFinished(10000);
}
