// Refreshing subscriptions by hand and on their timers, and what a refresh does to a running
// tunnel. The controller may be deleted during any wait; each one checks it is still there
// before going on.
#include "core/signal_wait.h"
#include "features/shell/main_shell_state.h"

#include "core/detached_task.h"
#include "core/errors.h"
#include "core/heap_prefault.h"
#include "core/text_util.h"
#include "core/wake_signal.h"
#include "data/auth_storage.h"
#include "data/mirvo_secure_storage.h"
#include "data/multi_subscription_cache.h"
#include "data/subscription_debug_dump.h"
#include "data/subscription_download_service.h"
#include "diagnostics/log_sanitizer.h"
#include "domain/subscription_parser.h"
#include "domain/subscription_refresh_policy.h"
#include "features/shell/subscription_lifecycle_rules.h"

#include <QDebug>
#include <QPointer>

#include <stdexcept>

namespace mirvo {

namespace {

// The download's outcome, kept apart from the waiter: a download that ends after the waiter
// gave up writes here and nobody reads it.
struct SubRefreshDownloadSlot {
    // Empty until the download returns, so it may only be read once done is set and error is null.
    std::optional<HttpResponse> response;
    std::exception_ptr error;
    // Set for success and failure alike; it tells a finished download from a wait that ran out.
    bool done = false;
    WakeSignal wake;
};

// Turns the awaited download into plain state in the slot, so a waiter with a time limit can look
// at it. The slot is held by shared pointer because this coroutine may outlive the one that
// started it.
QCoro::Task<void> runSubRefreshDownloadInto(QCoro::Task<HttpResponse> download, std::shared_ptr<SubRefreshDownloadSlot> slot)
{
    try {
        slot->response = co_await std::move(download);
    } catch (...) {
        // Nothing may escape here: no one awaits this task, so the error travels through the slot
        // and is thrown again by the waiter.
        slot->error = std::current_exception();
    }
    // The result is written before done, and done before the wake, so a woken waiter finds the
    // slot complete.
    slot->done = true;
    slot->wake.wake();
}

} // namespace

// Asks whether the tunnel is running and passes that on to the download service. With preferDirect
// the question is skipped and the service is told the VPN is off.
QCoro::Task<HttpResponse> MainShellState::_downloadSubscriptionBodyAdaptive(QString url, bool fastStart, bool preferDirect)
{
    bool vpnOn = false;
    if (!preferDirect) {
        const QPointer<MainShellState> alive(this);
        // There is no response to return once the controller is gone, so that case ends as an
        // exception.
        vpnOn = co_await _tunnelEffectiveRunning();
        if (!alive)
            throw std::runtime_error("The window closed before the download.");
    }
    // Only a fast start gets the 7 second start budget; otherwise the service receives no budget
    // from here.
    const std::optional<HttpDuration> startBudget
        = fastStart ? std::optional<HttpDuration>(std::chrono::seconds(7)) : std::nullopt;
    co_return co_await _downloadService->downloadSubscriptionBody(startBudget, url, vpnOn);
}

// Races the download against the hard timeout. The download is started without being awaited, and
// this coroutine waits on the slot's signal; on timeout the download is not cancelled, only its
// result is ignored.
QCoro::Task<HttpResponse> MainShellState::_runSubRefreshDownload(QString url, bool fastStart, bool preferDirect)
{
    auto slot = std::make_shared<SubRefreshDownloadSlot>();
    runSubRefreshDownloadInto(_downloadSubscriptionBodyAdaptive(url, fastStart, preferDirect), slot);
    // Copied before the wait, because the controller may be gone afterwards. Below this point only
    // locals are used, which is why no liveness check is needed here.
    const std::chrono::milliseconds limit = subs._subRefreshHardTimeout;
    // The download can finish without ever suspending, for instance when it throws at once; then
    // there is nothing to wait for.
    if (!slot->done)
        co_await waitForSignal(&slot->wake, &WakeSignal::woken, limit);
    if (!slot->done)
        throw TimeoutException(QStringLiteral("subscription refresh hard timeout"), limit);
    if (slot->error)
        std::rethrow_exception(slot->error);
    // Done without an error means the response was set, so the dereference is valid.
    HttpResponse response = std::move(*slot->response);
    co_return response;
}

// Takes its arguments by value so they stay alive in the coroutine across the write. A standard
// exception is only logged, so a failed dump does not fail the refresh that asked for it.
QCoro::Task<void> MainShellState::_writeSubscriptionFetchDump(
    QByteArray body, ParsedSubscription parsed, HttpResponse response, QString url)
{
    try {
        co_await SubscriptionDebugDump::writeLastNetworkFetch(body, parsed.toLogSummaryJson(), response, url);
    } catch (const std::exception &error) {
        qDebug().noquote() << "[MIRVO] subscription dump write failed:"
                           << LogSanitizer::sanitize(QString::fromUtf8(error.what()));
    }
}

// A signed-out user is passed to the rule as an empty token.
bool MainShellState::_subscriptionCanAutoRefresh(const SubscriptionEntry &entry) const
{
    return subscriptionCanAutoRefresh(entry, account._jwt.value_or(QString()));
}

// Gathers the failure count and the last failure time for the rule that works out the next due
// time. An id that has not failed gives a count of 0 and leaves lastAt unset; no result means no
// automatic refresh.
std::optional<QDateTime> MainShellState::_subAutoUpdateNextAt(const SubscriptionEntry &entry) const
{
    SubRefreshFailureRecord failures;
    failures.count = subs._subRefreshFailures.value(entry.id, 0);
    if (subs._subRefreshLastFailureAt.contains(entry.id))
        failures.lastAt = subs._subRefreshLastFailureAt.value(entry.id);
    return subAutoUpdateNextAt(entry, account._jwt.value_or(QString()), failures);
}

// Does nothing for an id without a timer, so callers need not check first.
void MainShellState::_cancelSubAutoUpdate(const QString &id)
{
    const auto timer = subs._subAutoUpdateTimers.find(id);
    if (timer == subs._subAutoUpdateTimers.end())
        return;
    timer->second->cancel();
    subs._subAutoUpdateTimers.erase(timer);
}

// Replaces the timer of one entry. The old timer goes first, so an entry that has left the list or
// has no due time ends up with none.
void MainShellState::_setupSubAutoUpdate(const SubscriptionEntry &entry)
{
    const QString id = entry.id;
    _cancelSubAutoUpdate(id);
    const auto stored = std::find_if(subs._subscriptions.cbegin(), subs._subscriptions.cend(),
        [&](const SubscriptionEntry &e) { return e.id == id; });
    if (stored == subs._subscriptions.cend())
        return;
    const std::optional<QDateTime> nextAt = _subAutoUpdateNextAt(entry);
    if (!nextAt)
        return;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // The delay can be shorter than the time left. If 3 hours remain and the delay comes back as 1
    // hour, longWait is true and the timer only sets up the next step; if both are 1 hour, it
    // refreshes.
    const std::chrono::milliseconds delay = subAutoUpdateDelay(*nextAt, now);
    const bool longWait = now.msecsTo(*nextAt) > delay.count();
    auto timer = std::make_unique<ShellTimer>();
    timer->start(delay, [this, id, longWait] {
        // Looked up again when the timer fires, since the entry may have been replaced or removed
        // since it was set.
        const auto current = std::find_if(subs._subscriptions.cbegin(), subs._subscriptions.cend(),
            [&](const SubscriptionEntry &e) { return e.id == id; });
        // A due time beyond one timer's reach is approached in steps.
        if (longWait) {
            if (current != subs._subscriptions.cend())
                _setupSubAutoUpdate(*current);
            return;
        }
        if (!mounted() || _anySubPingRunning())
            return;
        // No loading state and no banners: the user did not ask for this refresh.
        runDetached(_refreshSubscription(id, false, false), "automatic subscription refresh");
    });
    subs._subAutoUpdateTimers[id] = std::move(timer);
}

// Frees ids whose refresh has run longer than the stale limit, so that a stuck one does not block
// new refreshes of the same subscription.
void MainShellState::_pruneStaleSubRefresh()
{
    if (subs._subRefreshStartedAt.isEmpty())
        return;
    const QDateTime now = QDateTime::currentDateTime();
    // A copy of the keys, because the loop removes from the map it walks.
    const QStringList ids = subs._subRefreshStartedAt.keys();
    for (const QString &id : ids) {
        if (subs._subRefreshStartedAt.value(id).msecsTo(now) <= subs._subRefreshStaleAfter.count())
            continue;
        subs._subRefreshStartedAt.remove(id);
        subs._subRefreshInFlight.remove(id);
        // Raising the number disowns the stuck run. If it was attempt 3, the stored number becomes
        // 4 and a new refresh takes 5; when attempt 3 finally returns, its isCurrent is false, so
        // it neither stores its list nor clears the marks of attempt 5.
        subs._subRefreshAttempt[id] = subs._subRefreshAttempt.value(id, 0) + 1;
    }
}

// Gathers ping, connection and refresh state into one value, so the rules that judge it need no
// access to the controller.
SubActionsBusyState MainShellState::_subActionsBusyState() const
{
    return {
        .subPingRunning = _anySubPingRunning(),
        .pingSweepMode = pings._pingSweepMode,
        .vpnConnecting = conn._vpnConnecting,
        .vpnDisconnecting = conn._vpnDisconnecting,
        .smartConnectSearching = pings._smartConnectPhase == SmartConnectPhase::searching,
        .smartConnectConnecting = pings._smartConnectPhase == SmartConnectPhase::connecting,
        .refreshesInFlight = int(subs._subRefreshInFlight.size()),
    };
}

// Does not prune, being const; a stale refresh still counts until _isSubRefreshBusy,
// _subActionsBusySummary or a new refresh prunes it.
bool MainShellState::_homeSubPullRefreshBlocked() const
{
    return homeSubPullRefreshBlocked(_subActionsBusyState());
}

bool MainShellState::_isSubRefreshBusy(const QString &id)
{
    // Pruned first, so a refresh past the stale limit is not reported as busy.
    _pruneStaleSubRefresh();
    return _homeSubPullRefreshBlocked() || subs._subRefreshInFlight.contains(id);
}

std::optional<QString> MainShellState::_subActionsBusySummary()
{
    _pruneStaleSubRefresh();
    return subActionsBusySummary(_subActionsBusyState());
}

// Runs one refresh from download to tunnel reload. It claims the id, downloads and parses, decides
// which list to keep, stores it with the selection, and then stops or reloads the tunnel if this
// subscription is the active one. An unknown id, an empty URL, a running ping or a refresh already
// under way ends it early.
QCoro::Task<void> MainShellState::_refreshSubscription(QString id, std::optional<bool> setLoadingArg, bool showBanners)
{
    // First of the locals, so it runs when the list that lost (the old one, or the new one a
    // check refused) and the download are gone: a large list's memory would otherwise stay
    // resident beside the one kept.
    FreeHeapRelease release;
    // Without an explicit choice the loading state follows the banners, so a quiet refresh does
    // not show it.
    const bool setLoading = setLoadingArg.value_or(showBanners);
    const bool subPing = _anySubPingRunning();
    // A ping sweep without a subscription ping also blocks the refresh, but without a banner.
    if (subPing || pings._pingSweepMode) {
        if (showBanners && subPing)
            _showBanner(AppUserMessageKind::warning,
                _tr(QStringLiteral("Cannot refresh subscription while ping is in progress."),
                    QStringLiteral("Нельзя обновить подписку, пока идёт пинг.")));
        co_return;
    }
    _pruneStaleSubRefresh();
    if (subs._subRefreshInFlight.contains(id))
        co_return;
    const auto found = std::find_if(subs._subscriptions.cbegin(), subs._subscriptions.cend(),
        [&](const SubscriptionEntry &e) { return e.id == id; });
    if (found == subs._subscriptions.cend())
        co_return;
    // A copy, because the list can change during the waits and would leave the iterator dangling.
    const SubscriptionEntry entry = *found;
    if (entry.url.isEmpty()) {
        if (showBanners)
            _showBanner(AppUserMessageKind::warning,
                _tr(QStringLiteral("No URL — refresh is unavailable."), QStringLiteral("Нет URL — обновление недоступно.")));
        co_return;
    }

    // Each run takes the next number for its id. After every wait that matters, isCurrent tells
    // whether a newer run or a prune has taken over.
    const int attempt = subs._subRefreshAttempt.value(id, 0) + 1;
    subs._subRefreshAttempt[id] = attempt;
    // Remembered so that a list downloaded under one account session is not stored in the next.
    const int sessionGeneration = account._accountSessionGeneration;
    const auto isCurrent = [this, id, attempt] { return subs._subRefreshAttempt.value(id, 0) == attempt; };

    // Both marks are set before the first wait, so a second call for the same id returns at the
    // in-flight check. The start time is what pruning measures from.
    const auto markRunning = [&] {
        subs._subRefreshInFlight.insert(id);
        subs._subRefreshStartedAt[id] = QDateTime::currentDateTime();
    };
    if (mounted())
        setState([&] {
            markRunning();
            if (setLoading)
                subs._loading = true;
        });
    else
        markRunning();

    const ParsedSubscription previous = entry.parsed;
    // Taken before the download, since the selection may change meanwhile; the tunnel analysis
    // needs the one that was in force at the start.
    const std::optional<QString> previousSelection = subs._selectedServerRaw;
    const QPointer<MainShellState> alive(this);
    bool succeeded = false;
    try {
        // A refresh with a loading state gets the fast start, and one without banners is
        // downloaded as if the VPN were off.
        const HttpResponse response = co_await _runSubRefreshDownload(entry.url, setLoading, !showBanners);
        if (!alive)
            co_return;
        const QByteArray body = normalizedUtf8(response.body);
        ParsedSubscription fresh = co_await _parser->parseUtf8OffUiThread(subscriptionResponseHeaders(response), body);
        // Notes the larger of the two lists, because either may be the one dropped: 12000 old
        // servers against 300 new ones notes 12000.
        release.note(std::size_t(std::max(previous.servers.size(), fresh.servers.size())));
        if (!alive)
            co_return;
        co_await _writeSubscriptionFetchDump(body, fresh, response, entry.url);
        if (!alive)
            co_return;

        // The v4.1 screens refuse data they cannot use while the stored data is usable.
        const bool ui41Rules = _ui41Active() && settings._uiPrefsLoaded;
        // A refused list still counts as a success: the download worked, so the failure record is
        // cleared and the saved data stays in place.
        if (isCurrent() && ui41Rules && !_ui41AcceptRefresh(id, previous, fresh)) {
            succeeded = true;
            subs._subRefreshFailures.remove(id);
            subs._subRefreshLastFailureAt.remove(id);
            co_await _ui41KeepSaved(id);
            for (const SubscriptionEntry &kept : std::as_const(subs._subscriptions))
                if (kept.id == id && mounted())
                    _setupSubAutoUpdate(kept);
        } else if (isCurrent()) {
            const bool lost = SubscriptionRefreshGuard::lostHostsUnexpectedly(previous, fresh);
            // From here on toStore is the list that counts, not fresh: the guard may choose to
            // keep the previous servers.
            const ParsedSubscription toStore = SubscriptionRefreshGuard::parsedToStore(previous, fresh);
            if (lost && showBanners)
                _showBanner(AppUserMessageKind::warning,
                    _tr(QStringLiteral("The subscription came back with no servers. The previous list was kept."),
                        QStringLiteral("Подписка вернулась без серверов. Оставлен прежний список.")));
            const bool emptyAfter = toStore.servers.isEmpty();
            const SubscriptionEntry updated = entry.copyWith(
                {.parsed = toStore, .fetchedAt = PreciseTime::now(), .sourceBody = body});
            // Set before the storing and tunnel steps, so an error in those shows a banner but is
            // not counted as a failed download.
            succeeded = true;
            subs._subRefreshFailures.remove(id);
            subs._subRefreshLastFailureAt.remove(id);

            // The entry may have moved while the download ran; it keeps its place.
            QList<SubscriptionEntry> next = subs._subscriptions;
            const auto place = std::find_if(next.begin(), next.end(), [&](const SubscriptionEntry &e) { return e.id == id; });
            if (place != next.end())
                *place = updated;
            // Asked before the new list is stored, because the choice of the new selection depends
            // on whether a tunnel is up.
            const bool running = co_await _tunnelEffectiveRunning();
            if (!alive)
                co_return;
            const std::optional<QString> newSelection
                = co_await _resolveSelectedRawAfterSubscriptionRefresh(next, id, running);
            if (!alive)
                co_return;

            // The result is dropped if the entry was deleted, a newer attempt took over or the
            // account session changed during the waits.
            if (place != next.end() && isCurrent() && _isCurrentAccountSession(sessionGeneration)) {
                // List, selection and pings change in one step, so the screens do not see a
                // selection from one list beside servers from another.
                setState([&] {
                    subs._subscriptions = next;
                    subs._selectedServerRaw = newSelection;
                    // Ping results are dropped for the old and the new servers alike: old ones may
                    // no longer exist, and new ones have not been measured since this refresh.
                    for (const ParsedSubscription *list : {&previous, &toStore})
                        for (const SubscriptionServer &server : list->servers) {
                            pings._pingMsByRaw.remove(server.raw);
                            pings._pingPendingRaws.remove(server.raw);
                        }
                });
                // An empty selection is not written, so the stored choice is left as it was.
                if (newSelection && !newSelection->isEmpty()) {
                    co_await _storeSelectedServerRaw(*newSelection);
                    if (!alive)
                        co_return;
                    co_await _persistServerSlotForRaw(newSelection);
                    if (!alive)
                        co_return;
                }
                co_await _subsCache->save(subs._subscriptions);
                if (!alive)
                    co_return;
                // Runs after the failure record was cleared, so the next due time is worked out
                // from the new fetch time with a failure count of 0.
                _setupSubAutoUpdate(updated);
                runDetached(_syncSubscriptionGeoAfterFetch(toStore, true, id), "subscription geodata sync");

                bool active = false;
                if (running)
                    active = co_await _isActiveSubscriptionId(id);
                if (!alive)
                    co_return;
                if (emptyAfter) {
                    // When the active subscription can no longer serve the tunnel, the stop takes
                    // the place of the empty-list banner.
                    if (active && !_isVpnServableAfterRefresh()) {
                        co_await _stopVpnIfActiveSubNoConnectable(toStore, id, showBanners);
                        if (!alive)
                            co_return;
                    } else if (showBanners)
                        _showBanner(AppUserMessageKind::warning, _emptySubscriptionBannerMessage(toStore));
                } else {
                    bool stopped = false;
                    // A list with servers can still hold none that the tunnel can use, so the stop
                    // is tried here too.
                    if (active && !_isVpnServableAfterRefresh())
                        stopped = co_await _stopVpnIfActiveSubNoConnectable(toStore, id, showBanners);
                    if (!alive)
                        co_return;
                    // After a stop there is no tunnel to match or reload, and the message about
                    // success is left out.
                    if (!stopped) {
                        const SubscriptionVpnRefreshAnalysis analysis
                            = co_await _analyzeRefreshForActiveTunnel(toStore, previous, id, previousSelection);
                        if (!alive)
                            co_return;
                        co_await _applyMatchedRawIfActiveSubscription(analysis, id, newSelection);
                        if (!alive)
                            co_return;
                        if (showBanners)
                            _showBanner(AppUserMessageKind::success,
                                _tr(QStringLiteral("Subscription updated."), QStringLiteral("Подписка обновлена.")));
                        // Asked a second time, because the waits since the first answer leave time
                        // for another subscription to become active.
                        bool stillActive = false;
                        if (running)
                            stillActive = co_await _isActiveSubscriptionId(id);
                        if (!alive)
                            co_return;
                        // Detached, so the refresh can end and release its in-flight mark without
                        // waiting for the reload.
                        if (stillActive)
                            runDetached(_runSubRefreshTunnelReloadAfterUpdate(toStore, analysis, previousSelection),
                                "reloading the tunnel after a refresh");
                    }
                }
            }
        }
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (!alive)
            co_return;
        // The count and time feed the next due time. They are recorded even for an attempt that
        // was overtaken, while the v4.1 screens are told only about the current one.
        if (!succeeded) {
            subs._subRefreshFailures[id] = subs._subRefreshFailures.value(id, 0) + 1;
            subs._subRefreshLastFailureAt[id] = QDateTime::currentDateTimeUtc();
            if (isCurrent() && _ui41Active() && settings._uiPrefsLoaded)
                _ui41NoteUpdateFailed(id);
        }
        if (showBanners)
            _showBanner(AppUserMessageKind::error, _tr(QStringLiteral("Update: "), QStringLiteral("Обновление: ")) + _shortErr(error));
    }

    // An overtaken run leaves the marks alone, as they may belong to its successor.
    if (isCurrent()) {
        subs._subRefreshInFlight.remove(id);
        subs._subRefreshStartedAt.remove(id);
    }
    // Re-arms the timer after the failure was recorded, so the new due time takes it into account.
    // The entry is looked up again because it may have been deleted during the download.
    if (!succeeded && mounted()) {
        const auto still = std::find_if(subs._subscriptions.cbegin(), subs._subscriptions.cend(),
            [&](const SubscriptionEntry &e) { return e.id == id; });
        if (still != subs._subscriptions.cend())
            _setupSubAutoUpdate(*still);
    }
    if (mounted())
        setState([&] {
            // Cleared only by a run that set it, so a quiet refresh does not end the loading state
            // of another action.
            if (setLoading)
                subs._loading = false;
        });
}

// Plain entry point for callers that cannot await; it starts the coroutine only when there is
// something to check.
void MainShellState::_runDueSubAutoUpdates()
{
    if (mounted() && !subs._subscriptions.isEmpty() && !_anySubPingRunning())
        runDetached(_runDueSubAutoUpdatesAsync(), "due subscription updates");
}

// Sorts the entries first and refreshes afterwards. Due ones run one after another, so their
// downloads do not overlap.
QCoro::Task<void> MainShellState::_runDueSubAutoUpdatesAsync()
{
    if (!mounted() || subs._subscriptions.isEmpty() || _anySubPingRunning())
        co_return;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QStringList due;
    const QList<SubscriptionEntry> entries = subs._subscriptions;
    for (const SubscriptionEntry &entry : entries) {
        const std::optional<QDateTime> nextAt = _subAutoUpdateNextAt(entry);
        if (!nextAt)
            continue;
        // A due time equal to now counts as due. Later ones get a fresh timer, which replaces any
        // they had.
        if (*nextAt > now)
            _setupSubAutoUpdate(entry);
        else
            due << entry.id;
    }
    const QPointer<MainShellState> alive(this);
    for (const QString &id : due) {
        // Checked before each one, so a ping started during the first refresh stops the rest of
        // the round.
        if (!alive || !mounted() || _anySubPingRunning())
            co_return;
        // An id deleted meanwhile is harmless: the refresh finds no entry and returns.
        co_await _refreshSubscription(id, std::nullopt, false);
    }
}

} // namespace mirvo
