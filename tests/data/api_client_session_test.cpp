/*
 * Tests how ApiClient keeps a session alive: a 401 leads to a refresh, the refresh to a retry with
 * the new bearer, and a refused refresh to the end of the session. The fixture plays the panel and
 * records what the client reports through its callbacks, while a hand-moved clock replaces real
 * time for the cooling period. A test scripts the refresh answer, chooses which bearer the panel
 * accepts, sets a session and then compares request counts, tokens and callback counts. Scripted
 * answers have to win over the general handler, which knows nothing of the refresh path.
 */
#include "data/api_client.h"

#include "core/client_identity.h"
#include "support/loopback_http_server.h"
#include "support/run_task.h"

#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>

using namespace std::chrono_literals;

namespace mirvo {
namespace {

using test::HttpAnswer;
using test::LoopbackHttpServer;
using test::ReceivedRequest;
using test::runTask;

// A fake panel: "/client/auth/me" answers 200 only to the bearer it currently accepts; the
// refresh path answers what the test scripts.
class ApiSessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        server.setHandler([this](const ReceivedRequest &request) {
            if (request.path == u"/api/client/auth/me") {
                // The accepted bearer is shared between this handler and accept(), so both sides
                // take the mutex.
                QMutexLocker lock(&mutex);
                if (request.header("Authorization") == "Bearer " + accepted)
                    return HttpAnswer::json(R"({"id":"u1"})");
                return HttpAnswer::json(R"({"message":"expired"})", 401);
            }
            // A refresh that a test forgot to script ends up here as a 404 rather than as a silent
            // success.
            return HttpAnswer::text("not found", 404);
        });
    }

    // Builds a client whose callbacks write into the fixture and whose clock reads now. The
    // lambdas hold this, so the client must not outlive the fixture. No install id is passed,
    // which the X-Hwid check on the refresh request relies on.
    ApiClient makeClient()
    {
        return ApiClient({.baseUrl = server.url(QStringLiteral("/api")),
            .onTokensRefreshed =
                [this](const QString &a, const QString &r) {
                    refreshed.append({a, r});
                },
            .onSessionExpired = [this] { ++expired; },
            .clockMs = [this] { return now; }});
    }

    // Changes which bearer the panel honours from the next request on; passing a name that no
    // refresh hands out makes the panel refuse everybody.
    void accept(const QByteArray &token)
    {
        QMutexLocker lock(&mutex);
        accepted = token;
    }

    void scriptRefresh(HttpAnswer answer) { server.setAnswer(QStringLiteral("/api/client/auth/refresh"), answer); }
    int refreshCount() const { return server.requestCount(QStringLiteral("/api/client/auth/refresh")); }
    int meCount() const { return server.requestCount(QStringLiteral("/api/client/auth/me")); }

    // Runs the call and turns an HttpClientError into its status code. A call that does not throw
    // gives nullopt, which never equals an expected 401, so a missing error is noticed. Other
    // exception types pass through to the test.
    static std::optional<int> statusOf(const std::function<void()> &run)
    {
        try {
            run();
        } catch (const HttpClientError &e) {
            return e.statusCode();
        }
        return std::nullopt;
    }

    LoopbackHttpServer server;
    QMutex mutex;
    // The same text that most refresh scripts hand out, so by default "stale" is refused and the
    // refreshed token is accepted.
    QByteArray accepted = "fresh";
    QList<QPair<QString, QString>> refreshed;
    int expired = 0;
    // Milliseconds, as read by the client's clockMs. Tests add to it to cross the cooling period
    // without waiting.
    qint64 now = 1'000'000;
};

