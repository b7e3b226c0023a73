/*
 * Exercises the HTTP client end to end over real loopback sockets, from headers, ranges and
 * redirects to time-outs, body caps and downloads into a file. A typical test sets an answer on
 * the local server, runs the send task to its end in the event loop, then looks at the response or
 * the thrown error and at what the server received. Failures arrive as exceptions, which a helper
 * turns into values. Tests that destroy the client in mid-exchange first wait until the server has
 * seen the request, so that a reply is really pending.
 */
#include "data/http_client.h"

#include "support/loopback_http_server.h"
#include "support/run_task.h"
#include "support/test_files.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace mirvo {
namespace {

using test::HttpAnswer;
using test::LoopbackHttpServer;
using test::runTask;

// Returns the caught error by value so callers can check its fields. A different exception type is
// not caught here and fails the test.
HttpClientError sendExpectingError(HttpClient &client, HttpRequest request, HttpOptions options = {})
{
    try {
        runTask(client.send(std::move(request), std::move(options)));
    } catch (const HttpClientError &e) {
        return e;
    }
    // Marks the test as failed but lets it go on; the Unknown error below just gives the caller
    // something to inspect.
    ADD_FAILURE() << "the request did not fail";
    return HttpClientError(HttpErrorKind::Unknown, {}, {});
}

// Lower-cased names in the order they were received, so that positions can be compared.
QList<QByteArray> headerNames(const test::ReceivedRequest &request)
{
    QList<QByteArray> names;
    for (const auto &pair : request.headers)
        names.append(pair.first.toLower());
    return names;
}

TEST(HttpClient, DefaultHeadersAreAskedPerRequestAndRequestHeadersReplaceThemInPlace)
{
    LoopbackHttpServer server;
    server.setAnswer(QStringLiteral("/h"), HttpAnswer::json(R"({"ok":true})"));
    // Counts the calls of the header provider and makes each answer distinct.
    int asked = 0;
    HttpClient client([&asked] {
        ++asked;
        return HttpHeaderList {{QStringLiteral("User-Agent"), QStringLiteral("Agent/%1").arg(asked)},
            {QStringLiteral("X-First"), QStringLiteral("1")},
            {QStringLiteral("Accept-Encoding"), QStringLiteral("identity")}};
    });

    HttpRequest request;
    request.url = QUrl(server.url(QStringLiteral("/h")));
    // Spelled in lower case on purpose: it must replace the default "User-Agent", so names are
    // matched without regard to case.
    request.headers
        = {{QStringLiteral("user-agent"), QStringLiteral("Mine/1")}, {QStringLiteral("X-Extra"), QStringLiteral("e")}};
    const HttpResponse first = runTask(client.send(request));
    // Carries no headers of its own, so the default agent goes out here.
    runTask(client.send(HttpRequest {.url = request.url}));

    EXPECT_EQ(first.statusCode, 200);
    EXPECT_EQ(first.body, R"({"ok":true})");
    EXPECT_EQ(first.header("content-type"), "application/json");
    ASSERT_EQ(server.requests().size(), 2);
    const auto sent = server.requests().at(0);
    EXPECT_EQ(sent.header("User-Agent"), "Mine/1");
    EXPECT_EQ(sent.header("X-Extra"), "e");
    const QList<QByteArray> names = headerNames(sent);
    // The replaced header keeps the position of the default one, and additional headers follow
    // after the defaults.
    EXPECT_LT(names.indexOf("user-agent"), names.indexOf("x-first"));
    EXPECT_LT(names.indexOf("x-first"), names.indexOf("x-extra"));
    // Agent/2 and not Agent/1: the provider was asked for the first request too, even though its
    // agent was then replaced.
    EXPECT_EQ(server.requests().at(1).header("User-Agent"), "Agent/2");
    EXPECT_EQ(asked, 2);
}

TEST(HttpClient, HeadRangeAndRawBytes)
{
    LoopbackHttpServer server;
    QByteArray blob;
    // Each byte value equals its offset, so a slice shows where it came from, and zero and high
    // bytes are covered as well.
    for (int i = 0; i < 256; ++i)
        blob.append(char(i));
    server.setAnswer(QStringLiteral("/blob"), HttpAnswer::text(blob).withHeader("X-Size", "256"));
    HttpClient client;
    const QUrl url(server.url(QStringLiteral("/blob")));

    const HttpResponse head = runTask(client.send({.method = "HEAD", .url = url}));
    EXPECT_EQ(head.statusCode, 200);
    EXPECT_TRUE(head.body.isEmpty());
    EXPECT_EQ(head.header("x-size"), "256");

    // An open range from 250 yields the six bytes 250 to 255.
    const HttpResponse tail = runTask(client.send({.url = url, .range = HttpByteRange {.first = 250}}));
    EXPECT_EQ(tail.statusCode, 206);
    EXPECT_EQ(tail.body, blob.mid(250));
    // The last position is inclusive, so 0 to 3 yields four bytes.
    const HttpResponse slice = runTask(client.send({.url = url, .range = HttpByteRange {.first = 0, .last = 3}}));
    EXPECT_EQ(slice.body, blob.left(4));
    // Index 0 is the HEAD request, so the two ranged ones are at 1 and 2.
    EXPECT_EQ(server.requests().at(1).header("Range"), "bytes=250-");
    EXPECT_EQ(server.requests().at(2).header("Range"), "bytes=0-3");

    const HttpResponse whole = runTask(client.send({.url = url}));
    EXPECT_EQ(whole.body, blob);
}

TEST(HttpClient, StatusOutsideSuccessIsBadResponseCarryingTheAnswerUnlessAccepted)
{
    LoopbackHttpServer server;
    server.setAnswer(QStringLiteral("/missing"), HttpAnswer::json(R"({"message":"nope"})", 404));
    HttpClient client;
    const HttpRequest request {.method = "POST", .url = QUrl(server.url(QStringLiteral("/missing"))), .body = "{}"};

    // The error carries the whole answer, so a caller can still read the server's message from the
    // body.
    const HttpClientError error = sendExpectingError(client, request);
    EXPECT_EQ(error.kind(), HttpErrorKind::BadResponse);
    EXPECT_EQ(error.statusCode(), 404);
    ASSERT_TRUE(error.response());
    EXPECT_EQ(error.response()->body, R"({"message":"nope"})");

    // The same request and the same 404, now returned as a normal response because the option
    // accepts it.
    const HttpResponse accepted = runTask(client.send(request, {.acceptAnyStatus = true}));
    EXPECT_EQ(accepted.statusCode, 404);
    EXPECT_EQ(server.requests().at(0).method, "POST");
    EXPECT_EQ(server.requests().at(0).body, "{}");
}

TEST(HttpClient, ReceiveTimeoutCoversTheWaitForTheAnswerAndForItsNextBytes)
{
    LoopbackHttpServer server;
    HttpAnswer slow = HttpAnswer::text("late");
    // Five times the 300 ms limit, so the wait for the first byte runs out.
    slow.delayMs = 1500;
    server.setAnswer(QStringLiteral("/slow"), slow);
    HttpAnswer stall = HttpAnswer::text(QByteArray(1000, 'x'));
    // Headers and 10 of 1000 bytes arrive before the silence, so here the limit has to act between
    // reads.
    stall.stallAfterBytes = 10;
    server.setAnswer(QStringLiteral("/stall"), stall);
    HttpClient client;
    // The other two limits are far longer, which leaves the receive limit as the one that ends the
    // exchange.
    const HttpOptions options {.connectTimeout = 5s, .sendTimeout = 5s, .receiveTimeout = 300ms};

    for (const QString &path : {QStringLiteral("/slow"), QStringLiteral("/stall")}) {
        const HttpClientError error = sendExpectingError(client, {.url = QUrl(server.url(path))}, options);
        EXPECT_EQ(error.kind(), HttpErrorKind::ReceiveTimeout) << path.toStdString();
        // The stalled answer had already begun, yet a time-out does not pass on a partial
        // response.
        EXPECT_FALSE(error.response()) << path.toStdString();
    }
    // Without the limit the slow answer simply arrives.
    EXPECT_EQ(runTask(client.send({.url = QUrl(server.url(QStringLiteral("/slow")))})).body, "late");
}

TEST(HttpClient, AClientDestroyedMidExchangeLeavesNoTimerBehind)
{
    LoopbackHttpServer server;
    HttpAnswer slow = HttpAnswer::text("late");
    slow.delayMs = 1500;
    server.setAnswer(QStringLiteral("/slow"), slow);
    auto client = std::make_unique<HttpClient>();
    // Never finished: the client goes while the answer is still being waited for.
    const auto ask = [](HttpClient *c, QUrl url) -> QCoro::Task<void> {
        HttpRequest request {.url = url};
        const HttpOptions options {.connectTimeout = 5s, .sendTimeout = 5s, .receiveTimeout = 300ms};
        co_await c->send(std::move(request), options);
    };
    test::detail::parkAbandonedTask(ask(client.get(), QUrl(server.url(QStringLiteral("/slow")))));
    // Without this wait the client could be destroyed before the request is under way, and the
    // test would prove nothing.
    ASSERT_TRUE(test::waitUntil([&] { return server.requestCount(QStringLiteral("/slow")) == 1; }));
    client.reset();
    // 800 ms is well past the 300 ms limit but before the answer at 1500 ms, so a surviving timer
    // would fire in this window.
    test::spinEventLoop(800ms); // past the limit: no timer may reach the reply that is gone
}

TEST(HttpClient, ConnectTimeoutWhenNoConnectionIsAccepted)
{
    // A listening socket with a backlog of zero that never accepts: once its queue is full the
    // kernel drops further connection attempts, so the next connect hangs.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    // Zeroed, so the port is 0 and bind lets the kernel choose a free one; getsockname below reads
    // it back.
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length);
    std::vector<int> fillers;
    for (int i = 0; i < 4; ++i) {
        // Non-blocking, because a connect that finds the queue full would otherwise hang the test
        // itself. The results are ignored: the attempts are there to fill the queue.
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ::connect(s, reinterpret_cast<sockaddr *>(&address), sizeof address);
        fillers.push_back(s);
    }

