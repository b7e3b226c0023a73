/*
 * Fetches the account's inactive tickets and offers them to QML as rows. The constructor, retry()
 * and the return from an opened ticket all start _load(), which replaces the list only on success,
 * so a failed reload leaves the earlier rows in place beside the error.
 */
#include "features/support/support_inactive_tickets.h"

#include "core/detached_task.h"
#include "data/api_client.h"

#include <QPointer>
#include <QVariantMap>

namespace mirvo {

SupportInactiveTicketsPageState::SupportInactiveTicketsPageState(
    SupportPageServices services, SupportInactiveTicketsPage inputs, QObject *parent)
    : QObject(parent), m_services(std::move(services)), m_inputs(std::move(inputs))
{
    // The coroutine runs up to its first suspension inside this call, so the services and inputs
    // it reads must be initialised before it.
    runDetached(_load(), "loading the inactive support tickets");
}

QVariantList SupportInactiveTicketsPageState::rows() const
{
    QVariantList out;
    for (const SupportTicketSummary &ticket : _items) {
        out.append(QVariantMap {
            {QStringLiteral("id"), ticket.id},
            {QStringLiteral("subject"), ticket.subject},
            {QStringLiteral("statusLabel"), _supportTicketStatusLabel(ticket.status, m_inputs.russian)},
        });
    }
    return out;
}

void SupportInactiveTicketsPageState::retry()
{
    runDetached(_load(), "loading the inactive support tickets");
}

void SupportInactiveTicketsPageState::open(const QString &ticketId)
{
    for (const SupportTicketSummary &ticket : _items) {
        if (ticket.id != ticketId || !m_inputs.openThread)
            continue;
        // The conversation may outlive this page, so the callback holds a guarded pointer rather
        // than a bare `this`.
        QPointer<SupportInactiveTicketsPageState> self(this);
        m_inputs.openThread(ticket, ticket.isArchived(), [self] {
            // A ticket restored there leaves this list.
            if (self)
                runDetached(self->_load(), "loading the inactive support tickets");
        });
        return;
    }
}

QCoro::Task<void> SupportInactiveTicketsPageState::_load()
{
    // The page can be destroyed while the request runs. After the co_await, on success and on
    // failure alike, `self` must be tested before a member is touched.
    QPointer<SupportInactiveTicketsPageState> self(this);
    _loading = true;
    _error.reset();
    emit changed();
    std::exception_ptr failure;
    try {
        auto fetching = m_services.api->fetchInactiveSupportTickets(m_inputs.jwt);
        QList<SupportTicketSummary> items = co_await fetching;
        if (!self)
            co_return;
        _items = std::move(items);
        _loading = false;
        emit changed();
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    _loading = false;
    _error = m_services.errorText ? m_services.errorText(failure) : QString();
    emit changed();
}

} // namespace mirvo
