#include "features/support/support_tab.h"

#include "core/detached_task.h"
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
    static_cast<SupportServices &>(list) = m_services;
    list.onNewTicket = [this] { _openNewTicket(); };
    list.openThread = [this](const SupportTicketSummary &ticket, std::function<void()> closed) {
        openThread(ticket.id, ticket.subject, std::move(closed));
    };
    list.confirmArchive = [this] { return _confirmSupportArchive(m_services.dialogs, m_inputs.russian); };
    _listKey = new SupportTicketListBodyState(std::move(list), inputs, this);
}

void SupportTabState::setInputs(SupportTab inputs)
{
    m_inputs = inputs;
    _listKey->setInputs(std::move(inputs));
}

int SupportTabState::showPage(const QString &page, const QVariantMap &args, std::function<void()> closed)
{
    const int request = ++m_nextRequest;
    if (closed)
        m_whenClosed.insert(request, std::move(closed));
    emit pageRequested(request, page, args);
    return request;
}

void SupportTabState::pageClosed(int request)
{
    const std::function<void()> closed = m_whenClosed.take(request);
    if (closed)
        closed();
}

void SupportTabState::openThread(const QString &ticketId, const QString &subject, std::function<void()> closed)
{
    showPage(QStringLiteral("thread"),
        {{QStringLiteral("ticketId"), ticketId}, {QStringLiteral("subject"), subject},
            {QStringLiteral("viewOnly"), false}, {QStringLiteral("allowRestore"), false}},
        std::move(closed));
}

void SupportTabState::openInactive()
{
    // A ticket restored there comes back with the list's next poll.
    showPage(QStringLiteral("inactive"), {});
}

void SupportTabState::_openNewTicket()
{
    showPage(QStringLiteral("newTicket"), {});
}

void SupportTabState::_onTicketCreated(int request, const SupportTicketDetail &ticket)
{
    emit pageCloseRequested(request);
    runDetached(_listKey->refreshSilently(), "refreshing the support tickets");
    openThread(ticket.id, ticket.subject, {});
}

} // namespace mirvo