TEST_F(ApiSessionTest, ConcurrentUnauthorizedCallsShareOneRefreshAndRetryWithTheNewBearer)
{
    HttpAnswer refresh = HttpAnswer::json(R"({"token":"fresh","refreshToken":"r2"})");
    // Keeps the refresh open long enough for the other two 401 answers to arrive while it is still
    // running; that overlap is what the test is about.
    refresh.delayMs = 200;
    scriptRefresh(refresh);
    ApiClient api = makeClient();
    api.setSession(QStringLiteral("stale"), QStringLiteral("r1"));

    // QCoro tasks start running when they are created, so all three requests are under way before
    // the first co_await. The lambda is kept in a named variable because the coroutine uses its
    // capture until it finishes.
    auto three = [&api]() -> QCoro::Task<QList<Json>> {
        auto a = api.me(QStringLiteral("stale"));
        auto b = api.me(QStringLiteral("stale"));
        auto c = api.me(QStringLiteral("stale"));
        QList<Json> out;
        out.append(co_await std::move(a));
        out.append(co_await std::move(b));
        out.append(co_await std::move(c));
        co_return out;
    };
    const QList<Json> answers = runTask(three());

    for (const Json &answer : answers)
        EXPECT_EQ(answer.value("id", ""), "u1");
    EXPECT_EQ(refreshCount(), 1);
    const auto requests = server.requests();
    const auto refreshRequest = std::find_if(requests.begin(), requests.end(),
        [](const ReceivedRequest &r) { return r.path == u"/api/client/auth/refresh"; });
    EXPECT_EQ(refreshRequest->method, "POST");
    EXPECT_EQ(refreshRequest->body, R"({"refreshToken":"r1"})");
    // The refresh token travels in the body alone; the stale bearer must not go along with it.
    EXPECT_FALSE(refreshRequest->hasHeader("Authorization"));
    EXPECT_EQ(refreshRequest->header("X-Hwid"), ClientIdentity::zeroInstallId().toUtf8());
    // Counts requests sent with the new bearer. The three calls fail once with "stale" and are
    // each sent again, so three of them carry "fresh" even though a single refresh was made.
    int retried = 0;
    for (const auto &r : requests)
        retried += r.header("Authorization") == "Bearer fresh" ? 1 : 0;
    EXPECT_EQ(retried, 3);
    ASSERT_EQ(refreshed.size(), 1);
    EXPECT_EQ(refreshed[0], qMakePair(QStringLiteral("fresh"), QStringLiteral("r2")));
    EXPECT_EQ(api.sessionAccessToken(), QStringLiteral("fresh"));
    EXPECT_EQ(api.sessionRefreshToken(), QStringLiteral("r2"));
    EXPECT_EQ(expired, 0);
}

TEST_F(ApiSessionTest, AnUnauthorizedAnswerAfterTheRefreshRetriesWithTheNewBearerAndTheSessionKeepsIt)
{
    scriptRefresh(HttpAnswer::json(R"({"token":"fresh","refreshToken":"r2"})"));
    // The second call's 401 comes back only after the first call has refreshed the session.
    std::atomic<int> unauthorized = 0;
    // Replaces the handler from SetUp, while the scripted refresh answer stays in force. Without
    // that, the refresh request, which has no bearer, would get a 401 here too.
    server.setHandler([this, &unauthorized](const ReceivedRequest &request) {
        QMutexLocker lock(&mutex);
        if (request.header("Authorization") == "Bearer " + accepted)
            return HttpAnswer::json(R"({"id":"u1"})");
        HttpAnswer refused = HttpAnswer::json(R"({"message":"expired"})", 401);
        // The first refusal leaves at once and the next one after 400 ms, by which time the first
        // call has refreshed and retried.
        refused.delayMs = unauthorized++ == 0 ? 0 : 400;
        return refused;
    });
    ApiClient api = makeClient();
    api.setSession(QStringLiteral("stale"), QStringLiteral("r1"));

    auto two = [&api]() -> QCoro::Task<int> {
        auto first = api.me(QStringLiteral("stale"));
        auto late = api.me(QStringLiteral("stale"));
        const Json a = co_await std::move(first);
        const Json b = co_await std::move(late);
        co_return int(a.contains("id")) + int(b.contains("id"));
    };
    // Each answer that holds an "id" adds one, so 2 means that both calls succeeded in the end.
    EXPECT_EQ(runTask(two()), 2);
    // The late 401 belongs to a token that has already been replaced. The client must notice this
    // and just retry; a second refresh would show up in this count.
    EXPECT_EQ(refreshCount(), 1);
    EXPECT_EQ(api.sessionAccessToken(), QStringLiteral("fresh"));

    server.clearRequests();
    runTask(api.me(QStringLiteral("fresh")));
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests()[0].header("Authorization"), "Bearer fresh");
}

