/*
 * Keeps the state of the sheet that closes a support ticket: the chosen rating, an error text and
 * the result. A rating must be chosen before a submit succeeds, and the sheet finishes once, by
 * submit or by dismissal.
 */
#include "features/support/support_close_sheet.h"

#include "core/text_util.h"
#include "l10n/bilingual.h"

namespace mirvo {

QString _supportCloseRatingLabel(SupportTicketCloseRating rating, bool russian)
{
    switch (rating) {
    case SupportTicketCloseRating::great:
        return bilingual(russian, u"😊 Great", u"😊 Отлично");
    case SupportTicketCloseRating::ok:
        return bilingual(russian, u"😐 OK", u"😐 Нормально");
    case SupportTicketCloseRating::bad:
        break;
    }
    return bilingual(russian, u"😞 Poor", u"😞 Плохо");
}

SupportCloseTicketSheetState::SupportCloseTicketSheetState(bool russian, QObject *parent)
    : QObject(parent), m_russian(russian)
{
}

QStringList SupportCloseTicketSheetState::ratingLabels() const
{
    return {_supportCloseRatingLabel(SupportTicketCloseRating::great, m_russian),
        _supportCloseRatingLabel(SupportTicketCloseRating::ok, m_russian),
        _supportCloseRatingLabel(SupportTicketCloseRating::bad, m_russian)};
}

void SupportCloseTicketSheetState::chooseRating(int rating)
{
    // The index is cast straight to the enum, so values 0 to 2 must keep the order of
    // ratingLabels().
    if (rating < 0 || rating > 2)
        return;
    m_rating = SupportTicketCloseRating(rating);
    m_error.clear();
    emit changed();
}

void SupportCloseTicketSheetState::_submit(const QString &comment)
{
    if (m_finished)
        return;
    if (!m_rating) {
        m_error = bilingual(m_russian, u"Select a rating", u"Выберите оценку");
        emit changed();
        return;
    }
    // The text is cut before trimming, so leading spaces count towards the limit. A blank comment
    // becomes none.
    const QString trimmed = trimText(comment.left(maxCommentLength));
    m_result = SupportCloseTicketResult {*m_rating, trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed)};
    // Set before the signal, so a slot that submits or dismisses again returns at once.
    m_finished = true;
    emit finished();
}

void SupportCloseTicketSheetState::_dismiss()
{
    if (m_finished)
        return;
    // No result is stored here, which distinguishes a dismissal from a submit.
    m_finished = true;
    emit finished();
}

} // namespace mirvo
