/*
 * Exercises the support ticket calls of the API client against a fake panel. A test scripts
 * answers by method and target, runs one or more calls, and compares the requests that arrived, in
 * order, with the ones it expects. Much of this concerns panels that lack an endpoint: which
 * status codes send the client on to the next form of a request, and which end the operation. The
 * rest covers the checks on ticket ids, the bodies and token sent, attachments, and how loosely
 * formed JSON is read into records.
 */
#include "data/api_client.h"

#include "core/client_identity.h"
#include "core/errors.h"
#include "support/fake_panel_test.h"
#include "support/loopback_http_server.h"
#include "support/run_task.h"

#include <QFile>
#include <QMap>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace mirvo {
namespace {

using test::HttpAnswer;
using test::LoopbackHttpServer;
using test::ReceivedRequest;
using test::runTask;

// The fake panel answers by method and target (path with query); anything else is 404.
class TicketsApiTest : public test::FakePanelTest {
protected:
    // "METHOD /target" → answer; set before any request.
    void script(QMap<QString, HttpAnswer> answers)
    {
        // The handler keeps its own copy of the table, so the argument may go away. Each call
        // replaces the whole table, and an answer is not used up: the same target gets the same
        // answer every time. The default 404 is how a test says that the panel lacks an endpoint.
        server.setHandler([answers](const ReceivedRequest &r) {
            return answers.value(QString::fromLatin1(r.method) + u' ' + r.target, HttpAnswer::json("{}", 404));
        });
    }

    // Uses the same "METHOD /target" form as the keys of script(), so expected requests can be
    // written with the strings that script the answers.
    QStringList sent() const
    {
        QStringList out;
        for (const ReceivedRequest &r : server.requests())
            out.append(QString::fromLatin1(r.method) + u' ' + r.target);
        return out;
    }