    HttpClient client;
    // The port is stored in network byte order and must be converted for the URL.
    const QUrl url(QStringLiteral("http://127.0.0.1:%1/").arg(ntohs(address.sin_port)));
    const HttpClientError error
        = sendExpectingError(client, {.url = url}, {.connectTimeout = 400ms, .receiveTimeout = 5s});
    // The receive limit of 5 s is much longer than the 400 ms, so this kind can be told apart from
    // a receive time-out.
    EXPECT_EQ(error.kind(), HttpErrorKind::ConnectionTimeout);

    // Closed after the send, since the sockets have to keep the queue full while the client tries
    // to connect.
    for (const int s : fillers)
        ::close(s);
    ::close(listener);
}

TEST(HttpClient, RefusedConnectionAndCancellation)
{
    quint16 closedPort = 0;
    {
        // Gives up its port at the end of the block, so a connect to it is refused at once instead
        // of hanging.
        LoopbackHttpServer gone;
        closedPort = gone.port();
    }
    HttpClient client;
    const HttpClientError refused
        = sendExpectingError(client, {.url = QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(closedPort))});
    EXPECT_EQ(refused.kind(), HttpErrorKind::ConnectionError);
    EXPECT_FALSE(refused.cause().isEmpty());

    LoopbackHttpServer server;
    HttpAnswer slow = HttpAnswer::text("late");
    slow.delayMs = 3000;
    server.setAnswer(QStringLiteral("/slow"), slow);
    HttpCancelToken token;
    // Fires in the event loop while the send is waiting. The lambda holds a copy of the token, and
    // cancelling the copy also cancels the request, so copies share their state.
    QTimer::singleShot(100, [token]() mutable { token.cancel(); });
    const HttpClientError cancelled
        = sendExpectingError(client, {.url = QUrl(server.url(QStringLiteral("/slow")))}, {.cancelToken = token});
    EXPECT_EQ(cancelled.kind(), HttpErrorKind::Cancelled);

    // Cancelled before it starts: nothing is sent.
    server.clearRequests();
    // The token stays cancelled once it has fired, so reusing it makes the request fail at the
    // start.
    const HttpClientError early
        = sendExpectingError(client, {.url = QUrl(server.url(QStringLiteral("/slow")))}, {.cancelToken = token});
    EXPECT_EQ(early.kind(), HttpErrorKind::Cancelled);
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST(HttpClient, ADestroyedClientLeavesNothingOnItsDeletedReplies)
{
    LoopbackHttpServer server;
    HttpAnswer slow = HttpAnswer::text("late");
    slow.delayMs = 3000;
    server.setAnswer(QStringLiteral("/slow"), slow);
    auto client = std::make_unique<HttpClient>();
    // Both time-outs and the cancel token would fire after the client is gone: none may reach
    // the reply its manager deleted.
    HttpCancelToken token;
    const HttpOptions options {.receiveTimeout = 400ms, .totalTimeout = 600ms, .cancelToken = token};
    // Keeps both unfinished tasks until the end of the test instead of awaiting them.
    std::vector<QCoro::Task<void>> runs;
    for (int i = 0; i < 2; ++i)
        runs.push_back(settleInto(client->send({.url = QUrl(server.url(QStringLiteral("/slow")))}, options),
            std::make_shared<TaskOutcome<HttpResponse>>()));
    // Both requests must have reached the server, so that two replies are pending when the client
    // goes.
    ASSERT_TRUE(test::waitUntil([&] { return server.requestCount(QStringLiteral("/slow")) == 2; }));
    client.reset();
    // One second covers both limits, 400 ms and 600 ms, and ends before the answer at 3 s.
    test::spinEventLoop(1s);
    // Cancelled after the time-outs had their chance, which tests the token's connection to the
    // reply separately.
    token.cancel();
    test::spinEventLoop(100ms);
}