TEST_F(ApiSessionTest, OldTokensFollowTheAliasChainWithoutARefresh)
{
    // Three refreshes in a row, each answering with only "accessToken": the refresh token stays.
    ApiClient api = makeClient();
    api.setSession(QStringLiteral("t0"), QStringLiteral("r"));
    // In round i the panel accepts t1, t2 or t3 and the caller passes the token before it, so
    // every round gets a 401, one refresh and a retry. This builds the chain t0 to t1 to t2 to t3.
    for (int i = 1; i <= 3; ++i) {
        scriptRefresh(HttpAnswer::json(QStringLiteral(R"({"accessToken":"t%1"})").arg(i).toUtf8()));
        accept("t" + QByteArray::number(i));
        runTask(api.me(QStringLiteral("t%1").arg(i - 1)));
    }
    ASSERT_EQ(refreshed.size(), 3);
    EXPECT_EQ(refreshed[2], qMakePair(QStringLiteral("t3"), QStringLiteral("r")));
    for (const auto &r : server.requests()) {
        if (r.path == u"/api/client/auth/refresh") {
            EXPECT_EQ(r.body, R"({"refreshToken":"r"})");
        }
    }

    // The caller still holds the first token. The client has to resolve t0 through the chain to t3
    // before sending, hence one request and no 401 on the way.
    server.clearRequests();
    runTask(api.me(QStringLiteral("t0")));
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests()[0].header("Authorization"), "Bearer t3");
}

TEST_F(ApiSessionTest, UnreachableRefreshFailsWithThe401AndCoolsDownForAMinute)
{
    scriptRefresh(HttpAnswer::json(R"({"message":"slow down"})", 429));
    ApiClient api = makeClient();
    api.setSession(QStringLiteral("stale"), QStringLiteral("r1"));

    // The caller sees the 401 of its own request, not the 429 that the refresh met.
    EXPECT_EQ(statusOf([&] { runTask(api.me(QStringLiteral("stale"))); }), 401);
    EXPECT_EQ(refreshCount(), 1);

    // 59 s after the failure is still inside the minute: the call itself is sent and refused, but
    // no new refresh is tried and the session is kept.
    now += 59'000;
    EXPECT_EQ(statusOf([&] { runTask(api.me(QStringLiteral("stale"))); }), 401);
    EXPECT_EQ(refreshCount(), 1) << "no refresh while cooling";
    EXPECT_EQ(expired, 0);
    EXPECT_EQ(api.sessionAccessToken(), QStringLiteral("stale"));

    // Now 61 s have passed since the failure, so the next 401 may refresh again, and this time the
    // answer holds a token.
    now += 2'000;
    scriptRefresh(HttpAnswer::json(R"({"token":"fresh"})"));
    EXPECT_EQ(runTask(api.me(QStringLiteral("stale"))).value("id", ""), "u1");
    EXPECT_EQ(refreshCount(), 2);
}

TEST_F(ApiSessionTest, ServerErrorsAndTokenlessAnswersAlsoCoolInsteadOfEndingTheSession)
{
    // A 503 and a 200 without a token are both treated as "could not refresh". A new client is
    // made for each answer, so the cooling of the first round cannot hide a missing refresh in the
    // second.
    for (const HttpAnswer &answer : {HttpAnswer::text("down", 503), HttpAnswer::json(R"({"ok":true})")}) {
        server.clearRequests();
        scriptRefresh(answer);
        ApiClient api = makeClient();
        api.setSession(QStringLiteral("stale"), QStringLiteral("r1"));
        EXPECT_EQ(statusOf([&] { runTask(api.me(QStringLiteral("stale"))); }), 401);
        EXPECT_EQ(statusOf([&] { runTask(api.me(QStringLiteral("stale"))); }), 401);
        EXPECT_EQ(refreshCount(), 1);
        EXPECT_EQ(expired, 0);
    }
}

