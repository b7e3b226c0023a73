// Ping sweeps: one result per server row of a subscription, the per-row change counters, the
// elapsed-seconds ticker, cancel, and the summary banner at the end. The measuring itself is the
// pipeline (main_shell_state_ping_pipeline.cpp); taking a running VPN off the ping path is
// main_shell_state_ping_off_path.cpp.
#include "features/shell/main_shell_state.h"

#include "core/detached_task.h"
#include "diagnostics/proxy_ping_probe_log.h"
#include "domain/ping_sweep_abort.h"
#include "l10n/app_l10n.h"
#include "native/host_resolver.h"
#include "native/xray/ping_gates.h"
#include "native/xray/windows_proxy_ping_pool.h"
#include "services/server_ping_service.h"

#include <QCoroTimer>
#include <QPointer>

#include <algorithm>

using namespace std::chrono_literals;

namespace mirvo {

namespace {

QString sweepWord(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// Stands in for the off-path gate when no VPN is running: rows await the same kind of task either
// way, and here it answers at once.
QCoro::Task<bool> alwaysReady()
{
    co_return true;
}

// The begin hook's answer once the controller is gone: the off-path step counts as failed instead
// of calling into a destroyed object.
QCoro::Task<bool> neverReady()
{
    co_return false;
}

// Takes the shared pointer by value so that the coroutine frame owns a share of the gate while
// ensure() is suspended. A coroutine lambda would keep its captures in the closure, which can be
// gone by then.
QCoro::Task<bool> ensureOffPath(std::shared_ptr<PingOffPathGate> gate)
{
    co_return co_await gate->ensure();
}

// The pointer is tested when the restore starts, which can be long after the sweep scheduled it; a
// destroyed controller makes this a no-op.
QCoro::Task<void> restoreLate(QPointer<MainShellState> shell)
{
    if (shell)
        co_await shell->_restoreVpnAfterPingViaOffPath(QStringLiteral("cancelled-late"));
}

// The by-value pointer keeps the pool alive until stopAll() has finished, even if the controller
// drops its own share meanwhile.
QCoro::Task<void> stopPool(std::shared_ptr<WindowsProxyPingPool> pool)
{
    co_await pool->stopAll();
}

} // namespace

// Runs one sweep from claim to clean-up. It picks the rows, marks the subscription as running,
// builds the abort and the off-path gate, runs the pipeline under runSweepGuarded, then undoes its
// own marks whatever the outcome. Without onlyServers the whole subscription is measured. The
// arguments are taken by value because the coroutine outlives the caller's expression.
QCoro::Task<void> MainShellState::_runServerPingSweep(
    QString subscriptionId, std::optional<QList<SubscriptionServer>> onlyServers)
{
    // The filter compares ping keys, not rows, so a request for one server also takes in other
    // rows of the subscription with the same key.
    QSet<QString> only;
    if (onlyServers)
        for (const SubscriptionServer &server : *onlyServers)
            only.insert(_pingKey(server));
    // Copies, so the sweep keeps its own rows if the subscription list changes during a wait. Rows
    // locked for selection are left out.
    QList<SubscriptionServer> servers;
    for (const SubscriptionEntry &entry : subs._subscriptions) {
        if (entry.id != subscriptionId)
            continue;
        for (const SubscriptionServer &server : entry.parsed.servers)
            if (!server.isSelectionLocked() && (!onlyServers || only.contains(_pingKey(server))))
                servers.append(server);
        break;
    }
    // Reached for an unknown subscription id, an empty subscription or one with nothing but locked
    // rows. No state has been touched yet, so there is nothing to undo.
    if (servers.isEmpty()) {
        _showBanner(AppUserMessageKind::warning, _tr(QStringLiteral("No servers to ping"), QStringLiteral("Нет узлов для пинга")));
        co_return;
    }
    // Refuses a second sweep of this subscription, and a sweep of any subscription while a late
    // VPN restore is pending. It reads through this, so after a wait alive has to be tested before
    // it.
    const auto blocked = [this, &subscriptionId] {
        return pings._subPingRunning.value(subscriptionId) || _pingLateRestore->pendingRestores() > 0;
    };
    if (blocked())
        co_return;
    const QPointer<MainShellState> alive(this);
    // Gives the event loop a turn, in which another tap may claim the subscription, hence the
    // repeated check. From there to the running mark nothing suspends, so two calls can't both get
    // through.
    co_await QCoro::sleepFor(0ms);
    if (!alive || !mounted() || blocked())
        co_return;

    // A set, so rows that share a key are reset and bumped once; empty keys are dropped.
    QSet<QString> keys;
    for (const SubscriptionServer &server : servers) {
        const QString key = _pingKey(server);
        if (!key.isEmpty())
            keys.insert(key);
    }
    // Sets the running mark and removes the old results in one change. With the old results gone,
    // a key found in _pingMsByRaw at the end was measured during this sweep.
    setState([&] {
        pings._subPingRunning.insert(subscriptionId, true);
        pings._subPingCancelRequested.insert(subscriptionId, false);
        pings._subPingProgress.insert(subscriptionId, keys);
        for (const QString &key : std::as_const(keys)) {
            pings._pingMsByRaw.remove(key);
            pings._pingPendingRaws.remove(key);
            pings._tspuChecks.remove(key);
        }
    });
    // Has to follow the running mark, because the ticker stops itself on a tick that finds no
    // running sweep.
    _onPingSweepStarted();
    _bumpPingRows(keys);
    const QString count = QString::number(servers.size());
    runDetached(ProxyPingProbeLog::uiTap(QStringLiteral("ping_sweep_tap"),
                    {{QStringLiteral("subId"), subscriptionId}, {QStringLiteral("mode"), QStringLiteral("proxy")},
                        {QStringLiteral("servers"), count}}),
        "writing the sweep tap");
    _logVpnUiControlState(QStringLiteral("ping_sweep_tap"));

    // Stored settings are forced into range: a concurrency of 50 becomes 20 and 1 becomes 3, and a
    // timeout of 0 becomes one second.
    const int concurrency = std::clamp(settings._pingMaxConcurrency, 3, 20);
    const std::chrono::seconds timeout(std::clamp(settings._pingTimeoutSec, 1, 15));
    // Read once, before any row starts; the answer decides below whether rows go through the gate
    // or start straight away.
    const bool vpnOn = co_await _tunnelEffectiveRunning();
    if (!alive)
        co_return;
    co_await _pingService->invalidateNetProbeAdapterCache();
    if (!alive)
        co_return;

    auto abort = std::make_shared<PingSweepAbort>(std::max(concurrency, 3));
    // Publishes the abort so that _requestPingCancel can reach it.
    pings._subPingAborts[subscriptionId] = abort;
    // A cancel during the two waits above found no abort to signal and could leave just its flag.
    // Passing it on here keeps that cancel from being lost.
    if (pings._subPingCancelRequested.value(subscriptionId))
        abort->abort(PingAbortReason::userCancel);

    // Goes through alive and not this, since the gate's hooks can call it after the controller is
    // gone.
    const auto banner = [alive] {
        if (alive)
            alive->_showBanner(AppUserMessageKind::error,
                alive->_tr(QStringLiteral("Ping: не удалось отключить VPN для замера"),
                    QStringLiteral("Пинг: не удалось отключить VPN для замера")));
    };
    PingOffPathGate::Hooks hooks;
    // The hooks keep the abort alive: a begin step may outlive its sweep.
    hooks.begin = [alive, subscriptionId, abort]() -> QCoro::Task<bool> {
        if (!alive)
            return neverReady();
        return alive->_beginVpnOnPingViaOffPath(subscriptionId);
    };
    hooks.isStopStuck = [alive] { return alive && alive->_tunnel->windowsStopStuck(); };
    hooks.onStuck = [alive, abort, banner] {
        runDetached(ProxyPingProbeLog::line(QStringLiteral("ping off-path begin TIMEOUT 20s -> abort sweep"),
                        QStringLiteral("win-sweep")),
            "writing the off-path time-out");
        // Read before the stuck stop is abandoned, so the error banner appears just when this
        // time-out is what ends the sweep, not when it had been aborted already.
        const bool alreadyAborted = abort->isAborted();
        if (alive)
            alive->_abandonOffPathAfterStuckStop();
        if (alive && alive->mounted() && !alreadyAborted)
            banner();
    };
    // A begin step that fails because the user cancelled is no error to report.
    hooks.onBeginFailed = [abort, banner] {
        if (abort->reason() != PingAbortReason::userCancel)
            banner();
    };
    auto gate = std::make_shared<PingOffPathGate>(*abort, std::move(hooks));
    // What the pipeline calls before measuring. With the VPN off the gate is never asked, so it
    // stays unstarted and the clean-up has no VPN to bring back.
    PingReady ensure;
    if (vpnOn)
        ensure = [gate] { return ensureOffPath(gate); };
    else
        ensure = [] { return alwaysReady(); };

    const QString probeUrl = _pingProbeUrl();
    // Polled by the pipeline, and true for an abort, a destroyed controller or a cancel flag. The
    // alive test must stay ahead of the read through it.
    PingCancelled cancelled = [alive, abort, subscriptionId] {
        return abort->isAborted() || !alive || alive->pings._subPingCancelRequested.value(subscriptionId);
    };

    // Holds the error until the clean-up is through. C++ allows no co_await inside a catch block,
    // and the VPN restore below needs one.
    std::exception_ptr failure;
    try {
        std::function<QCoro::Task<void>()> work = [this, cancelled, concurrency, ensure, timeout, probeUrl, servers,
                                                      subscriptionId, abort] {
            return _runProxyPingSweepForServers(
                cancelled, concurrency, ensure, timeout, probeUrl, servers, subscriptionId, abort);
        };
        auto guarded = runSweepGuarded(*abort, std::move(work));
        co_await std::move(guarded);
        const std::optional<PingAbortReason> reason = abort->reason();
        // In these two endings rows may be left without a result, so the summary is skipped and
        // the clean-up fills the gaps. A sweep that ended without an abort has an empty reason,
        // which equals neither.
        const bool wedgedEnd = reason == PingAbortReason::stopStuck || reason == PingAbortReason::rowsWedged;
        if (alive && mounted() && !wedgedEnd) {
            // Counts keys that hold a time. An entry with an empty optional means measured without
            // an answer; the test is for presence, so 0 ms counts as an answer.
            int responded = 0;
            for (const QString &key : std::as_const(keys)) {
                const auto found = pings._pingMsByRaw.constFind(key);
                if (found != pings._pingMsByRaw.cend() && found.value())
                    ++responded;
            }
            const int total = int(servers.size());
            const bool wasCancelled = pings._subPingCancelRequested.value(subscriptionId);
            const QString r = QString::number(responded);
            const QString n = QString::number(total);
            const QString text = _l10n()->isRussian()
                ? QStringLiteral("Ответили ") + r + QStringLiteral(" из ") + n
                    + (wasCancelled ? QStringLiteral(" серверов · отменено") : QStringLiteral(" серверов"))
                : r + QStringLiteral(" of ") + n
                    + (wasCancelled ? QStringLiteral(" servers responded · cancelled") : QStringLiteral(" servers responded"));
            // With five servers, 5 answers give success and 4 or 0 give info; a cancelled sweep
            // gives a warning even if all five had answered.
            AppUserMessageKind kind = AppUserMessageKind::info;
            if (wasCancelled)
                kind = AppUserMessageKind::warning;
            else if (responded == total && total >= 1)
                kind = AppUserMessageKind::success;
            _showBanner(kind, text);
        }
    } catch (...) {
        failure = std::current_exception();
        if (alive)
            _showBanner(AppUserMessageKind::error, _tr(QStringLiteral("Ping: "), QStringLiteral("Пинг: ")) + _shortErr(failure));
    }

    // Clean-up, whatever happened above.
    const std::optional<PingAbortReason> reason = abort->reason();
    // Worked out from the reason as it stood before the next statement aborts with userCancel on
    // its own account.
    const bool wedged = reason == PingAbortReason::stopStuck || reason == PingAbortReason::rowsWedged;
    // Done after a normal end too: whatever still holds the cancelled check or the abort now sees
    // the sweep as over.
    abort->abort(PingAbortReason::userCancel);
    if (alive) {
        const auto held = pings._subPingAborts.find(subscriptionId);
        // Erases the entry just when it is still this sweep's abort, so one registered by another
        // sweep stays reachable for a cancel.
        if (held != pings._subPingAborts.end() && held->second == abort)
            pings._subPingAborts.erase(held);
    }
    // The begin step is still under way, so the VPN may yet go down after this sweep has ended.
    // Its outcome goes to the late restore, and while that is pending blocked() turns new sweeps
    // away.
    if (alive && gate->started() && !gate->done()) {
        std::function<QCoro::Task<void>()> restore = [alive] { return restoreLate(alive); };
        runDetached(_pingLateRestore->schedule(gate->beginOutcome(), std::move(restore)), "the late VPN restore");
    }
    if (alive)
        _pingService->interruptSweepWork();
    const bool offPath = gate->offPath();
    // Has to be read before the state change below removes the cancel flag, or a cancelled sweep
    // would be restored as "done".
    const bool offPathCancelled = offPath && alive && pings._subPingCancelRequested.value(subscriptionId);
    if (alive && mounted()) {
        setState([&] {
            pings._subPingRunning.remove(subscriptionId);
            pings._subPingCancelRequested.remove(subscriptionId);
            pings._subPingProgress.remove(subscriptionId);
            for (const QString &key : std::as_const(keys)) {
                pings._pingPendingRaws.remove(key);
                // After a wedged end, keys without an entry get an empty result, which shows them
                // as unanswered instead of never measured. Times already received are kept.
                if (wedged && !pings._pingMsByRaw.contains(key))
                    pings._pingMsByRaw.insert(key, std::nullopt);
            }
        });
        _bumpPingRows(keys);
        // Comes after the running mark is removed; otherwise this sweep would count as running and
        // the shared stop work would be skipped.
        _onPingSweepStopped();
    }
    // The rows are released first, then the VPN comes back, and the sweep's task doesn't finish
    // until that restore has.
    if (offPath && alive) {
        const QString restoreReason = offPathCancelled ? QStringLiteral("cancelled") : QStringLiteral("done");
        auto restoring = _restoreVpnAfterPingViaOffPath(restoreReason);
        co_await std::move(restoring);
    }
    if (alive)
        _logVpnUiControlState(QStringLiteral("ping_sweep_finally"),
            {{QStringLiteral("subId"), subscriptionId}, {QStringLiteral("offPath"), sweepWord(offPath)}});
    // The caller gets the original error once the VPN restore and the marks are dealt with; the
    // user has already seen the banner.
    if (failure)
        std::rethrow_exception(failure);
}

// A URL made of blanks alone counts as not set and gives the default.
QString MainShellState::_pingProbeUrl() const
{
    const QString url = settings._httpPingProbeUrl.trimmed();
    return url.isEmpty() ? AppPreferences::defaultHttpPingProbeUrl() : url;
}

// An empty answer means no mux for the measurement; the stored config is read just when the policy
// is on.
QCoro::Task<std::optional<QString>> MainShellState::_pingMuxConfigJson()
{
    if (settings._xrayMuxPolicy != XrayMuxPolicy::on)
        co_return std::nullopt;
    co_return co_await _prefs->getXrayMuxConfigJson();
}

// Prefers the resolver set for pings. Without one, _hostProbeResolver is dereferenced, so it must
// be set.
HostResolver &MainShellState::_pingHostResolver() const
{
    return _pingResolver ? *_pingResolver : *_hostProbeResolver;
}

// Asks for the end of a sweep but doesn't finish it: the running mark stays until the sweep's own
// clean-up. The flag is set first because the abort may not be registered yet, and because the
// sweep reads it later for its summary and restore reason.
void MainShellState::_requestPingCancel(const QString &subscriptionId)
{
    if (!pings._subPingRunning.value(subscriptionId))
        return;
    pings._subPingCancelRequested.insert(subscriptionId, true);
    const auto held = pings._subPingAborts.find(subscriptionId);
    if (held != pings._subPingAborts.end() && held->second)
        held->second->abort(PingAbortReason::userCancel);
    // The flag was written outside setState, so this empty change is what announces it to the
    // screens.
    setState([] { });
    _pingService->interruptSweepWork();
    if (pings._windowsProxyPingPool)
        runDetached(stopPool(pings._windowsProxyPingPool), "stopping the proxy ping pool");
}

void MainShellState::_cancelAllActivePings()
{
    // The ids are collected first, so nothing a cancel sets off can disturb the iteration over the
    // map.
    QStringList running;
    for (auto it = pings._subPingRunning.cbegin(); it != pings._subPingRunning.cend(); ++it)
        if (it.value())
            running.append(it.key());
    for (const QString &id : std::as_const(running))
        _requestPingCancel(id);
}

bool MainShellState::_anySubPingRunning() const
{
    return std::any_of(pings._subPingRunning.cbegin(), pings._subPingRunning.cend(), [](bool running) { return running; });
}

// While pings run off the VPN path, a sweep of any subscription counts for Home. Otherwise just
// the current subscription's sweep does, or any sweep if there is no current one.
bool MainShellState::_homePingRunning() const
{
    if (pings._pingViaOffPath)
        return _anySubPingRunning();
    const std::optional<QString> home = _effectiveCurrentSubscriptionId();
    return home ? pings._subPingRunning.value(*home) : _anySubPingRunning();
}

// If one sweep starts and a second follows 5 seconds later, the start time stays that of the first
// and the seconds run on.
void MainShellState::_onPingSweepStarted()
{
    if (!pings._pingStartedAt)
        pings._pingStartedAt = QDateTime::currentDateTimeUtc();
    // Overlapping sweeps share one count from the first start to the last stop.
    if (!pings._pingElapsedTicker.isActive())
        _startPingElapsedTicker();
}

void MainShellState::_startPingElapsedTicker()
{
    pings._pingElapsedTicker.cancel();
    pings._pingElapsedSec = 0;
    pings._pingElapsedTicker.startPeriodic(1s, [this] {
        if (!mounted())
            return;
        // Counts ticks, not clock time. A tick that finds no running sweep ends the ticker, which
        // covers running marks cleared without _onPingSweepStopped, as the resets do.
        if (_anySubPingRunning())
            setState([this] { ++pings._pingElapsedSec; });
        else
            _stopPingElapsedTicker();
    });
}

void MainShellState::_stopPingElapsedTicker()
{
    pings._pingElapsedTicker.cancel();
    pings._pingStartedAt.reset();
    // Skips the redraw when the count is zero already.
    if (pings._pingElapsedSec != 0)
        setState([this] { pings._pingElapsedSec = 0; });
}

// Work for the last sweep to end; while another runs, this returns at once. A cancelled VPN start
// stops blinking here unless smart connect is active or a new start is in flight.
void MainShellState::_onPingSweepStopped()
{
    if (_anySubPingRunning())
        return;
    _stopPingElapsedTicker();
    if (conn._vpnCancelling && pings._smartConnectPhase == SmartConnectPhase::idle && !conn._vpnStartInFlight)
        _stopVpnConnectingBlink();
    runDetached(_runDueSubAutoUpdatesWhenProbeIdle(), "due subscription updates after the pings");
}

QCoro::Task<void> MainShellState::_runDueSubAutoUpdatesWhenProbeIdle()
{
    if (!mounted() || subs._subscriptions.isEmpty())
        co_return;
    const QPointer<MainShellState> alive(this);
    // Lets the event loop turn once, then looks again: a sweep started in between puts the updates
    // off until it stops.
    co_await QCoro::sleepFor(0ms);
    if (alive && mounted() && !_anySubPingRunning())
        _runDueSubAutoUpdates();
}

// The token that ties a result to the smart connect search it was measured for; empty outside a
// search.
std::optional<int> MainShellState::_smartConnectRunForPings() const
{
    if (pings._smartConnectPhase == SmartConnectPhase::searching)
        return pings._smartConnectGeneration;
    return std::nullopt;
}

// Takes one row's result at once, despite its name. An empty ms records a server that gave no
// answer.
void MainShellState::_enqueuePingUiUpdate(const QString &key, std::optional<int> ms, std::optional<int> smartGeneration)
{
    if (!mounted())
        return;
    pings._pingMsByRaw.insert(key, ms);
    pings._pingPendingRaws.remove(key);
    _bumpPingRow(key);
    // A late result counts towards the search it belongs to, not a newer one: measured in
    // generation 3 and arriving in generation 4, it updates the row but not the progress.
    if (smartGeneration && *smartGeneration == pings._smartConnectGeneration
        && pings._smartConnectPhase == SmartConnectPhase::searching && pings._smartConnectRaws.contains(key))
        pings._smartConnectDoneRaws.insert(key);
    _refreshSmartConnectProgress();
}

void MainShellState::_bumpPingRow(const QString &key)
{
    if (key.isEmpty())
        return;
    // A key seen for the first time starts from 0, so its first bump gives 1.
    pings._pingRowTicks[key] += 1;
    emit pingRowChanged(key);
}

void MainShellState::_bumpPingRows(const QSet<QString> &keys)
{
    for (const QString &key : keys)
        _bumpPingRow(key);
}

// Returns an empty function for a locked row; the caller has to test for that, as calling an empty
// std::function throws.
std::function<void()> MainShellState::_serverRowPingTap(const SubscriptionServer &server, const QString &subscriptionId)
{
    if (server.isSelectionLocked())
        return {};
    const QPointer<MainShellState> alive(this);
    return [alive, server, subscriptionId] {
        if (alive)
            runDetached(alive->_handleServerRowPing(server, subscriptionId), "the row ping");
    };
}

QCoro::Task<void> MainShellState::_handleServerRowPing(SubscriptionServer server, QString subscriptionId)
{
    // Stricter than the sweep's own check: a running sweep of any subscription blocks a single-row
    // ping.
    if (ui41._auto41RowSwitch.switchingRaw() || _anySubPingRunning() || pings._pingSweepMode || !mounted())
        co_return;
    QList<SubscriptionServer> one {std::move(server)};
    auto sweeping = _runServerPingSweep(subscriptionId, std::move(one));
    co_await std::move(sweeping);
}

bool MainShellState::_serverRowSinglePingBusy(const SubscriptionServer &server, const QString &subscriptionId) const
{
    const QString key = _pingKey(server);
    // Tests for an entry, not a time, so a server that didn't answer also counts as having a
    // result.
    const bool hasResult = pings._pingMsByRaw.contains(key) || pings._tspuChecks.contains(key);
    const auto keys = pings._subPingProgress.constFind(subscriptionId);
    // Null when the subscription has no sweep. It points into the progress map, so it is good just
    // for the call below.
    const QSet<QString> *sweepKeys = keys == pings._subPingProgress.cend() ? nullptr : &keys.value();
    return serverRowSinglePing41(hasResult, key, sweepKeys, pings._subPingRunning.value(subscriptionId));
}

} // namespace mirvo
