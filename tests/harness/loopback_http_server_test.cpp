/*
 * Checks the loopback HTTP server and the task runner that other tests lean on, using a real
 * QNetworkAccessManager as the client. A test scripts the server's answers first, then sends
 * requests through fetch(), which runTask() drives to its end. What came back is compared with the
 * script, and what was sent with the server's record. The last test needs no server and covers
 * only how an exception leaves a task.
 */
#include "support/loopback_http_server.h"
#include "support/run_task.h"

#include <QCoroNetworkReply>
#include <QCoroTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <gtest/gtest.h>

using namespace mirvo::test;

namespace {

// Holds copies, because the QNetworkReply is destroyed when fetch() ends. The status stays 0 when
// no HTTP answer arrived.
struct Reply {
    int status = 0;
    QByteArray body;
    QByteArray contentRange;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
};

// The request, verb and body are taken by value, so they live in the coroutine across its wait.
// The manager is a reference and has to outlive the task.
QCoro::Task<Reply> fetch(
    QNetworkAccessManager &nam, QNetworkRequest request, QByteArray verb = "GET", QByteArray body = {})
{
    // A custom "HEAD" would wait for a body; QNAM knows HEAD only through head().
    std::unique_ptr<QNetworkReply> reply(
        verb == "HEAD" ? nam.head(request) : nam.sendCustomRequest(request, verb, body));
    // Status, headers and body are complete only once the reply has finished. A network failure
    // does not throw here; it is passed on in the error field.
    co_await reply.get();
    co_return Reply {reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll(),
        reply->rawHeader("Content-Range"), reply->error()};
}

} // namespace

TEST(LoopbackHttpServer, ScriptedAnswersInTurnAndRecordedRequests)
{
    LoopbackHttpServer server;
    server.setAnswers("/sub", {HttpAnswer::text("first"), HttpAnswer::text("again", 503)});
    QNetworkAccessManager nam;

    QNetworkRequest request(QUrl(server.url("/sub?token=a%20b")));
    request.setRawHeader("X-Hwid", "abc");
    EXPECT_EQ(runTask(fetch(nam, request)).body, "first");
    EXPECT_EQ(runTask(fetch(nam, request)).status, 503);
    EXPECT_EQ(runTask(fetch(nam, request)).status, 503); // the last answer repeats
    // A path without a script gets 404 but is still recorded, which makes four requests below.
    EXPECT_EQ(runTask(fetch(nam, QNetworkRequest(QUrl(server.url("/other"))))).status, 404);

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 4);
    EXPECT_EQ(requests[0].path, QStringLiteral("/sub"));
    EXPECT_EQ(requests[0].query.queryItemValue("token", QUrl::FullyDecoded), QStringLiteral("a b"));
    EXPECT_EQ(requests[0].header("x-hwid"), "abc");
    // Counted by path without the query, so the three "/sub?token=..." requests count and "/other"
    // does not.
    EXPECT_EQ(server.requestCount("/sub"), 3);
}

TEST(LoopbackHttpServer, HeadRangeBodiesAndHandler)
{
    LoopbackHttpServer server;
    server.setAnswer("/file", HttpAnswer::text("0123456789"));
    // Answers paths that have no script of their own: "/file" keeps its scripted text, "/api/x"
    // comes here.
    server.setHandler([](const ReceivedRequest &r) { return HttpAnswer::json("{\"echo\":\"" + r.body + "\"}", 201); });
    QNetworkAccessManager nam;

    const Reply head = runTask(fetch(nam, QNetworkRequest(QUrl(server.url("/file"))), "HEAD"));
    EXPECT_EQ(head.status, 200);
    EXPECT_TRUE(head.body.isEmpty());

    QNetworkRequest ranged(QUrl(server.url("/file")));
    // An open range: from byte 4 to the last of ten, byte 9, which is the six bytes "456789".
    ranged.setRawHeader("Range", "bytes=4-");
    const Reply slice = runTask(fetch(nam, ranged));
    EXPECT_EQ(slice.status, 206);
    EXPECT_EQ(slice.body, "456789");
    EXPECT_EQ(slice.contentRange, "bytes 4-9/10");

    QNetworkRequest post(QUrl(server.url("/api/x")));
    post.setHeader(QNetworkRequest::ContentTypeHeader, "text/plain");
    const Reply echoed = runTask(fetch(nam, post, "POST", "ping"));
    EXPECT_EQ(echoed.status, 201);
    EXPECT_EQ(echoed.body, "{\"echo\":\"ping\"}");
    EXPECT_EQ(server.requests().last().method, "POST");
}

TEST(LoopbackHttpServer, DelaysAndDroppedConnections)
{
    LoopbackHttpServer server;
    HttpAnswer slow = HttpAnswer::text("late");
    // Three times the 100 ms transfer timeout below, so the first request is given up before the
    // answer comes. The second has no such timeout and receives it.
    slow.delayMs = 300;
    server.setAnswer("/slow", slow);
    HttpAnswer dropped;
    dropped.dropConnection = true;
    server.setAnswer("/drop", dropped);
    QNetworkAccessManager nam;

    QNetworkRequest request(QUrl(server.url("/slow")));
    request.setTransferTimeout(100);
    EXPECT_EQ(runTask(fetch(nam, request)).error, QNetworkReply::OperationCanceledError);
    EXPECT_EQ(runTask(fetch(nam, QNetworkRequest(QUrl(server.url("/slow"))))).body, "late");
    // Only asks for some error, without tying the test to the code Qt reports for a closed
    // connection.
    EXPECT_NE(runTask(fetch(nam, QNetworkRequest(QUrl(server.url("/drop"))))).error, QNetworkReply::NoError);
}

TEST(RunTask, RethrowsTheTasksException)
{
    auto failing = []() -> QCoro::Task<int> {
        // The wait suspends the task first, so the exception is thrown after the event loop
        // resumes it and not during the call to failing().
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        throw std::logic_error("boom");
    };
    EXPECT_THROW(runTask(failing()), std::logic_error);
}
