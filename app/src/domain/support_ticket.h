#pragma once

// Support tickets as the panel's ticket answers describe them: list rows, one ticket with its
// messages, a list page, and the rating given when a ticket is closed.

#include "core/json.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace mirvo {

enum class SupportTicketCloseRating { great, ok, bad };

// "great", "ok", "bad": the wire form.
QString supportTicketCloseRatingName(SupportTicketCloseRating rating);
// The rating of that exact name; none for any other text.
std::optional<SupportTicketCloseRating> supportTicketCloseRatingTryParse(const QString &name);

// One row of a ticket list. Read leniently: absent or odd members take their defaults.
struct SupportTicketSummary {
    QString id;
    QString subject;
    QString status = QStringLiteral("open");
    QDateTime createdAt; // now when the answer has none
    QDateTime updatedAt; // now when the answer has none
    qint64 unreadCount = 0;

    bool isClosed() const { return status == u"closed"; }
    bool isArchived() const { return status == u"archived"; }

    static SupportTicketSummary fromJson(const Json &object);
};

struct SupportTicketMessage {
    QString id;
    QString authorType;
    QString content;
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

    bool isArchived() const { return status == u"archived"; }
    // Messages from support that are not read yet.
    qint64 unreadSupportCount() const;

    static SupportTicketDetail fromJson(const Json &object);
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