TEST(HttpClient, RedirectsAreFollowedUpToTheLimit)
{
    LoopbackHttpServer server;
    server.setHandler([&server](const test::ReceivedRequest &request) {
        // The hop number travels in the query: n=0, 1 and 2 redirect to the next number and n=3
        // answers, so a full run has three redirects.
        const int hop = request.query.queryItemValue(QStringLiteral("n")).toInt();
        if (request.path == u"/loop" || hop < 3)
            return HttpAnswer::text("", 302).withHeader(
                "Location", server.url(QStringLiteral("/hop?n=%1").arg(hop + 1)).toUtf8());
        return HttpAnswer::text("arrived after " + QByteArray::number(hop));
    });
    HttpClient client;

    const HttpResponse arrived = runTask(client.send({.url = QUrl(server.url(QStringLiteral("/hop?n=0")))}));
    EXPECT_EQ(arrived.body, "arrived after 3");
    // The response reports the final address, not the requested one.
    EXPECT_EQ(arrived.url.query(), QStringLiteral("n=3"));

    // Two redirects are followed and the third breaks the limit. This is an error of kind Unknown,
    // not a bad response.
    const HttpClientError tooMany
        = sendExpectingError(client, {.url = QUrl(server.url(QStringLiteral("/hop?n=0")))}, {.maxRedirects = 2});
    EXPECT_EQ(tooMany.kind(), HttpErrorKind::Unknown);

    // With a limit of 0 the first redirect is not an error but the answer itself; acceptAnyStatus
    // is needed because 302 lies outside success.
    const HttpResponse unfollowed = runTask(client.send(
        {.url = QUrl(server.url(QStringLiteral("/hop?n=0")))}, {.maxRedirects = 0, .acceptAnyStatus = true}));
    EXPECT_EQ(unfollowed.statusCode, 302);

    // Only GET and HEAD follow; a POST gets the redirect as its answer.
    const HttpResponse posted
        = runTask(client.send({.method = "POST", .url = QUrl(server.url(QStringLiteral("/hop?n=0"))), .body = "x"},
            {.acceptAnyStatus = true}));
    EXPECT_EQ(posted.statusCode, 302);
}

