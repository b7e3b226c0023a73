// The controller's mount and teardown, the window's lifecycle, the exit with its bounded stop and
// the UI-busy watchdog.
#include "core/detached_task.h"
#include "core/wake_signal.h"
#include "diagnostics/vpn_system_log.h"
#include "engine/deep_links.h"
#include "engine/method_channel.h"
#include "native/net_probe_channel.h"
#include "native/windows_shell.h"
#include "services/app_update_service.h"
#include "services/server_ping_service.h"
#include "shell/shell_fixture.h"
#include "support/fake_clock.h"
#include "support/fake_tunnel_channel.h"
#include "support/run_task.h"

#include <QCoroTimer>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QScopeGuard>

using namespace std::chrono_literals;

namespace mirvo::test {
namespace {

// A tunnel whose stop can take a while or never end; it counts the stops.
class SlowStoppingTunnel : public FakeTunnelChannel {
public:
    int stops = 0;
    bool hang = false;
    std::chrono::milliseconds stopTakes {0};

    QCoro::Task<bool> stop() override
    {
        ++stops;
        if (hang) {
            // Ends only with the tunnel: a wait that outlived it would never be resumed nor freed.
            co_await m_never.next();
        } else if (stopTakes.count() > 0) {
            QTimer timer;
            timer.setSingleShot(true);
            timer.start(stopTakes);
            co_await timer;
        }
        co_return true;
    }

private:
    WakeSignal m_never;
};

// The runner's end of one channel: answers each method with its scripted value (null when not
// scripted) and records the calls in a list shared by both ends.
class RecordingRunnerEnd {
public:
    RecordingRunnerEnd(const QString &channel, QStringList &calls)
        : m_calls(calls), m_channel(channel, BinaryMessenger::platform())
    {
        m_channel.setMethodCallHandler([this](const MethodCall &call, std::shared_ptr<MethodResult> result) {
            m_calls.append(call.method);
            result->success(answers.value(call.method));
        });
    }
    ~RecordingRunnerEnd() { m_channel.setMethodCallHandler({}); }
    QVariantMap answers;

private:
    QStringList &m_calls;
    MethodChannel m_channel;
};

class ShellLifecycleTest : public ShellFixture {
protected:
    void SetUp() override
    {
        // Calls an earlier test's controller left on the way are not this test's.
        spinEventLoop(50ms);
        calls.clear();
        ShellFixture::SetUp();
        auto tunnel = std::make_unique<SlowStoppingTunnel>();
        this->tunnel = tunnel.get();
        shell->_tunnel = std::move(tunnel);
    }

    void TearDown() override
    {
        // Let the registrations answer before the controller goes.
        spinEventLoop(50ms);
        ShellFixture::TearDown();
    }

