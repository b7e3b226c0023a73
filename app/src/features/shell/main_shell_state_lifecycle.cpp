// Mounting and tearing down the controller, the window's lifecycle, the exit and the UI-busy
// watchdog.
#include "features/shell/main_shell_state.h"

#include "core/await_within.h"
#include "core/detached_task.h"
#include "diagnostics/proxy_ping_probe_log.h"
#include "data/mirvo_secure_storage.h"
#include "diagnostics/vpn_system_log.h"
#include "features/account/code_verification41.h"
#include "features/shell/busy_watchdog_rules.h"
#include "features/v41/shell/shell41_nav.h"
#include "features/v41/shell/speedtest41_hooks.h"
#include "native/net_probe_channel.h"
#include "native/tunnel_channel.h"
#include "native/windows_shell.h"
#include "services/app_update_service.h"
#include "services/server_ping_service.h"
#include "ui/app_user_banners.h"

namespace mirvo {

namespace {

QString lifecycleBoolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

QCoro::Task<void> stopTunnelUnawaited(TunnelChannel *tunnel)
{
    co_await tunnel->stop();
}

} // namespace

// Brings the controller up in order: the API client and the clocks, the mounted flag, the
// listeners, and last the start-up tasks and the busy watchdog. The tasks are detached, so this
// returns without waiting for any of them to finish.
void MainShellState::initState()
{
    _api = std::make_unique<ApiClient>(apiClientOptionsFor(*this, _apiBaseUrl));
    account._codeVerification->setClock(_clock);
    // The banners' visible time runs on the controller's clock, as its own timers do.
    AppUserBanners::instance().setClock(_clock);
    // Set before the listeners and tasks below, since their code tests for it and would give up on
    // an unmounted controller.
    m_mounted = true;
    // The first read creates the listener: lifecycle changes and the exit request reach the
    // controller from now on.
    _appLifecycle();
    connect(_shell41Nav, &Shell41Nav::changed, this, [this] {
        _ui41OnNav();
        emit changed();
    });
    // A keyring unlocked after the start-up found it locked: Home's word about it goes.
    connect(&SecureStorageAnswers::instance(), &SecureStorageAnswers::answered, this, [this] {
        if (startup._secureStorageUnavailable && m_mounted)
            setState([this] { startup._secureStorageUnavailable = false; });
    });
    runDetached(_bootstrap(), "bootstrap");
    _listenLinks();
    runDetached(_initWindowsShell(), "windows shell registration");
    runDetached(_cleanupStalePingBypassRoutes(), "stale ping route clean-up");
    startup._uiBusyWatchdogTimer.startPeriodic(kUiBusyWatchdogPeriod, [this] { _tickUiBusyWatchdog(); });
}

// Ends the timers, connections and listeners of the mounted time. A second call returns at once.
void MainShellState::dispose()
{
    if (!m_mounted)
        return;
    // Cleared ahead of the rest, so calls made during the teardown already find the controller
    // unmounted.
    m_mounted = false;
    // The banners are shared by the whole program and outlive this controller, so they must not
    // keep its clock.
    AppUserBanners::instance().setClock(Clock::system());
    // Unmounted, the support tab goes with its poll.
    _buildSupportTab();
    ui41._ui41SwitchNoteTimer.cancel();
    // The member is read directly because _appLifecycle() would create a listener in the middle of
    // the teardown.
    if (m_appLifecycle)
        m_appLifecycle->dispose();
    _stopTunnelWatchdog();
    QObject::disconnect(startup._linkSubscription);
    for (auto &[id, timer] : subs._subAutoUpdateTimers)
        timer->cancel();
    subs._subAutoUpdateTimers.clear();
    for (ShellTimer *timer : {&conn._vpnUptimeTicker, &conn._vpnConnectionProbeTimer, &autoMode._auto41PollTimer,
             &autoMode._auto41MessageTimer, &conn._tunnelRamTimer, &conn._vpnBlinkTimer,
             &startup._uiBusyWatchdogTimer, &pings._smartConnectTimeoutTimer, &pings._smartConnectDepartTimer,
             &pings._pingElapsedTicker})
        timer->cancel();
    pings._pingRowTicks.clear();
    ui41._auto41RowSwitch.reset();
    account._codeVerification->dispose();
    // The tunnel stays as it is: a running core outlives the window's teardown.
    WindowsShell::instance().dispose();
}

// Creates the listener on the first call and returns the same one afterwards. Its callbacks
// capture this controller, which is also passed as its parent.
AppLifecycleListener &MainShellState::_appLifecycle()
{
    if (!m_appLifecycle) {
        m_appLifecycle = new AppLifecycleListener(hostWindow,
            {.onStateChange = [this](AppLifecycleState state) { didChangeAppLifecycleState(state); },
                .onExitRequested = [this] { return _handleAppExitRequested(); }},
            this);
    }
    return *m_appLifecycle;
}

// Returns the source already set, if there is one. Otherwise it wraps the listener, which this
// call may be the first to create.
LifecycleSource &MainShellState::_lifecycleSource()
{
    if (!m_lifecycleSource)
        m_lifecycleSource = new AppLifecycleSource(_appLifecycle(), this);
    return *m_lifecycleSource;
}

// Matches the periodic work to the window's state. Hidden and paused stop the polls and probes,
// resumed brings back those still wanted, inactive changes nothing, and detached stops a connected
// tunnel.
void MainShellState::didChangeAppLifecycleState(AppLifecycleState state)
{
    _logLifecycleAndVpnState(state);
    if (ui41._ui41SpeedtestWaits > 0)
        speedtest41Wake();
    switch (state) {
    case AppLifecycleState::hidden:
    case AppLifecycleState::paused:
        // Pings and the tunnel itself go on in the background.
        startup._wasBackgrounded = true;
        _auto41PausePollTimer();
        conn._tunnelRamTimer.cancel();
        _stopTunnelWatchdog();
        conn._vpnConnectionProbeTimer.cancel();
        AppUpdateService::instance().stopPeriodicCheck();
        break;
    case AppLifecycleState::resumed: {
        // Read before it is cleared: a session in auto mode takes one path after the background
        // and another after a mere loss of focus.
        const bool wasBackgrounded = startup._wasBackgrounded;
        startup._wasBackgrounded = false;
        _syncTunnelRamPolling();
        if (mounted()) {
            // The task has one owner at a time, so each branch below moves it exactly once, into
            // _auto41AfterResume or into runDetached.
            QCoro::Task<void> reconcile = _reconcileWindowsVpnOnForeground();
            if (autoMode._auto41SessionActive) {
                _auto41RestartPollTimer();
                if (wasBackgrounded) {
                    runDetached(_auto41AfterResume(std::move(reconcile)), "auto mode after a resume");
                } else {
                    runDetached(std::move(reconcile), "foreground reconcile");
                    runDetached(_auto41PollOnce(), "reading the core's auto state");
                }
            } else {
                runDetached(std::move(reconcile), "foreground reconcile");
            }
            WindowsShell::instance().post(QStringLiteral("forceRedraw"));
        }
        // An interval of 0 or less means the probe is switched off, so it is not scheduled again
        // even while connected.
        if (settings._vpnConnectionCheckIntervalSec > 0 && conn._vpnConnected && mounted())
            _rescheduleVpnConnectionProbe();
        // Goes by the user's wish and not by the connection, so the watchdog also comes back for a
        // tunnel that was lost in the background.
        if (conn._vpnUserWants)
            _startTunnelWatchdogIfNeeded();
        _runDueSubAutoUpdates();
        // Runs one check at once; does nothing after "don't show until restart".
        AppUpdateService::instance().resumePeriodicCheck();
        break;
    }
    case AppLifecycleState::inactive:
        break;
    case AppLifecycleState::detached:
        conn._vpnConnectionProbeTimer.cancel();
        // With _exitHandled set, _handleAppExitRequested has already asked for the stop, and a
        // second one is not sent.
        if (conn._vpnConnected && !startup._exitHandled)
            runDetached(stopTunnelUnawaited(_tunnel.get()), "tunnel stop at detach");
        break;
    }
}

void MainShellState::_logLifecycleAndVpnState(AppLifecycleState state)
{
    if (state != AppLifecycleState::resumed)
        return;
    // No summary means that nothing is busy, and an ordinary return to the window leaves no entry
    // in the log.
    const std::optional<QString> busy = _subActionsBusySummary();
    if (!busy)
        return;
    VpnSystemLog::instance().append(QStringLiteral("Window opened while the subscription buttons are busy: ") + *busy);
    _logVpnUiControlState(QStringLiteral("app_foreground"), {}, *busy);
}

// Stops the tunnel before the program ends, waiting no longer than kExitStopLimit. The answer is
// exit in every case: the stop can delay the quit but cannot refuse it.
QCoro::Task<AppExitResponse> MainShellState::_handleAppExitRequested()
{
    // A capture may stand whenever the tunnel is up, wanted, starting or blocked by the kill switch.
    const bool captureMayStand
        = conn._vpnConnected || conn._vpnUserWants || conn._vpnStartInFlight || conn._vpnKillSwitchBlocked;
    if (!startup._exitHandled && captureMayStand) {
        // Set before the wait, so a second exit request made meanwhile goes straight to its answer
        // without another stop.
        startup._exitHandled = true;
        // A start under way loses to the quit: it is superseded here, and the core's stop ends it.
        _bumpTunnelLifecycleGeneration();
        conn._connectAbortRequested = true;
        const QPointer<MainShellState> alive(this);
        try {
            // A stop that hangs is left running: the program may end after the limit anyway.
            auto stopping = awaitWithin(_tunnel->stopForExit(), kExitStopLimit);
            co_await std::move(stopping);
        } catch (const std::exception &) {
            // The program ends either way.
        }
        // A stop that failed comes here too, and the flags fall all the same because the program
        // is ending.
        if (alive) {
            conn._vpnConnected = false;
            conn._vpnKillSwitchBlocked = false;
        }
    }
    co_return AppExitResponse::exit;
}

// Without a listener, or before it has a state, the window counts as in the foreground. An
// inactive window counts as well, so only hidden, paused and detached answer false.
bool MainShellState::_appForegroundForVpnProbe() const
{
    const std::optional<AppLifecycleState> state = m_appLifecycle ? m_appLifecycle->state() : std::nullopt;
    return !state || *state == AppLifecycleState::resumed || *state == AppLifecycleState::inactive;
}

// Supplies the present time and nothing else, so the checks themselves can be run for any given
// moment.
void MainShellState::_tickUiBusyWatchdog()
{
    _tickUiBusyWatchdogAt(QDateTime::currentDateTime());
}

// Releases two kinds of busy state that lasted too long: the connect, disconnect or cancel blink,
// and the pings. Each has its own start time and limit, so one can be released while the other
// goes on.
void MainShellState::_tickUiBusyWatchdogAt(const QDateTime &now)
{
    if (!mounted())
        return;
    const bool blinking = conn._vpnConnecting || conn._vpnDisconnecting || conn._vpnCancelling;
    if (busySpanOverdue(startup._uiBusyBlinkSince, blinking, now, kUiBusyBlinkLimit)) {
        const QString detail = QStringLiteral("connecting=") + lifecycleBoolText(conn._vpnConnecting)
            + QStringLiteral(" disconnecting=") + lifecycleBoolText(conn._vpnDisconnecting)
            + QStringLiteral(" cancelling=") + lifecycleBoolText(conn._vpnCancelling);
        _stopVpnConnectingBlink();
        _reportUiBusyWatchdog(QStringLiteral("blink"), detail);
    }

    // A subscription can stay in the map with the value false, so the values are searched; a map
    // that is not empty proves nothing.
    const bool pinging = pings._subPingRunning.values().contains(true) || pings._pingSweepMode;
    if (busySpanOverdue(startup._uiBusyPingSince, pinging, now, kUiBusyPingLimit)) {
        // Collected before the maps are cleared below, or the log would name no subscription.
        const QString detail = QStringLiteral("sweepMode=") + lifecycleBoolText(pings._pingSweepMode)
            + QStringLiteral(" subs=") + pings._subPingRunning.keys().join(QLatin1Char(','));
        // The sweep is told to stop before its flags fall, so the buttons are not freed ahead of
        // that request.
        _pingService->interruptSweepWork();
        setState([this] {
            pings._subPingRunning.clear();
            pings._subPingCancelRequested.clear();
            pings._pingSweepMode = false;
        });
        _reportUiBusyWatchdog(QStringLiteral("ping"), detail);
    }
}

// Logs a release twice: as a sentence for the reader and as a control state whose name ends in the
// kind, such as ui_busy_watchdog_ping.
void MainShellState::_reportUiBusyWatchdog(const QString &kind, const QString &detail)
{
    const QString what = kind + QStringLiteral(": ") + detail;
    VpnSystemLog::instance().append(QStringLiteral("Subscription buttons stayed blocked longer than expected (") + what
        + QStringLiteral(") — the block was released."));
    _logVpnUiControlState(QStringLiteral("ui_busy_watchdog_") + kind, {}, detail);
}

// Removes the ping host routes an earlier run left behind and logs a line only when the count is
// above 0. It runs detached, so a failure ends here and does not touch the rest of the start-up.
QCoro::Task<void> MainShellState::_cleanupStalePingBypassRoutes()
{
    try {
        NetProbeChannel channel;
        const int removed = co_await channel.cleanupStalePingBypassHostRoutes();
        if (removed > 0)
            co_await ProxyPingProbeLog::line(
                QStringLiteral("win startup: removed %1 stale ping bypass route(s)").arg(removed), QStringLiteral("win-sweep"));
    } catch (const std::exception &) {
        // A runner without the clean-up leaves nothing to report.
    }
}

} // namespace mirvo