TEST(HttpClient, MultipartSendsFieldsThenFilesWithSafeNames)
{
    LoopbackHttpServer server;
    server.setAnswer(QStringLiteral("/up"), HttpAnswer::json("{}"));
    // A default Content-Type would hide the boundary from the server, so the multipart type has to
    // win over it.
    HttpClient client([] {
        return HttpHeaderList {{QStringLiteral("Content-Type"), QStringLiteral("application/json")}};
    });
    HttpMultipart form;
    form.fields
        = {{QStringLiteral("subject"), QStringLiteral("Тема")}, {QStringLiteral("message"), QStringLiteral("hi")}};
    // The quote would end the filename parameter early and the line break would start a new header
    // line, so they must go out as %22, %0D and %0A.
    form.files
        = {{QStringLiteral("files"), QStringLiteral("a\"b\r\n.zip"), QStringLiteral("application/zip"), "PK\x03\x04"}};
    runTask(client.send({.method = "POST", .url = QUrl(server.url(QStringLiteral("/up"))), .multipart = form}));

    const auto request = server.requests().at(0);
    EXPECT_TRUE(request.header("Content-Type").startsWith("multipart/form-data; boundary="));
    const QByteArray body = request.body;
    // The offsets show the order: fields in the order given, then the file.
    const qsizetype subject = body.indexOf("name=\"subject\"");
    const qsizetype message = body.indexOf("name=\"message\"");
    const qsizetype file = body.indexOf("name=\"files\"; filename=\"a%22b%0D%0A.zip\"");
    EXPECT_GE(subject, 0);
    EXPECT_GT(message, subject);
    EXPECT_GT(file, message);
    // Field values go out as UTF-8.
    EXPECT_TRUE(body.contains(QStringLiteral("Тема").toUtf8()));
    EXPECT_TRUE(body.contains("Content-Type: application/zip"));
    EXPECT_TRUE(body.contains("PK\x03\x04"));
}