    const QString tok = QStringLiteral("tok");
};

// An empty object is enough where only the status code steers the client.
HttpAnswer status(int code)
{
    return HttpAnswer::json("{}", code);
}

// Archiving tries PATCH, then /archive; restoring tries PATCH, then /unarchive, then /restore. The
// rows fix which codes move the chain on. A PATCH answered with 400 or 405 does so, and for
// restoring 404 is shown as well, while 403 and 500 end it. At /unarchive a 400 is final, unlike
// at the PATCH before it.
TEST_F(TicketsApiTest, ArchiveAndRestoreFallbackChains)
{
    const QString t = QStringLiteral("PATCH /api/client/tickets/7");
    const QString archive = QStringLiteral("POST /api/client/tickets/7/archive");
    const QString unarchive = QStringLiteral("POST /api/client/tickets/7/unarchive");
    const QString restore = QStringLiteral("POST /api/client/tickets/7/restore");
    // Targets missing from a row's answers get the default 404, which is why the row with three
    // 404s scripts nothing. An empty failure means that the operation succeeds.
    const struct {
        const char *name;
        bool archiving;
        QMap<QString, HttpAnswer> answers;
        QStringList requests;
        std::optional<int> failure; // the status the operation fails with
    } cases[] = {
        {"archive by PATCH", true, {{t, status(200)}}, {t}, {}},
        {"archive PATCH 405 then /archive", true, {{t, status(405)}, {archive, status(200)}}, {t, archive}, {}},
        {"archive PATCH 400 then /archive 404", true, {{t, status(400)}}, {t, archive}, 404},
        {"archive PATCH 500 has no fallback", true, {{t, status(500)}}, {t}, 500},
        {"restore by PATCH", false, {{t, status(200)}}, {t}, {}},
        {"restore PATCH 404, /unarchive 405, /restore", false,
            {{t, status(404)}, {unarchive, status(405)}, {restore, status(200)}}, {t, unarchive, restore}, {}},
        {"restore PATCH 404, /unarchive 404, /restore 404", false, {}, {t, unarchive, restore}, 404},
        {"restore /unarchive 400 stops", false, {{t, status(405)}, {unarchive, status(400)}}, {t, unarchive}, 400},
        {"restore PATCH 403 has no fallback", false, {{t, status(403)}}, {t}, 403},
        {"restore through /unarchive", false, {{t, status(400)}, {unarchive, status(200)}}, {t, unarchive}, {}},
    };
    for (const auto &c : cases) {
        // Without this, sent() would also list the requests of the earlier rows.
        server.clearRequests();
        script(c.answers);
        std::optional<int> failure;
        try {
            if (c.archiving)
                runTask(api.archiveSupportTicket(QStringLiteral("7"), tok));
            else
                runTask(api.unarchiveSupportTicket(QStringLiteral("7"), tok));
        } catch (const HttpClientError &e) {
            // The error that reaches the caller carries the status of the last request in the
            // chain: after a 400 from PATCH and a 404 from /archive, it is 404.
            failure = e.statusCode();
        }
        EXPECT_EQ(sent(), c.requests) << c.name;
        EXPECT_EQ(failure, c.failure) << c.name;
    }
    // These are the requests of the last row, a PATCH followed by /unarchive, so moving or adding
    // rows changes what is checked here. Only the PATCH carries a status; the fallback sends an
    // empty object.
    const auto requests = server.requests();
    EXPECT_EQ(requests.value(0).body, R"({"status":"open"})");
    EXPECT_EQ(requests.value(1).body, "{}");
}

TEST_F(TicketsApiTest, ListsFallBackToThePlainList)
{
    // Of the five items two remain. The closed and the archived ticket are left out, the bare
    // string is skipped as it is no ticket, and the empty status of ticket 4 is read as open. The
    // fractional counter 3.7 is cut to 3.
    script({
        {QStringLiteral("GET /api/client/tickets?includeUnread=1"), status(404)},
        {QStringLiteral("GET /api/client/tickets"),
            HttpAnswer::json(
                R"({"items":[{"id":1,"status":"open"},{"id":2,"status":"closed"},"x",{"id":3,"status":"archived"},{"id":4,"status":""}],"total":4})")},
        {QStringLiteral("GET /api/client/tickets/unread-count"), HttpAnswer::json(R"({"count":3.7})")},
    });
    const auto state = runTask(api.fetchSupportTicketListState(tok));
    ASSERT_EQ(state.tickets.size(), 2);
    EXPECT_EQ(state.tickets[0].id, QStringLiteral("1"));
    EXPECT_EQ(state.tickets[1].status, QStringLiteral("open"));
    EXPECT_EQ(state.unreadTotal, 3);
    EXPECT_EQ(sent(),
        (QStringList {"GET /api/client/tickets?includeUnread=1", "GET /api/client/tickets",
            "GET /api/client/tickets/unread-count"}));

    // A server error of the first form is not a reason to fall back.
    server.clearRequests();
    // This replaces the whole script, so the plain list would now answer 404. The single request
    // shows that it was not even tried.
    script({{QStringLiteral("GET /api/client/tickets?includeUnread=1"), status(500)}});
    EXPECT_THROW(runTask(api.listSupportTickets(tok)), HttpClientError);
    EXPECT_EQ(sent().size(), 1);
}

TEST_F(TicketsApiTest, InactiveTicketsMergeOncePerIdNewestFirst)
{
    // The archived filter works and gives a and b. The closed filter is answered with 405, so c, b
    // and e come from the full list, where d is dropped for being open. The time is accepted under
    // both updated_at and updatedAt.
    script({
        {QStringLiteral("GET /api/client/tickets?status=archived"),
            HttpAnswer::json(R"({"items":[{"id":"a","status":"archived","updatedAt":"2026-01-01T00:00:00Z"},
                                        {"id":"b","subject":"old","status":"archived","updatedAt":"2026-03-01T00:00:00Z"}]})")},
        // No filter on this panel: the whole list, filtered here.
        {QStringLiteral("GET /api/client/tickets?status=closed"), status(405)},
        {QStringLiteral("GET /api/client/tickets?includeUnread=1"),
            HttpAnswer::json(R"({"items":[{"id":"c","status":"closed","updated_at":"2026-02-01T00:00:00Z"},
                                        {"id":"b","subject":"new","status":"closed","updatedAt":"2026-03-01T00:00:00Z"},
                                        {"id":"d","status":"open"},
                                        {"id":"e","status":"closed"}]})")},
    });
    const auto tickets = runTask(api.fetchInactiveSupportTickets(tok));
    QStringList ids;
    for (const auto &ticket : tickets)
        ids.append(ticket.id);
    // "e" has no time and counts as updated now; "b" keeps one place with the closed data.
    EXPECT_EQ(ids, (QStringList {"e", "b", "c", "a"}));
    // Index 1 is b. Both copies carry the same time, so time cannot decide between them: the entry
    // from the closed list wins over the archived one.
    EXPECT_EQ(tickets[1].subject, QStringLiteral("new"));
    EXPECT_EQ(tickets[1].status, QStringLiteral("closed"));
}

