// Pinging with the VPN on when no bypass routes can be set: the sweep takes the tunnel down for
// the measurement ("off-path") and puts it back with the uptime it had. To the user the VPN stays
// on meanwhile (the sweep mode keeps the screens connected); only a failure shows a banner.
// Every off-path ends through the restore or, after a stuck core stop, the abandonment: nothing
// else clears its flags and the polling hold.
#include "features/shell/main_shell_state.h"

#include "core/detached_task.h"
#include "diagnostics/proxy_ping_probe_log.h"
#include "native/xray/windows_proxy_ping_pool.h"
#include "native/xray/windows_wintun.h"

#include <QCoroFuture>
#include <QCoroTimer>
#include <QElapsedTimer>
#include <QPointer>

using namespace std::chrono_literals;

namespace mirvo {

namespace {

// The write is started and not awaited, so a slow log file does not hold up the switching of the
// tunnel.
void offPathLog(const QString &text, const QString &source = ProxyPingProbeLog::kDefaultSource)
{
    runDetached(ProxyPingProbeLog::line(text, source), "writing the ping probe log");
}

} // namespace

// Returns true when the sweep may measure directly, either because the tunnel was not running or
// because it has been taken down here. False means no measurement. By then the restore has been
// started, the off-path has been given up, or the shell object is gone.
QCoro::Task<bool> MainShellState::_beginVpnOnPingViaOffPath(QString subscriptionId)
{
    // The shell can be destroyed while this coroutine is suspended, and the QPointer then turns
    // null. Hence the check after each co_await, before a member is touched again.
    const QPointer<MainShellState> alive(this);
    const bool running = co_await _tunnelEffectiveRunning();
    if (!alive)
        co_return false;
    // Nothing was taken down, so no flag is set, and a later restore returns at its first check.
    if (!running)
        co_return true;
    // The uptime start comes from the UI's connect time, else from the native one, else it is the
    // present moment. The last choice means a running tunnel without a known start begins counting
    // from now.
    qint64 saved = QDateTime::currentMSecsSinceEpoch();
    if (conn._vpnConnectedSince && conn._vpnConnectedSince->toMSecsSinceEpoch() > 0)
        saved = conn._vpnConnectedSince->toMSecsSinceEpoch();
    else if (const std::optional<qint64> native = _nativeVpnConnectedAtUtcMs())
        saved = *native;
    // Clearing _offPathRestoreDone arms the one-shot restore for this sweep. _vpnUserWants is what
    // the restore reads later: if it turns false in the meantime, the tunnel is not started again.
    setState([&] {
        pings._pingOffPathSavedUptimeMs = saved;
        pings._offPathRestoreDone = false;
        pings._pingViaOffPath = true;
        pings._pingSweepMode = true;
        conn._vpnUserWants = true;
    });
    // Polling and the watchdog go quiet before the stop, so that neither reacts to a tunnel that
    // is down on purpose.
    _holdVpnTunnelStatePollingForNeProxyPing();
    _stopTunnelWatchdog();
    const QString savedText = QString::number(saved);
    offPathLog(QStringLiteral("vpn-on ping via off-path: stop VPN subId=") + subscriptionId + QStringLiteral(" savedUptimeMs=") + savedText);
    _logVpnUiControlState(QStringLiteral("ping_off_path_begin"),
        {{QStringLiteral("subId"), subscriptionId}, {QStringLiteral("savedUptimeMs"), savedText}});

    _bumpTunnelLifecycleGeneration();
    // A start still in progress has to end before the stop. The future is copied first, since the
    // member may be replaced or reset while this coroutine waits.
    if (conn._startTunnelFuture) {
        QFuture<void> starting = *conn._startTunnelFuture;
        co_await starting;
        if (!alive)
            co_return false;
    }
    bool failed = false;
    try {
        co_await _stopTunnel();
        if (!alive)
            co_return false;
        // With the old core still hanging, a restore would try to start a second one beside it, so
        // this case gives the off-path up instead.
        if (_tunnel->windowsStopStuck()) {
            offPathLog(QStringLiteral("vpn-on off-path begin: core stop stuck → abort"));
            _abandonOffPathAfterStuckStop();
            co_return false;
        }
        // The end of the stop alone is not enough: the adapter has to be gone as well. The wait
        // reports no result, so after its time limit the sweep goes on too.
        co_await _waitForTunnelDisconnectedPingSweep();
        if (!alive)
            co_return false;
        if (!mounted()) {
            failed = true;
        } else {
            setState([this] { conn._vpnConnected = false; });
            co_return true;
        }
    } catch (const std::exception &error) {
        if (!alive)
            co_return false;
        offPathLog(QStringLiteral("vpn-on off-path begin failed: ") + QString::fromUtf8(error.what()));
        failed = true;
    }
    // The VPN may be half down here: put it back when the user still wants it, else give the
    // off-path up, so that no flag or polling hold outlives this sweep.
    if (failed) {
        // The restore runs detached: the caller gets its false at once and does not wait for the
        // tunnel to return. An unmounted shell takes the other branch.
        if (mounted() && conn._vpnUserWants)
            runDetached(_restoreVpnAfterPingViaOffPath(QStringLiteral("begin-failed")), "the VPN restore after a failed ping begin");
        else
            _abandonOffPathAfterStuckStop();
    }
    co_return false;
}

// Gives the off-path up without starting the tunnel. It serves a stuck stop and also a failed
// begin when the shell is unmounted or the user no longer wants the VPN. Outside an off-path it
// does nothing, so a repeated call is harmless.
void MainShellState::_abandonOffPathAfterStuckStop()
{
    if (!pings._pingViaOffPath)
        return;
    // Marking the restore as done makes a late call of it return without starting the tunnel.
    pings._offPathRestoreDone = true;
    pings._pingViaOffPath = false;
    pings._pingOffPathSavedUptimeMs.reset();
    pings._pingSweepMode = false;
    conn._vpnUserWants = false;
    _clearVpnUptime();
    _releaseVpnTunnelStatePollingAfterNeProxyPing();
    setState([this] { conn._vpnConnected = false; });
    _logVpnUiControlState(QStringLiteral("ping_off_path_abandoned_stop_stuck"));
}

// Cancelling the timers stops what is already scheduled; the flag records the hold, and the
// release acts only while it is set.
void MainShellState::_holdVpnTunnelStatePollingForNeProxyPing()
{
    pings._holdNePoll = true;
    conn._vpnConnectionProbeTimer.cancel();
    conn._tunnelRamTimer.cancel();
}

void MainShellState::_releaseVpnTunnelStatePollingAfterNeProxyPing()
{
    // Without a hold there is nothing to resume, which lets both the restore and the abandonment
    // call this unconditionally.
    if (!pings._holdNePoll)
        return;
    pings._holdNePoll = false;
    _logVpnUiControlState(QStringLiteral("release_ne_ping_poll_hold"), {{QStringLiteral("pollNow"), QStringLiteral("true")}});
    // The hold is dropped even for an unmounted shell, but no timer is started for it.
    if (!mounted())
        return;
    if (_vpnUiTreatAsConnected())
        _rescheduleVpnConnectionProbe();
    else
        _syncTunnelRamPolling();
}

// Puts the tunnel back once per off-path. The done flag is set before the first co_await, so a
// second caller returns immediately, possibly while the first restore is still working.
QCoro::Task<void> MainShellState::_restoreVpnAfterPingViaOffPath(QString reason)
{
    if (!pings._pingViaOffPath || pings._offPathRestoreDone)
        co_return;
    pings._offPathRestoreDone = true;
    const std::optional<qint64> saved = pings._pingOffPathSavedUptimeMs;
    const QString savedText = saved ? QString::number(*saved) : QStringLiteral("null");
    offPathLog(QStringLiteral("vpn-on ping restore VPN reason=") + reason + QStringLiteral(" savedUptimeMs=") + savedText);
    _logVpnUiControlState(QStringLiteral("ping_off_path_restore"), {{QStringLiteral("reason"), reason}});

    const QPointer<MainShellState> alive(this);
    // An exception is kept until the flags and the polling hold are cleared, then rethrown to the
    // awaiting caller.
    std::exception_ptr failure;
    try {
        // The pool is stopped only when no subscription is still pinging. Taking it out of the
        // member before the await keeps others from picking up a pool that is shutting down; an
        // error of the stop does not prevent the restore.
        if (!_anySubPingRunning() && pings._windowsProxyPingPool) {
            const std::shared_ptr<WindowsProxyPingPool> pool = std::exchange(pings._windowsProxyPingPool, nullptr);
            try {
                co_await pool->stopAll();
            } catch (...) {
            }
            if (!alive)
                co_return;
        }
        co_await windowsWintunPrepareForTunnelStart();
        if (!alive)
            co_return;
        // Read again after the waits above, because the user may have switched the VPN off during
        // the sweep.
        if (conn._vpnUserWants) {
            auto starting = _startTunnel(true, QStringLiteral("ping-restore"));
            co_await std::move(starting);
            if (!alive)
                co_return;
            bool up = co_await _waitTunnelConnectedPingSweep();
            if (!alive)
                co_return;
            // One retry, and only after the failed start has been given time to disappear. If that
            // fails too, the VPN is shown as disconnected.
            if (!up) {
                co_await _waitForTunnelDisconnectedPingSweep();
                if (!alive)
                    co_return;
                auto retrying = _startTunnel(true, QStringLiteral("ping-restore-retry"));
                co_await std::move(retrying);
                if (!alive)
                    co_return;
                up = co_await _waitTunnelConnectedPingSweep();
                if (!alive)
                    co_return;
            }
            if (mounted()) {
                setState([&] { conn._vpnConnected = up; });
                if (up)
                    _startTunnelWatchdogIfNeeded();
            }
        }
        if (saved && *saved > 0)
            _applyVpnUptimeStart(QDateTime::fromMSecsSinceEpoch(*saved, Qt::UTC));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive)
        co_return;
    pings._pingViaOffPath = false;
    pings._pingOffPathSavedUptimeMs.reset();
    pings._pingSweepMode = false;
    _releaseVpnTunnelStatePollingAfterNeProxyPing();
    // The flags above were changed outside setState; the empty call makes the screens read them.
    if (mounted())
        setState([] { });
    _logVpnUiControlState(QStringLiteral("ping_off_path_restore_done"));
    if (failure)
        std::rethrow_exception(failure);
}

// Waits until the core is stopped and the adapter is gone in two readings 400 ms apart, so a
// momentary gap does not count. Otherwise it looks again after 150 ms, up to the limit. An error
// while reading counts as not down yet.
QCoro::Task<void> MainShellState::_waitForTunnelDisconnectedPingSweep()
{
    const QPointer<MainShellState> alive(this);
    QElapsedTimer elapsed;
    elapsed.start();
    while (elapsed.elapsed() < _pingDisconnectWaitLimit.count()) {
        if (!alive || !mounted())
            co_return;
        try {
            bool running = co_await _tunnel->status();
            bool adapter = co_await windowsWintunAdapterPresent();
            if (!alive)
                co_return;
            if (!running && !adapter) {
                co_await QCoro::sleepFor(400ms);
                if (!alive)
                    co_return;
                running = co_await _tunnel->status();
                adapter = co_await windowsWintunAdapterPresent();
                if (!running && !adapter) {
                    offPathLog(QStringLiteral("waitTunnelDisconnected OK (windows core+tun)"), QStringLiteral("win-ping"));
                    co_return;
                }
            }
        } catch (const std::exception &) {
        }
        if (!alive)
            co_return;
        co_await QCoro::sleepFor(150ms);
    }
    offPathLog(QStringLiteral("waitTunnelDisconnected TIMEOUT windows"), QStringLiteral("win-ping"));
}

// Each poll starts with a 200 ms pause, so N polls last at least N × 200 ms. A startup error ends
// the wait early, and a running core counts only once the adapter can carry traffic.
QCoro::Task<bool> MainShellState::_waitTunnelConnectedPingSweep()
{
    const QPointer<MainShellState> alive(this);
    for (int attempt = 0; attempt < _pingReconnectPolls; ++attempt) {
        if (!alive || !mounted())
            co_return false;
        co_await QCoro::sleepFor(200ms);
        if (!alive)
            co_return false;
        if (!_tunnel->consumeStartupError().value_or(QString()).isEmpty())
            co_return false;
        try {
            const bool running = co_await _tunnel->status();
            if (!alive)
                co_return false;
            if (running) {
                const bool ready = co_await windowsWintunDataplaneReady();
                if (ready)
                    co_return true;
            }
        } catch (const std::exception &) {
        }
    }
    if (!alive)
        co_return false;
    // One last look without a pause catches a tunnel that became ready just after the final poll.
    try {
        const bool running = co_await _tunnel->status();
        if (!running || !alive)
            co_return false;
        const bool ready = co_await windowsWintunDataplaneReady();
        co_return ready;
    } catch (const std::exception &) {
        co_return false;
    }
}

} // namespace mirvo
