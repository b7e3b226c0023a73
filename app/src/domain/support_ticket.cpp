/*
 * Builds the ticket structs from JSON through a few helpers that turn an absent member into empty
 * text, none, an empty list or the current time. A ticket reads its messages, and a message its
 * attachments, through the same list template that reads the rows of a page. None marks a closing
 * member the answer did not carry, and merging a close answer into the shown ticket relies on
 * that.
 */
#include "domain/support_ticket.h"

#include "core/errors.h"
#include "core/iso_time.h"
#include "core/text_util.h"

#include <algorithm>

namespace mirvo {

namespace {

// The first of the keys present and not null.
const Json *firstPresent(const Json &object, std::initializer_list<const char *> keys)
{
    // The order of the keys is their priority. A null member gives way to the next key, but an
    // empty string counts as present and ends the search.
    for (const char *key : keys) {
        const Json *member = jsonMember(object, key);
        if (member && !member->is_null())
            return member;
    }
    return nullptr;
}

// The value's type is not checked: its text form is taken, whatever it is, and trimmed. A null
// pointer gives empty text.
QString textOf(const Json *value)
{
    return value ? trimText(jsonTextForm(*value)) : QString();
}

QString textOf(const Json &object, std::initializer_list<const char *> keys)
{
    return textOf(firstPresent(object, keys));
}

// A missing date and an unreadable one take the same path, since both reach the parser as text.
std::optional<QDateTime> timeOf(const Json &object, std::initializer_list<const char *> keys)
{
    return parseIsoDateTime(textOf(object, keys));
}

// Each call reads the clock for itself, so two defaulted dates of one ticket can differ slightly.
QDateTime timeOrNow(const Json &object, std::initializer_list<const char *> keys)
{
    return timeOf(object, keys).value_or(QDateTime::currentDateTime());
}

// Leaves none as the single form of "no value", so callers need not test for an empty string as
// well.
std::optional<QString> nonEmpty(const QString &text)
{
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

// The text of the first key, or of the second when the first's text is empty.
QString textOrSecond(const Json &object, const char *first, const char *second)
{
    const QString text = textOf(jsonMember(object, first));
    return text.isEmpty() ? textOf(jsonMember(object, second)) : text;
}

// A missing, null or blank status counts as open, so a parsed ticket has a status text.
QString statusOf(const Json &object)
{
    const QString status = textOf(object, {"status"});
    return status.isEmpty() ? QStringLiteral("open") : status;
}

// Elements that are not objects are skipped and the rest keep their order. An exception from one
// element leaves through here, and the list built so far is lost.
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

// Only a real boolean counts; the number 1 or the text "true" gives false.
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
    // Serves the bad rating and any value outside the enum.
    return QStringLiteral("bad");
}

// Compares with the names given by supportTicketCloseRatingName, so the two directions agree. A
// new rating must be added to this list too, or its name will not be read back.
std::optional<SupportTicketCloseRating> supportTicketCloseRatingTryParse(const QString &name)
{
    const QString trimmed = trimText(name);
    for (auto rating : {SupportTicketCloseRating::great, SupportTicketCloseRating::ok, SupportTicketCloseRating::bad})
        if (supportTicketCloseRatingName(rating) == trimmed)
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
    // The first spelling that is not null decides; when all are missing the count keeps its
    // default of 0.
    if (const Json *counter = firstPresent(object, {"unreadCount", "unread_count", "unreadMessages"})) {
        if (!counter->is_number())
            throw FormatException(QStringLiteral("Ticket unread count is not a number"));
        // A count of -3 becomes 0, as does a number for which jsonWhole gives nothing.
        summary.unreadCount = std::max<qint64>(0, jsonWhole(*counter).value_or(0));
    }
    return summary;
}

// Id, name and kind become none when empty, while url and mime stay empty text.
TicketAttachment TicketAttachment::fromJson(const Json &object)
{
    TicketAttachment attachment;
    attachment.id = nonEmpty(textOf(object, {"id"}));
    attachment.url = textOf(object, {"url"});
    attachment.mime = textOrSecond(object, "mime", "mimeType");
    attachment.name = nonEmpty(textOrSecond(object, "name", "originalName"));
    attachment.kind = nonEmpty(textOf(object, {"kind"}));
    return attachment;
}

SupportTicketMessage SupportTicketMessage::fromJson(const Json &object)
{
    SupportTicketMessage message;
    message.id = textOf(object, {"id"});
    message.authorType = textOf(object, {"authorType", "author_type"});
    message.content = textOf(object, {"content"});
    message.attachments = listOf<TicketAttachment>(object, "attachments");
    message.createdAt = timeOrNow(object, {"createdAt", "created_at"});
    // One true spelling is enough, even if the other says false; this differs from the
    // first-present rule of the texts.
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
    // A missing rating arrives as empty text, which matches no name and so gives none.
    detail.closeRating = supportTicketCloseRatingTryParse(textOf(object, {"closeRating", "close_rating"}));
    detail.closeComment = nonEmpty(textOf(object, {"closeComment", "close_comment"}));
    // No current time stands in here, because a ticket without a closing date must not appear to
    // have one.
    detail.closedAt = timeOf(object, {"closedAt", "closed_at"});
    return detail;
}

SupportTicketDetail SupportTicketDetail::mergeCloseResult(const SupportTicketDetail &result) const
{
    // Starting from a copy is what keeps the creation time and the messages: they are not assigned
    // below.
    SupportTicketDetail merged = *this;
    if (!result.id.isEmpty())
        merged.id = result.id;
    if (!result.subject.isEmpty())
        merged.subject = result.subject;
    if (!result.status.isEmpty())
        merged.status = result.status;
    // Taken without a test because it is not optional; fromJson has already put the current time
    // where the answer had none.
    merged.updatedAt = result.updatedAt;
    if (result.closeRating)
        merged.closeRating = result.closeRating;
    if (result.closeComment)
        merged.closeComment = result.closeComment;
    if (result.closedAt)
        merged.closedAt = result.closedAt;
    return merged;
}

// A total of another type is ignored, but an unread counter of the wrong type in any row makes the
// whole page throw.
SupportTicketListPage SupportTicketListPage::fromJson(const Json &answer)
{
    SupportTicketListPage page;
    page.items = listOf<SupportTicketSummary>(answer, "items");
    if (const Json *total = jsonMember(answer, "total"); total && total->is_number())
        page.total = total->get<double>();
    return page;
}

} // namespace mirvo
