// The transfer page of the Subscription tab: checking a pasted link and keeping it when the v4.1
// screens can use it, and opening the pages that send a subscription to another device or
// receive one from it.
#include "features/shell/main_shell_state.h"

#include "core/detached_task.h"
#include "core/heap_prefault.h"
#include "data/multi_subscription_cache.h"
#include "domain/mirvo_deeplink.h"
#include "features/v41/shell/shell41_nav.h"

#include <QPointer>

namespace mirvo {

// Gives the message for a failed check in the interface language. A valid result gives an empty
// string, so callers test the validity and not the text.
QString MainShellState::_ui41ValidityError(Sub41Validity validity) const
{
    switch (validity) {
    case Sub41Validity::valid:
        return {};
    case Sub41Validity::notSubscription:
        return _tr(QStringLiteral("The response does not look like a subscription: no servers in it."),
            QStringLiteral("Ответ не похож на подписку: в нём нет серверов."));
    case Sub41Validity::noRegular:
        return _tr(QStringLiteral("The subscription has no main server group."), QStringLiteral("В подписке нет основной группы серверов."));
    case Sub41Validity::noLte:
        return _tr(QStringLiteral("The subscription has no server group for mobile networks (LTE)."),
            QStringLiteral("В подписке нет группы серверов для мобильной сети (LTE)."));
    case Sub41Validity::noBoth:
        return _tr(QStringLiteral("The subscription has neither a main server group nor one for mobile networks (LTE)."),
            QStringLiteral("В подписке нет ни основной группы серверов, ни группы для мобильной сети (LTE)."));
    }
    return {};
}

QCoro::Task<void> MainShellState::_ui41CheckSubscription(QString text)
{
    // First of the locals: the heap goes back once the download, the old list and the save's
    // buffers are gone (a parse gives nothing back itself).
    FreeHeapRelease release;
    // One check at a time, and none while a connect is in progress.
    if (ui41._ui41SubCheckRunning || pings._smartConnectPhase != SmartConnectPhase::idle)
        co_return;
    // A copy from before the download, so the link is compared with the subscription that was
    // primary when the check began.
    const std::optional<SubscriptionEntry> primary = _ui41PrimaryEntry();
    setState([this] {
        ui41._ui41SubCheckRunning = true;
        ui41._ui41SubCheckError.reset();
    });
    const QPointer<MainShellState> alive(this);
    std::exception_ptr unexpected;
    try {
        // Only a link counts: pasted server lines or a configuration give none.
        std::optional<QString> link;
        // Without a detected link the optional stays empty and falls into the hint below, as an
        // unresolved link does.
        if (const std::optional<QString> detected = detectSubscriptionInput(text).url)
            link = co_await _resolveSubscriptionFetchUrl(*detected, false);
        // Leaving without clearing the running flag is fine here, as the flag went with the shell.
        if (!alive)
            co_return;
        if (!link || link->isEmpty()) {
            setState([this] {
                ui41._ui41SubCheckError = _tr(
                    QStringLiteral("Paste a subscription link (https://…)."), QStringLiteral("Вставьте ссылку на подписку (https://…)."));
            });
        } else {
            // The saved subscription's own link failing leaves it working: only the card's warning.
            const bool primaryOwn = primary && primary->url == *link;
            const auto fail = [&](const QString &message) {
                setState([&] {
                    if (primaryOwn)
                        subs._ui41KeptSubIds.insert(primary->id);
                    else
                        ui41._ui41SubCheckError = message;
                });
            };
            std::optional<std::pair<QByteArray, ParsedSubscription>> downloaded;
            // This inner catch turns a download failure into a message. Errors from later steps,
            // such as the save, reach the outer catch and are rethrown.
            try {
                downloaded = co_await _downloadParsedSubscriptionAtUrl(*link);
            } catch (...) {
                if (alive)
                    fail(_tr(QStringLiteral("Could not download the subscription: "), QStringLiteral("Не удалось скачать подписку: "))
                        + _shortErr(std::current_exception()));
            }
            if (!alive)
                co_return;
            if (downloaded) {
                // Must come before the move below, which hands the parsed servers over.
                release.note(std::size_t(downloaded->second.servers.size()));
                const Sub41Validity validity = validateSubscription(downloaded->second);
                if (validity == Sub41Validity::valid)
                    co_await _ui41SaveValid(*link, std::move(downloaded->second), std::move(downloaded->first));
                else
                    fail(_ui41ValidityError(validity));
            }
        }
    } catch (...) {
        // Kept until the running flag is cleared, or the page could not start another check.
        unexpected = std::current_exception();
    }
    // A shell that exists but is unmounted still needs the flag cleared, only without a redraw.
    if (alive && mounted())
        setState([this] { ui41._ui41SubCheckRunning = false; });
    else if (alive)
        ui41._ui41SubCheckRunning = false;
    if (unexpected)
        std::rethrow_exception(unexpected);
}

// Stores a checked subscription under its link: a known link updates its entry, a new one is
// appended. The order is memory, disk, selection, and then the follow-up work. The selection must
// come after the list update, since it looks for the id there.
QCoro::Task<void> MainShellState::_ui41SaveValid(QString link, ParsedSubscription parsed, QByteArray body)
{
    const PreciseTime now = PreciseTime::now();
    QList<SubscriptionEntry> list = subs._subscriptions;
    qsizetype index = -1;
    for (qsizetype i = 0; i < list.size(); ++i)
        if (list[i].url == link) {
            index = i;
            break;
        }
    SubscriptionEntry entry;
    // No entry has this link yet, so it gets a new id and does not count as original.
    if (index < 0) {
        entry.id = generateSubscriptionId();
        entry.url = link;
        entry.parsed = std::move(parsed);
        entry.fetchedAt = now;
        entry.isOriginal = false;
        entry.sourceBody = body;
        list.append(entry);
    } else {
        // Same id, link and account mark: only the data is new.
        entry = list[index].copyWith({.parsed = std::move(parsed), .fetchedAt = now, .sourceBody = body});
        list[index] = entry;
    }
    const QString id = entry.id;
    // A background refresh of this subscription still running must not overwrite what was just checked.
    _ui41RetireRefresh(id);
    // List, expanded card, kept mark and error change in one step, so no redraw shows the new data
    // beside the old warning.
    setState([&] {
        subs._subscriptions = list;
        subs._subCardExpanded[id] = true;
        subs._ui41KeptSubIds.remove(id);
        ui41._ui41SubCheckError.reset();
    });
    // Earlier failures say nothing about the data just downloaded, so their count and time are
    // dropped.
    subs._subRefreshFailures.remove(id);
    subs._subRefreshLastFailureAt.remove(id);
    const QPointer<MainShellState> alive(this);
    co_await _subsCache->save(list);
    if (!alive || !mounted())
        co_return;
    // While the tunnel is up this only records the choice as pending, and the next connect press
    // takes it up.
    co_await _ui41MakeCurrent(id);
    if (!alive || !mounted())
        co_return;
    _setupSubAutoUpdate(entry);
    runDetached(_syncSubscriptionGeoAfterFetch(entry.parsed, false, id), "subscription geodata sync");
}

// Collects the subscriptions that have a link, the primary one first. With A, B and C stored, B
// primary and C without a link, the result is B, A.
QCoro::Task<void> MainShellState::_ui41ShareSubscription()
{
    const std::optional<SubscriptionEntry> primary = _ui41PrimaryEntry();
    QList<ShareableSubscription> candidates;
    if (primary && !primary->url.trimmed().isEmpty())
        candidates.append({.title = primary->displayTitle(), .url = primary->url});
    for (const SubscriptionEntry &entry : subs._subscriptions)
        if ((!primary || entry.id != primary->id) && !entry.url.trimmed().isEmpty())
            candidates.append({.title = entry.displayTitle(), .url = entry.url});
    // Filled before the route is pushed, so the candidates are in place when the page opens.
    setState([&] { ui41._ui41ShareCandidates = candidates; });
    if (_pushShellRoute)
        _pushShellRoute(QStringLiteral("shareSend"));
    co_return;
}

QCoro::Task<std::optional<QString>> MainShellState::_ui41ScanQrText()
{
    // Without a scanner hook the answer is the same empty optional as for no text.
    if (!_scanQrImage)
        co_return std::nullopt;
    co_return co_await _scanQrImage();
}

QCoro::Task<void> MainShellState::_ui41ReceiveSubscription()
{
    if (_pushShellRoute)
        _pushShellRoute(QStringLiteral("shareReceive"));
    co_return;
}

// Imports what another device sent and returns whether it was added. Only a successful import
// leads to the home tab; otherwise the current page stays.
QCoro::Task<bool> MainShellState::_ui41AcceptSharedSubscription(SharedSubscription shared)
{
    const QPointer<MainShellState> alive(this);
    std::function<QCoro::Task<void>(QString)> add = [alive](QString url) -> QCoro::Task<void> {
        // If the shell is gone by the time of the import, the callback finishes without adding
        // anything.
        if (alive)
            co_await alive->_addSubscriptionFromUrl(url);
    };
    const bool added = co_await importSharedSubscription(std::move(shared), std::move(add));
    if (added && alive && mounted())
        _shell41Nav->selectTab(Tab41::home);
    co_return added;
}

} // namespace mirvo
