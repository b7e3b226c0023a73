#pragma once

// The support tab: the list of active tickets with "New" above it and the floating "Archive &
// closed" button, and the pages it opens over itself (a ticket's thread, a new ticket, the
// inactive tickets). The shell keeps one tab for as long as an account is signed in, so the
// list, its poll and its unread counts live on while the screens around it change.

#include "features/shell/shell_dialogs.h"
#include "features/support/support_ticket_list.h"
#include "features/support/support_ticket_thread.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace mirvo {

// The two questions of the support pages; true only for "Archive" and "Restore".
ShellDialog supportArchiveDialog(bool russian);
ShellDialog supportUnarchiveDialog(bool russian);
// Asked through the window's dialogs; with none attached nothing is confirmed.
QCoro::Task<bool> _confirmSupportArchive(const ShellDialogs *dialogs, bool russian);
QCoro::Task<bool> _confirmSupportUnarchive(const ShellDialogs *dialogs, bool russian);

// The tab's inputs, given again at every rebuild of the shell.
using SupportTab = SupportTicketListBody;

struct SupportTabServices : SupportPageServices { };

class SupportTabState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the shell")
    Q_PROPERTY(mirvo::SupportTicketListBodyState *list READ list CONSTANT)

public:
    SupportTabState(SupportTabServices services, SupportTab inputs, QObject *parent = nullptr);

    SupportTicketListBodyState *list() const { return _listKey; }
    void setInputs(SupportTab inputs);

    // "Archive & closed".
    Q_INVOKABLE void openInactive();
    // The screens show the page of `request` as `page`: its end closes the request. The tab
    // watches the page itself, so either may go first (a session can end with a page open).
    Q_INVOKABLE void pageShown(int request, QObject *page);
    // The page of `request` has gone, or could not be shown.
    Q_INVOKABLE void pageClosed(int request);

    void _openNewTicket();
    // The new-ticket page of `request` created `ticket`: that page closes, the list refreshes in
    // the background and the new ticket's thread opens.
    void _onTicketCreated(int request, const SupportTicketDetail &ticket);

signals:
    // A page to show over the tab: "thread", "newTicket" or "inactive", with its state object
    // as args.state (the tab owns it until the page has gone). Answer pageShown(request, page),
    // or pageClosed(request) when nothing was shown.
    void pageRequested(int request, const QString &page, const QVariantMap &args);
    // The page of `request`, shown as `page`, is to close.
    void pageCloseRequested(int request, QObject *page);

private:
    void showPage(int request, const QString &page, QObject *state, std::function<void()> closed = {});
    void requestPageClose(int request);
    void openThread(SupportTicketThreadPage page, std::function<void()> closed);

    SupportTabServices m_services;
    SupportTab m_inputs;
    SupportTicketListBodyState *_listKey = nullptr;
    int m_nextRequest = 0;
    QHash<int, std::function<void()>> m_whenClosed;
    QHash<int, QObject *> m_pageStates;
    QHash<int, QPointer<QObject>> m_shownPages;
};

} // namespace mirvo
