#pragma once

// The support tab's list of active tickets and what keeps it current without the user: a poll
// whose pace follows what is on screen (15 s while the support screen shows, the unread count
// alone every 60 s while it does not, nothing in the background), per-ticket unread counts that
// stay until the user opens or archives the ticket, the account's unread count for the tab
// bar's dot, and the alert sound when that count rises. Rows archive by swipe (after a
// confirmation) or from their long-press sheet (without one).

#include "core/clock.h"
#include "domain/support_ticket.h"
#include "features/shell/lifecycle_source.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace mirvo {

class ApiClient;

// The support pages poll while the program is resumed or inactive, not hidden or paused.
bool supportPollsIn(AppLifecycleState state);

// The row subtitle: "Archived", "Open", and "Closed" for every other status.
QString _supportTicketStatusLabel(const QString &status, bool russian);
// The count pill's text: "" below 1, "99+" above 99.
QString supportTicketUnreadBadgeText(qint64 count);

// What the list takes from the tab, again on every rebuild of the tab.
struct SupportTicketListBody {
    QString jwt;
    bool visible = false; // the support screen is showing
    bool russian = false;
};

// What the support pages call; they outlive none of it.
struct SupportServices {
    ApiClient *api = nullptr;
    std::shared_ptr<Clock> clock;
    LifecycleSource *lifecycle = nullptr;
    // A failure as the user reads it.
    std::function<QString(std::exception_ptr)> errorText;
    // The account's unread count, after every load and poll.
    std::function<void(qint64)> onUnreadChanged;
};

struct SupportTicketListServices : SupportServices {
    std::function<void()> onNewTicket;
    // Shows the ticket's thread over the list and calls `closed` once it has gone.
    std::function<void(const SupportTicketSummary &ticket, std::function<void()> closed)> openThread;
    // The archive confirmation: true only when the user chose "Archive".
    std::function<QCoro::Task<bool>()> confirmArchive;
};

class SupportTicketListBodyState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the support tab")
    // A load with the spinner runs.
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    // The last failed load's text, "" without one; while it stands the rows are hidden.
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    // One map per ticket: id, subject, statusLabel, unreadCount, badge ("" without one).
    Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)

public:
    // Starts following the lifecycle and the poll, and the first load with the spinner. Work
    // that outlives the list (a request in flight) drops its result when it ends.
    SupportTicketListBodyState(SupportTicketListServices services, SupportTicketListBody inputs, QObject *parent = nullptr);
    ~SupportTicketListBodyState() override;

    bool loading() const { return _loading; }
    QString errorText() const { return _error.value_or(QString()); }
    QVariantList rows() const;
    const QList<SupportTicketSummary> &items() const { return _items; }
    std::optional<std::chrono::milliseconds> pollInterval() const { return _pollInterval; }

    // A rebuild of the tab: a change of `visible` re-paces the poll (and polls at once when the
    // screen came into view); the other inputs are read at each next call.
    void setInputs(SupportTicketListBody inputs);

    // Pull to refresh: a load without the spinner.
    Q_INVOKABLE void pullRefresh();
    // "Retry": a load with the spinner.
    Q_INVOKABLE void retry();
    Q_INVOKABLE void newTicket();
    Q_INVOKABLE void open(const QString &ticketId);
    // A swipe released past its threshold: asks, then archives. archiveSettled tells the row
    // whether it goes or slides back.
    Q_INVOKABLE void swipeArchive(const QString &ticketId);
    // The long-press sheet's "Archive": no question.
    Q_INVOKABLE void sheetArchive(const QString &ticketId);

    QCoro::Task<void> _load(bool showSpinner = true);
    QCoro::Task<void> refreshSilently();

    // Polling and unread tracking.
    void _syncPollTimer();
    QCoro::Task<void> _pollRefresh();
    QCoro::Task<void> _pollUnreadOnly();
    QCoro::Task<QList<SupportTicketSummary>> _enrichWithStickyUnread(qint64 unreadTotal, QList<SupportTicketSummary> tickets);
    static bool _listDiffers(const QList<SupportTicketSummary> &shown, const QList<SupportTicketSummary> &fresh);
    void _clearStickyUnreadForTicket(const QString &ticketId);
    qint64 _effectiveGlobalUnread(qint64 unreadTotal) const;
    void _notifyGlobalUnread(qint64 count);
    void _maybeNotifySupportMessage(qint64 unreadTotal);

signals:
    void changed();
    // The outcome of a swipe: the row goes (archived) or slides back.
    void archiveSettled(const QString &ticketId, bool archived);
    // A short message for the bar at the bottom of the page.
    void message(const QString &text);

private:
    void onLifecycle(AppLifecycleState state);
    // The active tickets with their sticky counts, after the sound check and the count's report;
    // none when the list went meanwhile.
    QCoro::Task<std::optional<QList<SupportTicketSummary>>> fetchAndReport();
    // Asks the ticket's count into its sticky one; false when the list went meanwhile.
    QCoro::Task<bool> peekIntoSticky(QString ticketId);
    // The poll for what shows: the list and the count, or the count alone.
    void pollTick();
    QCoro::Task<void> swipeArchiveFlow(QString ticketId);
    QCoro::Task<void> sheetArchiveFlow(QString ticketId);
    // The archive call: false after a failure, shown as a message while the list is on screen.
    QCoro::Task<bool> _onArchive(QString ticketId);
    void _onArchived(const QString &ticketId);
    void setState(const std::function<void()> &change);

    SupportTicketListServices m_services;
    SupportTicketListBody m_inputs;

    bool _loading = true;
    std::optional<QString> _error;
    QList<SupportTicketSummary> _items;

    std::unique_ptr<ClockTimer> _pollTimer;
    std::optional<std::chrono::milliseconds> _pollInterval;
    bool _foreground = true;
    QHash<QString, qint64> _stickyUnread;
    QHash<QString, QDateTime> _lastSeenUpdatedAt;
    qint64 _lastNotifiedUnread = 0;
    bool _unreadBaselineSet = false;
};

} // namespace mirvo
