// The System log keeps one language whatever the window's language: the lines the program writes
// in its own words are English, the diagnostic families of AUTO mode, the server and TSPU checks,
// the speed test and the geodata preparation are Russian. A support reader sees the same log after
// the user switched languages, and can search it for one wording.
#include "diagnostics/vpn_system_log.h"
#include "domain/auto_mode_pools.h"
#include "features/v41/switch_server41.h"
#include "l10n/app_l10n.h"
#include "shell/shell_fixture.h"
#include "support/fake_tunnel_channel.h"
#include "support/run_task.h"

#include <QRegularExpression>

#include <functional>

namespace mirvo::test {
namespace {

// The families written in Russian, by the words each of their lines begins with.
bool isRussianFamily(const QString &text)
{
    // Matching is case-sensitive and holds at the very start of the text, so a family's name
    // further along a line does not count. "geodata: " is the one prefix in Latin letters: a line
    // under it needs Cyrillic in the words that follow to pass the check at the end of the test.
    static const QStringList prefixes = {QStringLiteral("АВТО"), QStringLiteral("Проверка серверов"),
        QStringLiteral("Проверка ТСПУ"), QStringLiteral("ТСПУ"), QStringLiteral("спидтест"), QStringLiteral("geodata: ")};
    for (const QString &prefix : prefixes) {
        if (text.startsWith(prefix))
            return true;
    }
    return false;
}

// One Cyrillic letter anywhere is enough, so an English line that quotes a Russian name counts as
// Cyrillic too.
bool hasCyrillic(const QString &text)
{
    static const QRegularExpression cyrillic(QStringLiteral("\\p{Cyrillic}"));
    return text.contains(cyrillic);
}

// The log's texts without their time stamps.
QStringList loggedTexts()
{
    QStringList texts;
    // The stamp ends at the first double space; a later one stays part of the text.
    for (const QString &line : VpnSystemLog::instance().lines())
        texts << line.mid(line.indexOf(QStringLiteral("  ")) + 2);
    return texts;
}

class SystemLogLanguageTest : public ShellFixture {
public:
    // The table's cases drive the shell from outside the fixture.
    using ShellFixture::shell;

    // A mounted shell with a tunnel the test drives, under the given window language.
    void freshShell(bool russian)
    {
        // The shell pointer must already hold an object here, since mounted() is called on it in
        // the first run too. A mounted shell is disposed before the assignment below destroys it.
        if (shell->mounted())
            shell->dispose();
        shell = std::make_unique<MainShellState>();
        shell->_apiBaseUrl = kClosedLoopbackPanel;
        // The language goes in before initState, so start-up already runs under it.
        if (russian)
            AppL10n::install(std::make_shared<AppL10nRu>());
        else
            AppL10n::install(std::make_shared<AppL10nEn>());
        auto fake = std::make_unique<CaptureTunnel>();
        // The raw pointer is taken before ownership moves to the shell, and is good until the next
        // freshShell replaces that shell.
        tunnel = fake.get();
        shell->_tunnel = std::move(fake);
        shell->initState();
        // Start-up is marked done by hand instead of being waited for, so a case can call the
        // shell at once.
        shell->startup._bootstrapDone = true;
        // Cleared last: the log is shared by the whole process, and lines of the previous run or
        // of this start-up would be compared as the case's own.
        VpnSystemLog::instance().clear();
    }

    void TearDown() override
    {
        // The installed language outlives the shell and each case ends on its Russian pass, so
        // English is put back for the tests that follow.
        AppL10n::install(std::make_shared<AppL10nEn>());
        ShellFixture::TearDown();
    }

    // Makes the shell's flags and the tunnel's answers agree on a running VPN. It overwrites
    // captureState, so a case that wants another state sets it after this call.
    void connected()
    {
        shell->conn._vpnUserWants = true;
        shell->conn._vpnConnected = true;
        tunnel->running = true;
        tunnel->captureState = QStringLiteral(R"({"v":1,"engine":"running","capture":"present","detail":""})");
    }