TEST_F(TicketsApiTest, PeekedUnreadCountWhenTheCounterSaysNone)
{
    // Three of these five messages have to count as unread. They vary the author, the spelling of
    // both keys and the type of the read flag, and the last one has no flag at all.
    const char *ticket = R"({"id":"9","messages":[
        {"authorType":"support","isRead":false},{"authorType":"support","is_read":"true"},
        {"authorType":"support","isRead":true},{"authorType":"user","isRead":false},{"author_type":"support"}]})";
    const struct {
        const char *name;
        QMap<QString, HttpAnswer> answers;
        qint64 count;
        int requests;
        bool fails;
    } cases[] = {
        {"counter", {{QStringLiteral("GET /api/client/tickets/9/unread-count"), HttpAnswer::json(R"({"count":4})")}}, 4,
            1, false},
        {"counter 0, peek",
            {{QStringLiteral("GET /api/client/tickets/9/unread-count"), HttpAnswer::json(R"({"count":0})")},
                {QStringLiteral("GET /api/client/tickets/9?markRead=false"), HttpAnswer::json(ticket)}},
            3, 2, false},
        {"no counter, peek", {{QStringLiteral("GET /api/client/tickets/9?markRead=false"), HttpAnswer::json(ticket)}},
            3, 2, false},
        {"no counter, failed peek", {{QStringLiteral("GET /api/client/tickets/9?markRead=false"), status(500)}}, 0, 2,
            false},
        {"counter 500", {{QStringLiteral("GET /api/client/tickets/9/unread-count"), status(500)}}, 0, 1, true},
    };
    for (const auto &c : cases) {
        server.clearRequests();
        script(c.answers);
        try {
            // When the call throws, neither check in this block is completed, so the count given
            // in the failing row is never compared.
            EXPECT_EQ(runTask(api.peekSupportUnreadCount(QStringLiteral("9"), tok)), c.count) << c.name;
            EXPECT_FALSE(c.fails) << c.name;
        } catch (const HttpClientError &) {
            EXPECT_TRUE(c.fails) << c.name;
        }
        EXPECT_EQ(sent().size(), c.requests) << c.name;
    }
}

TEST_F(TicketsApiTest, OptionalReadsGiveNothingWhenThePanelCannotBeReached)
{
    // The server lives only long enough to obtain a port number. Once it is destroyed nothing
    // listens there, and connecting fails at once instead of timing out.
    quint16 closedPort = 0;
    {
        LoopbackHttpServer gone;
        closedPort = gone.port();
    }
    ApiClient unreachable({.baseUrl = QStringLiteral("http://127.0.0.1:%1/api").arg(closedPort)});
    // Neither the counter nor the peek answers: no unread messages, no error.
    EXPECT_EQ(runTask(unreachable.peekSupportUnreadCount(QStringLiteral("9"), tok)), 0);
    // The list falls back to its plain form, which then reports the failure itself.
    try {
        runTask(unreachable.listSupportTickets(tok));
        // Reached only if the call returns normally; without it a silent success would pass the
        // test.
        ADD_FAILURE() << "no error";
    } catch (const HttpClientError &e) {
        EXPECT_EQ(e.kind(), HttpErrorKind::ConnectionError);
        EXPECT_EQ(e.requestUrl().path(), QStringLiteral("/api/client/tickets"));
    }
}

