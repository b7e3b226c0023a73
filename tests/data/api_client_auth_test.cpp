/*
 * Drives ApiClient against a loopback HTTP server and checks both sides of a call: the bytes that
 * reach the server and the value or exception that comes back. The fixture's base class supplies
 * the server and a ready client named api; a test scripts answers by path, runs one coroutine to
 * its end with runTask, then reads the recorded request through only(). Since only() expects a
 * single recorded request, a test that makes several calls has to clear the record between them.
 * Session refresh is touched here just to show that a failed sign-in stays out of it.
 */
#include "data/api_client.h"

#include "core/client_identity.h"
#include "core/errors.h"
#include "support/fake_panel_test.h"
#include "support/loopback_http_server.h"
#include "support/run_task.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace mirvo {
namespace {

using test::HttpAnswer;
using test::LoopbackHttpServer;
using test::ReceivedRequest;
using test::runTask;

class ApiOperationsTest : public test::FakePanelTest {
protected:
    // The base with a trailing "/": paths must not come out with "//".
    ApiOperationsTest() : FakePanelTest(QStringLiteral("/api/")) { }

    // Returns the one request recorded since the last clearRequests(). The count check is an
    // EXPECT because a gtest ASSERT cannot be used in a function that returns a value. With an
    // empty record, value(0) gives a default-constructed request, so the test goes on to report
    // mismatches instead of reading out of range.
    ReceivedRequest only() const
    {
        const auto requests = server.requests();
        EXPECT_EQ(requests.size(), 1);
        return requests.value(0);
    }
};

TEST_F(ApiOperationsTest, PlainSignInRequests)
{
    // One row per endpoint: the call to make and the exact request it must produce. An empty
    // bearer means that the Authorization header must read as empty, so the two onboarding calls,
    // which take their token as an argument, are the rows that expect "Bearer tok". Bodies are
    // compared as bytes, so the order of the JSON keys counts too.
    const struct {
        std::function<QCoro::Task<Json>(ApiClient &)> call;
        QByteArray method;
        QString path;
        QByteArray body;
        QByteArray bearer;
    } cases[] = {
        {[](ApiClient &a) { return a.login(QStringLiteral("a@b.c"), QStringLiteral("pw")); }, "POST",
            QStringLiteral("/api/client/auth/login"), R"({"email":"a@b.c","password":"pw"})", {}},
        {[](ApiClient &a) { return a.verifyLoginSecondFactor(QStringLiteral("tmp"), QStringLiteral("123456")); },
            "POST", QStringLiteral("/api/client/auth/2fa-login"), R"({"tempToken":"tmp","code":"123456"})", {}},
        {[](ApiClient &a) { return a.requestEmailCode(QStringLiteral("a@b.c"), false); }, "POST",
            QStringLiteral("/api/client/auth/email-code/request"), R"({"email":"a@b.c","purpose":"login"})", {}},
        {[](ApiClient &a) { return a.requestEmailCode(QStringLiteral("a@b.c"), true); }, "POST",
            QStringLiteral("/api/client/auth/email-code/request"), R"({"email":"a@b.c","purpose":"register"})", {}},
        {[](ApiClient &a) { return a.verifyEmailCode(QStringLiteral("ch1"), QStringLiteral("0000")); }, "POST",
            QStringLiteral("/api/client/auth/email-code/verify"), R"({"challengeId":"ch1","code":"0000"})", {}},
        {[](ApiClient &a) { return a.telegramLoginToken(); }, "POST",
            QStringLiteral("/api/client/auth/telegram-login-token"), "{}", {}},
        {[](ApiClient &a) { return a.setOnboardingPassword(QStringLiteral("tok"), QStringLiteral("s3cret")); }, "POST",
            QStringLiteral("/api/client/set-password"), R"({"newPassword":"s3cret"})", "Bearer tok"},
        {[](ApiClient &a) { return a.completeClientOnboarding(QStringLiteral("tok")); }, "POST",
            QStringLiteral("/api/client/complete-onboarding"), "{}", "Bearer tok"},
        {[](ApiClient &a) { return a.publicClientConfig(); }, "GET", QStringLiteral("/api/public/config"), {}, {}},
    };
    for (const auto &c : cases) {
        // The server is shared by the whole table; without this, only() would count the requests
        // of earlier rows as well.
        server.clearRequests();
        // No answer is scripted for these paths, so the row relies on the fixture's default answer
        // being an object with "ok" set to true. It also proves that the answer is parsed and
        // handed back to the caller.
        EXPECT_EQ(runTask(c.call(api)).value("ok", false), true) << c.path.toStdString();
        const ReceivedRequest sent = only();
        EXPECT_EQ(sent.method, c.method) << c.path.toStdString();
        EXPECT_EQ(sent.path, c.path);
        EXPECT_EQ(sent.body, c.body) << c.path.toStdString();
        EXPECT_EQ(sent.header("Authorization"), c.bearer) << c.path.toStdString();
        // The GET row has no body and so makes no demand on Content-Type; rows that send "{}"
        // count as having a body.
        if (!c.body.isEmpty()) {
            EXPECT_EQ(sent.header("Content-Type"), "application/json");
        }
        EXPECT_EQ(sent.header("User-Agent"), ClientIdentity::userAgent().toUtf8());
        EXPECT_EQ(sent.header("Accept-Encoding"), "identity");
        EXPECT_EQ(sent.header("X-Hwid"), "11111111-2222-4333-8444-555555555555");
    }
}

TEST_F(ApiOperationsTest, SignInErrorsAreOrdinaryAndNeverTouchTheSession)
{
    server.setAnswer(
        QStringLiteral("/api/client/auth/login"), HttpAnswer::json(R"({"message":"Wrong password"})", 401));
    int expired = 0;
    // A client of its own is needed here, because the expiry callback has to be given at
    // construction.
    ApiClient client({.baseUrl = server.url(QStringLiteral("/api")), .onSessionExpired = [&expired] { ++expired; }});
    // Both tokens are set so that a 401 wrongly sent down the session path would have a refresh
    // token to spend and a session to lose, which the checks after the catch would notice.
    client.setSession(QStringLiteral("held"), QStringLiteral("r"));
    try {
        runTask(client.login(QStringLiteral("a@b.c"), QStringLiteral("bad")));
        ADD_FAILURE();
    } catch (const HttpClientError &e) {
        EXPECT_EQ(e.statusCode(), 401);
        EXPECT_EQ(apiErrorBody(e)->value("message", ""), "Wrong password");
    }
    // A 401 from the login path means a wrong password, not a stale bearer: no refresh is sent,
    // the expiry callback stays silent and the held token survives.
    EXPECT_EQ(server.requestCount(QStringLiteral("/api/client/auth/refresh")), 0);
    EXPECT_EQ(expired, 0);
    EXPECT_EQ(client.sessionAccessToken(), QStringLiteral("held"));
}

TEST_F(ApiOperationsTest, AppLoginSendsTheSecretOnlyAsItsHeader)
{
    // The exact body comparison below is what shows that the secret is not repeated there: the
    // body may hold the code and nothing else.
    const QString secret(64, u'e');
    runTask(api.appLogin(secret, QStringLiteral("123456")));
    const ReceivedRequest sent = only();
    EXPECT_EQ(sent.path, QStringLiteral("/api/client/auth/app-login"));
    EXPECT_EQ(sent.header("X-App-Secret"), secret.toUtf8());
    EXPECT_EQ(sent.body, R"({"code":"123456"})");
    EXPECT_FALSE(sent.hasHeader("Authorization"));
}

TEST_F(ApiOperationsTest, TelegramCheckRefusesMalformedChallengesWithoutARequest)
{
    // Accepted challenges are 32 lowercase hex digits. The bad ones are, in order: uppercase, too
    // short, 33 digits, 32 characters ending in "&", which would start another query parameter,
    // and a good value followed by a newline, which a pattern ending in "$" can let through.
    for (const QString &bad : {QStringLiteral("ABCDEF0123456789ABCDEF0123456789"), QStringLiteral("abc"),
             QStringLiteral("0123456789abcdef0123456789abcdef0"), QStringLiteral("0123456789abcdef0123456789abcde&"),
             QStringLiteral("0123456789abcdef0123456789abcdef\n")}) {
        try {
            runTask(api.telegramLoginCheck(bad));
            ADD_FAILURE() << bad.toStdString();
        } catch (const ArgumentError &e) {
            EXPECT_EQ(e.message(), QStringLiteral("Invalid Telegram challenge"));
        }
    }
    // The refusal must come before the network, so five failed calls leave the record empty. That
    // also lets only() below find just the request of the valid challenge.
    EXPECT_TRUE(server.requests().isEmpty());

    runTask(api.telegramLoginCheck(QStringLiteral("0123456789abcdef0123456789abcdef")));
    const ReceivedRequest sent = only();
    EXPECT_EQ(sent.method, "GET");
    EXPECT_EQ(
        sent.target, QStringLiteral("/api/client/auth/telegram-login-check?token=0123456789abcdef0123456789abcdef"));
}

TEST_F(ApiOperationsTest, DevicesListAndDelete)
{
    // The list is made uneven on purpose: "x" is not an object and is skipped, " h1 " must be
    // trimmed, and the total is written as 3.0 yet must read as the integer 3. The total comes
    // from the answer, so it stays 3 while two devices remain.
    server.setAnswer(QStringLiteral("/api/client/devices"),
        HttpAnswer::json(
            R"({"total":3.0,"devices":["x",{"hwid":" h1 ","isCurrent":true},{"hwid":"h2"}],"currentDeviceSource":"hwid"})"));
    // A 204 has no body, and the delete call must accept that as success instead of trying to read
    // JSON from it.
    server.setAnswer(QStringLiteral("/api/client/devices/delete"), HttpAnswer::text("", 204));
    api.setSession(QStringLiteral("tok"));

    const SubscriptionDevicesResponse list = runTask(api.listSubscriptionDevices(QStringLiteral("tok")));
    EXPECT_EQ(list.total, 3);
    ASSERT_EQ(list.devices.size(), 2);
    EXPECT_EQ(list.devices[0].hwid, QStringLiteral("h1"));
    EXPECT_EQ(list.devices[0].isCurrent, true);
    EXPECT_EQ(list.currentDeviceSource, QStringLiteral("hwid"));
    const ReceivedRequest listed = only();
    EXPECT_EQ(listed.header("Authorization"), "Bearer tok");
    EXPECT_EQ(listed.header("X-Device-Hwid"), "11111111-2222-4333-8444-555555555555");

    server.clearRequests();
    runTask(api.deleteSubscriptionDevice(QStringLiteral("h2"), QStringLiteral("tok")));
    const ReceivedRequest deleted = only();
    EXPECT_EQ(deleted.method, "POST");
    EXPECT_EQ(deleted.path, QStringLiteral("/api/client/devices/delete"));
    EXPECT_EQ(deleted.body, R"({"hwid":"h2"})");
    EXPECT_EQ(deleted.header("Content-Type"), "application/json");
}

TEST_F(ApiOperationsTest, AnswersMustBeObjects)
{
    // Two kinds of answer that are not objects are told apart: "[1]" is valid JSON of the wrong
    // type and raises TypeError, while an empty body counts as an empty object.
    server.setAnswer(QStringLiteral("/api/client/auth/me"), HttpAnswer::json("[1]"));
    server.setAnswer(QStringLiteral("/api/public/config"), HttpAnswer::json(""));
    server.setAnswer(QStringLiteral("/api/public/tariffs"),
        HttpAnswer::json(
            R"({"items":[{"name":"Base","tariffs":[{"id":"t1","name":"Month","durationDays":30,"price":300,"currency":"rub"}]}]})"));
    api.setSession(QStringLiteral("tok"));
    EXPECT_THROW(runTask(api.me(QStringLiteral("tok"))), TypeError);
    EXPECT_TRUE(runTask(api.publicClientConfig()).empty());
    // Tariffs arrive nested in groups and come back as one flat list. Each entry takes its group's
    // name, here "Base", and its currency in uppercase, so "rub" becomes "RUB".
    const QList<SubscriptionTariff> tariffs = runTask(api.guestSubscriptionTariffs());
    ASSERT_EQ(tariffs.size(), 1);
    EXPECT_EQ(tariffs[0].groupName, QStringLiteral("Base"));
    EXPECT_EQ(tariffs[0].currency, QStringLiteral("RUB"));
}

TEST_F(ApiOperationsTest, ResolveApiUrlJoinsWithOneSlash)
{
    // The base ends in two slashes and the path may or may not start with one; every mix must join
    // with a single slash. An address that already has an http or https scheme is returned
    // unchanged, without the base.
    ApiClient client({.baseUrl = QStringLiteral("https://panel.example/api//")});
    EXPECT_EQ(client.resolveApiUrl(QStringLiteral("/client/x")), QStringLiteral("https://panel.example/api/client/x"));
    EXPECT_EQ(client.resolveApiUrl(QStringLiteral("client/x")), QStringLiteral("https://panel.example/api/client/x"));
    EXPECT_EQ(client.resolveApiUrl(QStringLiteral("https://cdn.example/a")), QStringLiteral("https://cdn.example/a"));
    EXPECT_EQ(client.resolveApiUrl(QStringLiteral("http://cdn.example/a")), QStringLiteral("http://cdn.example/a"));
    EXPECT_EQ(ApiClient::defaultBaseUrl().left(8), QStringLiteral("https://"));
    EXPECT_TRUE(ApiClient::defaultBaseUrl().endsWith(QStringLiteral("/api")));
}

TEST_F(ApiOperationsTest, MultipartUploadNamesFilesByTheirLastPathComponent)
{
    QTemporaryDir dir;
    // A Windows-style path is one file name on this system; only its last component is sent.
    const QString windowsStyle = dir.filePath(QStringLiteral("C:\\Users\\a\\log.zip"));
    const QString plain = dir.filePath(QStringLiteral("shot.png"));
    // The QFile is local to the loop body, so it is closed and its bytes are flushed before the
    // upload opens the same path.
    for (const QString &file : {windowsStyle, plain}) {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("bytes of " + QFileInfo(file).fileName().toUtf8());
    }
    api.setSession(QStringLiteral("tok"));
    runTask(api._postClientMultipart({{QStringLiteral("message"), QStringLiteral("hello")}}, {windowsStyle, plain},
        QStringLiteral("/client/tickets"), QStringLiteral("tok")));
    const ReceivedRequest sent = only();
    EXPECT_EQ(sent.header("Authorization"), "Bearer tok");
    EXPECT_TRUE(sent.header("Content-Type").startsWith("multipart/form-data"));
    // The part's type follows the file extension: zip gives application/zip and png gives
    // image/png. Both files share the field name "files".
    EXPECT_TRUE(sent.body.contains("name=\"files\"; filename=\"log.zip\"\r\nContent-Type: application/zip"));
    EXPECT_TRUE(sent.body.contains("name=\"files\"; filename=\"shot.png\"\r\nContent-Type: image/png"));
    // Text fields must come before the file parts in the body.
    EXPECT_LT(sent.body.indexOf("name=\"message\""), sent.body.indexOf("filename=\"log.zip\""));

    // A file that cannot be found fails the whole call with AppError instead of being left out of
    // the form.
    EXPECT_THROW(runTask(api._postClientMultipart({}, {dir.filePath(QStringLiteral("missing.txt"))},
                     QStringLiteral("/client/tickets"), QStringLiteral("tok"))),
        AppError);
}

TEST_F(ApiOperationsTest, SubscriptionDownloadKeepsTheCallersHeadersAndFollowsRedirects)
{
    server.setAnswer(QStringLiteral("/sub"),
        HttpAnswer::text("", 302).withHeader("Location", server.url(QStringLiteral("/real")).toUtf8()));
    server.setAnswer(QStringLiteral("/real"), HttpAnswer::text("vless://x").withHeader("profile-title", "T"));
    const HttpResponse response = runTask(api.downloadSubscriptionBody(QUrl(server.url(QStringLiteral("/sub"))),
        std::chrono::seconds(5), {{QStringLiteral("User-Agent"), QStringLiteral("Happ/Mirvo/4.1.0/Linux/412")}},
        std::chrono::seconds(5), std::chrono::seconds(5)));
    EXPECT_EQ(response.body, "vless://x");
    EXPECT_EQ(response.header("profile-title"), "T");
    // The record holds both hops, "/sub" and "/real", so the caller's User-Agent has to survive
    // the redirect and not be replaced by the client's own.
    for (const auto &r : server.requests()) {
        EXPECT_EQ(r.header("User-Agent"), "Happ/Mirvo/4.1.0/Linux/412");
        EXPECT_EQ(r.header("X-App-Version"), "4.1.0");
        EXPECT_FALSE(r.hasHeader("Authorization"));
    }
}

} // namespace
} // namespace mirvo
