#include "domain/support_ticket.h"

#include "core/iso_time.h"
#include "core/text_util.h"

namespace mirvo {

namespace {

// The first of the keys present and not null.
const Json *firstPresent(const Json &object, std::initializer_list<const char *> keys)
{
    for (const char *key : keys) {
        const Json *member = jsonMember(object, key);
        if (member && !member->is_null())
            return member;
    }
    return nullptr;
}

QString textOf(const Json *value)
{
    return value ? trimText(jsonTextForm(*value)) : QString();
}

QString textOf(const Json &object, std::initializer_list<const char *> keys)
{
    return textOf(firstPresent(object, keys));
}

std::optional<QDateTime> timeOf(const Json &object, std::initializer_list<const char *> keys)
{
    return parseIsoDateTime(textOf(object, keys));
}

QDateTime timeOrNow(const Json &object, std::initializer_list<const char *> keys)
{
    return timeOf(object, keys).value_or(QDateTime::currentDateTimeUtc());
}

QString statusOf(const Json &object)
{
    const QString status = textOf(object, {"status"});
    return status.isEmpty() ? QStringLiteral("open") : status;
}

template<typename T> QList<T> listOf(const Json &object, const char *key)
{
    QList<T> out;
    const Json *list = jsonMember(object, key);
    if (!list || !list->is_array())
        return out;
    for (const Json &element : *list)
        if (element.is_object())
            out.append(T::fromJson(element));
    return out;
}

bool isJsonTrue(const Json &object, const char *key)
{
    const Json *member = jsonMember(object, key);
    return member && member->is_boolean() && member->get<bool>();
}

} // namespace

QString supportTicketCloseRatingName(SupportTicketCloseRating rating)
{
    switch (rating) {
    case SupportTicketCloseRating::great:
        return QStringLiteral("great");
    case SupportTicketCloseRating::ok:
        return QStringLiteral("ok");
    case SupportTicketCloseRating::bad:
        break;
    }
    return QStringLiteral("bad");
}

std::optional<SupportTicketCloseRating> supportTicketCloseRatingTryParse(const QString &name)
{
    for (auto rating : {SupportTicketCloseRating::great, SupportTicketCloseRating::ok, SupportTicketCloseRating::bad})
        if (supportTicketCloseRatingName(rating) == name)
            return rating;
    return std::nullopt;
}

SupportTicketSummary SupportTicketSummary::fromJson(const Json &object)
{
    SupportTicketSummary summary;
    summary.id = textOf(object, {"id"});
    summary.subject = textOf(object, {"subject"});
    summary.status = statusOf(object);
    summary.createdAt = timeOrNow(object, {"createdAt", "created_at"});
    summary.updatedAt = timeOrNow(object, {"updatedAt", "updated_at"});
    // Like every other member of a row, an odd counter must not cost the user the whole list: a
    // counter that is no number counts as none.
    if (const Json *counter = firstPresent(object, {"unreadCount", "unread_count", "unreadMessages"}))
        summary.unreadCount = std::max<qint64>(0, jsonWhole(*counter).value_or(0));
    return summary;
}

SupportTicketMessage SupportTicketMessage::fromJson(const Json &object)
{
    SupportTicketMessage message;
    message.id = textOf(object, {"id"});
    message.authorType = textOf(object, {"authorType", "author_type"});
    message.content = textOf(object, {"content"});
    message.createdAt = timeOrNow(object, {"createdAt", "created_at"});
    message.isRead = isJsonTrue(object, "isRead") || isJsonTrue(object, "is_read");
    return message;
}

qint64 SupportTicketDetail::unreadSupportCount() const
{
    return std::count_if(messages.cbegin(), messages.cend(),
        [](const SupportTicketMessage &m) { return m.isFromSupport() && !m.isRead; });
}

SupportTicketDetail SupportTicketDetail::fromJson(const Json &object)
{
    SupportTicketDetail detail;
    detail.id = textOf(object, {"id"});
    detail.subject = textOf(object, {"subject"});
    detail.status = statusOf(object);
    detail.createdAt = timeOrNow(object, {"createdAt", "created_at"});
    detail.updatedAt = timeOrNow(object, {"updatedAt", "updated_at"});
    detail.messages = listOf<SupportTicketMessage>(object, "messages");
    detail.closeRating = supportTicketCloseRatingTryParse(textOf(object, {"closeRating", "close_rating"}));
    const QString comment = textOf(object, {"closeComment", "close_comment"});
    if (!comment.isEmpty())
        detail.closeComment = comment;
    detail.closedAt = timeOf(object, {"closedAt", "closed_at"});
    return detail;
}

SupportTicketListPage SupportTicketListPage::fromJson(const Json &answer)
{
    SupportTicketListPage page;
    page.items = listOf<SupportTicketSummary>(answer, "items");
    if (const Json *total = jsonMember(answer, "total"); total && total->is_number())
        page.total = total->get<double>();
    return page;
}

} // namespace mirvo
