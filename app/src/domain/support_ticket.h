#pragma once

// Support tickets as the panel's ticket answers describe them: list rows, one ticket with its
// messages and their files, a list page, and the rating given when a ticket is closed. Read
// leniently: members may be missing, most have a snake_case twin, and defaults stand in for what
// is absent. The one refusal is an unread counter that is not a number (FormatException): the
// whole answer is then unreadable.

#include "core/json.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace mirvo {

enum class SupportTicketCloseRating { great, ok, bad };

// "great", "ok", "bad": the wire form.
QString supportTicketCloseRatingName(SupportTicketCloseRating rating);
// The rating of that exact name once trimmed (case matters); none for any other text.
std::optional<SupportTicketCloseRating> supportTicketCloseRatingTryParse(const QString &name);

// One row of a ticket list.
struct SupportTicketSummary {
    QString id;
    QString subject;
    QString status = QStringLiteral("open");
    QDateTime createdAt; // now when the answer has none
    QDateTime updatedAt; // now when the answer has none
    qint64 unreadCount = 0; // never negative

    bool isOpen() const { return status == u"open"; }
    bool isClosed() const { return status == u"closed"; }
    bool isArchived() const { return status == u"archived"; }

    static SupportTicketSummary fromJson(const Json &object);
};

// One file of a message. Unlike the dates, an empty first key gives way to the second.
struct TicketAttachment {
    std::optional<QString> id; // none when empty
    QString url;
    QString mime; // `mime`, else `mimeType`
    std::optional<QString> name; // `name`, else `originalName`; none when both are empty
    std::optional<QString> kind;

    static TicketAttachment fromJson(const Json &object);
};

struct SupportTicketMessage {
    QString id;
    QString authorType;
    QString content;
    QList<TicketAttachment> attachments;
    QDateTime createdAt;
    bool isRead = false;

    bool isFromSupport() const { return authorType == u"support"; }

    static SupportTicketMessage fromJson(const Json &object);
};

// One ticket with its conversation.
struct SupportTicketDetail {
    QString id;
    QString subject;
    QString status = QStringLiteral("open");
    QDateTime createdAt;
    QDateTime updatedAt;
    QList<SupportTicketMessage> messages;
    std::optional<SupportTicketCloseRating> closeRating;
    std::optional<QString> closeComment;
    std::optional<QDateTime> closedAt;

    bool isOpen() const { return status == u"open"; }
    bool isArchived() const { return status == u"archived"; }
    // Messages from support that are not read yet.
    qint64 unreadSupportCount() const;

    static SupportTicketDetail fromJson(const Json &object);
    // The shown ticket after the close call answered `result`: the answer's id, subject and
    // status where it has them, its update time and closing members where present, and the
    // shown ticket's creation time and messages (a close answer's messages are not the thread).
    SupportTicketDetail mergeCloseResult(const SupportTicketDetail &result) const;
};

struct SupportTicketListPage {
    QList<SupportTicketSummary> items;
    std::optional<double> total;

    static SupportTicketListPage fromJson(const Json &answer);
};

// The open tickets and the account's unread support messages.
struct SupportTicketListState {
    QList<SupportTicketSummary> tickets;
    qint64 unreadTotal = 0;
};

} // namespace mirvo
