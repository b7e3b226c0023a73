// The ticket records as the panel's answers fill them: lenient members with their fallbacks and
// defaults, the one refusal (an unread counter that is no number), attachments and the merge of
// a close answer into the shown ticket.
#include "domain/support_ticket.h"

#include "core/errors.h"

#include <gtest/gtest.h>

namespace mirvo {
namespace {

Json parse(const char *text)
{
    return Json::parse(text);
}

// Accepts a time within five seconds of now. Unreadable or absent times are replaced by the moment
// of reading, which a test cannot know exactly.
bool recent(const QDateTime &time)
{
    return time.isValid() && qAbs(time.secsTo(QDateTime::currentDateTimeUtc())) <= 5;
}

TEST(SupportTicketTest, ListPageKeepsObjectRowsInOrder)
{
    const auto page = SupportTicketListPage::fromJson(parse(
        R"({"items":[{"id":8,"subject":" Hi ","status":"Closed","unread_count":3},5,{"id":"9","status":"archived"}]})"));
    // The bare 5 is no object and is skipped without an error; the rows around it keep their
    // order.
    ASSERT_EQ(page.items.size(), 2);
    const SupportTicketSummary &eight = page.items[0];
    // A numeric id is turned into text, so 8 and "8" name the same ticket.
    EXPECT_EQ(eight.id, QStringLiteral("8"));
    EXPECT_EQ(eight.subject, QStringLiteral("Hi"));
    // The status keeps its letter case and is compared with case, so "Closed" is neither closed,
    // open nor archived.
    EXPECT_EQ(eight.status, QStringLiteral("Closed"));
    EXPECT_FALSE(eight.isClosed());
    EXPECT_FALSE(eight.isOpen());
    EXPECT_FALSE(eight.isArchived());
    EXPECT_EQ(eight.unreadCount, 3);
    EXPECT_EQ(page.items[1].id, QStringLiteral("9"));
    EXPECT_TRUE(page.items[1].isArchived());

    // A missing list and one of the wrong type both give an empty page, not an error.
    EXPECT_TRUE(SupportTicketListPage::fromJson(parse(R"({"total":3})")).items.isEmpty());
    EXPECT_TRUE(SupportTicketListPage::fromJson(parse(R"({"items":"x"})")).items.isEmpty());
}

TEST(SupportTicketTest, UnreadCounterAndStatus)
{
    // A negative count becomes 0 and 2.7 is cut to 2. A null unreadCount lets unread_count answer,
    // and unreadMessages is read as well. A blank or missing status becomes "open", and any other
    // is trimmed.
    const struct {
        const char *json;
        qint64 unread;
        const char *status;
    } cases[] = {
        {R"({"unreadCount":-3})", 0, "open"},
        {R"({"unreadCount":2.7,"status":""})", 2, "open"},
        {R"({"unreadCount":null,"unread_count":4,"status":"   "})", 4, "open"},
        {R"({"unreadMessages":6,"status":" closed "})", 6, "closed"},
        {R"({})", 0, "open"},
    };
    for (const auto &c : cases) {
        const auto s = SupportTicketSummary::fromJson(parse(c.json));
        EXPECT_EQ(s.unreadCount, c.unread) << c.json;
        EXPECT_EQ(s.status, QString::fromLatin1(c.status)) << c.json;
    }
    EXPECT_TRUE(SupportTicketSummary::fromJson(parse(R"({"status":" closed "})")).isClosed());

    // A counter of another type makes the whole answer unreadable.
    EXPECT_THROW(SupportTicketSummary::fromJson(parse(R"({"unreadCount":"3"})")), FormatException);
    // One bad counter refuses the whole page, although a row that is no object is merely skipped.
    EXPECT_THROW(SupportTicketListPage::fromJson(parse(R"({"items":[{"id":1},{"id":2,"unread_count":true}]})")),
        FormatException);
}

TEST(SupportTicketTest, TimesFallBackOnlyWhenTheFirstKeyIsMissing)
{
    const QDateTime utc(QDate(2025, 1, 2), QTime(3, 4, 5), Qt::UTC);
    // The empty createdAt is present, so created_at is not consulted, and the unreadable time
    // becomes now.
    EXPECT_TRUE(recent(SupportTicketSummary::fromJson(parse(R"({"createdAt":"","created_at":"2025-01-02T03:04:05Z"})")).createdAt));
    EXPECT_EQ(SupportTicketSummary::fromJson(parse(R"({"created_at":"2025-01-02T03:04:05Z"})")).createdAt, utc);
    // Unlike an empty string, null counts as missing, so the second key is used.
    EXPECT_EQ(SupportTicketSummary::fromJson(parse(R"({"updatedAt":null,"updated_at":"2025-01-02T03:04:05Z"})")).updatedAt, utc);
    // Without a zone the time is local.
    const auto local = SupportTicketSummary::fromJson(parse(R"({"updatedAt":"2025-01-02T03:04:05"})")).updatedAt;
    EXPECT_EQ(local, QDateTime(QDate(2025, 1, 2), QTime(3, 4, 5), Qt::LocalTime));
    EXPECT_TRUE(recent(SupportTicketDetail::fromJson(parse(R"({"updatedAt":"soon"})")).updatedAt));
    // A closing time has no default: an unreadable one stays empty, so a ticket does not appear to
    // have been closed just now.
    EXPECT_FALSE(SupportTicketDetail::fromJson(parse(R"({"closedAt":"soon"})")).closedAt.has_value());
}

TEST(SupportTicketTest, DetailMessagesAndAttachments)
{
    // The messages mix both key spellings, values of wrong types and entries that are no objects,
    // so one answer covers the fallbacks of messages and attachments together.
    const auto detail = SupportTicketDetail::fromJson(parse(R"({
        "id": 7, "subject": "Slow", "closeRating": " ok ", "closeComment": "   ",
        "messages": [
            {"id": 1, "authorType": "support", "isRead": false, "is_read": true, "content": "  hello  "},
            {"id": 2, "author_type": "support", "isRead": "true"},
            {"id": 3, "authorType": "support", "is_read": false,
             "attachments": [{"id": 17, "url": "/a/17", "mime": "", "mimeType": "image/png", "name": "", "originalName": "p.png"},
                             "x",
                             {"id": "", "url": "/a/18", "name": "", "kind": " image "}]},
            {"id": 4, "authorType": "user"},
            "junk"
        ]})"));
    // The answer has no status, which reads as open.
    EXPECT_TRUE(detail.isOpen());
    EXPECT_EQ(detail.closeRating, SupportTicketCloseRating::ok);
    EXPECT_FALSE(detail.closeComment.has_value());
    // Four of the five entries are left; "junk" is dropped.
    ASSERT_EQ(detail.messages.size(), 4);
    // One true value under either spelling marks the message as read, even though isRead itself is
    // false.
    EXPECT_TRUE(detail.messages[0].isRead);
    EXPECT_EQ(detail.messages[0].content, QStringLiteral("hello"));
    // The text "true" is not a boolean and does not count as read.
    EXPECT_FALSE(detail.messages[1].isRead);
    EXPECT_TRUE(detail.messages[1].isFromSupport());
    EXPECT_FALSE(detail.messages[3].isFromSupport());
    // Messages 2 and 3 are from support and unread; 4 is the user's own.
    EXPECT_EQ(detail.unreadSupportCount(), 2);

    const auto &files = detail.messages[2].attachments;
    // The "x" between the two objects is dropped in the same way as a bad message.
    ASSERT_EQ(files.size(), 2);
    EXPECT_EQ(files[0].id, QStringLiteral("17"));
    // An empty mime or name gives way to mimeType or originalName, so an empty string does not
    // hide the usable value.
    EXPECT_EQ(files[0].mime, QStringLiteral("image/png"));
    EXPECT_EQ(files[0].name, QStringLiteral("p.png"));
    EXPECT_FALSE(files[0].kind.has_value());
    // An empty id or name without a replacement becomes absent, while a missing mime type is an
    // empty string.
    EXPECT_FALSE(files[1].id.has_value());
    EXPECT_EQ(files[1].url, QStringLiteral("/a/18"));
    EXPECT_EQ(files[1].mime, QString());
    EXPECT_FALSE(files[1].name.has_value());
    EXPECT_EQ(files[1].kind, QStringLiteral("image"));
}

TEST(SupportTicketTest, CloseRatingNames)
{
    EXPECT_EQ(supportTicketCloseRatingTryParse(QStringLiteral(" great ")), SupportTicketCloseRating::great);
    EXPECT_EQ(supportTicketCloseRatingTryParse(QStringLiteral("bad")), SupportTicketCloseRating::bad);
    // Outer spaces are forgiven, but letter case is not.
    EXPECT_FALSE(supportTicketCloseRatingTryParse(QStringLiteral("OK")).has_value());
    EXPECT_FALSE(supportTicketCloseRatingTryParse(QString()).has_value());
    EXPECT_EQ(supportTicketCloseRatingName(SupportTicketCloseRating::ok), QStringLiteral("ok"));
}

TEST(SupportTicketTest, MergeCloseResultKeepsTheShownThread)
{
    const auto shown = SupportTicketDetail::fromJson(parse(R"({
        "id": "7", "subject": "Slow", "status": "open", "closeComment": "old",
        "createdAt": "2025-01-01T00:00:00Z", "updatedAt": "2025-01-02T00:00:00Z",
        "messages": [{"id": 1, "content": "hi"}]})"));
    // The answer carries only what closing changed: it has no id, subject, comment or update time,
    // and its message list is empty.
    const auto answer = SupportTicketDetail::fromJson(
        parse(R"({"status":"closed","closeRating":"great","closedAt":"2025-01-03T00:00:00Z","messages":[]})"));
    const SupportTicketDetail merged = shown.mergeCloseResult(answer);
    // Identity, subject and creation time come from the shown ticket, so the answer's missing
    // values and its default creation time do not overwrite them.
    EXPECT_EQ(merged.id, QStringLiteral("7"));
    EXPECT_EQ(merged.subject, QStringLiteral("Slow"));
    EXPECT_EQ(merged.status, QStringLiteral("closed"));
    EXPECT_EQ(merged.createdAt, QDateTime(QDate(2025, 1, 1), QTime(0, 0), Qt::UTC));
    EXPECT_TRUE(recent(merged.updatedAt)) << "the answer had no update time: the time of reading it";
    // The answer's empty list does not clear the shown thread.
    EXPECT_EQ(merged.messages.size(), 1);
    EXPECT_EQ(merged.closeRating, SupportTicketCloseRating::great);
    // With no comment in the answer, the earlier one stays, while rating and closing time are
    // taken from the answer.
    EXPECT_EQ(merged.closeComment, QStringLiteral("old"));
    EXPECT_EQ(merged.closedAt, QDateTime(QDate(2025, 1, 3), QTime(0, 0), Qt::UTC));

    // An answer without a status reads as "open", and so does the merged ticket.
    EXPECT_TRUE(shown.mergeCloseResult(SupportTicketDetail::fromJson(parse(R"({"status":"closed"})")))
                    .mergeCloseResult(SupportTicketDetail::fromJson(parse("{}")))
                    .isOpen());
}

} // namespace
} // namespace mirvo