TEST_F(ApiSessionTest, RejectedRefreshEndsTheSessionOnceAndDeadTokensSendNothing)
{
    for (const int status : {400, 401}) {
        server.clearRequests();
        // The fixture lives through both rounds, so the count has to start again from zero.
        expired = 0;
        scriptRefresh(HttpAnswer::json(R"({"message":"bad refresh"})", status));
        ApiClient api = makeClient();
        api.setSession(QStringLiteral("stale"), QStringLiteral("r1"));

        EXPECT_EQ(statusOf([&] { runTask(api.me(QStringLiteral("stale"))); }), 401);
        EXPECT_EQ(expired, 1);
        EXPECT_FALSE(api.sessionAccessToken());

        // From here the record shows whether a dead token still causes traffic. Both calls must
        // fail before sending, and the expiry callback must not fire a second time.
        server.clearRequests();
        EXPECT_THROW(runTask(api.me(QStringLiteral("stale"))), SessionExpiredException);
        EXPECT_THROW(runTask(api.listSubscriptionDevices(QStringLiteral("stale"))), SessionExpiredException);
        EXPECT_TRUE(server.requests().isEmpty());
        EXPECT_EQ(expired, 1);

        // A cleared session keeps the mark; a new token re-arms it and is no longer dead.
        api.setSession(QString());
        accept("other");
        api.setSession(QStringLiteral("stale"));
        EXPECT_EQ(statusOf([&] { runTask(api.me(QStringLiteral("stale"))); }), 401);
        EXPECT_EQ(expired, 2) << "no refresh token: the session ends at once";
        // Restores the bearer for the next round, since accept("other") changed shared state.
        accept("fresh");
    }
}

TEST_F(ApiSessionTest, AccountCallbacksHearRefreshAndExpiry)
{
    // Writes both callbacks into one list, so the test can check their order as well as their
    // arguments. It is declared before the client that calls it and is therefore destroyed after
    // it.
    struct Account : ApiAccountCallbacks {
        QStringList events;
        void _onApiTokensRefreshed(const QString &a, const QString &r) override { events << a + u'/' + r; }
        void _onApiSessionExpired() override { events << QStringLiteral("expired"); }
    } account;
    scriptRefresh(HttpAnswer::json(R"({"token":"fresh","refreshToken":"r2"})"));
    ApiClient api(apiClientOptionsFor(account, server.url(QStringLiteral("/api"))));
    api.setSession(QStringLiteral("stale"), QStringLiteral("r1"));
    runTask(api.me(QStringLiteral("stale")));
    // Makes the panel refuse the refreshed token as well. A 403 from the refresh then ends the
    // session, just as 400 and 401 do in the test above.
    accept("nobody");
    scriptRefresh(HttpAnswer::json("{}", 403));
    EXPECT_EQ(statusOf([&] { runTask(api.me(QStringLiteral("fresh"))); }), 401);
    EXPECT_EQ(account.events, QStringList({QStringLiteral("fresh/r2"), QStringLiteral("expired")}));
}

TEST_F(ApiSessionTest, SecondUnauthorizedAfterARefreshEndsTheSession)
{
    scriptRefresh(HttpAnswer::json(R"({"token":"fresh","refreshToken":"r2"})"));
    // The refresh succeeds but its token is refused too. The client must stop after one retry
    // instead of refreshing in a loop.
    accept("nobody");
    ApiClient api = makeClient();
    api.setSession(QStringLiteral("stale"), QStringLiteral("r1"));

    EXPECT_EQ(statusOf([&] { runTask(api.me(QStringLiteral("stale"))); }), 401);
    EXPECT_EQ(refreshCount(), 1);
    EXPECT_EQ(refreshed.size(), 1);
    EXPECT_EQ(expired, 1);
    // Both the new token and the one it replaced are dead afterwards, so a caller holding either
    // gets the exception.
    EXPECT_THROW(runTask(api.me(QStringLiteral("fresh"))), SessionExpiredException);
    EXPECT_THROW(runTask(api.me(QStringLiteral("stale"))), SessionExpiredException);
}