TEST(HttpClient, ContentTypeByExtension)
{
    // The extension is matched without regard to case.
    EXPECT_EQ(HttpClient::contentTypeForFileName(QStringLiteral("shot.PNG")), QStringLiteral("image/png"));
    EXPECT_EQ(HttpClient::contentTypeForFileName(QStringLiteral("bundle.zip")), QStringLiteral("application/zip"));
    // No extension and an unknown one both fall back to the general binary type.
    EXPECT_EQ(HttpClient::contentTypeForFileName(QStringLiteral("noext")), QStringLiteral("application/octet-stream"));
    EXPECT_EQ(HttpClient::contentTypeForFileName(QStringLiteral("a.xyz")), QStringLiteral("application/octet-stream"));
}

} // namespace
} // namespace mirvo

namespace mirvo {
namespace {

// Two servers on one host differ in their port and so count as different origins. The chain goes
// from /start to /mid on the first server, then to /landing on the second, and the request headers
// are compared at each step.
TEST(HttpClient, CredentialsStayWithTheirOriginAcrossRedirects)
{
    LoopbackHttpServer other;
    other.setAnswer(QStringLiteral("/landing"), HttpAnswer::text("moved here"));
    LoopbackHttpServer server;
    // A relative Location, which has to be resolved against the address of the current request.
    server.setAnswer(QStringLiteral("/start"), HttpAnswer::text("", 301).withHeader("Location", "/mid"));
    server.setAnswer(QStringLiteral("/mid"),
        HttpAnswer::text("", 302).withHeader("Location", other.url(QStringLiteral("/landing")).toUtf8()));
    HttpClient client;
    const HttpResponse response = runTask(client.send({.url = QUrl(server.url(QStringLiteral("/start"))),
        .headers = {{QStringLiteral("Authorization"), QStringLiteral("Bearer secret")},
            {QStringLiteral("X-App-Secret"), QStringLiteral("s")}, {QStringLiteral("X-Hwid"), QStringLiteral("h")},
            {QStringLiteral("X-Keep"), QStringLiteral("k")}}}));
    EXPECT_EQ(response.body, "moved here");
    ASSERT_EQ(server.requests().size(), 2);
    EXPECT_EQ(server.requests()[1].header("Authorization"), "Bearer secret") << "same origin";
    ASSERT_EQ(other.requests().size(), 1);
    EXPECT_FALSE(other.requests()[0].hasHeader("Authorization"));
    EXPECT_FALSE(other.requests()[0].hasHeader("X-App-Secret"));
    // The device id follows the same rule as the credentials: kept within the origin, dropped when
    // it changes.
    EXPECT_EQ(server.requests()[1].header("X-Hwid"), "h");
    EXPECT_FALSE(other.requests()[0].hasHeader("X-Hwid")) << "the installation id identifies the device";
    // An ordinary header crosses origins, so the client removes selected headers and not the whole
    // set.
    EXPECT_EQ(other.requests()[0].header("X-Keep"), "k");
}

TEST(HttpClient, BodiesAreCappedAndAnAnswerThatNeverEndsFails)
{
    LoopbackHttpServer server;
    HttpAnswer endless;
    // Chunked answers announce no length, so the cap has to be checked while the bytes arrive.
    endless.endlessChunked = true;
    // At most 25 MB a second: the deadline comes long before the default cap even on a fast
    // machine, and a 1 MB cap is still reached at once.
    endless.endlessRoundMs = 10;
    server.setAnswer(QStringLiteral("/endless"), endless);
    server.setAnswer(QStringLiteral("/announced"), HttpAnswer::text(QByteArray(2048, 'a')));
    server.setAnswer(QStringLiteral("/exact"), HttpAnswer::text(QByteArray(1024, 'b')));
    HttpClient client;
    // Only the cap and the whole-request deadline end these answers; the generous per-read limits
    // keep a loaded machine from failing them another way.
    const HttpOptions base {.connectTimeout = 30s, .receiveTimeout = 30s};
    // Sets the cap and the deadline for one case and takes the other limits from base. A cap of
    // nullopt is still passed on as such, which differs from leaving the default in place.
    const auto with = [&base](std::optional<qint64> cap, std::optional<HttpDuration> total = std::nullopt) {
        HttpOptions options = base;
        options.maxBodyBytes = cap;
        options.totalTimeout = total;
        return options;
    };

    struct Failure {
        const char *path;
        HttpOptions options;
        HttpErrorKind kind;
        const char *message;
    };
    // 1 << 20 is the 1048576 named in the first message, and 300 ms is printed as 0.3 s. The
    // announced body has 2048 bytes, twice its cap of 1024.
    const Failure failures[] = {
        // Bytes keep arriving, so only the cap or the whole-request deadline ends it.
        {"/endless", with(1 << 20), HttpErrorKind::Unknown, "answer larger than 1048576 bytes"},
        {"/endless", with(std::nullopt, 300ms), HttpErrorKind::ReceiveTimeout, "no complete answer within 0.3 s"},
        {"/endless", with(kDefaultMaxBodyBytes, 300ms), HttpErrorKind::ReceiveTimeout,
            "no complete answer within 0.3 s"},
        // An announced length above the cap fails before the body is read.
        {"/announced", with(1024), HttpErrorKind::Unknown, "answer larger than 1024 bytes"},
    };
    for (const Failure &f : failures) {
        SCOPED_TRACE(f.path);
        const HttpClientError error
            = sendExpectingError(client, {.url = QUrl(server.url(QString::fromLatin1(f.path)))}, f.options);
        EXPECT_EQ(error.kind(), f.kind);
        EXPECT_EQ(error.message(), QString::fromLatin1(f.message));
    }

    // The cap is inclusive: 1024 bytes under a cap of 1024 are accepted.
    EXPECT_EQ(runTask(client.send({.url = QUrl(server.url(QStringLiteral("/exact")))}, with(1024))).body.size(), 1024);
    // A probe reads the start of an endless answer and stops there.
    HttpOptions probe = with(64 * 1024);
    // Turns the cap from an error into a stopping point: the first 65536 bytes come back as a
    // normal answer.
    probe.truncateBody = true;
    const HttpResponse start = runTask(client.send({.url = QUrl(server.url(QStringLiteral("/endless")))}, probe));
    EXPECT_EQ(start.statusCode, 200);
    EXPECT_EQ(start.body, QByteArray(64 * 1024, 'x'));
}

TEST(HttpClient, ABodyFileReceivesTheAnswerAndNeverStaysHalfWritten)
{
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("geo.dat.part"));
    LoopbackHttpServer server;
    server.setAnswer(QStringLiteral("/ok"), HttpAnswer::text(QByteArray(5000, 'g')));
    server.setAnswer(QStringLiteral("/empty"), HttpAnswer::text(QByteArray()));
    server.setAnswer(QStringLiteral("/missing"), HttpAnswer::text("no such list", 404));
    HttpAnswer endless;
    endless.endlessChunked = true;
    // Paced: a server thread sending as fast as it can while a loaded machine starves the
    // client kept the next connections waiting for tens of seconds.
    endless.endlessRoundMs = 10;
    server.setAnswer(QStringLiteral("/endless"), endless);
    HttpAnswer stall = HttpAnswer::text(QByteArray(5000, 's'));
    stall.stallAfterBytes = 100;
    server.setAnswer(QStringLiteral("/stall"), stall);
    HttpClient client;
    // Limits no loaded machine reaches: the endless answer ends at the cap. Only the stalled one
    // is cut short, and it fails whenever its limit runs out, before its answer or after.
    const HttpOptions patient {.connectTimeout = 30s, .receiveTimeout = 30s, .maxBodyBytes = 1 << 20};
    // Differs from patient in the receive limit alone.
    HttpOptions cutShort = patient;
    cutShort.receiveTimeout = 300ms;
    const auto request = [&](const char *path) {
        return HttpRequest {.url = QUrl(server.url(QString::fromLatin1(path))), .bodyFile = file};
    };

