#include "runner/os/elevation.h"
#include "runner/startup_arguments.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <linux/capability.h>
#include <unistd.h>

#include <chrono>

#include <gtest/gtest.h>

using namespace mirvo;

TEST(StartupArguments, AppReceivesEveryArgumentInOrderAndInvalidTextAsEmpty)
{
    const char *const argv[] = {"/opt/mirvo/mirvo_vpn", "--autostart", "mirvo://import?url=x&n=\xd0\xba", "\xff\xfe", "", nullptr};
    const QList<QByteArray> arguments = collectAppArguments(5, argv);
    EXPECT_EQ(arguments, (QList<QByteArray> {"--autostart", "mirvo://import?url=x&n=\xd0\xba", "", ""}));
}

TEST(StartupArguments, TheForwardedLinkIsTheFirstArgumentContainingTheMarker)
{
    const struct {
        QList<QByteArray> arguments;
        std::optional<QByteArray> forwarded;
    } cases[] = {
        {{"--autostart", "mirvo://nav?tab=servers", "mirvo://second"}, QByteArray("mirvo://nav?tab=servers")},
        // An option whose value is a link is forwarded whole.
        {{"--link=mirvo://import?url=a"}, QByteArray("--link=mirvo://import?url=a")},
        {{"MIRVO://UPDATE"}, QByteArray("MIRVO://UPDATE")},
        // Only the two exact spellings count.
        {{"Mirvo://nav"}, std::nullopt},
        {{"--autostart", ""}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(findDeepLinkArgument(c.arguments), c.forwarded) << c.arguments.join(' ').toStdString();
}

TEST(Elevation, RootOrTheNetworkAdminCapabilityIsEnough)
{
    const quint64 netAdmin = quint64(1) << CAP_NET_ADMIN;
    const struct {
        ProcessPrivileges privileges;
        bool elevated;
    } cases[] = {
        {{.effectiveUid = 0, .effectiveCapabilities = 0}, true},
        {{.effectiveUid = 1000, .effectiveCapabilities = netAdmin}, true},
        {{.effectiveUid = 1000, .effectiveCapabilities = netAdmin | (quint64(1) << CAP_NET_RAW)}, true},
        {{.effectiveUid = 1000, .effectiveCapabilities = quint64(1) << CAP_NET_RAW}, false},
        {{.effectiveUid = 1000, .effectiveCapabilities = 0}, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(hasNetworkAdminRights(c.privileges), c.elevated) << c.privileges.effectiveUid;
    // This test runs as root.
    EXPECT_TRUE(isProcessElevated());
}

TEST(Elevation, RelaunchPassesArgumentsAsTheyAreAndKeepsTheDisplay)
{
    const std::map<std::string, std::string> environment {{"DISPLAY", ":0"}, {"HOME", "/home/ann"},
        {"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_RUNTIME_DIR", "/run/user/1000"}, {"LANG", "ru_RU.UTF-8"},
        {"LD_PRELOAD", "/tmp/evil.so"}, {"PATH", "/home/ann/bin:/usr/bin"}};
    const std::vector<std::string> arguments {"--autostart", "C:\\Program Files\\x y", "", "a\"b;$(rm -rf /)"};
    const std::vector<std::string> command = buildRelaunchCommand("/opt/mirvo vpn/mirvo_vpn", arguments, environment);
    const std::vector<std::string> expected {"/usr/bin/pkexec", "/usr/bin/env", "DISPLAY=:0",
        "XAUTHORITY=/home/ann/.Xauthority", "WAYLAND_DISPLAY=/run/user/1000/wayland-0", "LANG=ru_RU.UTF-8",
        "/opt/mirvo vpn/mirvo_vpn", "--autostart", "C:\\Program Files\\x y", "", "a\"b;$(rm -rf /)"};
    EXPECT_EQ(command, expected);

    // A set XAUTHORITY and an absolute Wayland socket stay as they are.
    const std::vector<std::string> kept = buildRelaunchCommand("/usr/bin/mirvo_vpn", {},
        {{"XAUTHORITY", "/run/user/1000/xauth_q"}, {"WAYLAND_DISPLAY", "/tmp/w"}, {"HOME", "/root"}});
    EXPECT_EQ(kept, (std::vector<std::string> {"/usr/bin/pkexec", "/usr/bin/env", "XAUTHORITY=/run/user/1000/xauth_q",
                        "WAYLAND_DISPLAY=/tmp/w", "/usr/bin/mirvo_vpn"}));

    // Paths env(1) would misread, or that are not absolute, are not relaunched.
    EXPECT_TRUE(buildRelaunchCommand("/opt/a=b/mirvo_vpn", {}, {}).empty());
    EXPECT_TRUE(buildRelaunchCommand("mirvo_vpn", {}, {}).empty());
    EXPECT_TRUE(buildRelaunchCommand("", {}, {}).empty());
    EXPECT_EQ(relaunchElevated({}), RelaunchOutcome::Failed);
}

TEST(Elevation, TheInstalledPolkitActionLetsPkexecRunTheProgramItself)
{
    QTemporaryDir actions;
    const std::string folder = actions.path().toStdString();
    const std::string program = "/usr/local/lib/mirvo_vpn/mirvo_vpn";
    EXPECT_FALSE(polkitActionNamesProgram(program, folder));
    QFile policy(actions.filePath(QStringLiteral("org.mirvovpn.run.policy")));
    ASSERT_TRUE(policy.open(QIODevice::WriteOnly));
    policy.write("<annotate key=\"org.freedesktop.policykit.exec.path\">/usr/local/lib/mirvo_vpn/mirvo_vpn</annotate>\n");
    policy.close();
    EXPECT_TRUE(polkitActionNamesProgram(program, folder));
    EXPECT_FALSE(polkitActionNamesProgram("/home/ann/build/bin/mirvo_vpn", folder));
    EXPECT_FALSE(polkitActionNamesProgram("/usr/local/lib/mirvo_vpn/mirvo", folder));

    // The program is named to pkexec, not env(1); pkexec keeps the display and language itself.
    EXPECT_EQ(buildRelaunchCommand(program, {"--autostart"}, {{"DISPLAY", ":0"}}, {.polkitAction = true}),
        (std::vector<std::string> {"/usr/bin/pkexec", program, "--autostart"}));
}

TEST(Elevation, TheAppsRelaunchSucceedsOnlyOnceTheProgramRunsAsRoot)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "the stand-in for pkexec must run as root, as pkexec's program does";
    // Stand-ins for pkexec: one that is refused, one that stays in the dialog, one that runs the
    // program (replacing itself, as pkexec does).
    QTemporaryDir dir;
    const auto agent = [&](const char *name, const QByteArray &body) {
        const QString path = dir.filePath(QString::fromLatin1(name) + QStringLiteral("/pkexec"));
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\n" + body + "\n");
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path.toStdString();
    };
    EXPECT_FALSE(startElevatedProgram({agent("refused", "exit 126")}, std::chrono::seconds(20)));
    EXPECT_FALSE(startElevatedProgram({agent("unanswered", "sleep 3; exit 0")}, std::chrono::seconds(1)));
    EXPECT_FALSE(startElevatedProgram({"/no/such/pkexec"}, std::chrono::seconds(20)));
    const std::string runs = agent("runs", "sleep 0.3; exec sleep 2");
    const auto before = std::chrono::steady_clock::now();
    EXPECT_TRUE(startElevatedProgram({runs}, std::chrono::seconds(20)));
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(300)) << "not before it ran";
}

TEST(Elevation, ARefusedOrImpossibleRelaunchIsAFailure)
{
    // pkexec's own answers for "not authorised" and "could not run"; the first word is the
    // program run, exactly as the relaunch runs pkexec.
    EXPECT_EQ(relaunchElevated({"/bin/sh", "-c", "exit 126"}), RelaunchOutcome::Failed);
    EXPECT_EQ(relaunchElevated({"/bin/sh", "-c", "exit 127"}), RelaunchOutcome::Failed);
    EXPECT_EQ(relaunchElevated({"/no/such/pkexec"}), RelaunchOutcome::Failed);
    EXPECT_EQ(relaunchElevated({"/bin/sh", "-c", "exit 0"}), RelaunchOutcome::Handed);
}