TEST_F(ApiSessionTest, NewSessionDuringARefreshDropsTheRefreshAnswer)
{
    HttpAnswer refresh = HttpAnswer::json(R"({"token":"fresh","refreshToken":"r2"})");
    // Leaves a window of 300 ms between the arrival of the refresh request and its answer, in
    // which the new sign-in has to land.
    refresh.delayMs = 300;
    scriptRefresh(refresh);
    ApiClient api = makeClient();
    api.setSession(QStringLiteral("stale"), QStringLiteral("r1"));

    auto scenario = [&]() -> QCoro::Task<std::optional<int>> {
        auto call = api.me(QStringLiteral("stale"));
        // Signs in again once the refresh is under way, however long the first answer took.
        QTimer signIn;
        signIn.setInterval(5);
        // Polls every 5 ms until the server has seen the refresh request, then stops itself so
        // that the session is replaced once. The timer lives in the coroutine's frame, which stays
        // alive while the call is awaited.
        QObject::connect(&signIn, &QTimer::timeout, [&] {
            if (refreshCount() == 0)
                return;
            signIn.stop();
            api.setSession(QStringLiteral("signed-in-again"), QStringLiteral("r9"));
        });
        signIn.start();
        try {
            co_await std::move(call);
        } catch (const HttpClientError &e) {
            co_return e.statusCode();
        }
        co_return std::nullopt;
    };
    // The old call ends with its own 401. The late answer must change nothing: no callback fires,
    // and the tokens stay those of the new sign-in, not "fresh" and "r2".
    EXPECT_EQ(runTask(scenario()), 401);
    EXPECT_EQ(refreshCount(), 1);
    EXPECT_TRUE(refreshed.isEmpty());
    EXPECT_EQ(expired, 0);
    EXPECT_EQ(api.sessionAccessToken(), QStringLiteral("signed-in-again"));
    EXPECT_EQ(api.sessionRefreshToken(), QStringLiteral("r9"));
}

TEST_F(ApiSessionTest, OtherFailuresPassUnchangedAndTryGetTurnsMissingIntoNothing)
{
    server.setAnswer(QStringLiteral("/api/client/thing"), HttpAnswer::json(R"({"message":"boom"})", 500));
    server.setAnswer(QStringLiteral("/api/client/gone"), HttpAnswer::text("", 404));
    server.setAnswer(QStringLiteral("/api/client/list"), HttpAnswer::json("[1,2]"));
    ApiClient api = makeClient();
    api.setSession(QStringLiteral("fresh"), QStringLiteral("r1"));

    try {
        runTask(api._getClientJsonMap(QStringLiteral("fresh"), QStringLiteral("/client/thing")));
        ADD_FAILURE();
    } catch (const HttpClientError &e) {
        EXPECT_EQ(e.kind(), HttpErrorKind::BadResponse);
        EXPECT_EQ(e.statusCode(), 500);
        EXPECT_EQ(apiErrorBody(e)->value("message", ""), "boom");
    }
    // For the try variant both a 404 and an answer that is not an object mean "nothing there",
    // while a 500 still throws.
    EXPECT_FALSE(runTask(api._tryGetClientJsonMap(QStringLiteral("fresh"), QStringLiteral("/client/gone"))));
    EXPECT_FALSE(runTask(api._tryGetClientJsonMap(QStringLiteral("fresh"), QStringLiteral("/client/list"))));
    EXPECT_THROW(
        runTask(api._tryGetClientJsonMap(QStringLiteral("fresh"), QStringLiteral("/client/thing"))), HttpClientError);
    // Statuses other than 401 must not lead to a refresh, even though the session holds a refresh
    // token.
    EXPECT_EQ(refreshCount(), 0);
}

} // namespace
} // namespace mirvo
