/*
 * Turns a power press into a connect or disconnect and applies choices that affect it:
 * subscription, server mode, and window or theme settings. A press passes the early checks, then
 * runs detached: an expired subscription is refreshed within a limit, the pending or primary one
 * is made current, and the primary action starts. The running flag, the pending id and the set of
 * kept ids are shared with the refresh and speed test code. Coroutines hold a QPointer to the
 * shell and look at it again after a suspension, since the shell can be destroyed meanwhile.
 */
#include "features/shell/main_shell_state.h"

#include "core/await_within.h"
#include "core/detached_task.h"
#include "data/app_preferences.h"
#include "data/multi_subscription_cache.h"
#include "features/v41/shell/shell41_nav.h"
#include "features/v41/shell/speedtest41_flag_guard.h"
#include "features/v41/shell/wait_until_idle.h"
#include "native/windows_shell.h"

#include <QPointer>

#include <functional>

namespace mirvo {

namespace {

// The power flow under the busy flag: further taps are ignored until it ends, however it ends.
QCoro::Task<void> runPowerFlow(MainShellState *shell, Home41Derived derived)
{
    // Taken before the first suspension, so the code after the flow can tell whether the shell
    // still exists.
    const QPointer<MainShellState> alive(shell);
    std::exception_ptr error;
    try {
        co_await shell->_ui41PowerFlow(derived);
    } catch (...) {
        // Held back so that the running flag is cleared first; rethrowing from here would leave
        // the button ignoring presses.
        error = std::current_exception();
    }
    if (alive) {
        alive->ui41._ui41PowerRunning = false;
        // A speed test may be waiting for the flag just cleared; the wake lets it look again
        // without sitting out its pause.
        alive->_speedtest41Wake();
    }
    if (error)
        std::rethrow_exception(error);
}

// The pointer leads into the given list, so it must not be kept across a suspension or a change of
// that list. An unknown id gives nullptr.
const SubscriptionEntry *findEntry(const QList<SubscriptionEntry> &list, const QString &id)
{
    for (const SubscriptionEntry &entry : list)
        if (entry.id == id)
            return &entry;
    return nullptr;
}

} // namespace

void MainShellState::_ui41PowerManual()
{
    // Reported only on this path: the speed test presses through _ui41Power directly, so its own
    // presses are not taken for the user's.
    Speedtest41FlagGuard::manualPower();
    _ui41Power();
}

void MainShellState::_ui41Power()
{
    if (ui41._ui41PowerRunning || pings._smartConnectPhase == SmartConnectPhase::departing)
        return;
    // One snapshot serves both the checks here and the flow, which receives it by value because it
    // outlives this call.
    const Home41Derived derived = _ui41Derived();
    if (derived.state == Home41State::nosub)
        return;
    // The error says this server cannot work: the button leads to the list instead of retrying it.
    if (derived.state == Home41State::error && _ui41ErrorAsksOtherServer()) {
        if (_shell41Nav)
            _shell41Nav->push(Sub41::servers);
        return;
    }
    // Set before the task starts, so a second press arriving at once already finds it;
    // runPowerFlow clears it.
    ui41._ui41PowerRunning = true;
    runDetached(runPowerFlow(this, derived), "the power button");
}

QCoro::Task<void> MainShellState::_ui41PowerFlow(Home41Derived derived)
{
    // Only a press that would connect needs the expiry check; a disconnect goes straight to the
    // action.
    if (!derived.connected && !derived.connecting && _ui41IsExpired()) {
        const std::optional<SubscriptionEntry> primary = _ui41PrimaryEntry();
        const QString id = primary->id;
        setState([this] { ui41._ui41PowerChecking = true; });
        const QPointer<MainShellState> alive(this);
        bool timedOut = false;
        bool refreshed = false;
        try {
            // The fetch time from before the refresh goes along as the baseline for judging
            // success. No answer within the limit comes back as an empty optional, which is
            // different from an answer of false.
            auto refresh = awaitWithin(_ui41RefreshForPower(id, primary->fetchedAt), ui41._ui41PowerRefreshLimit);
            const std::optional<bool> answer = co_await std::move(refresh);
            timedOut = !answer.has_value();
            refreshed = answer.value_or(false);
        } catch (...) {
            refreshed = false; // a failed refresh does not stand in the way of the connect
        }
        if (!alive)
            co_return;
        // After a timeout the refresh may still be running, so its bookkeeping is dropped and a
        // later press does not wait for it.
        if (timedOut)
            _ui41RetireRefresh(id);
        if (!mounted())
            co_return;
        setState([this] { ui41._ui41PowerChecking = false; });
        // The wait may have been long: the tunnel could have started or the subscription vanished,
        // so the old snapshot no longer counts.
        derived = _ui41Derived();
        if (derived.connected || derived.connecting || derived.state == Home41State::nosub)
            co_return;
        // Renewal opens only when fresh data confirms the expiry. After a failed or late refresh
        // the stored expiry may be outdated, so the connect is still tried.
        if (refreshed && _ui41IsExpired()) {
            _ui41OpenRenew();
            co_return;
        }
    }
    co_await _ui41PowerAfterSelection(derived);
}

// Settles which subscription the connect will use. A pending choice wins over the primary one:
// with "a" current and "b" pending, "b" is made current before the action starts. A disconnect
// skips all this and leaves the pending choice stored.
QCoro::Task<void> MainShellState::_ui41PowerAfterSelection(Home41Derived derived)
{
    if (!derived.connected && !derived.connecting) {
        std::optional<QString> pending = subs._ui41PendingSubId;
        // A pending subscription that was since deleted is forgotten, also in the preferences, and
        // the primary takes its place.
        if (pending && !findEntry(subs._subscriptions, *pending)) {
            pending.reset();
            _ui41SetPending(std::nullopt);
        }
        std::optional<QString> target = pending;
        if (!target) {
            if (const std::optional<SubscriptionEntry> primary = _ui41PrimaryEntry())
                target = primary->id;
        }
        if (target && findEntry(subs._subscriptions, *target) && target != _effectiveCurrentSubscriptionId()) {
            const QPointer<MainShellState> alive(this);
            co_await _ui41MakeCurrent(*target);
            if (!alive || !mounted())
                co_return;
        } else if (pending && pending == _effectiveCurrentSubscriptionId()) {
            // The pending choice is already current, so nothing is left to wait for.
            _ui41SetPending(std::nullopt);
        }
    }
    // The flow ends here: the connect or disconnect goes on under its own flags.
    runDetached(_islandPrimaryAction(), "the power button's action");
}

// Answers whether the press now has fresh data. It joins a refresh already in flight instead of
// starting a second one, and gives up at once while a ping run or sweep is on.
QCoro::Task<bool> MainShellState::_ui41RefreshForPower(QString id, PreciseTime before)
{
    if (_anySubPingRunning() || pings._pingSweepMode)
        co_return false;
    const QPointer<MainShellState> alive(this);
    if (subs._subRefreshInFlight.contains(id)) {
        // The id is captured by value because the predicate is called repeatedly during the wait;
        // a destroyed shell counts as idle and ends it.
        std::function<bool()> busy = [alive, id] { return alive && alive->subs._subRefreshInFlight.contains(id); };
        const bool idle = co_await waitUntilIdle(std::move(busy), ui41._ui41RefreshIdleWait);
        if (!idle)
            co_return false;
    } else {
        co_await _refreshSubscription(id, false, false);
    }
    if (!alive)
        co_return false;
    // Looked up again after the suspension, since the list may have been replaced or the entry
    // removed.
    const SubscriptionEntry *entry = findEntry(subs._subscriptions, id);
    const std::optional<PreciseTime> after = entry ? std::optional<PreciseTime>(entry->fetchedAt) : std::nullopt;
    // The fetch time alone is not enough: _ui41KeepSaved moves it forward while keeping the old
    // data, so the kept mark is passed too.
    co_return didRefreshSucceed(after, before, subs._ui41KeptSubIds.contains(id));
}

void MainShellState::_ui41RetireRefresh(const QString &id)
{
    // A new attempt number sets later work apart from the refresh given up here; a count of 2
    // becomes 3, a missing one becomes 1.
    subs._subRefreshAttempt[id] = subs._subRefreshAttempt.value(id, 0) + 1;
    subs._subRefreshInFlight.remove(id);
    subs._subRefreshStartedAt.remove(id);
}

QCoro::Task<void> MainShellState::_ui41MakeCurrent(QString id)
{
    if (_vpnUiTreatAsConnected() || _anySubPingRunning() || pings._pingSweepMode || _homeSubPullRefreshBlocked()) {
        _ui41SetPending(id); // the choice waits for the next power press
        co_return;
    }
    // Marks the selection as running; cleared below after success and failure alike, before any
    // error is passed on.
    subs._ui41MakeCurrentRunning = true;
    const QPointer<MainShellState> alive(this);
    std::exception_ptr error;
    try {
        co_await _selectSmartCurrentSubscription(id);
    } catch (...) {
        error = std::current_exception();
    }
    if (alive)
        subs._ui41MakeCurrentRunning = false;
    if (error)
        std::rethrow_exception(error);
    if (!alive || !mounted())
        co_return;
    // The selection can return without having taken effect, so the result is read back; if another
    // subscription is still current, the choice stays pending.
    if (_effectiveCurrentSubscriptionId() == id)
        _ui41SetPending(std::nullopt);
    else
        _ui41SetPending(id);
}

void MainShellState::_ui41SetPending(std::optional<QString> id)
{
    // An empty id means no choice, the same as nullopt.
    if (id && id->isEmpty())
        id.reset();
    // An unchanged choice costs no preference write.
    if (id == subs._ui41PendingSubId)
        return;
    subs._ui41PendingSubId = id;
    runDetached(_prefs->setUi41PendingCurrentSub(id), "storing the pending subscription");
}

void MainShellState::_ui41OpenRenew()
{
    _shell41Nav->push(Sub41::renew);
    emit ui41RenewRequested();
}

QCoro::Task<void> MainShellState::_ui41SetServerMode(ServerMode41 mode)
{
    const SmartVpnButtonMode target = mode == ServerMode41::auto_ ? SmartVpnButtonMode::auto_ : SmartVpnButtonMode::regular;
    const SmartVpnButtonMode from = settings._smartVpnButtonMode;
    if (target == from)
        co_return;
    const QPointer<MainShellState> alive(this);
    // Stored first, so a failed write throws before the shown mode changes.
    co_await _prefs->setSmartVpnButtonMode(target);
    if (!alive || !mounted())
        co_return;
    _ui41LogModeToggle(from, target, QStringLiteral("home"));
    setState([&] { settings._smartVpnButtonMode = target; });
    // The last start's words were about the other mode's server or nodes, and so was the auto
    // message of a Connect that did not start.
    _clearStaleStartError();
    _ui41ClearNoSessionNotice();
    _ensureAutoPools();
    // A connect begun in the automatic mode would go on with the wrong kind of server, so it is
    // aborted.
    if (target == SmartVpnButtonMode::regular && pings._smartConnectPhase != SmartConnectPhase::idle)
        co_await _abortVpnConnectInProgress();
}

bool MainShellState::_ui41AcceptRefresh(const QString &id, const ParsedSubscription &stored, const ParsedSubscription &fresh)
{
    // An invalid download is refused only when it would replace valid data. If both are invalid,
    // the new one is accepted and the kept mark is removed.
    if (!isSubscriptionValid(fresh) && isSubscriptionValid(stored)) {
        subs._ui41KeptSubIds.insert(id);
        return false;
    }
    subs._ui41KeptSubIds.remove(id);
    return true;
}

QCoro::Task<void> MainShellState::_ui41KeepSaved(QString id)
{
    // Changes go to a copy, which also stays unchanged while the save is suspended, even if the
    // shell's list is replaced.
    QList<SubscriptionEntry> next = subs._subscriptions;
    for (SubscriptionEntry &entry : next) {
        if (entry.id != id)
            continue;
        // The stored data stays; the next scheduled refresh counts from now.
        entry = entry.copyWith({.fetchedAt = PreciseTime::now()});
        subs._subscriptions = next;
        const QPointer<MainShellState> alive(this);
        co_await _subsCache->save(next);
        if (alive && mounted())
            setState([] {});
        co_return;
    }
}

void MainShellState::_ui41NoteUpdateFailed(const QString &id)
{
    const SubscriptionEntry *entry = findEntry(subs._subscriptions, id);
    if (!entry || !isSubscriptionValid(entry->parsed))
        return;
    // The mark is set only when the stored data is still usable; an entry that was already invalid
    // has nothing worth keeping.
    subs._ui41KeptSubIds.insert(id);
    if (mounted())
        setState([] {});
}

void MainShellState::_ui41OnTunnelStopped()
{
    _ui41SetSwitchNote(std::nullopt);
    ui41._auto41RowSwitch.reset();
    if (ui41._ui41Switching) {
        // The new number makes the running switch stale. Its own clean-up then skips the flags,
        // because the number no longer matches, so they are cleared here.
        ++ui41._ui41SwitchGeneration;
        ui41._ui41Switching = false;
        ui41._ui41SwitchSearching = false;
        autoMode._auto41CheckBusy = false;
    }
    // Lets an expired subscription open the renewal page again in the next session.
    autoMode._ui41AutoMessageSeen = false;
}

QCoro::Task<void> MainShellState::_ui41SetThemeMode(ThemeMode mode)
{
    const QPointer<MainShellState> alive(this);
    co_await _prefs->setThemeMode(mode);
    if (!alive || !mounted())
        co_return;
    if (root.onThemeModeChanged)
        root.onThemeModeChanged(mode);
    // The root app hands the new mode back in place; the rows showing it redraw.
    setState([] { });
}

QCoro::Task<void> MainShellState::_ui41SetAlwaysOnTop(bool on)
{
    const QPointer<MainShellState> alive(this);
    co_await _prefs->setWindowAlwaysOnTop(on);
    if (!alive)
        co_return;
    co_await _applyWindowAlwaysOnTop(on);
    // The shown value follows only after both the preference and the window call have finished.
    if (alive && mounted())
        setState([&] { startup._windowAlwaysOnTop = on; });
}

QCoro::Task<void> MainShellState::_ui41SetExitOnClose(bool on)
{
    const QPointer<MainShellState> alive(this);
    co_await _prefs->setWindowsExitOnClose(on);
    if (!alive)
        co_return;
    co_await WindowsShell::instance().setExitOnClose(on);
    if (!alive || !mounted())
        co_return;
    setState([&] { startup._windowsExitOnClose = on; });
    co_await _syncWindowsTray();
}

} // namespace mirvo
