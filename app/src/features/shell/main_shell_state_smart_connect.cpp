// Smart connect: what the power button does when its mode is not manual. In automatic mode the
// start runs the mode's start profile (the core balances between the pool's nodes); otherwise the
// current subscription's servers are pinged through the proxy, the fastest is selected and
// started, with a progress and a phase the home screens animate. A run ends within 120 s,
// consent page and tunnel start included. After every wait the controller may be gone; each step
// checks first.
#include "features/shell/main_shell_state.h"

#include "core/detached_task.h"
#include "core/text_util.h"
#include "data/auth_storage.h"
#include "data/mirvo_secure_storage.h"
#include "diagnostics/vpn_system_log.h"
#include "features/shell/smart_connect_rules.h"
#include "native/net_probe_channel.h"
#include "services/server_ping_service.h"
#include "ui/app_user_banner.h"

#include <QCoroTimer>
#include <QPointer>

#include <algorithm>

namespace mirvo {

namespace {

// How long smart connect waits once for the core check of the v4.1 screens to be decided.
constexpr std::chrono::milliseconds kAuto41ReadyRetry {600};
// How long the home screen may show the departure before the phase goes back to idle.
constexpr std::chrono::milliseconds kDepartWatchdog {800};

constexpr char16_t kNoAnswerEn[] = u"Smart button: no server answered PROXY ping.";
constexpr char16_t kNoAnswerRu[] = u"Умная кнопка: ни один сервер не ответил на PROXY-пинг.";
// The 120 s are part of the text, while the timer runs on pings._smartConnectLimit; a change of
// the limit needs a change of both texts.
constexpr char16_t kTimeoutEn[] = u"Smart button: no server found within 120 s.";
constexpr char16_t kTimeoutRu[] = u"Умная кнопка: сервер не найден за 120 с.";

} // namespace

// The result says whether the press is dealt with. True covers a start, a refusal, an abort and a
// controller that is gone; false is returned only off the v4.1 screens when no profile could be
// built, and sends the caller on to the ping search.
QCoro::Task<bool> MainShellState::_smartConnectAutoMode()
{
    const QPointer<MainShellState> alive(this);
    co_await _ensureAuto41Ready();
    if (!alive || !mounted())
        co_return true;
    const bool v41 = _ui41Active();
    if (v41) {
        _ui41ClearNoSessionNotice();
        // Undecided support gets one more chance after 600 ms. If it is still unknown the press
        // ends with a notice, so on the v4.1 screens only a core known to support the mode gets
        // past this block.
        if (!autoMode._auto41SupportKnown) {
            co_await QCoro::sleepFor(kAuto41ReadyRetry);
            if (!alive || !mounted())
                co_return true;
            co_await _ensureAuto41Ready();
            if (!alive || !mounted())
                co_return true;
        }
        if (!autoMode._auto41SupportKnown) {
            _ui41AutoSupportUndecided();
            co_return true;
        }
        if (!autoMode._auto41Supported) {
            _ui41AutoBlocked(Auto41Message::switchFailed, QStringLiteral("ядро без АВТО 4.1"));
            co_return true;
        }
    }

    const std::optional<AutoModePools> pools = _ensureAutoPools();
    // Missing pools and empty pools differ: only pools that exist and hold nothing stop here.
    // Without pools the code goes on to the profile, whose own error then explains the outcome.
    if (pools && pools->isEmpty()) {
        if (v41)
            _ui41AutoBlocked(Auto41Message::autoUnavailable, QStringLiteral("в подписке нет пригодных узлов"));
        else
            _showBanner(AppUserMessageKind::error,
                _tr(QStringLiteral("No working servers in the subscription: neither the regular nor the mobile nodes give "
                                   "internet access."),
                    QStringLiteral("В подписке нет рабочих серверов: ни обычные, ни мобильные узлы не дают интернета.")));
        co_return true;
    }

    const std::optional<AutoModeStartProfile> profile = _autoModeStartProfile();
    if (profile) {
        // A press during a start already in flight aborts that start instead of launching a second
        // one.
        if (conn._vpnStartInFlight) {
            _logVpnUiControlState(QStringLiteral("vpn_toggle_abort_start_in_flight"));
            co_await _abortVpnConnectInProgress();
            co_return true;
        }
        // The warning needs both conditions: with regular servers in the pools, a profile on the
        // mobile tier starts without it.
        if (profile->tier == AutoTier::lte && pools && !pools->hasRegular())
            _showBanner(AppUserMessageKind::warning,
                _tr(QStringLiteral("The subscription has no regular servers — running on mobile ones. Their traffic is "
                                   "usually more expensive."),
                    QStringLiteral("В подписке нет обычных серверов — работаем на мобильных. У них обычно дороже трафик.")));
        QCoro::Task<bool> start = _startWithConnectingBlink();
        const bool started = co_await std::move(start);
        // The watchdog is armed only for a start that succeeded, is still connected and was not
        // aborted during the wait. True is returned even for a failed start, so the caller does
        // not follow it with a ping search.
        if (started && alive && mounted() && conn._vpnConnected && !conn._connectAbortRequested)
            _startTunnelWatchdogIfNeeded();
        co_return true;
    }

    const QString reason = autoMode._autoModeProfileError.value_or(QStringLiteral("причина не определена"));
    // The v4.1 screens stop here and offer the way out; only the earlier screens go on without AUTO.
    VpnSystemLog::instance().append(QStringLiteral("АВТО: режим не применён (") + reason
        + (v41 ? QStringLiteral(") — не подключаемся: выберите ручной режим или сервер из списка")
               : QStringLiteral(") — подключение обычным путём")));
    if (v41) {
        // The message is chosen by the beginning of the reason text: a reason opening with "в
        // подписке нет" gives autoUnavailable, while "причина не определена" gives switchFailed.
        // Rewording such a reason where it is produced can change the message.
        _ui41AutoBlocked(reason.startsWith(QString::fromUtf16(u"в подписке нет")) ? Auto41Message::autoUnavailable
                                                                                 : Auto41Message::switchFailed,
            reason);
        co_return true;
    }
    _showBanner(AppUserMessageKind::warning,
        _tr(QStringLiteral("Automatic mode was not applied — connecting the usual way. Details in the System log."),
            QStringLiteral("Автоматический режим не применён — подключаемся как обычно. Подробности в журнале «Система».")));
    co_return false;
}

// Owns one run from start to end: it gathers the candidates, resets the run's state, arms the
// limit, awaits _smartConnectBody and then settles phase, timer and progress for every outcome in
// which the controller survives.
QCoro::Task<void> MainShellState::_smartConnectAndStartTunnel()
{
    const QPointer<MainShellState> alive(this);
    if (_autoModeActive()) {
        const bool handled = co_await _smartConnectAutoMode();
        if (handled || !alive)
            co_return;
    }

    const std::optional<QString> subscriptionId = _effectiveCurrentSubscriptionId();
    if (!subscriptionId) {
        _showBanner(AppUserMessageKind::warning, _tr(QStringLiteral("No servers to ping"), QStringLiteral("Нет узлов для пинга")));
        co_return;
    }
    QList<SubscriptionServer> candidates;
    for (const SubscriptionEntry &entry : subs._subscriptions) {
        if (entry.id != *subscriptionId)
            continue;
        for (const SubscriptionServer &server : entry.parsed.servers) {
            // Ping results and the selection are keyed by raw, so a server with a blank raw could
            // be neither measured nor chosen.
            if (!server.isSelectionLocked() && !trimText(server.raw).isEmpty() && !server.looksLikeAutoSelectNode())
                candidates.append(server);
        }
    }
    const bool skipMobile = co_await _smartConnectSkipMobileNamedServers();
    if (!alive)
        co_return;
    // Off cellular, servers recognised as mobile are removed altogether. On cellular they stay,
    // and the body passes !skipMobile as preferRegular to the final pick.
    if (skipMobile)
        candidates.removeIf([](const SubscriptionServer &server) { return server.mobileAccessMatchedField().has_value(); });
    if (candidates.isEmpty()) {
        _failSmartConnectNotFound(_tr(QString::fromUtf16(kNoAnswerEn), QString::fromUtf16(kNoAnswerRu)));
        co_return;
    }

    // Both flags may be left over from an earlier run and are cleared before the body starts; a
    // stale _smartConnectCancelled would make its first check end the run.
    pings._smartConnectCancelled = false;
    conn._connectAbortRequested = false;
    ++pings._smartConnectGeneration;
    pings._smartConnectDoneRaws.clear();
    pings._smartConnectRaws.clear();
    // The total is a set of trimmed raws, so duplicates count once: three candidates of which two
    // share a raw give a total of 2.
    for (const SubscriptionServer &server : candidates)
        pings._smartConnectRaws.insert(trimText(server.raw));
    pings._smartConnectProgress = 0.0;
    _startVpnConnectingBlink();
    setState([this] { pings._smartConnectPhase = SmartConnectPhase::searching; });
    pings._smartConnectTimeoutTimer.start(pings._smartConnectLimit, [this] {
        // An idle phase means the run is already over and there is nothing to report. The timer
        // callback cannot await, so the abort runs detached and the failure is announced without
        // waiting for it.
        if (pings._smartConnectPhase == SmartConnectPhase::idle)
            return;
        runDetached(_abortVpnConnectInProgress(false), "ending a smart connect past its limit");
        _failSmartConnectNotFound(_tr(QString::fromUtf16(kTimeoutEn), QString::fromUtf16(kTimeoutRu)));
    });

    // The body writes this through a pointer into this coroutine's frame, which stays valid
    // because the body is awaited to its end below.
    bool startReached = false;
    std::exception_ptr passOn;
    try {
        auto body = _smartConnectBody(skipMobile, candidates, *subscriptionId, &startReached);
        co_await std::move(body);
    } catch (...) {
        passOn = std::current_exception();
    }
    if (!alive)
        co_return;
    // The limit is cancelled before the phase changes, so it cannot announce a failure for a run
    // that has just ended.
    pings._smartConnectTimeoutTimer.cancel();
    if (!mounted()) {
        _resetSmartConnectProgress();
    } else {
        const bool aborted = pings._smartConnectCancelled || conn._connectAbortRequested;
        const bool running = conn._vpnConnected && !aborted;
        // A running tunnel goes to departing and keeps its progress until the home screen or the
        // watchdog ends that phase; every other outcome goes straight to idle with the progress
        // cleared.
        setState([&] { pings._smartConnectPhase = running ? SmartConnectPhase::departing : SmartConnectPhase::idle; });
        if (running)
            _armSmartConnectDepartWatchdog();
        else
            _resetSmartConnectProgress();
        if (!aborted)
            _stopVpnConnectingBlink();
        // startReached ties the watchdog to a tunnel this run tried to start; a run that ended
        // during the search or at the consent page does not arm it.
        if (startReached && conn._vpnConnected && !conn._connectAbortRequested)
            _startTunnelWatchdogIfNeeded();
    }
    // Rethrown last, so the timer, phase and progress are settled before the exception leaves.
    if (passOn)
        std::rethrow_exception(passOn);
}

QCoro::Task<void> MainShellState::_smartConnectBody(
    bool skipMobile, QList<SubscriptionServer> candidates, QString subscriptionId, bool *startReached)
{
    const QPointer<MainShellState> alive(this);
    // The order of the tests matters: a deleted controller ends the expression before mounted() or
    // pings is touched.
    const auto gone = [this, &alive] { return !alive || !mounted() || pings._smartConnectCancelled; };
    const std::optional<QString> raw = co_await _smartPickFastestProxyRaw(!skipMobile, candidates, subscriptionId);
    if (gone())
        co_return;
    // No raw means that no candidate qualified or that a ping of this subscription was already
    // running. Both end as "not found", after the connecting state has been aborted.
    if (!raw) {
        co_await _abortVpnConnectInProgress(false);
        if (alive)
            _failSmartConnectNotFound(_tr(QString::fromUtf16(kNoAnswerEn), QString::fromUtf16(kNoAnswerRu)));
        co_return;
    }
    setState([this] {
        pings._smartConnectPhase = SmartConnectPhase::connecting;
        pings._smartConnectProgress = 1.0;
    });
    // _startTunnel takes no server argument, so the winner has to become the stored selection
    // before the start.
    co_await _applyPingSweepSelection(*raw);
    if (gone())
        co_return;
    // The disclosure page (once) and the core's presence; a refusal has been shown already.
    const bool ready = co_await _ensureVpnConsentAndPermission();
    if (gone())
        co_return;
    if (!ready) {
        co_await _abortVpnConnectInProgress(false);
        co_return;
    }
    // The wish to be connected is recorded only after consent, so a refusal leaves it unchanged.
    // startReached is set before the wait and therefore holds even if _startTunnel throws.
    conn._vpnUserWants = true;
    *startReached = true;
    co_await _startTunnel();
    if (!alive)
        co_return;
    // An abort requested while the start was running may not have kept the tunnel from coming up,
    // so the wish is withdrawn and the tunnel stopped here.
    if (conn._connectAbortRequested) {
        conn._vpnUserWants = false;
        try {
            co_await _tunnel->stop();
        } catch (const std::exception &) {
            // The abort owns the outcome; the stop's own log tells what went wrong.
        }
    }
}

QCoro::Task<std::optional<QString>> MainShellState::_smartPickFastestProxyRaw(
    bool preferRegular, QList<SubscriptionServer> candidates, QString subscriptionId)
{
    // One sweep per subscription at a time. The return comes before the flags are written, so
    // those of the running sweep stay untouched.
    if (pings._subPingRunning.value(subscriptionId))
        co_return std::nullopt;
    setState([&] {
        pings._subPingRunning.insert(subscriptionId, true);
        pings._subPingCancelRequested.insert(subscriptionId, false);
    });
    _onPingSweepStarted();
    const QPointer<MainShellState> alive(this);
    std::exception_ptr failure;
    try {
        // Settings outside the range are pulled to its edge: a concurrency of 1 becomes 3 and a
        // timeout of 60 s becomes 15 s.
        const int concurrency = std::clamp(settings._pingMaxConcurrency, 3, 20);
        const std::chrono::seconds timeout(std::clamp(settings._pingTimeoutSec, 1, 15));
        co_await _pingService->invalidateNetProbeAdapterCache();
        if (alive) {
            const QString probeUrl = _pingProbeUrl();
            // The guard and the id are captured by value, so the check does not depend on this
            // frame; it tests the guard before reading the controller's flags.
            PingCancelled cancelled = [alive, subscriptionId] {
                return !alive || alive->pings._subPingCancelRequested.value(subscriptionId)
                    || alive->pings._smartConnectCancelled;
            };
            // Smart connect runs with the tunnel off: there is nothing to step aside from.
            PingReady ready = []() -> QCoro::Task<bool> { co_return true; };
            // No abort handle: a smart connect has its own limit instead of per-row ones.
            auto sweep = _runProxyPingSweepForServers(
                cancelled, concurrency, ready, timeout, probeUrl, candidates, subscriptionId, nullptr);
            co_await std::move(sweep);
        }
    } catch (...) {
        // Kept until the sweep's flags are removed below; otherwise an exception would leave the
        // subscription marked as pinging and block the next search at the check above.
        failure = std::current_exception();
    }
    if (alive) {
        _pingService->interruptSweepWork();
        if (mounted()) {
            setState([&] {
                pings._subPingRunning.remove(subscriptionId);
                pings._subPingCancelRequested.remove(subscriptionId);
            });
            _onPingSweepStopped();
        }
    }
    if (failure)
        std::rethrow_exception(failure);
    if (!alive)
        co_return std::nullopt;
    // The sweep's return value is not used: the pick reads the times from _pingMsByRaw. A pick
    // made after a cancellation is dropped by the caller's own check.
    co_return smartConnectPick(candidates, pings._pingMsByRaw, preferRegular);
}

void MainShellState::_resetSmartConnectProgress()
{
    pings._smartConnectRaws.clear();
    pings._smartConnectDoneRaws.clear();
    pings._smartConnectProgress = 0.0;
}

void MainShellState::_refreshSmartConnectProgress()
{
    // Both counts are sizes of sets, so several results for one raw do not advance the progress
    // twice.
    pings._smartConnectProgress = smartConnectProgress(
        pings._smartConnectPhase, int(pings._smartConnectDoneRaws.size()), int(pings._smartConnectRaws.size()));
}

QCoro::Task<void> MainShellState::_applyPingSweepSelection(QString raw)
{
    const QPointer<MainShellState> alive(this);
    // Both writes are awaited before the selection in memory changes; if either throws,
    // _selectedServerRaw keeps its old value.
    co_await _storeSelectedServerRaw(raw);
    if (!alive)
        co_return;
    co_await _persistServerSlotForRaw(raw);
    if (alive && mounted())
        setState([&] { subs._selectedServerRaw = raw; });
}

QCoro::Task<bool> MainShellState::_smartConnectSkipMobileNamedServers()
{
    NetProbeChannel probe;
    const UplinkKind kind = co_await probe.readUplinkKind();
    // Any kind other than cellular counts as a reason to skip mobile servers.
    co_return kind != UplinkKind::cellular;
}

void MainShellState::_failSmartConnectNotFound(const QString &logText)
{
    // The log gets the particular cause even when nothing is mounted; the banner has the same text
    // for every cause.
    VpnSystemLog::instance().append(logText);
    if (mounted())
        _showBanner(AppUserMessageKind::error, _tr(QStringLiteral("Server not found"), QStringLiteral("Сервер не найден")));
}

void MainShellState::_armSmartConnectDepartWatchdog()
{
    pings._smartConnectDepartTimer.start(kDepartWatchdog, [this] {
        // The phase is tested again because the home screen may have ended the departure first, or
        // a new run may have moved on to searching.
        if (!mounted() || pings._smartConnectPhase != SmartConnectPhase::departing)
            return;
        setState([this] { pings._smartConnectPhase = SmartConnectPhase::idle; });
        _resetSmartConnectProgress();
    });
}

void MainShellState::_onSmartConnectJourneyDeparted()
{
    // Whichever comes first, this call or the 800 ms watchdog, ends the departure; the other then
    // finds another phase or a cancelled timer and changes nothing.
    pings._smartConnectDepartTimer.cancel();
    if (!mounted() || pings._smartConnectPhase != SmartConnectPhase::departing)
        return;
    setState([this] { pings._smartConnectPhase = SmartConnectPhase::idle; });
    _resetSmartConnectProgress();
}

} // namespace mirvo