    CaptureTunnel *tunnel = nullptr;
};

// Each case runs on a fresh shell per language, and the two logs must match line for line, in the
// same order.
TEST_F(SystemLogLanguageTest, TheProgramsOwnLinesReadTheSameInBothWindowLanguages)
{
    struct Case {
        const char *what;
        std::function<void(SystemLogLanguageTest &)> run;
    };
    const std::vector<Case> cases = {
        {"another user's capture blocks traffic",
            [](SystemLogLanguageTest &t) {
                t.tunnel->captureState = QStringLiteral(R"({"v":1,"engine":"none","capture":"present",)"
                                                        R"("detail":"left by another user's program","holder":"other_user"})");
                runTask(t.shell->_reconcileWindowsVpnOnForeground());
            }},
        {"another user's VPN carries the traffic",
            [](SystemLogLanguageTest &t) {
                t.tunnel->captureState
                    = QStringLiteral(R"({"v":1,"engine":"none","capture":"absent","detail":"","others_live":true})");
                runTask(t.shell->_reconcileWindowsVpnOnForeground());
            }},
        {"the core went down under the kill switch",
            [](SystemLogLanguageTest &t) {
                t.connected();
                // Set after connected(): the shell still believes it is connected while the engine
                // has exited and the capture remains. The next case leaves no capture either.
                t.tunnel->captureState = QStringLiteral(R"({"v":1,"engine":"exited","capture":"present","detail":""})");
                runTask(t.shell->_tickTunnelWatchdog());
            }},
        {"the core went down with its capture",
            [](SystemLogLanguageTest &t) {
                t.connected();
                t.tunnel->captureState = CaptureTunnel::kNoCapture;
                runTask(t.shell->_tickTunnelWatchdog());
            }},
        {"the window comes to the front while a connection is being made",
            [](SystemLogLanguageTest &t) {
                t.shell->conn._vpnConnecting = true;
                t.shell->_logLifecycleAndVpnState(AppLifecycleState::resumed);
            }},
        {"Home's status",
            [](SystemLogLanguageTest &t) {
                t.shell->_ui41LogStatusText(t.shell->_ui41Model());
                // The line may come after the call has returned, hence the wait. A failed ASSERT
                // here leaves just this lambda; the loop below then meets the empty log.
                ASSERT_TRUE(waitUntil([] { return !VpnSystemLog::instance().lines().isEmpty(); }));
            }},
        {"the server mode changes",
            [](SystemLogLanguageTest &t) {
                t.shell->_ui41LogModeToggle(SmartVpnButtonMode::regular, SmartVpnButtonMode::auto_, QStringLiteral("home"));
            }},
        {"the user turns the VPN off",
            [](SystemLogLanguageTest &t) {
                t.connected();
                runTask(t.shell->_turnVpnOffByUser());
            }},
        {"AUTO moves to the mobile nodes and finds none working",
            [](SystemLogLanguageTest &) {
                // This case and the next append what the line builders return, without going
                // through the shell.
                VpnSystemLog::instance().append(autoTierSwitchLogLine(AutoTier::lte, QStringLiteral("core")));
                VpnSystemLog::instance().append(autoNoWorkingServersLogLine());
            }},
        {"the server switch is pressed",
            [](SystemLogLanguageTest &) {
                VpnSystemLog::instance().append(switch41PressLogLine(Switch41Action::coreSwitch, false, std::nullopt));
                VpnSystemLog::instance().append(
                    switch41ResultLogLine(QStringLiteral("switched"), 12, false, QStringLiteral("switched"), {}, {}));
            }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QStringList written[2];
        // The flag doubles as the index: written[0] is the English run, written[1] the Russian
        // one.
        for (const bool russian : {false, true}) {
            freshShell(russian);
            c.run(*this);
            written[russian] = loggedTexts();
        }
        // Two empty logs would compare equal, so a case that wrote nothing has to fail here.
        // ASSERT ends the whole test, leaving the later cases unrun.
        ASSERT_FALSE(written[0].isEmpty()) << "the case writes a line";
        EXPECT_EQ(written[0], written[1]) << written[0].join(u'\n').toStdString() << "\n--\n"
                                          << written[1].join(u'\n').toStdString();
        // Fails both ways: on Cyrillic in a line outside the families, and on a family's line
        // without any.
        for (const QString &text : written[1])
            EXPECT_EQ(hasCyrillic(text), isRussianFamily(text)) << text.toStdString();
    }
}

} // namespace
} // namespace mirvo::test
