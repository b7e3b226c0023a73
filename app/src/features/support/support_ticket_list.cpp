/*
 * Loads the active tickets, keeps them fresh with a paced poll and works out the unread counts
 * that the rows and the tab bar show. Full loads and polls share one path: fetch the list, ask for
 * per-ticket counts, check for the alert sound, report the total, then hand the rows back. The
 * remembered per-ticket counts feed both the badges and the total, so opening or archiving a
 * ticket must clear them before the total is reported again. Requests run as detached coroutines
 * that check after each wait whether the list still exists.
 */
#include "features/support/support_ticket_list.h"

#include "core/detached_task.h"
#include "data/api_client.h"
#include "features/support/support_message_effect.h"
#include "l10n/bilingual.h"

#include <QVariantMap>

#include <algorithm>

namespace mirvo {

namespace {

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds kShownPoll = 15s;
constexpr std::chrono::milliseconds kHiddenPoll = 60s;

} // namespace

bool supportPollsIn(AppLifecycleState state)
{
    return state == AppLifecycleState::resumed || state == AppLifecycleState::inactive;
}

QString _supportTicketStatusLabel(const QString &status, bool russian)
{
    if (status == u"archived")
        return bilingual(russian, u"Archived", u"В архиве");
    if (status == u"open")
        return bilingual(russian, u"Open", u"Открыт");
    return bilingual(russian, u"Closed", u"Закрыт");
}

QString supportTicketUnreadBadgeText(qint64 count)
{
    if (count < 1)
        return {};
    return count > 99 ? QStringLiteral("99+") : QString::number(count);
}

SupportTicketListBodyState::SupportTicketListBodyState(
    SupportTicketListServices services, SupportTicketListBody inputs, QObject *parent)
    : QObject(parent), m_services(std::move(services)), m_inputs(std::move(inputs))
{
    // Without a lifecycle source _foreground keeps its initial true, so the list polls as if in
    // front. The state has to be read before _syncPollTimer() picks a pace from it.
    if (m_services.lifecycle) {
        _foreground = supportPollsIn(m_services.lifecycle->state());
        connect(m_services.lifecycle, &LifecycleSource::stateChanged, this, &SupportTicketListBodyState::onLifecycle);
    }
    _syncPollTimer();
    runDetached(_load(true), "loading the support tickets");
}

SupportTicketListBodyState::~SupportTicketListBodyState()
{
    // The timer's callback holds a plain pointer to this object, so it must not fire after
    // destruction.
    if (_pollTimer)
        _pollTimer->cancel();
}

void SupportTicketListBodyState::setState(const std::function<void()> &change)
{
    // The change comes first, so that whoever re-reads the properties on changed() sees the new
    // values.
    change();
    emit changed();
}

QVariantList SupportTicketListBodyState::rows() const
{
    QVariantList out;
    for (const SupportTicketSummary &ticket : _items) {
        out.append(QVariantMap {
            {QStringLiteral("id"), ticket.id},
            {QStringLiteral("subject"), ticket.subject},
            {QStringLiteral("statusLabel"), _supportTicketStatusLabel(ticket.status, m_inputs.russian)},
            {QStringLiteral("unreadCount"), ticket.unreadCount},
            {QStringLiteral("badge"), supportTicketUnreadBadgeText(ticket.unreadCount)},
        });
    }
    return out;
}

void SupportTicketListBodyState::setInputs(SupportTicketListBody inputs)
{
    // Both comparisons need the old inputs, which the move below overwrites.
    const bool visibleChanged = inputs.visible != m_inputs.visible;
    const bool languageChanged = inputs.russian != m_inputs.russian;
    m_inputs = std::move(inputs);
    // The status labels in rows() are made in the current language, so the rows must be read again
    // even though no ticket changed.
    if (languageChanged)
        emit changed();
    if (!visibleChanged)
        return;
    _syncPollTimer();
    // The new timer would first fire a full interval from now; polling at once spares the user
    // stale rows. A load in progress already brings fresh ones.
    if (m_inputs.visible && _foreground && !_loading)
        runDetached(_pollRefresh(), "polling the support tickets");
}

void SupportTicketListBodyState::onLifecycle(AppLifecycleState state)
{
    const bool foreground = supportPollsIn(state);
    // A step between resumed and inactive leaves the answer true, so the running timer is not
    // disturbed.
    if (foreground == _foreground)
        return;
    _foreground = foreground;
    _syncPollTimer();
    // Back in front: one poll at once.
    if (foreground)
        pollTick();
}

// Derives the wanted interval from _foreground and the visible input, and touches the timer just
// when that differs from the current one. Going from shown to hidden, 60 s against 15 s, cancels
// and starts again; going to the background wants none, so the timer is cancelled and kept for
// later.
void SupportTicketListBodyState::_syncPollTimer()
{
    std::optional<std::chrono::milliseconds> wanted;
    if (_foreground)
        wanted = m_inputs.visible ? kShownPoll : kHiddenPoll;
    // Restarting at the same pace would push the next tick back by up to a whole interval.
    if (wanted == _pollInterval)
        return;
    if (_pollTimer)
        _pollTimer->cancel();
    _pollInterval = wanted;
    if (!wanted)
        return;
    if (!_pollTimer)
        _pollTimer = m_services.clock->makeTimer();
    _pollTimer->startPeriodic(*wanted, [this] { pollTick(); });
}

void SupportTicketListBodyState::pollTick()
{
    // A load with the spinner is about to show the same.
    if (_loading)
        return;
    if (m_inputs.visible)
        runDetached(_pollRefresh(), "polling the support tickets");
    else
        runDetached(_pollUnreadOnly(), "polling the support unread count");
}

// The common part of _load() and _pollRefresh(). An empty optional means that the list object is
// gone, not that there are no tickets; request failures leave as exceptions for the caller to
// handle.
QCoro::Task<std::optional<QList<SupportTicketSummary>>> SupportTicketListBodyState::fetchAndReport()
{
    QPointer<SupportTicketListBodyState> self(this);
    auto fetch = m_services.api->fetchSupportTicketListState(m_inputs.jwt);
    const SupportTicketListState state = co_await fetch;
    if (!self)
        co_return std::nullopt;
    // The counts are settled before anything is reported, because a server total of 0 makes the
    // reported number the sum of these per-ticket counts.
    auto enrich = _enrichWithStickyUnread(state.unreadTotal, state.tickets);
    QList<SupportTicketSummary> enriched = co_await enrich;
    if (!self)
        co_return std::nullopt;
    _maybeNotifySupportMessage(state.unreadTotal);
    _notifyGlobalUnread(_effectiveGlobalUnread(state.unreadTotal));
    co_return enriched;
}

// Serves the first load, the retry and the silent refresh. Unlike a failed poll, a failure here
// sets _error even without the spinner; _items is left as it was.
QCoro::Task<void> SupportTicketListBodyState::_load(bool showSpinner)
{
    QPointer<SupportTicketListBodyState> self(this);
    if (showSpinner)
        setState([this] {
            _loading = true;
            _error.reset();
        });
    std::exception_ptr failure;
    try {
        auto fetching = fetchAndReport();
        std::optional<QList<SupportTicketSummary>> enriched = co_await fetching;
        // Nothing of this object may be touched after this point if it died during the request, so
        // self is tested before any member.
        if (!self || !enriched)
            co_return;
        setState([&] {
            _items = std::move(*enriched);
            _loading = false;
            _error.reset();
        });
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && self) {
        const QString text = m_services.errorText ? m_services.errorText(failure) : QString();
        setState([&] {
            _loading = false;
            _error = text;
        });
    }
}

QCoro::Task<void> SupportTicketListBodyState::refreshSilently()
{
    co_await _load(false);
}

QCoro::Task<void> SupportTicketListBodyState::_pollRefresh()
{
    QPointer<SupportTicketListBodyState> self(this);
    try {
        auto fetching = fetchAndReport();
        std::optional<QList<SupportTicketSummary>> enriched = co_await fetching;
        if (!self || !enriched)
            co_return;
        // An unchanged list emits nothing, which spares the screen from rebuilding its rows every
        // 15 seconds.
        if (_listDiffers(_items, *enriched))
            setState([&] {
                _items = std::move(*enriched);
                _error.reset();
            });
    } catch (...) {
        // A poll that fails changes nothing; the next one tries again.
    }
}

// Asks for a single number while the list is out of view. The rows and the per-ticket counts stay
// as they are until the next full load or poll.
QCoro::Task<void> SupportTicketListBodyState::_pollUnreadOnly()
{
    QPointer<SupportTicketListBodyState> self(this);
    try {
        auto count = m_services.api->supportTicketsUnreadCount(m_inputs.jwt);
        const qint64 total = co_await count;
        if (!self)
            co_return;
        _maybeNotifySupportMessage(total);
        _notifyGlobalUnread(_effectiveGlobalUnread(total));
    } catch (...) {
        // As for the full poll.
    }
}

QCoro::Task<bool> SupportTicketListBodyState::peekIntoSticky(QString ticketId)
{
    QPointer<SupportTicketListBodyState> self(this);
    // The peek leaves the messages unread; only a count above 0 replaces the sticky one.
    auto peek = m_services.api->peekSupportUnreadCount(ticketId, m_inputs.jwt);
    const qint64 n = co_await peek;
    // The result says whether the list still exists, not whether unread messages were found. On
    // false the caller must stop without touching members.
    if (!self)
        co_return false;
    if (n > 0)
        _stickyUnread.insert(ticketId, n);
    co_return true;
}

// Fills in the tickets' unread counts in two passes, then copies the remembered ones into the
// rows. The tickets are taken by value so that they stay valid across the waits.
QCoro::Task<QList<SupportTicketSummary>> SupportTicketListBodyState::_enrichWithStickyUnread(
    qint64 unreadTotal, QList<SupportTicketSummary> tickets)
{
    // The counts are asked one after another: a handful of small requests per poll at most.
    for (const SupportTicketSummary &ticket : tickets) {
        const auto seen = _lastSeenUpdatedAt.constFind(ticket.id);
        // A ticket counts as moved when it is new here or its time is later than the remembered
        // one: last seen at 10:00, it is asked about again at 10:05 but not at 10:00.
        // _clearStickyUnreadForTicket() forgets the time, so a cleared ticket is asked about on
        // the next load.
        const bool moved = seen == _lastSeenUpdatedAt.cend() || ticket.updatedAt > *seen;
        _lastSeenUpdatedAt.insert(ticket.id, ticket.updatedAt);
        if (!moved)
            continue;
        auto asking = peekIntoSticky(ticket.id);
        const bool stays = co_await asking;
        if (!stays)
            co_return {};
    }
    // While the account has unread replies, the tickets without a count are asked again.
    if (unreadTotal > 0) {
        for (const SupportTicketSummary &ticket : tickets) {
            // With remembered counts of 2 for one ticket and none for another, only the second is
            // asked about here.
            if (_stickyUnread.value(ticket.id) >= 1)
                continue;
            auto asking = peekIntoSticky(ticket.id);
            const bool stays = co_await asking;
            if (!stays)
                co_return {};
        }
    }
    // A ticket without a remembered count gets 0, the default that value() returns.
    for (SupportTicketSummary &ticket : tickets)
        ticket.unreadCount = _stickyUnread.value(ticket.id);
    co_return tickets;
}

// Compares position by position, so the same tickets in another order count as a change.
bool SupportTicketListBodyState::_listDiffers(
    const QList<SupportTicketSummary> &shown, const QList<SupportTicketSummary> &fresh)
{
    if (shown.size() != fresh.size())
        return true;
    for (qsizetype i = 0; i < shown.size(); ++i) {
        const SupportTicketSummary &a = shown[i];
        const SupportTicketSummary &b = fresh[i];
        // QDateTime equality compares the moment, so the same instant in UTC and in local time
        // would pass as equal; the time spec is compared as well.
        if (a.id != b.id || a.status != b.status || a.subject != b.subject || a.unreadCount != b.unreadCount
            || a.updatedAt != b.updatedAt || a.updatedAt.timeSpec() != b.updatedAt.timeSpec())
            return true;
    }
    return false;
}

void SupportTicketListBodyState::_clearStickyUnreadForTicket(const QString &ticketId)
{
    _stickyUnread.remove(ticketId);
    _lastSeenUpdatedAt.remove(ticketId);
}

// The account's total wins whenever it is above 0. With remembered counts of 2 and 3, a total of 4
// gives 4, while a total of 0 gives 5.
qint64 SupportTicketListBodyState::_effectiveGlobalUnread(qint64 unreadTotal) const
{
    if (unreadTotal > 0)
        return unreadTotal;
    qint64 sum = 0;
    for (const qint64 n : _stickyUnread)
        sum += std::max<qint64>(0, n);
    return sum;
}

void SupportTicketListBodyState::_notifyGlobalUnread(qint64 count)
{
    if (m_services.onUnreadChanged)
        m_services.onUnreadChanged(count);
}

void SupportTicketListBodyState::_maybeNotifySupportMessage(qint64 unreadTotal)
{
    const qint64 count = _effectiveGlobalUnread(unreadTotal);
    // The first count only sets the baseline, so replies already waiting at start make no sound.
    // After that only a rise plays it: 1 to 2 does, 2 to 2 and 2 to 1 do not. A fall lowers the
    // baseline, so a later rise sounds again.
    if (_unreadBaselineSet && _lastNotifiedUnread < count)
        runDetached(SupportMessageEffect::playFromListPoll(), "the support reply sound");
    _unreadBaselineSet = true;
    _lastNotifiedUnread = count;
}

void SupportTicketListBodyState::pullRefresh()
{
    runDetached(_load(false), "refreshing the support tickets");
}

void SupportTicketListBodyState::retry()
{
    runDetached(_load(true), "loading the support tickets");
}

void SupportTicketListBodyState::newTicket()
{
    if (m_services.onNewTicket)
        m_services.onNewTicket();
}

void SupportTicketListBodyState::open(const QString &ticketId)
{
    const auto row = std::find_if(
        _items.begin(), _items.end(), [&](const SupportTicketSummary &t) { return t.id == ticketId; });
    if (row == _items.end())
        return;
    _clearStickyUnreadForTicket(ticketId);
    // Passing 0 makes the result the sum of the counts left after this ticket's was removed, so
    // the dot updates without waiting for the server.
    _notifyGlobalUnread(_effectiveGlobalUnread(0));
    // Its badge goes with its count; the thread covers the list until the reload.
    const SupportTicketSummary ticket = *row;
    // The copy above was taken before this change, so the thread's opener receives the ticket with
    // the count it had in the list.
    setState([&] { row->unreadCount = 0; });
    if (!m_services.openThread)
        return;
    QPointer<SupportTicketListBodyState> self(this);
    // The callback may run after the list is gone, for instance when the whole tab is torn down
    // with a thread open, hence the guarded pointer.
    m_services.openThread(ticket, [self] {
        if (self)
            runDetached(self->_load(false), "refreshing the support tickets");
    });
}

void SupportTicketListBodyState::swipeArchive(const QString &ticketId)
{
    runDetached(swipeArchiveFlow(ticketId), "archiving a support ticket");
}

void SupportTicketListBodyState::sheetArchive(const QString &ticketId)
{
    runDetached(sheetArchiveFlow(ticketId), "archiving a support ticket");
}

QCoro::Task<void> SupportTicketListBodyState::swipeArchiveFlow(QString ticketId)
{
    QPointer<SupportTicketListBodyState> self(this);
    bool confirmed = false;
    // With no confirmation hook the answer stays no, and the row is told to slide back.
    if (m_services.confirmArchive) {
        auto asking = m_services.confirmArchive();
        confirmed = co_await asking;
    }
    if (!self)
        co_return;
    if (!confirmed) {
        emit archiveSettled(ticketId, false);
        co_return;
    }
    auto archiving = _onArchive(ticketId);
    const bool archived = co_await archiving;
    if (!self)
        co_return;
    if (archived)
        _onArchived(ticketId);
    // The row has already left _items here if the archive succeeded. Each outcome emits this
    // signal while the list exists, since the swiped row waits for it.
    emit archiveSettled(ticketId, archived);
}

QCoro::Task<void> SupportTicketListBodyState::sheetArchiveFlow(QString ticketId)
{
    QPointer<SupportTicketListBodyState> self(this);
    auto archiving = _onArchive(ticketId);
    const bool archived = co_await archiving;
    if (self && archived)
        _onArchived(ticketId);
}

// Turns a failed request into false plus a message, so that both archive flows can go on without
// handling exceptions.
QCoro::Task<bool> SupportTicketListBodyState::_onArchive(QString ticketId)
{
    QPointer<SupportTicketListBodyState> self(this);
    std::exception_ptr failure;
    try {
        auto call = m_services.api->archiveSupportTicket(ticketId, m_inputs.jwt);
        co_await call;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return true;
    if (self && m_services.errorText)
        emit message(m_services.errorText(failure));
    co_return false;
}

// Takes the ticket out locally instead of loading again. Its remembered count goes first, so that
// the total reported last no longer includes it.
void SupportTicketListBodyState::_onArchived(const QString &ticketId)
{
    _clearStickyUnreadForTicket(ticketId);
    setState([&] { _items.removeIf([&](const SupportTicketSummary &t) { return t.id == ticketId; }); });
    _notifyGlobalUnread(_effectiveGlobalUnread(0));
}

} // namespace mirvo
