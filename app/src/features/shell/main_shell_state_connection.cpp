// The power button's road: whether a tap stops the tunnel, aborts a connect under way, cancels
// pings, hands over to smart connect or starts the selected server; the three blinking states;
// and the abort that makes a running start notice it was overtaken. After every wait the
// controller may be gone (the window closed meanwhile): each road checks before going on.
#include "features/shell/main_shell_state.h"

#include "core/detached_task.h"
#include "data/app_preferences.h"
#include "data/auth_storage.h"
#include "data/mirvo_secure_storage.h"
#include "diagnostics/vpn_system_log.h"
#include "features/shell/selected_server_rules.h"
#include "features/shell/tunnel_failure_text.h"
#include "features/shell/vpn_connection_rules.h"
#include "l10n/app_l10n.h"
#include "native/tunnel_channel.h"
#include "native/windows_elevation.h"

#include <QPointer>

namespace mirvo {

namespace {

// A tap enters at _islandPrimaryAction, which filters out cancels, running pings and loading, and
// _toggleVpn then picks the road from the flags in conn and pings. A start runs through
// _startWithConnectingBlink: consent, native preparation, the wish in _vpnUserWants, then
// _startTunnel. A stop runs through _turnVpnOffByUser and _stopTunnelByUser. The flags are set
// before a road's long wait, because a second tap can arrive during it and is judged by them
// alone. One timer serves the three blinks, and _stopVpnConnectingBlink ends whichever runs.
constexpr std::chrono::milliseconds kVpnBlinkInterval {500};

QString boolWord(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

QString smartPhaseName(SmartConnectPhase phase)
{
    switch (phase) {
    case SmartConnectPhase::idle:
        return QStringLiteral("idle");
    case SmartConnectPhase::searching:
        return QStringLiteral("searching");
    case SmartConnectPhase::connecting:
        return QStringLiteral("connecting");
    case SmartConnectPhase::departing:
        return QStringLiteral("departing");
    }
    // The switch has no default, so a compiler that warns about unhandled enumerators can point
    // out a new phase; this line serves only a value outside the four.
    return QStringLiteral("idle");
}

} // namespace

// Both the on/off choice in _toggleVpn and the traced vpnUiConnected come from here, so the trace
// shows the state the tap acted on. Four flags go into the answer, not _vpnConnected alone.
bool MainShellState::_vpnUiTreatAsConnected() const
{
    return vpnUiTreatAsConnected(pings._pingSweepMode, conn._vpnConnected, conn._vpnUserWants, conn._vpnDisconnecting);
}

QCoro::Task<void> MainShellState::_islandPrimaryAction(bool forceManual)
{
    if (conn._vpnCancelling)
        co_return;
    // Tested before the pings: a smart connect needs the full abort, which cancels pings and stops
    // the tunnel as well. Pings without a smart connect are only cancelled below, and the tunnel
    // is left alone.
    if (pings._smartConnectPhase != SmartConnectPhase::idle) {
        co_await _abortVpnConnectInProgress();
        co_return;
    }
    if (_homePingRunning()) {
        _startVpnCancellingBlink();
        _cancelAllActivePings();
        co_return;
    }
    // A tap during loading is dropped, not queued.
    if (subs._loading)
        co_return;
    _logVpnUiControlState(QStringLiteral("vpn_island_tap"), {{QStringLiteral("forceManual"), boolWord(forceManual)}});
    co_await _toggleVpn(forceManual);
}

QCoro::Task<void> MainShellState::_toggleVpn(bool forceManual)
{
    _logVpnUiControlState(QStringLiteral("vpn_toggle_enter"));
    if (conn._vpnCancelling) {
        _logVpnUiControlState(QStringLiteral("vpn_toggle_ignored_cancelling"));
        co_return;
    }
    // No single flag covers a whole connect: _vpnConnecting is already set while the consent page
    // waits, when _startTunnel has not run yet, and a smart connect is known by its phase.
    const bool connectUnderWay = pings._smartConnectPhase != SmartConnectPhase::idle || conn._vpnConnecting
        || conn._vpnStartInFlight || _homePingRunning();
    // If the button counts as connected, a start in flight does not lead to an abort: the tap goes
    // on to the off branch, which ignores it.
    if (!_vpnUiTreatAsConnected() && connectUnderWay) {
        // A second tap during a connect is a cancel.
        _logVpnUiControlState(QStringLiteral("vpn_toggle_abort_connect"));
        co_await _abortVpnConnectInProgress();
        co_return;
    }
    if (conn._vpnDisconnecting) {
        _logVpnUiControlState(QStringLiteral("vpn_toggle_ignored_disconnecting"));
        co_return;
    }
    if (!mounted())
        co_return;
    // Read once, so the traced name and the branch taken agree.
    const bool wasOn = _vpnUiTreatAsConnected();
    const QString tapName = wasOn ? QStringLiteral("vpn_toggle off") : QStringLiteral("vpn_toggle on");
    runDetached(ProxyPingProbeLog::uiTap(tapName), "writing the tap trace");
    _logVpnUiControlState(tapName);

    if (wasOn) {
        if (conn._vpnStopInFlight || conn._vpnStartInFlight) {
            _logVpnUiControlState(QStringLiteral("vpn_toggle_off_ignored_in_flight"));
            co_return;
        }
        co_await _turnVpnOffByUser();
        co_return;
    }

    // An abort leaves both flags true and nothing else in these roads clears them, so a new
    // connect must do it or it would inherit the last cancel.
    conn._connectAbortRequested = false;
    pings._smartConnectCancelled = false;
    // Smart connect needs no selected server, so this comes before the selection checks.
    // forceManual skips it whatever the button mode.
    if (settings._smartVpnButtonMode != SmartVpnButtonMode::regular && !forceManual) {
        co_await _smartConnectAndStartTunnel();
        co_return;
    }

    // A copy, since the selection can change during the start; it is compared with the current one
    // afterwards.
    const std::optional<QString> rawAtTap = subs._selectedServerRaw;
    if (!rawAtTap || rawAtTap->isEmpty()) {
        _showBanner(AppUserMessageKind::warning,
            _tr(QStringLiteral("Select a server from the list"), QStringLiteral("Выберите сервер в списке")));
        co_return;
    }
    if (!_isSelectedServerConnectable()) {
        // An entry means the server is still listed but cannot be used, so the banner speaks of
        // that subscription; no entry means the server has left the list.
        const auto entry = _subscriptionEntryForSelectedRaw(rawAtTap);
        _showBanner(AppUserMessageKind::warning,
            entry ? _emptySubscriptionBannerMessage(entry->parsed)
                  : _tr(QStringLiteral("Selected server is unavailable in the subscription. Pick another or refresh."),
                        QStringLiteral("Выбранный сервер недоступен в подписке. Выберите другой или обновите подписку.")));
        co_return;
    }
    const QPointer<MainShellState> alive(this);
    QCoro::Task<bool> start = _startWithConnectingBlink();
    const bool started = co_await std::move(start);
    if (!started || !alive)
        co_return;

    // started says only that _startTunnel returned without throwing. Whether the tunnel came up is
    // told by _vpnConnected.
    if (!mounted() || !conn._vpnConnected)
        co_return; // a failed start leaves the wish as the start left it
    // With A selected at the tap and B now, the tunnel just started is for A and must be
    // reconnected. A selection emptied meanwhile keeps the tunnel and gets the watchdog.
    const std::optional<QString> rawNow = subs._selectedServerRaw;
    if (rawNow && !rawNow->isEmpty() && rawNow != rawAtTap)
        co_await _reconnectTunnelAfterServerChange(); // the user picked another server meanwhile
    else
        _startTunnelWatchdogIfNeeded();
}

// Returns true once _startTunnel has run to its end, false on a refusal, an abort or a controller
// that is gone. An exception is passed on after the blink is stopped.
QCoro::Task<bool> MainShellState::_startWithConnectingBlink()
{
    if (conn._vpnStartInFlight) {
        _logVpnUiControlState(QStringLiteral("vpn_toggle_abort_start_in_flight"));
        co_await _abortVpnConnectInProgress();
        co_return false;
    }
    _startVpnConnectingBlink();
    const QPointer<MainShellState> alive(this);
    bool started = false;
    try {
        const bool consented = co_await _ensureVpnConsentAndPermission();
        // The wish is set only after consent, so a refused start leaves it as it was.
        if (consented && alive) {
            conn._vpnUserWants = true;
            co_await _startTunnel();
            started = true;
        }
    } catch (...) {
        // Without this the timer would go on blinking for a start that has ended.
        if (alive)
            _stopVpnConnectingBlink();
        throw;
    }
    // started lives in the coroutine's frame and may still be read, but members may not be touched
    // once the controller is gone.
    if (!alive)
        co_return false;
    _stopVpnConnectingBlink();
    co_return started;
}

// The wish is cleared and the watchdog cancelled before the wait, so whatever reads them while the
// stop is pending no longer sees a wanted tunnel. Sweep mode goes too, as it is one of the inputs
// to _vpnUiTreatAsConnected.
QCoro::Task<void> MainShellState::_turnVpnOffByUser()
{
    VpnSystemLog::instance().append(QStringLiteral("User turned VPN off."));
    _startVpnDisconnectingBlink();
    conn._vpnUserWants = false;
    _stopTunnelWatchdog();
    pings._pingSweepMode = false;
    const QPointer<MainShellState> alive(this);
    co_await _stopTunnelByUser();
    if (alive)
        _logVpnUiControlState(QStringLiteral("vpn_toggle_off_done"));
}

// Takes the same road as an off tap, but only while the kill switch blocks, and never on top of a
// start or stop already running.
QCoro::Task<void> MainShellState::_turnOffBlockedVpn()
{
    if (!conn._vpnKillSwitchBlocked || conn._vpnStopInFlight || conn._vpnStartInFlight || conn._vpnDisconnecting)
        co_return;
    co_await _turnVpnOffByUser();
}

// _vpnStopInFlight spans the whole wait and is cleared on success and on an exception alike; left
// set, it would make _toggleVpn ignore later off taps.
QCoro::Task<void> MainShellState::_stopTunnelByUser()
{
    conn._vpnStopInFlight = true;
    const QPointer<MainShellState> alive(this);
    try {
        co_await _stopTunnel();
    } catch (...) {
        if (alive) {
            conn._vpnStopInFlight = false;
            _stopVpnConnectingBlink();
        }
        throw;
    }
    if (!alive)
        co_return;
    conn._vpnStopInFlight = false;
    _stopVpnConnectingBlink();
}

// Being a coroutine, it delivers an exception from prepare() at the caller's co_await, where
// _ensureVpnConsentAndPermission catches TunnelStartException.
QCoro::Task<bool> MainShellState::_ensureVpnNativePrepared()
{
    co_return _tunnel->prepare();
}

void MainShellState::_showVpnCoreMissing()
{
    // A network helper that refused this account hosts no core, nor one that refused the core
    // library or failed to load it: say why instead, and keep its own words in the log.
    const std::optional<CoreRefusal> refusal = networkHelperRefusal();
    // Asked only when there was no refusal, so a refusal wins over a load failure.
    const std::optional<CoreRefusal> notLoaded = refusal ? std::nullopt : networkHelperCoreLoadFailure();
    std::optional<CoreRefusal> said = refusal;
    // A load failure with an Unspecified code is not shown to the user: its words go to the log,
    // and the screen gets the general text about the missing core.
    if (!said && notLoaded && notLoaded->code != corelib::CoreErrorCode::Unspecified)
        said = notLoaded;
    // Captures said by value, because _setLastError receives the callable itself, not a finished
    // text, and this function's locals end with the call.
    const auto say = [said](bool russian) {
        return said ? tunnelFailureText(said->words, said->code, russian) : vpnCoreMissingText(russian);
    };
    if (notLoaded)
        VpnSystemLog::instance().append(QStringLiteral("network helper: ") + notLoaded->words);
    // The System log is written in English whatever the language of the screens.
    VpnSystemLog::instance().append(say(false));
    setState([&] { _setLastError(say, said ? said->code : corelib::CoreErrorCode::Unspecified); });
    _showBanner(AppUserMessageKind::error, say(_l10n()->isRussian()));
}

// True only when the disclosure did not stop the start and the native side is prepared. Each false
// after preparation fails has shown its reason, unless the controller is gone.
QCoro::Task<bool> MainShellState::_ensureVpnConsentAndPermission()
{
    const QPointer<MainShellState> alive(this);
    const bool disclosureAccepted = co_await _prefs->getVpnProminentDisclosureAccepted();
    if (!alive)
        co_return false;
    if (!disclosureAccepted) {
        if (_prompts) {
            AppPreferences *prefs = _prefs.get();
            auto accept = [prefs]() -> QCoro::Task<void> { co_await prefs->setVpnProminentDisclosureAccepted(); };
            auto page = _prompts->vpnDisclosure(true, accept);
            const std::optional<bool> accepted = co_await page;
            // A page closed without an answer gives no value, which counts as a refusal just as
            // false does.
            if (accepted != true || !alive || !mounted())
                co_return false;
        }
        // No screen can show the page: the start goes on, and the page is still owed, since
        // nothing was stored.
    }
    // Also covers the road on which the disclosure was accepted earlier, where only alive has been
    // tested since the wait.
    if (!mounted())
        co_return false;
    // A helper whose password dialog nobody answered refused for that reason only: this Connect
    // starts a new one, which asks again.
    networkHelperAskAgainAfterUnanswered();
    bool prepared = false;
    try {
        prepared = co_await _ensureVpnNativePrepared();
    } catch (const TunnelStartException &error) {
        // The exception brings its own message, so the text about a missing core is not shown as
        // well.
        if (alive)
            _showBanner(AppUserMessageKind::error, error.message());
        co_return false;
    }
    if (!alive)
        co_return false;
    if (!prepared) {
        _showVpnCoreMissing();
        co_return false;
    }
    co_return true;
}

// The flags, the ping cancel and the new generation all come before the wait for stop(), so a
// start resuming meanwhile already finds itself cancelled. With userCancel false the work is the
// same, without the cancelling blink and the closing trace.
QCoro::Task<void> MainShellState::_abortVpnConnectInProgress(bool userCancel)
{
    pings._smartConnectCancelled = true;
    conn._connectAbortRequested = true;
    pings._pingSweepMode = false;
    pings._smartConnectTimeoutTimer.cancel();
    if (userCancel)
        _startVpnCancellingBlink();
    _cancelAllActivePings();
    _bumpTunnelLifecycleGeneration();
    conn._vpnUserWants = false;
    const QPointer<MainShellState> alive(this);
    try {
        // Called without looking at _vpnConnected, since a start that is half-way may not have set
        // it yet.
        co_await _tunnel->stop();
    } catch (const std::exception &) {
        // The abort wins either way; the stop's own log tells what went wrong.
    }
    if (!alive)
        co_return;
    // The phase returns to idle only after the stop; until then _vpnCancelling makes further taps
    // be ignored on a user's cancel.
    setState([this] {
        pings._smartConnectPhase = SmartConnectPhase::idle;
        conn._vpnConnecting = false;
        pings._subPingRunning.clear();
        pings._subPingProgress.clear();
    });
    _resetSmartConnectProgress();
    _stopVpnConnectingBlink();
    if (userCancel)
        _logVpnUiControlState(QStringLiteral("vpn_connect_aborted"));
}

// markState is called at once, inside setState, and is not kept for the timer, so passing it by
// reference is enough.
void MainShellState::_startVpnBlink(const std::function<void()> &markState)
{
    // Cancelled first, so a change from one blink to another restarts the rhythm: lit at 0 ms,
    // dark at 500, lit at 1000.
    conn._vpnBlinkTimer.cancel();
    if (!mounted())
        return;
    setState([&] {
        markState();
        conn._vpnBlinkOn = true;
    });
    conn._vpnBlinkTimer.startPeriodic(kVpnBlinkInterval, [this] {
        if (!mounted()) {
            conn._vpnBlinkTimer.cancel();
            return;
        }
        setState([this] { conn._vpnBlinkOn = !conn._vpnBlinkOn; });
    });
}

void MainShellState::_startVpnConnectingBlink()
{
    _startVpnBlink([this] {
        conn._vpnConnecting = true;
        conn._vpnDisconnecting = false;
        conn._vpnCancelling = false;
    });
}

void MainShellState::_startVpnDisconnectingBlink()
{
    _startVpnBlink([this] {
        conn._vpnConnecting = false;
        conn._vpnDisconnecting = true;
        conn._vpnCancelling = false;
    });
}

void MainShellState::_startVpnCancellingBlink()
{
    // Over whichever blink runs: the cancel ends in a connecting or disconnecting state.
    _startVpnBlink([this] { conn._vpnCancelling = true; });
}

// Ends all three states, not just connecting. The timer is cancelled even when unmounted, while
// the flags are touched only when mounted.
void MainShellState::_stopVpnConnectingBlink()
{
    conn._vpnBlinkTimer.cancel();
    if (!mounted())
        return;
    // Several roads may call this in a row; when nothing is set there is no state change to
    // announce.
    if (conn._vpnConnecting || conn._vpnDisconnecting || conn._vpnCancelling || conn._vpnBlinkOn) {
        setState([this] {
            conn._vpnConnecting = false;
            conn._vpnDisconnecting = false;
            conn._vpnCancelling = false;
            conn._vpnBlinkOn = false;
        });
    }
}

ProxyPingProbeLog::Words MainShellState::_vpnUiControlSnapshot() const
{
    // silentRestart and loudRestart are fixed at false and tell nothing about a restart. The
    // toggle fraction has three decimals, so 0.5 is written as 0.500.
    return {
        {QStringLiteral("tunnelRunning"), boolWord(conn._vpnConnected)},
        {QStringLiteral("vpnUserWants"), boolWord(conn._vpnUserWants)},
        {QStringLiteral("vpnConnecting"), boolWord(conn._vpnConnecting)},
        {QStringLiteral("vpnDisconnecting"), boolWord(conn._vpnDisconnecting)},
        {QStringLiteral("vpnCancelling"), boolWord(conn._vpnCancelling)},
        {QStringLiteral("vpnUiConnected"), boolWord(_vpnUiTreatAsConnected())},
        {QStringLiteral("vpnToggleFrac"), QString::number(settings._vpnToggleFrac, 'f', 3)},
        {QStringLiteral("vpnTogglePressed"), boolWord(legacy._vpnTogglePressed)},
        {QStringLiteral("pingSweepMode"), boolWord(pings._pingSweepMode)},
        {QStringLiteral("pingViaOffPath"), boolWord(pings._pingViaOffPath)},
        {QStringLiteral("anySubPing"), boolWord(_anySubPingRunning())},
        {QStringLiteral("holdNePoll"), boolWord(pings._holdNePoll)},
        {QStringLiteral("silentRestart"), boolWord(false)},
        {QStringLiteral("loudRestart"), boolWord(false)},
        {QStringLiteral("vpnStartInFlight"), boolWord(conn._vpnStartInFlight)},
        {QStringLiteral("loading"), boolWord(subs._loading)},
        {QStringLiteral("smartPhase"), smartPhaseName(pings._smartConnectPhase)},
        {QStringLiteral("subRefreshInFlight"), QString::number(subs._subRefreshInFlight.size())},
    };
}

void MainShellState::_logVpnUiControlState(const QString &name, const ProxyPingProbeLog::Words &extra, const QString &note)
{
    // Taken before the detached write begins, so the trace holds the values at the call. The note
    // and extra words are appended after the snapshot and replace nothing in it.
    ProxyPingProbeLog::Words values = _vpnUiControlSnapshot();
    if (!note.isEmpty())
        values.append({QStringLiteral("note"), note});
    values.append(extra);
    runDetached(ProxyPingProbeLog::uiControlState(name, values), "writing the control-state trace");
}

} // namespace mirvo
