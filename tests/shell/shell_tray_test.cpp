// The shell against the runner's own shell-channel handler, tray and window: what the tray
// shows, its exit, and autostart.
#include "runner/runner_shell_end.h"
#include "shell/shell_fixture.h"
#include "support/fake_tunnel_channel.h"
#include "support/run_task.h"
#include "features/shell/shell_tray_rules.h"
#include "l10n/app_l10n.h"

#include <QCoroTimer>
#include <QSignalSpy>

using namespace std::chrono_literals;

namespace mirvo::test {
namespace {

// Runs the shell and a real runner end in one process and compares what both sides hold. The
// fixture gives the shell a tunnel that shares a window-close spy with the test, so the order of
// stopping and closing can be read afterwards. The tests start the shell with initState(), wait
// for its effect, then act through the tray or the shell's own methods. Results cross between the
// two ends through the event loop, so checks on the tray follow a wait.
SubscriptionServer trayTestServer(const QString &name, const QString &raw, std::optional<QString> description = {})
{
    SubscriptionServer server;
    server.protocol = QStringLiteral("vless");
    server.name = name;
    server.raw = raw;
    server.serverDescription = std::move(description);
    return server;
}

// A tunnel that notes whether the window was still open when it was stopped.
class WindowWatchingTunnel : public FakeTunnelChannel {
public:
    int stops = 0;
    // Stays -1 until a stop() has run to its end; 0 then means no close had been seen by that
    // time.
    int windowClosesAtStop = -1;
    // Borrowed from the fixture and read without a null check, so it must be set before stop()
    // runs.
    const QSignalSpy *closes = nullptr;

    QCoro::Task<bool> stop() override
    {
        // The call is counted at once, but closes are read only after the 50 ms pause. A caller
        // that closed the window without awaiting stop() would get its close in during the pause,
        // and the count would be 1 instead of 0.
        ++stops;
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(50ms);
        co_await timer;
        windowClosesAtStop = int(closes->count());
        co_return true;
    }
};

class ShellTrayTest : public ShellFixture {
protected:
    void SetUp() override
    {
        // Calls an earlier test's controller left on the way must not reach this runner end.
        spinEventLoop(50ms);
        ShellFixture::SetUp();
        runner = std::make_unique<RunnerShellEnd>(path(QStringLiteral("autostart/mirvo.desktop")));
        closes = std::make_unique<QSignalSpy>(runner->window.get(), &MainWindow::closed);

        auto tunnel = std::make_unique<WindowWatchingTunnel>();
        tunnel->closes = closes.get();
        // Ownership moves to the shell on the next line; this raw pointer only lets the tests read
        // the counters.
        this->tunnel = tunnel.get();
        shell->_tunnel = std::move(tunnel);
    }

    void TearDown() override
    {
        // Lets calls still under way land while the runner end exists; it is destroyed only after
        // TearDown().
        spinEventLoop(50ms);
        ShellFixture::TearDown();
        spinEventLoop(20ms);
    }

    // The shell connected to the second server of a subscription whose middle row is locked.
    void connectToBerlin()
    {
        // Writes the state directly, so the tray learns of it only at the next
        // _syncPlatformShellTray().
        SubscriptionEntry entry;
        entry.id = QStringLiteral("sub");
        entry.parsed.servers = {trayTestServer("Amsterdam", "vless://a"), trayTestServer("Notice", "vless://n", "."),
            trayTestServer("Berlin", "vless://b")};
        shell->subs._subscriptions = {entry};
        shell->subs._selectedServerRaw = QStringLiteral("vless://b");
        shell->conn._vpnConnected = true;
    }

