/*
 * Downloads the subscription that belongs to the signed-in account, puts it at the head of the
 * subscription list and brings a running tunnel into line with it; a separate path rebuilds the
 * list from the local cache. The retry wrapper starts the fetch, and the fetch hands back as
 * exceptions only the errors a second attempt may cure. Both capture the account session
 * generation on entry and compare it after their waits, so a fetch overtaken by an account change
 * stops before it touches state that belongs to the next session. List, selection and card state
 * live in `subs`, and new values are prepared aside and published in one setState.
 */
#include "features/shell/main_shell_state.h"

#include "core/detached_task.h"
#include "core/heap_prefault.h"
#include "data/app_preferences.h"
#include "data/auth_storage.h"
#include "data/mirvo_secure_storage.h"
#include "data/multi_subscription_cache.h"
#include "data/subscription_debug_dump.h"
#include "diagnostics/log_sanitizer.h"
#include "diagnostics/vpn_system_log.h"
#include "domain/server_host_ids.h"
#include "domain/subscription_parser.h"
#include "domain/subscription_refresh_policy.h"
#include "features/shell/shell_short_error.h"
#include "features/shell/subscription_lifecycle_rules.h"

#include <QCoroTimer>
#include <QDebug>
#include <QPointer>
#include <QTimer>

