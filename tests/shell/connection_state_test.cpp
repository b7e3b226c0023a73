// The connection's bookkeeping that needs no running core: the power button's refusals, the
// watchdog and foreground reconcile against a tunnel facade whose status the test sets, the probe
// schedule, the uptime, and the selection stored at start-up.
#include "data/app_preferences.h"
#include "data/auth_storage.h"
#include "diagnostics/vpn_system_log.h"
#include "features/shell/vpn_connection_rules.h"
#include "shell/shell_fixture.h"
#include "shell/system_log_lines.h"
#include "support/fake_tunnel_channel.h"
#include "support/run_task.h"
#include "ui/app_user_banners.h"

#include "core/detached_task.h"

#include <QCoroTimer>
#include <QSet>

#include <functional>
#include <memory>
#include <utility>

namespace mirvo::test {
namespace {

using namespace std::chrono_literals;

// Name and raw text are the same short word, so the expectations can tell servers apart by it. The
// description "." is what marks a server as locked: it stands in the list but cannot be selected.
SubscriptionServer listed(const QString &raw, bool locked = false)
{
    SubscriptionServer s;
    s.protocol = QStringLiteral("vmess");
    s.host = QStringLiteral("203.0.113.1");
    s.port = 20001;
    s.name = raw;
    s.raw = raw;
    if (locked)
        s.serverDescription = QStringLiteral(".");
    return s;
}

SubscriptionEntry subscription(const QString &id, QList<SubscriptionServer> servers)
{
    SubscriptionEntry entry;
    entry.id = id;
    entry.parsed.servers = std::move(servers);
    return entry;
}

// Puts a fake tunnel behind the shell before start-up runs. The tests then set `running` to play a
// core that lives or dies, and call the shell's methods directly instead of waiting for its
// timers.
class ConnectionStateTest : public ShellFixture {
protected:
    void SetUp() override
    {
        ShellFixture::SetUp();
        // The log is one object for the whole process. Without clearing it, lines from an earlier
        // test would be counted in this one.
        VpnSystemLog::instance().clear();
        auto fake = std::make_unique<FakeTunnelChannel>();
        tunnel = fake.get();
        // Exchanged before initState, so that start-up already asks the fake and not the facade
        // the shell came with.
        shell->_tunnel = std::move(fake);
        shell->initState();
        shell->settings._smartVpnButtonMode = SmartVpnButtonMode::regular;
        AppUserBanners::instance().attachHost(&bannerHost);
    }
    void TearDown() override
    {
        // The banner object outlives the test and bannerHost does not, so the host has to be
        // detached before it is destroyed.
        AppUserBanners::instance().detachHost(&bannerHost);
        ShellFixture::TearDown();
    }