TEST_F(TicketsApiTest, DotTicketIdsAreRefusedBeforeAnyRequest)
{
    // As path segments, "." and ".." are resolved away when a URL is normalized and an empty id
    // leaves no segment, so the request would address something other than a ticket. Each call
    // that takes an id has to refuse all three.
    for (const QString &id : {QString(), QStringLiteral("."), QStringLiteral("..")}) {
        EXPECT_THROW(runTask(api.archiveSupportTicket(id, tok)), ArgumentError) << id.toStdString();
        EXPECT_THROW(runTask(api.unarchiveSupportTicket(id, tok)), ArgumentError) << id.toStdString();
        EXPECT_THROW(runTask(api.getSupportTicket(id, tok)), ArgumentError) << id.toStdString();
        EXPECT_THROW(runTask(api.peekSupportUnreadCount(id, tok)), ArgumentError) << id.toStdString();
        EXPECT_THROW(runTask(api.closeSupportTicket(std::nullopt, SupportTicketCloseRating::ok, id, tok)), ArgumentError) << id.toStdString();
    }
    // Checked after the loop, so it covers every call above: the refusal comes before the network
    // is touched.
    EXPECT_TRUE(server.requests().isEmpty()) << sent().join(u", ").toStdString();
    // Other ids with dots are one encoded path segment.
    script({{QStringLiteral("GET /api/client/tickets/...?markRead=false"), HttpAnswer::json(R"({"id":"..."})")}});
    EXPECT_EQ(runTask(api.peekSupportTicket(QStringLiteral("..."), tok)).id, QStringLiteral("..."));
}

TEST_F(TicketsApiTest, CreateReplyAndClose)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("log.txt"));
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write("hello");
    // Closing flushes the text to disk, where the upload reads it by path.
    out.close();
    // The slash in the id n/1 has to arrive as %2F, or the target would have one more segment and
    // get the default 404. Both close calls receive the same answer, whatever rating they send.
    script({
        {QStringLiteral("POST /api/client/tickets"), HttpAnswer::json(R"({"id":"n1","subject":"S","status":"open"})")},
        {QStringLiteral("POST /api/client/tickets/n%2F1/messages"), HttpAnswer::json("{}")},
        {QStringLiteral("POST /api/client/tickets/n1/close"),
            HttpAnswer::json(R"({"id":"n1","status":"closed","closeRating":"bad","closeComment":"  "})")},
    });

    // The order of the calls fixes the indexes used below: 0 and 1 create without and with a file,
    // 2 and 3 reply without and with a file, 4 and 5 close.
    EXPECT_EQ(
        runTask(api.createSupportTicket({}, QStringLiteral("M"), QStringLiteral("S"), tok)).id, QStringLiteral("n1"));
    runTask(api.createSupportTicket({file}, QStringLiteral("M"), QStringLiteral("S"), tok));
    runTask(api.replySupportTicket(QStringLiteral("hi"), {}, QStringLiteral("n/1"), tok));
    runTask(api.replySupportTicket(QStringLiteral("hi"), {file}, QStringLiteral("n/1"), tok));
    const auto closed = runTask(
        api.closeSupportTicket(QStringLiteral("  "), SupportTicketCloseRating::bad, QStringLiteral("n1"), tok));
    runTask(
        api.closeSupportTicket(QStringLiteral(" thanks "), SupportTicketCloseRating::great, QStringLiteral("n1"), tok));
    // These two lines check how the answer is read: a comment of blanks only becomes no comment.
    EXPECT_EQ(closed.closeRating, SupportTicketCloseRating::bad);
    EXPECT_FALSE(closed.closeComment);

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 6);
    EXPECT_EQ(requests[0].body, R"({"subject":"S","message":"M"})");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    // The text fields in order, then one "files" part per path named by the path's last part.
    const QList<test::MultipartPart> created = requests[1].multipartParts();
    ASSERT_EQ(created.size(), 3);
    EXPECT_EQ(created[0].name, QStringLiteral("subject"));
    EXPECT_EQ(created[0].body, "S");
    EXPECT_FALSE(created[0].fileName);
    EXPECT_EQ(created[1].name, QStringLiteral("message"));
    EXPECT_EQ(created[1].body, "M");
    EXPECT_EQ(created[2].name, QStringLiteral("files"));
    EXPECT_EQ(created[2].fileName, QStringLiteral("log.txt"));
    EXPECT_EQ(created[2].contentType, "text/plain");
    EXPECT_EQ(created[2].body, "hello");
    // Without files the reply is plain JSON; the multipart form is used only when there is a path
    // to attach.
    EXPECT_EQ(requests[2].body, R"({"content":"hi"})");
    EXPECT_TRUE(requests[2].multipartParts().isEmpty());
    const QList<test::MultipartPart> replied = requests[3].multipartParts();
    ASSERT_EQ(replied.size(), 2);
    EXPECT_EQ(replied[0].name, QStringLiteral("content"));
    EXPECT_EQ(replied[0].body, "hi");
    EXPECT_EQ(replied[1].fileName, QStringLiteral("log.txt"));
    // Outgoing comments are trimmed as well: two spaces are sent as null, and " thanks " loses its
    // outer blanks.
    EXPECT_EQ(requests[4].body, R"({"rating":"bad","comment":null})");
    EXPECT_EQ(requests[5].body, R"({"rating":"great","comment":"thanks"})");
    for (const ReceivedRequest &r : requests)
        EXPECT_EQ(r.header("Authorization"), "Bearer tok");
}

