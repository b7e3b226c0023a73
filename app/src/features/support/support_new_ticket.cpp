/*
 * Gathers photos and text for a new ticket and sends them. _pickPhotos() only asks the view for a
 * picker, whose choice comes back through addPhotos(); submit() starts _submit() detached. While
 * `_submitting` is set, a second send and further picking are refused; a failure clears it, a
 * success leaves it set and passes the ticket to onCreated.
 */
#include "features/support/support_new_ticket.h"

#include "core/detached_task.h"
#include "core/text_util.h"
#include "data/api_client.h"
#include "features/support/support_message_rendering.h"
#include "l10n/bilingual.h"

#include <QPointer>

namespace mirvo {

SupportNewTicketPageState::SupportNewTicketPageState(
    SupportPageServices services, SupportNewTicketPage inputs, QObject *parent)
    : QObject(parent), m_services(std::move(services)), m_inputs(std::move(inputs))
{
}

void SupportNewTicketPageState::_pickPhotos()
{
    if (_submitting || _photoPaths.size() >= supportMaxPhotos)
        return;
    emit photoPickerRequested();
}

void SupportNewTicketPageState::addPhotos(const QList<QUrl> &chosen)
{
    if (chosen.isEmpty())
        return;
    appendSupportPhotos(_photoPaths, chosen);
    emit changed();
}

void SupportNewTicketPageState::submit(const QString &subject, const QString &message)
{
    if (_submitting)
        return;
    runDetached(_submit(subject, message), "creating a support ticket");
}

// The texts are taken by value because submit() returns at the first suspension, when its own
// references may no longer be valid.
QCoro::Task<void> SupportNewTicketPageState::_submit(QString subject, QString message)
{
    QPointer<SupportNewTicketPageState> self(this);
    const bool russian = m_inputs.russian;
    subject = trimText(subject);
    message = trimText(message);
    if (subject.isEmpty() || message.isEmpty()) {
        _error = bilingual(russian, u"Enter a subject and message.", u"Укажите тему и текст обращения.");
        emit changed();
        co_return;
    }
    std::exception_ptr failure;
    try {
        // A photo whose size cannot be read is refused like a failed send, with its reason.
        if (supportOversizedAttachmentPath(_photoPaths)) {
            _error = supportFileTooLargeText(russian);
            emit changed();
            co_return;
        }
        // Set only after the checks, so a refused form can be submitted again.
        _submitting = true;
        _error.reset();
        emit changed();
        auto creating = m_services.api->createSupportTicket(_photoPaths, message, subject, m_inputs.jwt);
        const SupportTicketDetail created = co_await creating;
        if (!self)
            co_return;
        // Stays submitting: the tab closes the page at once.
        if (m_inputs.onCreated)
            m_inputs.onCreated(created);
        // No member is touched after onCreated(), since the page may be gone by then.
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    // The page may have been destroyed during the request; its members are off limits until this
    // test has passed.
    if (!self)
        co_return;
    _submitting = false;
    _error = m_services.errorText ? m_services.errorText(failure) : QString();
    emit changed();
}

} // namespace mirvo