    QObject bannerHost;
    // Owned by the shell. A test that puts another facade in its place destroys this one, and the
    // pointer must not be used after that.
    FakeTunnelChannel *tunnel = nullptr;
};

TEST_F(ConnectionStateTest, AManualTapWithoutAConnectableServerWarnsAndTouchesNothing)
{
    struct Case {
        const char *what;
        std::optional<QString> selected;
        QString banner;
    };
    const Case cases[] = {
        {"nothing selected", std::nullopt, QStringLiteral("Select a server from the list")},
        {"empty selection", QString(), QStringLiteral("Select a server from the list")},
        {"a selection-locked server", QStringLiteral("locked"), QStringLiteral("Subscription is empty or unrecognized.")},
        {"a server in no list", QStringLiteral("gone"),
            QStringLiteral("Selected server is unavailable in the subscription. Pick another or refresh.")},
    };
    // The one listed server is locked, so none of the four selections can lead to a start. The
    // list stays the same throughout; only the selection changes.
    shell->subs._subscriptions = {subscription("s1", {listed("locked", true)})};
    shell->subs._subscriptions[0].parsed.totalLines = 1;
    for (const auto &c : cases) {
        // No selection and an empty one have to be treated alike, which is why the first two cases
        // expect the same banner.
        shell->subs._selectedServerRaw = c.selected;
        runTask(shell->_toggleVpn());
        EXPECT_EQ(AppUserBanners::instance().text(), c.banner) << c.what;
        EXPECT_FALSE(shell->conn._vpnUserWants) << c.what;
        EXPECT_FALSE(shell->conn._vpnConnecting) << c.what;
    }
    // Counted once after the loop, so it covers the taps of all four cases.
    EXPECT_EQ(systemLogLinesContaining("Start tunnel requested."), 0);
}

// Says "no" to the disclosure and gives no answer at all to the other prompts. The two differ:
// false is a refusal, an empty optional is a prompt left without a choice.
class DecliningPrompts : public ShellPrompts {
public:
    int disclosuresShown = 0;
    QCoro::Task<std::optional<bool>> vpnDisclosure(bool beforeFirstStart, std::function<QCoro::Task<void>()>) override
    {
        // Only a disclosure asked for ahead of the first start is counted, so the test also checks
        // the reason it was shown for.
        disclosuresShown += beforeFirstStart ? 1 : 0;
        co_return false;
    }
    QCoro::Task<std::optional<GeoPromptAnswer>> geoUnavailable(QString) override { co_return std::nullopt; }
    QCoro::Task<std::optional<bool>> elevationRequired() override { co_return std::nullopt; }
};

TEST_F(ConnectionStateTest, DecliningTheDisclosureLeavesTheVpnOffAndTheBlinkStopped)
{
    auto prompts = std::make_shared<DecliningPrompts>();
    shell->_prompts = prompts;
    shell->subs._subscriptions = {subscription("s1", {listed("a1")})};
    shell->subs._selectedServerRaw = QStringLiteral("a1");
    runTask(shell->_toggleVpn());
    EXPECT_EQ(prompts->disclosuresShown, 1);
    EXPECT_FALSE(shell->conn._vpnUserWants);
    EXPECT_FALSE(shell->conn._vpnConnecting || shell->conn._vpnBlinkOn);
    EXPECT_FALSE(shell->conn._vpnBlinkTimer.isActive());
    // A refusal must not be stored as an acceptance, or the next tap would start without asking.
    EXPECT_FALSE(runTask(AppPreferences().getVpnProminentDisclosureAccepted()));
    EXPECT_EQ(systemLogLinesContaining("Start tunnel requested."), 0);
}

TEST_F(ConnectionStateTest, TheWatchdogReportsADeadCoreAndNeverRestartsIt)
{
    shell->conn._vpnUserWants = true;
    shell->conn._vpnConnected = true;
    // The timer runs only while the user wants the VPN, so the wish has to be set before this
    // call.
    shell->_startTunnelWatchdogIfNeeded();
    EXPECT_TRUE(shell->conn._tunnelWatchdogTimer.isActive());
    tunnel->running = false;

    runTask(shell->_tickTunnelWatchdog());
    EXPECT_FALSE(shell->conn._vpnConnected);
    EXPECT_TRUE(shell->conn._vpnUserWants) << "the wish stays; only the user turns it off";
    // Still running after the loss, because it goes by the wish and not by the connection.
    EXPECT_TRUE(shell->conn._tunnelWatchdogTimer.isActive());
    EXPECT_EQ(systemLogLinesContaining("native down"), 1);
    EXPECT_EQ(systemLogLinesContaining("Tunnel status: not connected after start attempt."), 1);

    // A second death within a minute writes only the status line.
    shell->conn._vpnConnected = true;
    runTask(shell->_tickTunnelWatchdog());
    EXPECT_EQ(systemLogLinesContaining("native down"), 1);
    EXPECT_EQ(systemLogLinesContaining("Tunnel status: not connected after start attempt."), 2);
    EXPECT_EQ(systemLogLinesContaining("Start tunnel requested."), 0);

    // Without the user's wish the watchdog neither runs nor looks.
    shell->conn._vpnUserWants = false;
    // The same call that starts the timer stops it when there is no wish.
    shell->_startTunnelWatchdogIfNeeded();
    EXPECT_FALSE(shell->conn._tunnelWatchdogTimer.isActive());
    // The fake still says "not running", so a tick that looked would turn this off. Staying true
    // proves that it did not look.
    shell->conn._vpnConnected = true;
    runTask(shell->_tickTunnelWatchdog());
    EXPECT_TRUE(shell->conn._vpnConnected);
}

TEST_F(ConnectionStateTest, TheForegroundReconcileAdoptsARunningCoreAndMarksADeadOneOff)
{
    // Before start-up has read the status itself the reconcile leaves it to start-up (here
    // start-up ends early: no runner answers its window calls).
    tunnel->running = true;
    runTask(shell->_reconcileWindowsVpnOnForeground());
    EXPECT_FALSE(shell->conn._vpnConnected);
    shell->startup._bootstrapDone = true;
    // The same call as before with only the start-up flag changed. Adopting sets the wish together
    // with the connection, and the watchdog needs the wish to run.
    runTask(shell->_reconcileWindowsVpnOnForeground());
    EXPECT_TRUE(shell->conn._vpnUserWants);
    EXPECT_TRUE(shell->conn._vpnConnected);
    EXPECT_TRUE(shell->conn._tunnelWatchdogTimer.isActive());
    EXPECT_FALSE(shell->conn._vpnConnectedSince) << "adopted without an uptime";

    tunnel->running = false;
    runTask(shell->_reconcileWindowsVpnOnForeground());
    EXPECT_FALSE(shell->conn._vpnConnected);
    EXPECT_TRUE(shell->conn._vpnUserWants);
}

TEST_F(ConnectionStateTest, AProbeIntervalOfZeroRunsNoProbeAndABackAboveZeroSchedulesOne)
{
    // Connected and with a running core, so that the interval of 0 is the one thing left that can
    // hold the probe back.
    shell->conn._vpnConnected = true;
    tunnel->running = true;
    shell->settings._vpnConnectionCheckIntervalSec = 0;
    shell->_rescheduleVpnConnectionProbe();
    EXPECT_FALSE(shell->conn._vpnConnectionProbeTimer.isActive());
    // Called past the timer, because the probe has to respect the 0 itself and not only through
    // the schedule.
    runTask(shell->_runVpnConnectionProbeOnce());
    EXPECT_TRUE(shell->conn._connProbeTextByRaw.isEmpty());
    runTask(shell->_refreshVpnExitCountry());
    EXPECT_EQ(shell->conn._vpnExitLookupGeneration, 0) << "no exit-country lookup either";

    shell->settings._vpnConnectionCheckIntervalSec = 5;
    shell->_rescheduleVpnConnectionProbe();
    EXPECT_TRUE(shell->conn._vpnConnectionProbeTimer.isActive());
    EXPECT_TRUE(shell->conn._tunnelRamTimer.isActive());

    // The interval is still 5, so this time it is the lost connection that stops both timers.
    shell->conn._vpnConnected = false;
    shell->_rescheduleVpnConnectionProbe();
    EXPECT_FALSE(shell->conn._vpnConnectionProbeTimer.isActive());
    EXPECT_FALSE(shell->conn._tunnelRamTimer.isActive());
}

TEST_F(ConnectionStateTest, TheSameUptimeStartKeepsTheSessionTraffic)
{
    // The odd 123 ms make sure the start is compared to the millisecond and not just to the
    // second.
    const QDateTime start = QDateTime::fromMSecsSinceEpoch(1'700'000'000'123, Qt::UTC);
    shell->_applyVpnUptimeStart(start);
    EXPECT_TRUE(shell->conn._vpnUptimeTicker.isActive());
    shell->conn._tunnelTraffic = {10, 20};
    // The same instant written in local time. It must count as the same session, so the comparison
    // has to go by the instant and not by the time zone it is written in.
    shell->_applyVpnUptimeStart(start.toLocalTime());
    EXPECT_EQ(shell->conn._tunnelTraffic, (TunnelTrafficStats {10, 20}));
    // One millisecond later is already another session, and the traffic goes from {10, 20} back to
    // zero.
    shell->_applyVpnUptimeStart(start.addMSecs(1));
    EXPECT_EQ(shell->conn._tunnelTraffic, TunnelTrafficStats {});

    shell->_clearVpnUptime();
    EXPECT_FALSE(shell->conn._vpnConnectedSince);
    EXPECT_FALSE(shell->conn._vpnUptimeTicker.isActive());
}

TEST_F(ConnectionStateTest, StartUpReconcileStoresOrClearsTheSelectionInAllThreePlaces)
{
    shell->subs._subscriptions = {subscription("s1", {listed("locked", true), listed("a1"), listed("a2")})};
    shell->subs._selectedServerRaw = QStringLiteral("gone");
    // With true as the first argument, a lost selection is replaced by the first server that is
    // not locked: "locked" at index 0 is passed over and "a1" is taken.
    runTask(shell->_reconcileSelectedServerWithList(true, false));
    EXPECT_EQ(shell->subs._selectedServerRaw, QStringLiteral("a1"));
    EXPECT_EQ(runTask(MirvoSecureStorage::read(AuthStorage::kSelectedServerRaw)), QStringLiteral("a1"));
    AppPreferences prefs;
    // The index counts the whole list, locked servers included, so "a1" is stored as 1 and not as
    // 0.
    EXPECT_EQ(runTask(prefs.getSelectedServerSlot()), (SelectedServerSlot {QStringLiteral("s1"), 1, std::nullopt, std::nullopt}));

    // After a reset: a selection that is gone is cleared, secure key and slot included.
    shell->subs._selectedServerRaw = QStringLiteral("gone");
    runTask(prefs.setSelectedServerSlot(std::nullopt));
    // With false nothing is put in its place, although "a1" and "a2" could still be selected.
    runTask(shell->_reconcileSelectedServerWithList(false, false));
    EXPECT_EQ(shell->subs._selectedServerRaw, std::nullopt);
    EXPECT_EQ(runTask(MirvoSecureStorage::read(AuthStorage::kSelectedServerRaw)), std::nullopt);
    EXPECT_EQ(runTask(prefs.getSelectedServerSlot()), SelectedServerSlot {});
}

TEST_F(ConnectionStateTest, MakingASubscriptionCurrent)
{
    // Three kinds in one list: the subscription in use, one with nothing but a locked server, and
    // one with two servers to choose from.
    shell->subs._subscriptions = {subscription("s1", {listed("a1")}), subscription("locked", {listed("x", true)}),
        subscription("s2", {listed("b1"), listed("b2")})};
    shell->subs._selectedServerRaw = QStringLiteral("a1");

    // The ping runs in "s1" while the change asks for "s2": a ping in another subscription is
    // enough to refuse it.
    shell->pings._subPingRunning.insert(QStringLiteral("s1"), true);
    runTask(shell->_selectSmartCurrentSubscription(QStringLiteral("s2")));
    EXPECT_EQ(AppUserBanners::instance().text(), QStringLiteral("Cannot change server while ping is in progress."));
    EXPECT_EQ(shell->subs._currentSubscriptionId, std::nullopt);
    shell->pings._subPingRunning.clear();

    shell->conn._vpnConnected = true;
    runTask(shell->_selectSmartCurrentSubscription(QStringLiteral("s2")));
    EXPECT_EQ(shell->subs._currentSubscriptionId, std::nullopt) << "nothing at all while connected";
    shell->conn._vpnConnected = false;

    runTask(shell->_selectSmartCurrentSubscription(QStringLiteral("locked")));
    // The current subscription and the selected server are separate: this one becomes current
    // although the selection still points into "s1".
    EXPECT_EQ(shell->subs._currentSubscriptionId, QStringLiteral("locked"));
    EXPECT_EQ(shell->subs._selectedServerRaw, QStringLiteral("a1")) << "all servers locked: the selection stays";

    runTask(shell->_selectSmartCurrentSubscription(QStringLiteral("s2")));
    EXPECT_EQ(shell->subs._selectedServerRaw, QStringLiteral("b1"));
    AppPreferences prefs;
    // The choice is stored as well, not just held in memory.
    EXPECT_EQ(runTask(prefs.getSelectedServerSlot()).subscriptionId, QStringLiteral("s2"));
}

// A core that takes its time: every answer comes after a wait, so the controller can be deleted
// while one of its operations awaits it. Nothing of the facade is touched after a wait.
class SlowTunnel : public FakeTunnelChannel {
public:
    // Points to a counter in the test, because the count has to stay readable whatever becomes of
    // the facade.
    int *starts = nullptr;
    QCoro::Task<void> start(TunnelStartParams) override
    {
        // `running` is left alone, so the status keeps answering false and the start stays in its
        // poll.
        ++*starts;
        co_return;
    }
    QCoro::Task<bool> stop() override
    {
        co_await QCoro::sleepFor(300ms);
        co_return true;
    }
    QCoro::Task<bool> status() override
    {
        // Read before the wait. Afterwards only the local copy is used, because the facade may
        // have been freed together with the controller in the meantime.
        const bool up = running;
        co_await QCoro::sleepFor(20ms);
        co_return up;
    }
};

TEST_F(ConnectionStateTest, DeletingTheControllerWhileAnOperationWaitsNeverResumesIntoIt)
{
    struct Case {
        const char *what;
        bool connected;
        std::function<QCoro::Task<void>(MainShellState &)> operation;
    };
    const Case cases[] = {
        {"the start poll", false, [](MainShellState &s) { return s._toggleVpn(); }},
        {"a stop by the user", true, [](MainShellState &s) { return s._toggleVpn(); }},
        {"deleting the connected subscription", true,
            [](MainShellState &s) { return s._deleteSubscription(QStringLiteral("s1")); }},
    };
    // Without it the tap would stop at the disclosure and never reach the start. It is stored in
    // the preferences, so it also holds for the controllers made later in the loop.
    runTask(AppPreferences().setVpnProminentDisclosureAccepted());
    for (const auto &c : cases) {
        // The first case uses the fixture's controller. Each case destroys the one it used, so the
        // next builds its own with the same settings.
        if (!shell) {
            shell = std::make_unique<MainShellState>();
            shell->_apiBaseUrl = kClosedLoopbackPanel;
            shell->initState();
            shell->settings._smartVpnButtonMode = SmartVpnButtonMode::regular;
        }
        int starts = 0;
        auto slow = std::make_unique<SlowTunnel>();
        slow->starts = &starts;
        slow->running = c.connected;
        shell->_tunnel = std::move(slow);
        shell->subs._subscriptions = {subscription("s1", {listed("a1")})};
        shell->subs._selectedServerRaw = QStringLiteral("a1");
        shell->conn._vpnConnected = c.connected;
        shell->conn._vpnUserWants = c.connected;

        // Shared between the test and the detached coroutine, so the flag lives until the last of
        // the two lets go of it.
        auto finished = std::make_shared<bool>(false);
        // The lambda has no captures and takes everything by value on purpose: parameters are kept
        // in the coroutine's frame, whereas captures would vanish with the temporary lambda at the
        // end of this statement.
        runDetached([](QCoro::Task<void> operation, std::shared_ptr<bool> finished) -> QCoro::Task<void> {
            co_await std::move(operation);
            *finished = true;
        }(c.operation(*shell), finished), "the operation under test");
        if (!c.connected) {
            // A tap has work to do before it reaches the core. The test waits for the start
            // itself, so that the controller is deleted during the poll and not before it.
            ASSERT_TRUE(waitUntil([&] { return starts == 1; })) << c.what;
        }
        // Long enough to get into the wait and short enough to stay in it: a stop takes 300 ms, so
        // after 100 ms it is still on its way.
        spinEventLoop(100ms);
        ASSERT_FALSE(*finished) << c.what << ": the operation must still be waiting";

        // The controller goes while its operation is suspended. The operation still has to come to
        // an end afterwards, without touching the freed object, for the flag to turn true.
        shell->dispose();
        shell.reset();
        // The start poll alone runs 30 x 200 ms; the sanitizer reports any resumption into the
        // freed controller.
        EXPECT_TRUE(waitUntil([&] { return *finished; })) << c.what << ": the operation never ended";
    }
}

TEST(VpnConnectionRules, ButtonStateAndUptimeText)
{
    // (pingSweepMode, connected, userWants, disconnecting) -> shows "on"
    EXPECT_FALSE(vpnUiTreatAsConnected(false, true, true, true));
    // A live connection shows as on even without the wish, while in the row above an ongoing
    // disconnect shows as off at once.
    EXPECT_TRUE(vpnUiTreatAsConnected(false, true, false, false));
    // During a ping sweep the wish alone keeps the button on, though the tunnel is down. The next
    // row is the same without the sweep, and there the wish is not enough.
    EXPECT_TRUE(vpnUiTreatAsConnected(true, false, true, false));
    EXPECT_FALSE(vpnUiTreatAsConnected(false, false, true, false));

    const QDateTime start = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    // 3 * 3600 + 4 * 60 + 5 = 11,045 seconds. The day part appears only once a full day has
    // passed, as in the next line.
    EXPECT_EQ(vpnUptimeLabel(start, true, start.addSecs(3 * 3600 + 4 * 60 + 5)), QStringLiteral("03:04:05"));
    EXPECT_EQ(vpnUptimeLabel(start, true, start.addSecs(86400 + 59)), QStringLiteral("01d 00:00:59"));
    // A start that lies in the future, as after the clock was set back, gives zero and not a
    // negative time.
    EXPECT_EQ(vpnUptimeLabel(start, true, start.addSecs(-5)), QStringLiteral("00:00:00"));
    // Not connected or without a start there is no label at all, which is different from a label
    // of zero.
    EXPECT_EQ(vpnUptimeLabel(start, false, start), std::nullopt);
    EXPECT_EQ(vpnUptimeLabel(std::nullopt, true, start), std::nullopt);
}

// A core that refuses one start as the core library words it, then starts.
class RefusingOnceTunnel : public StartingTunnel {
public:
    std::optional<QString> refusal;
    QCoro::Task<void> start(TunnelStartParams) override
    {
        // std::exchange takes the refusal and empties it in one step, so the first start throws
        // and the following ones go through.
        if (const std::optional<QString> refused = std::exchange(refusal, std::nullopt))
            throw TunnelStartException(*refused, std::nullopt, corelib::CoreErrorCode::UnsupportedByServer);
        running = true;
        co_return;
    }
};

TEST_F(ConnectionStateTest, ARefusalIsSaidInWordsAndTheAppListLeftOutIsNoticedOncePerRun)
{
    auto refusing = std::make_unique<RefusingOnceTunnel>();
    refusing->refusal = QStringLiteral(
        R"(Bad state: unsupported by this core: streamSettings.security "reality" in outbound "proxy")");
    shell->_tunnel = std::move(refusing);
    runTask(AppPreferences().setVpnProminentDisclosureAccepted());
    // A mode together with at least one program gives the connection a rule it has to leave out,
    // which is what brings the notice up.
    runTask(AppPreferences().setWindowsVpnAppPaths(
        {VpnAppFilterMode::excludeSelectedFromVpn, {QStringLiteral("/usr/bin/curl")}}));
    shell->subs._subscriptions = {subscription("s1", {listed("a1")})};
    shell->subs._selectedServerRaw = QStringLiteral("a1");
    const QString notice
        = QStringLiteral("Connected without your per-application rules: this program's VPN core cannot tell apps "
                         "apart, so every app uses the VPN by the usual rules.");
    // The banners that carried the notice, by their number.
    QSet<int> notices;
    // A banner may report more than one change. Collecting the generation numbers in a set counts
    // each banner once, however often the signal comes.
    QObject::connect(&AppUserBanners::instance(), &AppUserBanners::bannerChanged, &bannerHost, [&] {
        if (AppUserBanners::instance().text() == notice)
            notices.insert(AppUserBanners::instance().generation());
    });

    runTask(shell->_toggleVpn());
    EXPECT_FALSE(shell->conn._vpnConnected);
    EXPECT_EQ(shell->conn._lastError,
        QStringLiteral("This server needs REALITY, which this program's VPN core does not support. Choose another server."));
    EXPECT_EQ(systemLogLinesContaining(R"(unsupported by this core: streamSettings.security "reality")"), 1)
        << "the System log keeps the core's own words";
    // The notice speaks of being connected, so the refused start must not show it.
    EXPECT_TRUE(notices.isEmpty());

    for (int connect = 0; connect < 2; ++connect) {
        runTask(shell->_toggleVpn());
        ASSERT_TRUE(shell->conn._vpnConnected) << connect;
        // A successful start clears the error left by the refused one.
        EXPECT_EQ(shell->conn._lastError, std::nullopt);
        runTask(shell->_toggleVpn());
        ASSERT_FALSE(shell->conn._vpnConnected) << connect;
    }
    // Two connections but one notice: it is given once per run and not once per connection.
    EXPECT_EQ(notices.size(), 1);
}

} // namespace
} // namespace mirvo::test