TEST_F(TicketsApiTest, AttachmentsComeOnlyFromTheApiAndMustHaveBytes)
{
    script({
        {QStringLiteral("GET /api/uploads/a.png"), HttpAnswer::text("PNG")},
        {QStringLiteral("GET /api/uploads/empty.png"), HttpAnswer::text("")},
    });
    // The path is given without a leading slash here and with one below; both end up under /api/.
    EXPECT_EQ(runTask(api.fetchSupportTicketAttachment(QStringLiteral("uploads/a.png"), tok)), "PNG");
    EXPECT_EQ(server.requests().value(0).header("Authorization"), "Bearer tok");
    try {
        runTask(api.fetchSupportTicketAttachment(QStringLiteral("/uploads/empty.png"), tok));
        ADD_FAILURE();
    } catch (const StateError &e) {
        // A successful answer without bytes is an error of its own, not an empty attachment.
        EXPECT_EQ(e.message(), QStringLiteral("attachment_empty"));
    }
    EXPECT_EQ(sent(), (QStringList {"GET /api/uploads/a.png", "GET /api/uploads/empty.png"}));

    // An absolute address in a message stays a path below the API: the token never leaves it.
    server.clearRequests();
    // The error is the fake panel's default 404: the request did reach it, with the entire address
    // as a path.
    EXPECT_THROW(
        runTask(api.fetchSupportTicketAttachment(QStringLiteral("https://127.0.0.2/x"), tok)), HttpClientError);
    EXPECT_EQ(sent(), QStringList {"GET /api/https://127.0.0.2/x"});
}

TEST(SupportTicketRecordsTest, SummaryReader)
{
    // Each field is off in its own way: the numeric id becomes text, the subject is trimmed, a
    // blank status is read as open, and a negative count is raised to 0.
    const auto s = SupportTicketSummary::fromJson(Json::parse(
        R"({"id":57,"subject":"  Hi  ","status":" ","created_at":"2026-01-02T03:04:05Z","updatedAt":"bad","unread_count":-2})"));
    EXPECT_EQ(s.id, QStringLiteral("57"));
    EXPECT_EQ(s.subject, QStringLiteral("Hi"));
    EXPECT_EQ(s.status, QStringLiteral("open"));
    EXPECT_EQ(s.createdAt, QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC));
    // The unreadable time is replaced by the current one, so the check allows 5 seconds between
    // reading the record and comparing.
    EXPECT_LE(qAbs(s.updatedAt.secsTo(QDateTime::currentDateTimeUtc())), 5);
    EXPECT_EQ(s.unreadCount, 0);
    // A null unreadCount does not end the search: the next key, unreadMessages, supplies 2.9,
    // which is cut to 2.
    EXPECT_EQ(
        SupportTicketSummary::fromJson(Json::parse(R"({"unreadCount":null,"unreadMessages":2.9})")).unreadCount, 2);
    // An object where the list belongs gives an empty page and no exception.
    EXPECT_EQ(SupportTicketListPage::fromJson(Json::parse(R"({"items":{}})")).items.size(), 0);
}

} // namespace
} // namespace mirvo