    std::unique_ptr<RunnerShellEnd> runner;
    // Declared after the runner, so it is destroyed before the window it watches.
    std::unique_ptr<QSignalSpy> closes;
    WindowWatchingTunnel *tunnel = nullptr;
};

TEST_F(ShellTrayTest, TheTrayShowsTheConnectionAndItsExitStopsTheTunnelBeforeTheWindowCloses)
{
    shell->initState();
    ASSERT_TRUE(waitUntil([&] { return shell->startup._bootstrapDone; }));
    connectToBerlin();
    runTask(shell->_syncPlatformShellTray());
    ASSERT_TRUE(waitUntil([&] { return runner->tray.state().tunnelRunning; }));
    EXPECT_EQ(runner->tray.state().serverList, (QStringList {"Amsterdam", "Berlin"}));
    // Berlin is row 2 of the subscription, but the tray leaves out the locked row, so its index
    // there is 1.
    EXPECT_EQ(runner->tray.state().currentServerIndex, 1);
    EXPECT_EQ(runner->tray.state().serverText, "Berlin");
    EXPECT_EQ(runner->tray.state().labels.vpnDisconnect, "Disconnect VPN");
    EXPECT_EQ(shell->startup._trayServerRaws, (QStringList {"vless://a", "vless://b"}));
    EXPECT_FALSE(runner->tray.exitOnClose()) << "the stored setting is off";

    // A server change is refused while a ping runs.
    shell->pings._pingSweepMode = true;
    runner->tray.choose(TrayMenuItem::kFirstServer);
    // A refusal gives no signal to wait for, so the loop runs for a fixed time; checking at once
    // would pass even if the change were still on its way.
    spinEventLoop(100ms);
    EXPECT_EQ(shell->subs._selectedServerRaw, QStringLiteral("vless://b"));
    shell->pings._pingSweepMode = false;

    runner->tray.choose(TrayMenuItem::kExit);
    ASSERT_TRUE(waitUntil([&] { return closes->count() == 1; }));
    EXPECT_EQ(tunnel->stops, 1);
    EXPECT_EQ(tunnel->windowClosesAtStop, 0) << "the tunnel stops before the window is asked to close";
    EXPECT_TRUE(runner->tray.exitOnClose());
    EXPECT_TRUE(shell->startup._windowsExitOnClose);
    EXPECT_FALSE(runTask(shell->_prefs->getWindowsExitOnClose())) << "the stored choice is not changed";
    EXPECT_FALSE(runner->view.isVisible());
}

TEST_F(ShellTrayTest, DisconnectedTrayAndASecondAutostartToggleWhileTheFirstRuns)
{
    shell->initState();
    // An empty label means nothing has arrived yet, which would otherwise look much like a
    // disconnected tray.
    ASSERT_TRUE(waitUntil([&] { return !runner->tray.state().labels.vpnConnect.isEmpty(); }));
    EXPECT_FALSE(runner->tray.state().tunnelRunning);
    EXPECT_TRUE(runner->tray.state().serverList.isEmpty());
    EXPECT_EQ(runner->tray.state().currentServerIndex, -1);
    EXPECT_TRUE(runner->tray.state().serverText.isEmpty());

    // A QCoro task runs up to its first suspension when called, so the busy flag can be checked
    // before the task is awaited.
    auto first = shell->_setWindowsAutostart(true);
    EXPECT_TRUE(shell->startup._windowsAutostartBusy);
    runTask(shell->_setWindowsAutostart(false)); // ignored while the first runs
    runTask(std::move(first));
    EXPECT_TRUE(shell->startup._windowsAutostartRegistered);
    EXPECT_FALSE(shell->startup._windowsAutostartBusy);
    EXPECT_TRUE(QFile::exists(path(QStringLiteral("autostart/mirvo.desktop"))));
}

TEST_F(ShellTrayTest, TheMenuSpeaksTheLanguageChosenInTheSettingsAtOnce)
{
    // The root app's part: the screens' catalogue follows the choice.
    shell->root.onLocaleChange = [](std::optional<AppLocale> locale) {
        AppL10n::install(AppL10nDelegate().load(locale.value_or(AppLocale {QStringLiteral("en"), {}})));
    };
    // Stands in for the picker and answers with row 1 at once.
    shell->_pickIosOption = [](QString, QStringList, int) -> QCoro::Task<std::optional<int>> { co_return 1; };
    shell->initState();
    ASSERT_TRUE(waitUntil([&] { return runner->tray.state().labels.vpnConnect == u"Connect VPN"; }))
        << runner->tray.state().labels.vpnConnect.toStdString();

    runTask(shell->_pickAppLocale());
    // EXPECT rather than ASSERT, so that a failure here still reaches the line that puts English
    // back.
    EXPECT_TRUE(waitUntil([&] { return runner->tray.state().labels.vpnConnect == trayLabels(true).value("vpnConnect"); }))
        << runner->tray.state().labels.vpnConnect.toStdString();
    EXPECT_EQ(runner->tray.state().labels.exit, trayLabels(true).value("exit"));
    // The installed catalogue outlives this test, and others expect English labels.
    AppL10n::install(std::make_shared<AppL10nEn>());
}

} // namespace
} // namespace mirvo::test