    SlowStoppingTunnel *tunnel = nullptr;
    QStringList calls;
    RecordingRunnerEnd windowsShell {WindowsShell::kChannelName, calls};
    RecordingRunnerEnd netProbe {NetProbeChannel::kChannelName, calls};
};

TEST_F(ShellLifecycleTest, InitStateRegistersWithTheRunnerAndCleansUpStaleRoutes)
{
    netProbe.answers["cleanupStalePingBypassHostRoutes"] = 2;
    windowsShell.answers["autostart.isRegistered"] = true;
    shell->initState();
    EXPECT_TRUE(shell->mounted());
    ASSERT_TRUE(shell->_api);
    ASSERT_NE(shell->m_appLifecycle, nullptr) << "the lifecycle listener exists once initState ran";
    EXPECT_TRUE(shell->startup._uiBusyWatchdogTimer.isActive());

    ASSERT_TRUE(waitUntil([&] { return shell->startup._windowsAutostartRegistered; })) << calls.join(' ').toStdString();
    // Bootstrap starts first and may already have told the runner its window flags; the
    // registration itself sends its calls in this order.
    const qsizetype init = calls.indexOf("init");
    ASSERT_GE(init, 0) << calls.join(' ').toStdString();
    const QStringList registration {"init", "setExitOnClose", "setAlwaysOnTop", "updateTray", "autostart.isRegistered"};
    qsizetype next = 0;
    for (const QString &call : calls.mid(init))
        if (next < registration.size() && call == registration[next])
            ++next;
    EXPECT_EQ(next, registration.size()) << calls.join(' ').toStdString();
    EXPECT_TRUE(calls.contains("cleanupStalePingBypassHostRoutes"));

    QString logText;
    ASSERT_TRUE(waitUntil([&] {
        QDirIterator it(folders().programData, {"mirvo_proxy_ping_probe.log"}, QDir::Files, QDirIterator::Subdirectories);
        if (!it.hasNext())
            return false;
        QFile file(it.next());
        file.open(QIODevice::ReadOnly);
        logText = QString::fromUtf8(file.readAll());
        return logText.contains("stale");
    }));
    EXPECT_TRUE(logText.contains("[win-sweep] win startup: removed 2 stale ping bypass route(s)")) << logText.toStdString();
}

// The window goes at the program's end, after its event loop: its teardown starts nothing that
// waits for the loop, and a start link that comes late is not taken by the controller that went.
TEST_F(ShellLifecycleTest, TheTeardownLeavesNoWorkWaitingAndTakesNoLateStartLink)
{
    const auto clock = std::make_shared<FakeClock>();
    shell->_clock = clock;
    const auto forgetLinks = qScopeGuard([] { DeepLinks::instance().resetForTests(); });
    const quint64 beforeMount = detachedTasksStarted();
    shell->initState();
    // The start link's first look found nothing: its retry waits on the controller's clock.
    ASSERT_TRUE(waitUntil([&] { return calls.contains("init") && runningDetachedTasksSince(beforeMount) == 1; }))
        << calls.join(' ').toStdString() << " running: " << runningDetachedTasksSince(beforeMount);

    const quint64 beforeTeardown = detachedTasksStarted();
    shell->dispose();
    EXPECT_EQ(runningDetachedTasksSince(beforeTeardown), 0) << "the teardown left work waiting for the loop";
    EXPECT_TRUE(waitUntil([&] { return calls.contains("dispose"); }));

    DeepLinks::instance().deliver(QStringLiteral("mirvo://nav/Settings"));
    clock->advance(1s);
    EXPECT_TRUE(waitUntil([&] { return runningDetachedTasksSince(beforeMount) == 0; })) << "the retry went on";
    EXPECT_FALSE(shell->startup._startDeepLinkTaken);
    EXPECT_FALSE(shell->startup._pendingDeepLink.has_value());
}

TEST_F(ShellLifecycleTest, DisposeWhileConnectedLeavesTheTunnelAndCancelsEveryTimer)
{
    shell->initState();
    shell->conn._vpnConnected = true;
    int fired = 0;
    QList<ShellTimer *> timers {&shell->conn._vpnUptimeTicker, &shell->conn._vpnConnectionProbeTimer,
        &shell->autoMode._auto41PollTimer, &shell->autoMode._auto41MessageTimer, &shell->conn._tunnelRamTimer,
        &shell->conn._vpnBlinkTimer, &shell->pings._smartConnectTimeoutTimer, &shell->pings._smartConnectDepartTimer,
        &shell->pings._pingElapsedTicker, &shell->conn._tunnelWatchdogTimer, &shell->ui41._ui41SwitchNoteTimer};
    for (ShellTimer *timer : timers)
        timer->start(20ms, [&] { ++fired; });
    shell->subs._subAutoUpdateTimers["sub"] = std::make_unique<ShellTimer>();
    shell->subs._subAutoUpdateTimers["sub"]->start(20ms, [&] { ++fired; });
    timers.append(&shell->startup._uiBusyWatchdogTimer);

    shell->dispose();
    EXPECT_FALSE(shell->mounted());
    for (ShellTimer *timer : timers)
        EXPECT_FALSE(timer->isActive());
    EXPECT_TRUE(shell->subs._subAutoUpdateTimers.empty());
    EXPECT_TRUE(waitUntil([&] { return calls.contains("dispose"); }));
    spinEventLoop(60ms);
    EXPECT_EQ(fired, 0) << "no callback of a cancelled timer runs";
    EXPECT_EQ(tunnel->stops, 0) << "dispose leaves the tunnel running";
    EXPECT_TRUE(shell->conn._vpnConnected);

    // The lifecycle no longer reaches the controller.
    shell->conn._tunnelRamTimer.start(1h, [] { });
    shell->_appLifecycle().report(AppLifecycleState::hidden);
    EXPECT_TRUE(shell->conn._tunnelRamTimer.isActive());
    shell->conn._tunnelRamTimer.cancel();
}

TEST_F(ShellLifecycleTest, HiddenStopsPeriodicWorkInactiveChangesNothingAndDetachedStopsAConnectedTunnel)
{
    AppUpdateService &updates = AppUpdateService::instance();
    updates.resetForTests();
    const auto resetUpdates = qScopeGuard([&updates] { updates.resetForTests(); });
    shell->initState();
    ASSERT_TRUE(waitUntil([&] { return shell->startup._bootstrapDone; }));
    int updateChecks = 0;
    updates.startPeriodicCheck([&updateChecks] { ++updateChecks; }); // in place of the prompt start-up set
    AppLifecycleListener &lifecycle = shell->_appLifecycle();
    EXPECT_TRUE(shell->_appForegroundForVpnProbe()) << "nothing reported yet counts as foreground";
    QList<ShellTimer *> periodic {&shell->conn._tunnelRamTimer, &shell->conn._vpnConnectionProbeTimer,
        &shell->conn._tunnelWatchdogTimer, &shell->autoMode._auto41PollTimer};
    for (ShellTimer *timer : periodic)
        timer->startPeriodic(1h, [] { });
    shell->pings._subPingRunning["sub"] = true;

    lifecycle.report(AppLifecycleState::inactive);
    for (ShellTimer *timer : periodic)
        EXPECT_TRUE(timer->isActive());
    EXPECT_FALSE(shell->startup._wasBackgrounded);
    EXPECT_TRUE(shell->_appForegroundForVpnProbe());

    EXPECT_TRUE(updates.periodicCheckRunning());
    lifecycle.report(AppLifecycleState::hidden);
    for (ShellTimer *timer : periodic)
        EXPECT_FALSE(timer->isActive());
    EXPECT_FALSE(updates.periodicCheckRunning()) << "no update check while hidden";
    EXPECT_TRUE(shell->startup._wasBackgrounded);
    EXPECT_FALSE(shell->_appForegroundForVpnProbe());
    EXPECT_TRUE(shell->pings._subPingRunning.value("sub")) << "pings go on in the background";

    calls.clear();
    lifecycle.report(AppLifecycleState::resumed);
    EXPECT_FALSE(shell->startup._wasBackgrounded);
    EXPECT_TRUE(shell->_appForegroundForVpnProbe());
    EXPECT_TRUE(waitUntil([&] { return calls.contains("forceRedraw"); }));
    EXPECT_TRUE(updates.periodicCheckRunning());
    EXPECT_EQ(updateChecks, 1) << "one check at once on show";

    // Dismissed until restart: showing the window again starts no check.
    lifecycle.report(AppLifecycleState::hidden);
    updates.dismissUntilRestart();
    lifecycle.report(AppLifecycleState::resumed);
    EXPECT_FALSE(updates.periodicCheckRunning());
    EXPECT_EQ(updateChecks, 1);

    // Detached stops a connected tunnel unless the exit handler did.
    shell->conn._vpnConnected = true;
    shell->conn._vpnConnectionProbeTimer.startPeriodic(1h, [] { });
    lifecycle.report(AppLifecycleState::detached);
    EXPECT_FALSE(shell->conn._vpnConnectionProbeTimer.isActive());
    EXPECT_TRUE(waitUntil([&] { return tunnel->stops == 1; }));
}

TEST_F(ShellLifecycleTest, ExitRequestedTwiceWhileConnectedStopsOnceAndBothAnswerExit)
{
    shell->initState();
    shell->conn._vpnConnected = true;
    tunnel->stopTakes = 100ms;
    QCoro::Task<AppExitResponse> first = shell->_handleAppExitRequested();
    QCoro::Task<AppExitResponse> second = shell->_handleAppExitRequested();
    EXPECT_EQ(runTask(std::move(second)), AppExitResponse::exit);
    EXPECT_EQ(runTask(std::move(first)), AppExitResponse::exit);
    EXPECT_EQ(tunnel->stops, 1);
    EXPECT_FALSE(shell->conn._vpnConnected);
    EXPECT_TRUE(shell->startup._exitHandled);

    // The end of the event loop asks once more through the listener; a later detached state
    // leaves the tunnel alone.
    shell->conn._vpnConnected = true;
    EXPECT_EQ(shell->_appLifecycle().requestExit(), AppExitResponse::exit);
    shell->_appLifecycle().report(AppLifecycleState::detached);
    spinEventLoop(20ms);
    EXPECT_EQ(tunnel->stops, 1);

    // Nothing running: exit at once.
    auto idle = std::make_unique<MainShellState>();
    EXPECT_EQ(runTask(idle->_handleAppExitRequested()), AppExitResponse::exit);
}

// The exit gives a stop that never ends its time and then goes on without it. Its goal is to end
// within 3 s; the bound here is ten times that, so that only a wait for the stop itself misses it.
TEST_F(ShellLifecycleTest, AHangingStopDoesNotHoldTheExit)
{
    shell->initState();
    shell->conn._vpnConnected = true;
    tunnel->hang = true;
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(runTask(shell->_handleAppExitRequested(), 30s), AppExitResponse::exit);
    // A coarse timer may fire up to 5 % early, and whole milliseconds round: well below its
    // 2.5 s, far above an exit that did not wait at all.
    EXPECT_GE(clock.elapsed(), 2000) << "the stop was not given its time";
    EXPECT_EQ(tunnel->stops, 1);
    EXPECT_FALSE(shell->conn._vpnConnected);
}

// Not connected yet, but a start under way or only wanted may leave a capture: the quit stops it
// and supersedes the start.
TEST_F(ShellLifecycleTest, AQuitDuringAStartStopsTheTunnelAndSupersedesTheStart)
{
    for (const bool inFlight : {true, false}) {
        SCOPED_TRACE(inFlight ? "a start in flight" : "wanted only");
        auto quitting = std::make_unique<MainShellState>();
        auto fake = std::make_unique<SlowStoppingTunnel>();
        SlowStoppingTunnel *stopping = fake.get();
        quitting->_tunnel = std::move(fake);
        quitting->conn._vpnStartInFlight = inFlight;
        quitting->conn._vpnUserWants = !inFlight;
        const int generation = quitting->conn._tunnelLifecycleGeneration;
        EXPECT_EQ(runTask(quitting->_handleAppExitRequested()), AppExitResponse::exit);
        EXPECT_EQ(stopping->stops, 1);
        EXPECT_NE(quitting->conn._tunnelLifecycleGeneration, generation);
    }
}

TEST_F(ShellLifecycleTest, StuckBusyStatesAreReleasedWithTheirLogLine)
{
    shell->initState();
    shell->startup._uiBusyWatchdogTimer.cancel(); // the test gives the samples' times itself
    bool interrupted = false;
    shell->_pingService->addInterruptCallback([&] { interrupted = true; });
    VpnSystemLog::instance().clear();

    shell->conn._vpnConnecting = true;
    shell->pings._subPingRunning["sub-1"] = true;
    const QDateTime start = QDateTime::currentDateTime();
    int blinkReleasedAt = -1;
    int pingReleasedAt = -1;
    for (int t = 7; t <= 700; t += 15) {
        shell->_tickUiBusyWatchdogAt(start.addSecs(t));
        if (blinkReleasedAt < 0 && !shell->conn._vpnConnecting)
            blinkReleasedAt = t;
        if (pingReleasedAt < 0 && shell->pings._subPingRunning.isEmpty())
            pingReleasedAt = t;
    }
    // The busy states began just before the first sample, at second 0.
    EXPECT_GT(blinkReleasedAt, 120);
    EXPECT_LE(blinkReleasedAt, 150);
    EXPECT_GT(pingReleasedAt, 600);
    EXPECT_LE(pingReleasedAt, 630);
    EXPECT_TRUE(interrupted);
    EXPECT_FALSE(shell->pings._pingSweepMode);

    const QStringList lines = VpnSystemLog::instance().lines();
    ASSERT_EQ(lines.size(), 2) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines.at(0).endsWith("Subscription buttons stayed blocked longer than expected (blink: connecting=true "
                                     "disconnecting=false cancelling=false) — the block was released."))
        << lines.at(0).toStdString();
    EXPECT_TRUE(lines.at(1).endsWith(
        "Subscription buttons stayed blocked longer than expected (ping: sweepMode=false subs=sub-1) — the block was released."))
        << lines.at(1).toStdString();
}

} // namespace
} // namespace mirvo::test
