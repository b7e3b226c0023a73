/*
 * Opens pages over the ticket list and ties each page's lifetime to a request number. Opening one
 * builds its state object, files it under a fresh number and emits pageRequested; the screen
 * answers with pageShown or pageClosed, and the end of the page releases the state and runs the
 * opener's callback. The list reaches these pages through hooks set in the constructor, so it
 * knows nothing of the tab. Confirmations run through the window's dialogs as coroutines that end
 * in a yes or no.
 */
#include "features/support/support_tab.h"

#include "core/detached_task.h"
#include "features/support/support_inactive_tickets.h"
#include "features/support/support_new_ticket.h"
#include "l10n/bilingual.h"

namespace mirvo {

ShellDialog supportArchiveDialog(bool russian)
{
    ShellDialog dialog;
    dialog.title = bilingual(russian, u"Archive this ticket?", u"Архивировать обращение?");
    dialog.text = bilingual(russian, u"It will be hidden from the main list. You can open it from the archive and restore it.",
        u"Обращение скроется из основного списка. Его можно открыть в архиве и восстановить.");
    dialog.cancelLabel = bilingual(russian, u"Cancel", u"Отмена");
    dialog.confirmLabel = bilingual(russian, u"Archive", u"Архивировать");
    dialog.destructive = true;
    return dialog;
}

ShellDialog supportUnarchiveDialog(bool russian)
{
    ShellDialog dialog;
    dialog.title = bilingual(russian, u"Restore this ticket?", u"Восстановить обращение?");
    dialog.text = bilingual(russian, u"The ticket will appear in the main list again.", u"Обращение снова появится в основном списке.");
    dialog.cancelLabel = bilingual(russian, u"Cancel", u"Отмена");
    dialog.confirmLabel = bilingual(russian, u"Restore", u"Восстановить");
    return dialog;
}

namespace {

QCoro::Task<bool> ask(const ShellDialogs *dialogs, ShellDialog dialog)
{
    // Without a dialog to show, the answer is no, so an archive or a restore that needs consent
    // does not run.
    if (!dialogs || !dialogs->show)
        co_return false;
    auto asking = dialogs->show(std::move(dialog));
    const bool confirmed = co_await asking;
    co_return confirmed;
}

} // namespace

QCoro::Task<bool> _confirmSupportArchive(const ShellDialogs *dialogs, bool russian)
{
    return ask(dialogs, supportArchiveDialog(russian));
}

QCoro::Task<bool> _confirmSupportUnarchive(const ShellDialogs *dialogs, bool russian)
{
    return ask(dialogs, supportUnarchiveDialog(russian));
}

SupportTabState::SupportTabState(SupportTabServices services, SupportTab inputs, QObject *parent)
    : QObject(parent), m_services(std::move(services)), m_inputs(inputs)
{
    SupportTicketListServices list;
    // Copies just the shared base part of the tab's services into the list's larger struct; the
    // three hooks below are the list's own and are filled in by hand.
    static_cast<SupportServices &>(list) = m_services;
    list.onNewTicket = [this] { _openNewTicket(); };
    list.openThread = [this](const SupportTicketSummary &ticket, std::function<void()> closed) {
        openThread({.ticketId = ticket.id}, std::move(closed));
    };
    list.confirmArchive = [this] { return _confirmSupportArchive(m_services.dialogs, m_inputs.russian); };
    _listKey = new SupportTicketListBodyState(std::move(list), inputs, this);
}

void SupportTabState::setInputs(SupportTab inputs)
{
    // Copied here first because the next line moves the argument away. Pages already open keep the
    // token and language they were built with.
    m_inputs = inputs;
    _listKey->setInputs(std::move(inputs));
}

void SupportTabState::showPage(int request, const QString &page, QObject *state, std::function<void()> closed)
{
    if (closed)
        m_whenClosed.insert(request, std::move(closed));
    // The callback and the state are filed before the signal goes out, because a directly
    // connected screen may answer pageShown or pageClosed from within the emit.
    m_pageStates.insert(request, state);
    emit pageRequested(request, page, {{QStringLiteral("state"), QVariant::fromValue(state)}});
}

void SupportTabState::pageShown(int request, QObject *page)
{
    // A null page, or a request that has already ended, is treated as closed, so the state is
    // released and the opener still hears about it.
    if (!page || !m_pageStates.contains(request)) {
        pageClosed(request);
        return;
    }
    m_shownPages.insert(request, page);
    // Tied to this object: a page that outlives the tab reports to no one.
    connect(page, &QObject::destroyed, this, [this, request] { pageClosed(request); });
}

// May run twice for one request, once from the screen and once from the page's destroyed signal:
// take() empties the entries the first time, so the second call finds nothing to delete or call.
void SupportTabState::pageClosed(int request)
{
    m_shownPages.remove(request);
    // The page may still be tearing down its bindings to the state.
    if (QObject *state = m_pageStates.take(request))
        state->deleteLater();
    const std::function<void()> closed = m_whenClosed.take(request);
    if (closed)
        closed();
}

void SupportTabState::openThread(SupportTicketThreadPage page, std::function<void()> closed)
{
    const int request = ++m_nextRequest;
    // The tab's own token and language replace whatever the caller put in, so callers fill in just
    // the ticket and its options.
    page.jwt = m_inputs.jwt;
    page.russian = m_inputs.russian;
    auto *state = new SupportTicketThreadPageState(m_services, std::move(page), this);
    connect(state, &SupportTicketThreadPageState::leaveRequested, this, [this, request] { requestPageClose(request); });
    showPage(request, QStringLiteral("thread"), state, std::move(closed));
}

void SupportTabState::openInactive()
{
    SupportInactiveTicketsPage page;
    page.jwt = m_inputs.jwt;
    page.russian = m_inputs.russian;
    page.openThread = [this](const SupportTicketSummary &ticket, bool allowRestore, std::function<void()> closed) {
        openThread({.ticketId = ticket.id, .viewOnly = true, .allowRestore = allowRestore}, std::move(closed));
    };
    // A ticket restored there comes back with the list's next poll.
    showPage(++m_nextRequest, QStringLiteral("inactive"), new SupportInactiveTicketsPageState(m_services, std::move(page), this));
}

void SupportTabState::_openNewTicket()
{
    const int request = ++m_nextRequest;
    SupportNewTicketPage page;
    page.jwt = m_inputs.jwt;
    page.russian = m_inputs.russian;
    page.onCreated = [this, request](const SupportTicketDetail &ticket) { _onTicketCreated(request, ticket); };
    showPage(request, QStringLiteral("newTicket"), new SupportNewTicketPageState(m_services, std::move(page), this));
}

void SupportTabState::requestPageClose(int request)
{
    // The QPointer reads as null once the page is destroyed, and an unanswered request has no
    // entry; neither emits anything.
    if (QObject *page = m_shownPages.value(request))
        emit pageCloseRequested(request, page);
}

void SupportTabState::_onTicketCreated(int request, const SupportTicketDetail &ticket)
{
    requestPageClose(request);
    runDetached(_listKey->refreshSilently(), "refreshing the support tickets");
    // Passing the created ticket along lets the thread show it without a first fetch. The thread
    // takes its own request number, so the closing page, say 4, and the thread, 5, do not disturb
    // each other.
    openThread({.ticketId = ticket.id, .initialDetail = ticket}, {});
}

} // namespace mirvo