    const HttpResponse ok = runTask(client.send(request("/ok"), patient));
    // The bytes went to the file, so the response body stays empty.
    EXPECT_TRUE(ok.body.isEmpty());
    EXPECT_EQ(test::readFile(file), QByteArray(5000, 'g'));
    // Same path as before: an empty answer must replace the 5000 bytes already there.
    runTask(client.send(request("/empty"), patient));
    EXPECT_EQ(test::readFile(file), QByteArray());

    // Failures leave no file once it was opened for the answer, and an unopened one as it was;
    // an error page stays in memory with its answer.
    const std::pair<const char *, HttpOptions> failures[]
        = {{"/endless", patient}, {"/stall", cutShort}, {"/missing", patient}};
    // Copies the pair, so the callback below can be set although the array is const.
    for (auto [path, options] : failures) {
        SCOPED_TRACE(path);
        // Known content from before the request, which shows whether the file was touched.
        test::writeFile(file, "old");
        bool opened = false;
        // A progress report is taken as the sign that the file was opened for the answer.
        options.onFileProgress = [&opened](const HttpFileProgress &) { opened = true; };
        const HttpClientError error = sendExpectingError(client, request(path), options);
        if (error.kind() == HttpErrorKind::BadResponse) {
            EXPECT_EQ(error.response()->body, "no such list");
            EXPECT_FALSE(opened); // never opened for an error page
        }
        // The stalled answer may take either branch, depending on whether its limit ran out before
        // or after the file was opened. What must not happen is a file with part of the new bytes.
        if (opened)
            EXPECT_FALSE(QFile::exists(file));
        else
            EXPECT_EQ(test::readFile(file), "old");
    }
}

} // namespace
} // namespace mirvo
