#pragma once

// The sheet in which the user closes a ticket: a required rating out of three and an optional
// comment. It only collects them; the thread page sends the close itself.

#include "domain/support_ticket.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace mirvo {

// "😊 Great", "😐 OK", "😞 Poor".
QString _supportCloseRatingLabel(SupportTicketCloseRating rating, bool russian);

struct SupportCloseTicketResult {
    SupportTicketCloseRating rating = SupportTicketCloseRating::great;
    std::optional<QString> comment; // trimmed, none when empty
};

class SupportCloseTicketSheetState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the thread page")
    // The chosen chip: 0 great, 1 ok, 2 bad; -1 before a choice.
    Q_PROPERTY(int rating READ rating NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    // The three chips' labels in the order great, ok, bad.
    Q_PROPERTY(QStringList ratingLabels READ ratingLabels CONSTANT)

public:
    // The longest comment the field takes.
    static constexpr int maxCommentLength = 2000;

    explicit SupportCloseTicketSheetState(bool russian, QObject *parent = nullptr);

    int rating() const { return m_rating ? int(*m_rating) : -1; }
    QString error() const { return m_error; }
    QStringList ratingLabels() const;
    const std::optional<SupportCloseTicketResult> &result() const { return m_result; }

    Q_INVOKABLE void chooseRating(int rating);
    // "Close ticket": without a rating the sheet stays with "Select a rating"; else it finishes.
    Q_INVOKABLE void _submit(const QString &comment);
    // Cancel, a tap outside the panel, a fast swipe down on the handle.
    Q_INVOKABLE void _dismiss();

signals:
    void changed();
    // Once: with result() set after a submit, without after a dismissal.
    void finished();

private:
    bool m_russian = false;
    std::optional<SupportTicketCloseRating> m_rating;
    QString m_error;
    std::optional<SupportCloseTicketResult> m_result;
    bool m_finished = false;
};

} // namespace mirvo
