// Watching a connected tunnel: a 30 s watchdog that reports and resynchronises but never restarts
// the tunnel, the foreground reconcile, the connectivity probe every N seconds with the exit
// country after a good probe, memory and traffic every 3 s, and the uptime with its 1 s ticker
// for the tray.
#include "features/shell/main_shell_state.h"

#include "core/detached_task.h"
#include "core/text_util.h"
#include "diagnostics/vpn_system_log.h"
#include "domain/auto41_protocol.h"
#include "features/shell/vpn_capture_rules.h"
#include "features/shell/vpn_connection_rules.h"
#include "l10n/app_l10n.h"
#include "native/tunnel_channel.h"
#include "native/xray/windows_wintun.h"
#include "native/xray/windows_xray_logs.h"
#include "services/server_ping_service.h"
#include "services/vpn_exit_country_service.h"

#include <QPointer>
#include <QScopeGuard>

namespace mirvo {

namespace {

constexpr std::chrono::seconds kTunnelWatchdogInterval {30};
// Spaces out the watchdog's "native down" line. A tunnel already shown as down no longer reaches
// that line, so the gap matters when the connection comes up and drops again within a minute.
constexpr std::chrono::seconds kNativeDownLogGap {60};
constexpr std::chrono::seconds kTunnelRamInterval {3};
constexpr std::chrono::seconds kUptimeTick {1};

const QString kConnProbeSource = QStringLiteral("conn-probe");

// Bounds the user's ping time-out for both the connectivity probe and the exit country lookup: 0
// becomes 1, 8 stays 8 and 40 becomes 15.
int probeTimeoutSeconds(int pingTimeoutSec)
{
    return std::clamp(pingTimeoutSec, 1, 15);
}

} // namespace

// The user's wish decides here, not the connected flag. The watchdog therefore keeps ticking while
// the tunnel is shown as down, which lets it notice a core that is up again.
void MainShellState::_startTunnelWatchdogIfNeeded()
{
    if (!conn._vpnUserWants) {
        _stopTunnelWatchdog();
        return;
    }
    conn._tunnelWatchdogTimer.startPeriodic(
        kTunnelWatchdogInterval, [this] { runDetached(_tickTunnelWatchdog(), "the tunnel watchdog"); });
}

void MainShellState::_stopTunnelWatchdog()
{
    conn._tunnelWatchdogTimer.cancel();
}

QCoro::Task<void> MainShellState::_tickTunnelWatchdog()
{
    // A tick that meets one of these states is skipped, not postponed; the next one checks afresh.
    if (!mounted() || !conn._vpnUserWants || pings._pingSweepMode || pings._holdNePoll || subs._loading
        || conn._vpnConnecting || !_appForegroundForVpnProbe())
        co_return;
    // The shell can be destroyed while a coroutine is suspended, so the guarded pointer is taken
    // before the first co_await and tested before members are touched again.
    const QPointer<MainShellState> alive(this);
    const bool running = co_await _syncTunnelTruth();
    // When the answer is false, _syncTunnelTruth has already made the log entries and display
    // changes that were due.
    if (!alive || !mounted() || !running)
        co_return;
    const bool dataplaneReady = co_await windowsWintunDataplaneReady();
    if (!dataplaneReady || !alive)
        co_return;
    // Repairs the opposite mismatch: the core carries traffic while the shell shows it as off. The
    // flag is set before the memory check below, which does nothing while _vpnConnected is false.
    if (!conn._vpnConnected) {
        _logVpnUiControlState(QStringLiteral("watchdog_tunnel_native_up_ui_was_off"));
        setState([this] { conn._vpnConnected = true; });
        autoMode._auto41BalancerRepaired = false;
        co_await _auto41AttachRunning(true);
        if (!alive)
            co_return;
    }
    co_await _tickWindowsMemProtect();
    if (alive)
        co_await WindowsXrayLogs::enforceSizeCaps();
}

// Combines two separate readings, the running status and the capture state, into one verdict. It
// changes no shell state, so each caller decides what to show.
QCoro::Task<VpnTunnelTruth> MainShellState::_readTunnelTruth()
{
    const QPointer<MainShellState> alive(this);
    const bool running = co_await _tunnel->status();
    // A vanished shell is reported as starting because both callers take that value as no news and
    // leave without changing anything.
    if (!alive)
        co_return VpnTunnelTruth::starting;
    const std::optional<QString> state = co_await _tunnel->mirvoCaptureState();
    co_return vpnTunnelTruth(CoreCaptureState::parse(state), running);
}

// Returns true only when this user's tunnel is connected. False covers down, blocked, still
// starting, held by another user, and a shell that has gone, so callers must test their own
// pointer before using members. It never turns the connected flag on; the watchdog and the
// foreground reconcile do that.
QCoro::Task<bool> MainShellState::_syncTunnelTruth()
{
    const QPointer<MainShellState> alive(this);
    const VpnTunnelTruth truth = co_await _readTunnelTruth();
    if (!alive || !mounted() || truth == VpnTunnelTruth::starting)
        co_return false;
    // Runs before the connected case returns, so that notices about another user's capture are
    // also cleared once this user's own tunnel is up.
    _noteOthersCapture(truth);
    if (truth == VpnTunnelTruth::connected)
        co_return true;
    const bool blocked = truth == VpnTunnelTruth::blockedByKillSwitch;
    // Nothing to do if the display already matches: a tunnel shown as down and still down causes
    // no redraw or tray refresh on each tick. A change from plain down to blocked by the kill
    // switch still passes.
    if (!conn._vpnConnected && conn._vpnKillSwitchBlocked == blocked)
        co_return false;
    if (conn._vpnConnected) {
        // The core is gone: say so and show it, but leave the restart to the user.
        const QDateTime now = QDateTime::currentDateTime();
        const auto &loggedAt = conn._watchdogNativeDownLoggedAt;
        // The first drop is logged. After one logged at 0 s, a second at 45 s stays silent and one
        // at 60 s is logged again.
        if (!loggedAt || loggedAt->secsTo(now) >= kNativeDownLogGap.count()) {
            conn._watchdogNativeDownLoggedAt = now;
            VpnSystemLog::instance().append(
                QStringLiteral("Auto-restart is off (watchdog): native down, the tunnel is not brought back"));
        }
        // In the blocked case _showTunnelDown writes its own line about the kill switch instead.
        if (!blocked)
            VpnSystemLog::instance().append(QStringLiteral("Tunnel status: not connected after start attempt."));
    }
    _showTunnelDown(blocked);
    co_return false;
}

// The verdict is a single value, so at most one of the two flags becomes true. Any other verdict
// clears both.
void MainShellState::_noteOthersCapture(VpnTunnelTruth truth)
{
    const bool left = truth == VpnTunnelTruth::blockedByOtherUser;
    const bool live = truth == VpnTunnelTruth::carriedByOtherUser;
    // Both callers pass through here on repeated checks; without this return the same message
    // would be logged each time.
    if (left == conn._vpnOthersCaptureBlocked && live == conn._vpnOthersCaptureLive)
        return;
    if (left)
        VpnSystemLog::instance().append(QStringLiteral(
            "Tunnel status: another user's VPN ended without turning off and blocks all traffic on this computer."));
    else if (live && !conn._vpnOthersCaptureLive)
        VpnSystemLog::instance().append(QStringLiteral(
            "Tunnel status: another user's VPN is connected on this computer and carries this account's traffic too."));
    setState([&] {
        conn._vpnOthersCaptureBlocked = left;
        conn._vpnOthersCaptureLive = live;
    });
    // The remembered refusal is dropped only when the other user's capture neither blocks nor
    // carries traffic.
    if (!left && !live)
        _forgetOthersCaptureRefusal();
}

// Leaves _vpnUserWants alone, so showing the tunnel as down does not end the watchdog or count as
// the user turning the VPN off.
void MainShellState::_showTunnelDown(bool killSwitchBlocked)
{
    // Compares with the old flag, so it has to come before the setState below; afterwards the
    // change to blocked could no longer be seen.
    if (killSwitchBlocked && !conn._vpnKillSwitchBlocked)
        VpnSystemLog::instance().append(
            QStringLiteral("Tunnel status: the VPN core stopped; the kill switch blocks all traffic until you "
                           "reconnect or turn the VPN off."));
    setState([&] {
        conn._vpnConnected = false;
        conn._vpnKillSwitchBlocked = killSwitchBlocked;
    });
    runDetached(_syncPlatformShellTray(), "refreshing the tray after the core went down");
}

QCoro::Task<void> MainShellState::_tickWindowsMemProtect()
{
    if (!conn._vpnConnected || !conn._vpnUserWants || conn._vpnStartInFlight)
        co_return;
    const QPointer<MainShellState> alive(this);
    const WindowsMemProtectAction action = co_await _tunnel->tickWindowsMemProtect();
    if (alive && action == WindowsMemProtectAction::hotReload && mounted()) {
        VpnSystemLog::instance().append(
            QStringLiteral("Memory protection: hot reload requested; auto-restart is off, logged only"));
    }
}

QCoro::Task<void> MainShellState::_reconcileWindowsVpnOnForeground()
{
    // Until start-up has read the tunnel's status itself, a window that comes to the front must not
    // adopt a running core: start-up resumes it with its uptime.
    if (!mounted() || !startup._bootstrapDone || pings._pingViaOffPath || pings._pingSweepMode || pings._holdNePoll
        || conn._vpnStartInFlight)
        co_return;
    // The window may go while the capture is read (a link's news at the program's end).
    const QPointer<MainShellState> alive(this);
    // Reads the verdict directly instead of through _syncTunnelTruth, since a running core may
    // have to be adopted here and not just confirmed.
    const VpnTunnelTruth truth = co_await _readTunnelTruth();
    if (!alive || !mounted() || truth == VpnTunnelTruth::starting)
        co_return;
    _noteOthersCapture(truth);
    const bool running = truth == VpnTunnelTruth::connected;
    const bool blocked = truth == VpnTunnelTruth::blockedByKillSwitch;
    // One stale sign is enough to refresh the display as down. A core that runs while the user
    // wants it but the shell shows it as off matches neither branch; the watchdog tick handles
    // that.
    if (!running && (blocked || conn._vpnKillSwitchBlocked || conn._vpnUserWants || conn._vpnConnected)) {
        _showTunnelDown(blocked);
    } else if (running && !conn._vpnUserWants && !conn._vpnConnected) {
        // Started while the shell did not know: adopt it, without an uptime.
        conn._vpnUserWants = true;
        setState([this] { conn._vpnConnected = true; });
        // Needs _vpnUserWants set first, because with the flag false this call would stop the
        // watchdog.
        _startTunnelWatchdogIfNeeded();
    }
}

// Trusts the connected flag when it is set and asks the tunnel otherwise. A status call that
// throws a standard exception counts as not running.
QCoro::Task<bool> MainShellState::_tunnelEffectiveRunning()
{
    if (conn._vpnConnected)
        co_return true;
    try {
        co_return co_await _tunnel->status();
    } catch (const std::exception &) {
        co_return false;
    }
}

void MainShellState::_rescheduleVpnConnectionProbe()
{
    // Cancelled first, so that a changed interval, a hold or a disconnect cannot leave the old
    // timer running.
    conn._vpnConnectionProbeTimer.cancel();
    if (!mounted() || pings._holdNePoll)
        return;
    const int interval = settings._vpnConnectionCheckIntervalSec;
    // An interval of zero or less turns the probe off.
    if (interval > 0 && _vpnUiTreatAsConnected()) {
        conn._vpnConnectionProbeTimer.startPeriodic(
            std::chrono::seconds(interval), [this] { runDetached(_runVpnConnectionProbeOnce(), "the connectivity probe"); });
        // Probes at once, so a new connection does not have to wait a whole interval for its first
        // result.
        runDetached(_runVpnConnectionProbeOnce(), "the connectivity probe");
    }
    // Outside the interval test, because memory and traffic are polled even when the connectivity
    // probe is switched off.
    _syncTunnelRamPolling();
}

QCoro::Task<void> MainShellState::_runVpnConnectionProbeOnce()
{
    if (!mounted())
        co_return;
    if (pings._holdNePoll) {
        co_await ProxyPingProbeLog::line(QStringLiteral("conn-probe skip: holdNePoll"), kConnProbeSource);
        co_return;
    }
    if (!_appForegroundForVpnProbe()) {
        co_await ProxyPingProbeLog::line(QStringLiteral("conn-probe skip: lifecycle=background"), kConnProbeSource);
        co_return;
    }
    if (settings._vpnConnectionCheckIntervalSec <= 0)
        co_return;
    if (!conn._vpnConnected) {
        co_await ProxyPingProbeLog::line(QStringLiteral("conn-probe skip: tunnelOff"), kConnProbeSource);
        co_return;
    }
    // Ticks are dropped, not queued, while a probe runs. With a 5 s interval and a probe that
    // takes 12 s, the ticks at 5 s and 10 s do nothing.
    if (conn._vpnConnectionProbeRunning)
        co_return;
    // The probe outlives a timer tick by up to its time-out; the controller may be gone by then.
    const QPointer<MainShellState> alive(this);
    conn._vpnConnectionProbeRunning = true;
    // Resets the flag on every way out, exceptions included; otherwise one early return would
    // block all later probes. It holds alive by reference, so alive must be declared before it and
    // thus be destroyed after it.
    const auto clearRunning = qScopeGuard([&alive] {
        if (alive)
            alive->conn._vpnConnectionProbeRunning = false;
    });

    // A core that died shows within the probe's interval rather than the watchdog's.
    const bool carrying = co_await _syncTunnelTruth();
    if (!alive || !carrying)
        co_return;
    const bool dataplaneReady = co_await windowsWintunDataplaneReady();
    // An unready data plane is not counted as a failed probe: the shown result and the fail streak
    // stay as they were.
    if (!dataplaneReady) {
        co_await ProxyPingProbeLog::line(QStringLiteral("conn-probe skip: dataplaneNotReady (keep tunnel UI)"), kConnProbeSource);
        co_return;
    }
    const std::optional<SubscriptionServer> server = _serverForRaw(subs._selectedServerRaw);
    if (!server)
        co_return;

    const ConnectivityLatencyResult result = co_await _vpnProbeTunnelConnectivity();
    // The wait can last many seconds, so the conditions for showing a result are tested again.
    if (!alive || !mounted() || !_appForegroundForVpnProbe() || settings._vpnConnectionCheckIntervalSec < 1 || !_vpnUiTreatAsConnected())
        co_return;
    // A result for a server that is no longer the selected one is dropped.
    if (subs._selectedServerRaw != server->raw)
        co_return;

    // The probe texts and results are stored under the trimmed string, so lookups in those maps
    // need the same trimming.
    const QString key = trimText(server->raw);
    const QString text = _vpnConnectivityHuman(result);
    // A latency of 0 ms is a success; a missing or negative value is a failure.
    const bool ok = result.ms && *result.ms >= 0;
    const QString node = auto41ProbeNodeLabel(server->host, server->port, autoMode._auto41State);
    // Built before the co_await: g++ 12 destroys both arms of a conditional inside one.
    const QString probeLine = QStringLiteral("conn-probe ui ok=%1 ms=%2 err=%3 node=%4")
                                  .arg(ok ? QStringLiteral("true") : QStringLiteral("false"),
                                      result.ms ? QString::number(*result.ms) : QStringLiteral("null"),
                                      result.error.value_or(QStringLiteral("null")), node);
    co_await ProxyPingProbeLog::line(probeLine, kConnProbeSource);
    if (!alive || !mounted())
        co_return;
    // A failure replaces the current text and result but leaves the last good text in place.
    setState([&] {
        conn._connProbeTextByRaw.insert(key, text);
        conn._connProbeOkByRaw.insert(key, ok);
        if (ok)
            conn._connProbeLastOkTextByRaw.insert(key, text);
    });
    pings._pingRowTicks[server->raw] += 1;
    conn._connProbeLastAt = QDateTime::currentDateTime();
    // Two failures, a success and a failure give 1, 2, 0, 1. The streak is updated before the tier
    // step is launched below, which happens after good and bad probes alike.
    conn._connProbeFailStreak = ok ? 0 : conn._connProbeFailStreak + 1;
    if (ok)
        runDetached(_refreshVpnExitCountry(), "looking up the exit country");
    runDetached(_maybeSwitchAutoTier(), "the auto-mode tier step");
}

QCoro::Task<ConnectivityLatencyResult> MainShellState::_vpnProbeTunnelConnectivity()
{
    const QString configured = trimText(settings._httpPingProbeUrl);
    // A setting that is empty or only blanks falls back to the default address.
    const QString url = configured.isEmpty() ? AppPreferences::defaultHttpPingProbeUrl() : configured;
    const bool running = co_await _tunnel->status();
    co_return co_await tunnelHeadProbeLatency(running, url, probeTimeoutSeconds(settings._pingTimeoutSec));
}

QString MainShellState::_vpnConnectivityHuman(const ConnectivityLatencyResult &result) const
{
    return vpnConnectivityHuman(result, _l10n()->isRussian());
}

QString MainShellState::_vpnConnectivityErrorL10n(const QString &code) const
{
    return vpnConnectivityErrorText(code, _l10n()->isRussian());
}

QCoro::Task<void> MainShellState::_refreshVpnExitCountry()
{
    if (!mounted() || !_vpnUiTreatAsConnected() || pings._pingSweepMode || settings._vpnConnectionCheckIntervalSec <= 0)
        co_return;
    // The latest lookup wins. If lookup 4 is still waiting when lookup 5 starts, 4 finds the
    // counter at 5 on its return and drops its answer.
    const int generation = ++conn._vpnExitLookupGeneration;
    // Taken before the wait, so the label names the node in use when the lookup began.
    const std::optional<QString> nodeLabel = autoMode._auto41SessionActive ? autoMode._ui41CoreNodeKey : std::nullopt;
    const QPointer<MainShellState> alive(this);
    const std::optional<VpnExitInfo> info =
        co_await _exitCountryService->fetchExitInfo(std::chrono::seconds(probeTimeoutSeconds(settings._pingTimeoutSec)));
    if (!alive || !mounted() || generation != conn._vpnExitLookupGeneration)
        co_return;
    // A lookup without an answer clears the country and address, so that old values do not stay
    // beside the new label.
    setState([&] {
        conn._vpnExitCountryCode = info ? info->countryCode : std::nullopt;
        conn._vpnExitIp = info ? info->ip : std::nullopt;
        conn._vpnExitNodeLabel = nodeLabel;
    });
}

void MainShellState::_syncTunnelRamPolling()
{
    conn._tunnelRamTimer.cancel();
    if (!mounted() || pings._holdNePoll)
        return;
    if (_vpnUiTreatAsConnected() && (settings._showTunnelRam || settings._vpnButtonStyle == VpnButtonStyle::dashboard)) {
        // Reads once immediately, so the figures need not wait for the timer.
        runDetached(_refreshTunnelRamDisplay(), "reading the tunnel's memory and traffic");
        conn._tunnelRamTimer.startPeriodic(
            kTunnelRamInterval, [this] { runDetached(_refreshTunnelRamDisplay(), "reading the tunnel's memory and traffic"); });
        return;
    }
    _clearTunnelFigures();
}

void MainShellState::_clearTunnelFigures()
{
    // Avoids a redraw when there is nothing to remove; this method is also reached from the
    // periodic refresh.
    const bool alreadyClear = !conn._tunnelRamWorkingSetText && !conn._tunnelRamHeapText
        && conn._tunnelTraffic.uploadBytes < 1 && conn._tunnelTraffic.downloadBytes < 1 && !conn._tunnelTrafficShown;
    if (alreadyClear)
        return;
    setState([this] {
        conn._tunnelRamWorkingSetText.reset();
        conn._tunnelRamHeapText.reset();
        _resetTunnelSessionTraffic();
    });
}

QCoro::Task<void> MainShellState::_refreshTunnelRamDisplay()
{
    if (!mounted())
        co_return;
    // The settings or the connection may have changed since the timer was started, so they are
    // tested on each reading and leftover figures are removed.
    if (!(settings._showTunnelRam || settings._vpnButtonStyle == VpnButtonStyle::dashboard) || !conn._vpnConnected) {
        _clearTunnelFigures();
        co_return;
    }
    const QPointer<MainShellState> alive(this);
    const TunnelMemoryStats memory = co_await _tunnel->getTunnelMemoryStats();
    if (!alive)
        co_return;
    const std::optional<TunnelTrafficStats> traffic = co_await _tunnel->getTunnelTrafficTotals();
    if (!alive || !mounted())
        co_return;
    setState([&] {
        conn._tunnelRamWorkingSetText = memory.workingSetMb;
        conn._tunnelRamHeapText = memory.coreHeapMb;
        // Without a traffic reading the previous totals stay on display, whereas the memory texts
        // are replaced each time.
        if (traffic) {
            conn._tunnelTraffic = *traffic;
            conn._tunnelTrafficShown = true;
        }
    });
}

// Does not redraw by itself. Callers run it inside setState or call setState afterwards.
void MainShellState::_resetTunnelSessionTraffic()
{
    conn._tunnelTrafficShown = false;
    conn._tunnelTraffic = TunnelTrafficStats {};
}

void MainShellState::_beginVpnUptime()
{
    _applyVpnUptimeStart(QDateTime::currentDateTimeUtc());
}

// Takes any start time, so an uptime can also begin at an earlier moment than now. A new start
// resets the session's traffic; repeating the same start keeps it.
void MainShellState::_applyVpnUptimeStart(const QDateTime &start)
{
    const QDateTime utc = start.toUTC();
    // Compared as milliseconds since the epoch, so the same moment given in another time zone does
    // not count as a new session.
    if (conn._vpnConnectedSince && conn._vpnConnectedSince->toMSecsSinceEpoch() == utc.toMSecsSinceEpoch()) {
        _ensureVpnUptimeTickerRunning();
        return;
    }
    // Must precede _ensureVpnUptimeTickerRunning, which leaves an active ticker as it is.
    conn._vpnUptimeTicker.cancel();
    conn._vpnConnectedSince = utc;
    _resetTunnelSessionTraffic();
    runDetached(_pingService->invalidateNetProbeAdapterCache(), "dropping the runner's adapter list");
    _ensureVpnUptimeTickerRunning();
    // The fields were changed directly above; the empty call only announces the change.
    setState([] {});
}

void MainShellState::_ensureVpnUptimeTickerRunning()
{
    if (!conn._vpnConnectedSince || conn._vpnUptimeTicker.isActive())
        return;
    // The tick counts nothing. The label is computed from the start time and the current time, so
    // late or missed ticks cause no drift.
    conn._vpnUptimeTicker.startPeriodic(kUptimeTick, [this] {
        if (mounted())
            runDetached(_syncPlatformShellTray(), "refreshing the tray's uptime");
    });
}

std::optional<QString> MainShellState::_vpnUptimeLabel() const
{
    return vpnUptimeLabel(conn._vpnConnectedSince, _vpnUiTreatAsConnected(), QDateTime::currentDateTimeUtc());
}

} // namespace mirvo