namespace mirvo {

namespace {

// Ends an attempt that an account change has overtaken; caught by the attempt itself.
struct OriginalSubSessionEnded { };

} // namespace

void MainShellState::_logOriginalSubSystem(const QString &text)
{
    // The lines carry the subscription URL: the console gets the same sanitised text as the log.
    VpnSystemLog::instance().append(text);
    qDebug().noquote() << QStringLiteral("[MIRVO] ") + LogSanitizer::sanitize(text);
}

// A std::exception from the dump ends here as a console line, so a dump that cannot be written
// does not turn a good API answer into a failed fetch.
QCoro::Task<void> MainShellState::_writeApiSubscriptionDump(Json answer)
{
    try {
        co_await SubscriptionDebugDump::writeLastApiSubscription(answer);
    } catch (const std::exception &error) {
        qDebug().noquote() << "[MIRVO] api subscription dump failed:"
                           << LogSanitizer::sanitize(QString::fromUtf8(error.what()));
    }
}

// Runs the fetch at most twice. A normal return from it means the matter is closed, including the
// failures it has already dealt with itself; only an exception leads to the retry decision. The
// call does nothing unless `token` is still the account's current JWT.
QCoro::Task<void> MainShellState::_fetchAndApplyOriginalSubscriptionWithRetry(QString token, QString source, bool showBanners)
{
    if (!account._jwt || account._jwt->isEmpty() || *account._jwt != token)
        co_return;
    const QPointer<MainShellState> self(this); // the retry's pause can outlive the window
    const int generation = account._accountSessionGeneration;
    // `self` is tested first because the other terms read members of this object. The generation
    // is compared with the one seen on entry, so being signed in again is not enough to continue
    // an old loop.
    const auto sessionGoesOn = [&] {
        return self && mounted() && !account._accountSessionEnding && account._accountSessionGeneration == generation;
    };
    for (int attempt = 1; attempt <= 2; ++attempt) {
        if (!sessionGoesOn())
            co_return;
        // A coroutine may not co_await inside a catch handler, so the exception is carried out of
        // it and the pause takes place below.
        std::exception_ptr failure;
        try {
            co_await _fetchAndApplyOriginalSubscription(token, attempt, source, showBanners);
            co_return;
        } catch (...) {
            failure = std::current_exception();
        }
        if (!sessionGoesOn())
            co_return;
        // Only a retryable failure of attempt 1 waits and goes round again. A second one, say a
        // timeout on both attempts, falls through to the banner here, because the fetch shows none
        // for the errors it rethrows.
        if (attempt == 1 && isRetryableNetworkError(failure)) {
            _logOriginalSubSystem(
                QStringLiteral("originalSub: retry in 3s source=%1 (%2)").arg(source, shortErr(failure, false)));
            // The timer lives in the coroutine frame, so it survives the suspension; its timeout
            // resumes the wait, and the loop head checks the session again before attempt 2.
            QTimer pause;
            pause.setSingleShot(true);
            pause.start(subs._originalSubRetryDelay);
            co_await pause;
            continue;
        }
        if (showBanners)
            _showBanner(AppUserMessageKind::error, _tr(QStringLiteral("Update: "), QStringLiteral("Обновление: ")) + _shortErr(failure));
        co_return;
    }
}

QCoro::Task<void> MainShellState::_fetchAndApplyOriginalSubscription(
    QString token, int attempt, QString source, bool showBanners)
{
    // First of the locals: the heap goes back once the download, the old list and the save's
    // buffers are gone (a parse gives nothing back itself).
    FreeHeapRelease release;
    const int generation = account._accountSessionGeneration;
    // Also ends the attempt when the controller was deleted during the last wait.
    const QPointer<MainShellState> alive(this);
    // Throwing lets one call after a wait unwind the whole attempt from whatever depth to the
    // handler that returns quietly. `alive` comes first, since the session test is a member call.
    const auto checkSession = [&] {
        if (!alive || !_isCurrentAccountSession(generation))
            throw OriginalSubSessionEnded{};
    };
    try {
        checkSession();
        _logOriginalSubSystem(QStringLiteral("originalSub: start source=%1 attempt=%2").arg(source).arg(attempt));

        // Both calls are made before either is awaited, so the two requests can be under way
        // together. One session check after the second answer covers both waits.
        auto profileCall = _api->me(token);
        auto subscriptionCall = _api->subscription(token);
        const Json profile = co_await std::move(profileCall);
        const Json answer = co_await std::move(subscriptionCall);
        checkSession();

        // The write comes before the state change: if the session ends while it is pending, the
        // check below leaves the profile in memory as it was.
        co_await MirvoSecureStorage::write(AuthStorage::kAccountProfileJson, jsonCompact(profile));
        checkSession();
        setState([&] {
            account._accountProfile = profile;
            account._accountSubscriptionInfo = answer;
            account._accountSubscriptionMissing = false;
        });
        co_await _writeApiSubscriptionDump(answer);
        checkSession();

        std::optional<QString> url = subscriptionUrlFromApiResponse(answer);
        if (!url) {
            // The link in the API answer wins. Without one, the resolved link that an earlier pass
            // through this method saved is used, so an answer lacking the field does not by itself
            // cost the user the subscription. Blank text counts as no link.
            const std::optional<QString> storedUrl = co_await MirvoSecureStorage::read(AuthStorage::kOriginalSubUrl);
            const QString stored = storedUrl.value_or(QString()).trimmed();
            checkSession();
            if (!stored.isEmpty()) {
                _logOriginalSubSystem(QStringLiteral("originalSub: api url empty, using stored original_sub_url source=") + source);
                url = stored;
            }
        }
        // With no link from either source the attempt ends by a normal return, so the wrapper does
        // not retry: asking again in a few seconds is reserved for network errors.
        if (!url) {
            setState([&] { account._accountSubscriptionMissing = true; });
            _logOriginalSubSystem(QStringLiteral("originalSub: emptyUrl source=") + source);
            if (showBanners)
                _showBanner(AppUserMessageKind::warning,
                    _tr(QStringLiteral("The API response does not contain a subscription link."),
                        QStringLiteral("В ответе API нет ссылки на подписку.")));
            co_return;
        }

        const std::optional<QString> resolved = co_await _resolveSubscriptionFetchUrl(*url, showBanners);
        checkSession();
        // An unresolved link also ends without an exception and so without a retry. Nothing is
        // shown here; the resolver was given `showBanners` for that, and the missing flag stays
        // cleared.
        if (!resolved || resolved->isEmpty()) {
            _logOriginalSubSystem(QStringLiteral("originalSub: resolveUrl failed kind=%1 source=%2")
                                      .arg(url->startsWith(QStringLiteral("happ://")) ? QStringLiteral("crypt4")
                                                                                      : QStringLiteral("https"),
                                          source));
            co_return;
        }

        // What is stored is the resolved address, not the link as the API gave it, and it is
        // stored before the download, so the fallback above has it even when the download fails.
        co_await MirvoSecureStorage::write(AuthStorage::kOriginalSubUrl, *resolved);
        checkSession();
        _logOriginalSubSystem(
            QStringLiteral("originalSub: fetch body (qr path) url=%1 source=%2").arg(originalSubLogUrl(*resolved), source));
        std::pair<QByteArray, ParsedSubscription> fetched = co_await _downloadParsedSubscriptionAtUrl(*resolved);
        release.note(std::size_t(fetched.second.servers.size()));
        const QByteArray body = fetched.first;
        ParsedSubscription parsed = fetched.second;
        checkSession();
        bool empty = parsed.servers.isEmpty();

        // An entry flagged as original is preferred over one that merely has the same URL, which
        // is why there are two passes. The second lets an unflagged entry with this address be
        // taken over instead of appearing twice. The result is a copy, so it stays usable after
        // the list is replaced below.
        const auto replaced = [&]() -> std::optional<SubscriptionEntry> {
            for (const SubscriptionEntry &entry : subs._subscriptions)
                if (entry.isOriginal)
                    return entry;
            for (const SubscriptionEntry &entry : subs._subscriptions)
                if (entry.url == *resolved)
                    return entry;
            return std::nullopt;
        }();
        // When the guard reports lost hosts, the parse is exchanged for the one it says to store,
        // and `empty` is cleared so the branch below that may stop the VPN is not taken. This
        // banner does not depend on `showBanners`.
        if (replaced && SubscriptionRefreshGuard::lostHostsUnexpectedly(replaced->parsed, parsed)) {
            parsed = SubscriptionRefreshGuard::parsedToStore(replaced->parsed, parsed);
            _showBanner(AppUserMessageKind::warning,
                _tr(QStringLiteral("The subscription came back with no servers. The previous list was kept."),
                    QStringLiteral("Подписка вернулась без серверов. Оставлен прежний список.")));
            empty = false;
        }

        // Taken before the list changes: the refresh analysis and the tunnel reload further down
        // need the selection as it was before this update.
        const std::optional<QString> previousSelection = subs._selectedServerRaw;
        // A replaced entry passes on its id, so data keyed by it, such as the expanded state of
        // its card, still applies. Only a first-time entry gets a new id.
        const SubscriptionEntry entry{.id = replaced ? replaced->id : generateSubscriptionId(), .url = *resolved,
            .parsed = parsed, .fetchedAt = PreciseTime::now(), .isOriginal = true, .sourceBody = body};
        if (!mounted())
            co_return;
        // The new list is built on a copy and stays invisible until the setState below. With [A,
        // original, B] the removal leaves [A, B] and the insert gives [new, A, B].
        QList<SubscriptionEntry> list = subs._subscriptions;
        if (replaced)
            list.removeIf([&](const SubscriptionEntry &e) { return e.id == replaced->id; });
        list.insert(0, entry);

        const bool running = co_await _tunnelEffectiveRunning();
        checkSession();
        // The selection is worked out against the new list before that list is published, so the
        // screens do not see new servers together with a selection made for the old ones.
        const std::optional<QString> newSelection = co_await _resolveSelectedRawAfterSubscriptionRefresh(list, entry.id, running);
        checkSession();
        setState([&] {
            subs._subscriptions = list;
            subs._selectedServerRaw = newSelection;
            if (!replaced)
                subs._subCardExpanded[entry.id] = true;
            // Latencies measured for these servers before the refresh are dropped, while those of
            // other subscriptions stay.
            for (const SubscriptionServer &server : parsed.servers)
                pings._pingMsByRaw.remove(server.raw);
        });
        co_await _subsCache->save(list);
        checkSession();
        _logOriginalSubSystem(QStringLiteral("originalSub: ok servers=%1 source=%2").arg(parsed.servers.size()).arg(source));

        // Only a non-empty selection is written; when there is none, the stored selection and
        // server slot are left as they are.
        if (subs._selectedServerRaw && !subs._selectedServerRaw->isEmpty()) {
            co_await _storeSelectedServerRaw(*subs._selectedServerRaw);
            checkSession();
            co_await _persistServerSlotForRaw(subs._selectedServerRaw);
            checkSession();
        }
        _setupSubAutoUpdate(entry);
        runDetached(_syncSubscriptionGeoAfterFetch(parsed, true, entry.id), "subscription geodata sync");

        // The question is asked only when the tunnel was running; otherwise `active` stays false
        // and neither branch below that can stop the VPN is entered.
        bool active = false;
        if (running)
            active = co_await _isActiveSubscriptionId(entry.id);
        checkSession();
        // An empty list ends here in any case. The VPN is stopped only if it runs this
        // subscription and can no longer be served; otherwise the user just gets the explanation,
        // when banners are wanted.
        if (empty) {
            if (active && !_isVpnServableAfterRefresh())
                co_await _stopVpnIfActiveSubNoConnectable(parsed, entry.id, showBanners);
            else if (showBanners)
                _showBanner(AppUserMessageKind::warning, _emptySubscriptionBannerMessage(parsed));
            co_return;
        }
        SubscriptionVpnRefreshAnalysis analysis;
        // A first-time entry has no former list to compare with, so the analysis keeps its default
        // value, and the reload at the end is skipped for the same reason.
        if (replaced)
            analysis = co_await _analyzeRefreshForActiveTunnel(parsed, replaced->parsed, entry.id, previousSelection);
        checkSession();
        const std::optional<QString> selection
            = co_await _applyMatchedRawIfActiveSubscription(analysis, entry.id, newSelection);
        checkSession();
        if (selection != subs._selectedServerRaw)
            setState([&] { subs._selectedServerRaw = selection; });
        // This runs after the matched selection has been adopted, so the test sees the final
        // choice. A stopped tunnel ends the method here, which keeps a success banner from
        // following the stop.
        if (active && !_isVpnServableAfterRefresh()) {
            const bool stopped = co_await _stopVpnIfActiveSubNoConnectable(parsed, entry.id, showBanners);
            if (stopped || !alive)
                co_return;
        }
        if (showBanners)
            _showBanner(AppUserMessageKind::success, _tr(QStringLiteral("Subscription updated."), QStringLiteral("Подписка обновлена.")));
        if (running && replaced && active)
            runDetached(_runSubRefreshTunnelReloadAfterUpdate(parsed, analysis, previousSelection),
                "reloading the tunnel after the account subscription");
    } catch (const OriginalSubSessionEnded &) {
        co_return;
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        // An error that surfaces after the session has ended is dropped: it is not logged, raises
        // no banner and must not set the missing flag on the next account.
        if (!alive || !_isCurrentAccountSession(generation))
            co_return;
        _logOriginalSubSystem(QStringLiteral("originalSub: error source=%1 %2").arg(source, shortErr(error, false)));
        setState([&] { account._accountSubscriptionMissing = true; });
        // Rethrown without a banner, because the wrapper may still succeed on its second attempt
        // and reports the failure itself if it does not.
        if (isRetryableNetworkError(error))
            std::rethrow_exception(error);
        if (showBanners)
            _showBanner(AppUserMessageKind::error, _tr(QStringLiteral("Update: "), QStringLiteral("Обновление: ")) + _shortErr(error));
    }
}

// Returns the ids of the entries to be fetched again. An empty answer can also mean an empty
// cache, a controller that is gone or a read error, so the caller cannot tell these apart. With
// `excludeOriginal` the account's entries leave the restored list and the rewritten cache alike.
QCoro::Task<QStringList> MainShellState::_restoreSubscriptionsFromCache(bool excludeOriginal)
{
    const QPointer<MainShellState> self(this); // the cache is read on a worker
    const auto gone = [&self] { return !self || !self->mounted(); };
    try {
        QList<SubscriptionEntry> entries = co_await _subsCache->load();
        if (entries.isEmpty() || gone())
            co_return QStringList();
        QStringList fetchAgain = _subsCache->entriesToFetchAgain();
        bool rewrite = false;
        if (excludeOriginal && std::any_of(entries.cbegin(), entries.cend(), [](const auto &e) { return e.isOriginal; })) {
            // Their ids must go from the fetch list before the entries are erased below, since
            // afterwards nothing tells which ids were theirs.
            for (const SubscriptionEntry &entry : std::as_const(entries))
                if (entry.isOriginal)
                    fetchAgain.removeAll(entry.id);
            entries.removeIf([](const SubscriptionEntry &e) { return e.isOriginal; });
            rewrite = true;
        }
        for (SubscriptionEntry &entry : entries) {
            if (!parsedNeedsHostIdInjection(entry.parsed))
                continue;
            // The reference stays valid across the wait: `entries` lives in the coroutine frame
            // and is not resized in this loop.
            entry.parsed = co_await _parser->withInjectedHostIdsOffUiThread(std::move(entry.parsed));
            rewrite = true;
            if (gone())
                co_return QStringList();
        }
        if (rewrite) {
            co_await _subsCache->save(entries);
            if (gone())
                co_return QStringList();
        }

        const QMap<QString, bool> stored = co_await _prefs->getSubscriptionCardExpandedMap();
        if (gone())
            co_return QStringList();
        // Rebuilding the map from the entries drops ids that no longer exist and opens cards not
        // seen before. Stored {a: false, x: true} with entries a and b becomes {a: false, b:
        // true}.
        QMap<QString, bool> expanded;
        for (const SubscriptionEntry &entry : entries)
            expanded[entry.id] = stored.value(entry.id, true);
        co_await _prefs->setSubscriptionCardExpandedMap(expanded);

        if (gone())
            co_return QStringList();
        // Published after the last wait, so an exception in any step above leaves the list on
        // screen untouched.
        setState([&] {
            subs._subscriptions = entries;
            subs._subCardExpanded = expanded;
        });
        for (const SubscriptionEntry &entry : entries)
            _setupSubAutoUpdate(entry);
        co_return fetchAgain;
    } catch (const std::exception &error) {
        qDebug().noquote() << "[MIRVO] cache restore error:" << LogSanitizer::sanitize(QString::fromUtf8(error.what()));
    }
    co_return QStringList();
}

QCoro::Task<void> MainShellState::_runProfileSubscriptionRefresh()
{
    if (!_signedIn() || account._profileSubRefreshing)
        co_return;
    // The flag doubles as the guard against a second refresh, so it is cleared on the exception
    // path as well; left set, it would make later calls return at the top.
    setState([&] { account._profileSubRefreshing = true; });
    try {
        co_await _fetchAndApplyOriginalSubscriptionWithRetry(*account._jwt, QStringLiteral("profile_refresh"), true);
    } catch (...) {
        if (mounted())
            setState([&] { account._profileSubRefreshing = false; });
        throw;
    }
    if (mounted())
        setState([&] { account._profileSubRefreshing = false; });
}

} // namespace mirvo
