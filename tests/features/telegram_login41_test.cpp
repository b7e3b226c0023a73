// Telegram sign-in on a loopback panel: the bot link, the check every 2 s only in the
// foreground and at once on return, the answers that end polling, and the hand-over.
#include "features/account/telegram_login41.h"

#include "support/fake_clock.h"
#include "support/fake_desktop_launcher.h"
#include "support/fake_lifecycle_source.h"
#include "support/fake_panel_test.h"
#include "support/run_task.h"

#include <QUrlQuery>

namespace mirvo::test {
namespace {

// Thirty-two lower-case hex characters. The refused tokens further down are made from this one:
// its upper-case form and its first 31 characters.
const QString kToken = QStringLiteral("0123456789abcdef0123456789abcdef");
const QString kCheck = QStringLiteral("/api/client/auth/telegram-login-check");

// Each test starts with a valid token answer and a check that says "not confirmed", and replaces
// only what it is about. The page gets the fake clock, lifecycle and launcher, so the tests decide
// when time passes, whether the app is in front and whether a link opens.
class TelegramLogin41Test : public FakePanelTest {
protected:
    void SetUp() override
    {
        FakePanelTest::SetUp();
        // The expiry is counted from the same fake clock the page is given. The longest test
        // advances 24 s in all, so 300 s never runs out by accident.
        answerToken(kToken, clock->nowUtc().addSecs(300));
        server.setAnswer(kCheck, HttpAnswer::json(R"({"confirmed":false})"));
    }
    void answerToken(const QString &token, const QDateTime &expiresAt)
    {
        // Qt::ISODate writes whole seconds, so a fraction in the expiry is cut off.
        server.setAnswer(QStringLiteral("/api/client/auth/telegram-login-token"),
            HttpAnswer::json(QStringLiteral(R"({"token":"%1","expiresAt":"%2"})")
                                 .arg(token, expiresAt.toString(Qt::ISODate))
                                 .toUtf8()));
    }
    // Pages made in one test share the server, launcher and clock, so request counts and opened
    // links add up across them. The page gets plain pointers to api and lifecycle and must be
    // destroyed before the fixture; a local in the test body is.
    std::unique_ptr<TelegramLogin41State> page(const QString &bot = QStringLiteral("MirvoBot"))
    {
        TelegramLogin41Services services;
        services.api = &api;
        services.clock = clock;
        services.lifecycle = &lifecycle;
        services.launcher = launcher;
        services.linkHost = QStringLiteral("t.example");
        // Records the hand-over instead of signing in, so a test can see whether it happened and
        // with which answer.
        services.onAuthenticated = [this](Json answer) -> QCoro::Task<void> {
            authenticated.append(answer);
            co_return;
        };
        return std::make_unique<TelegramLogin41State>(std::move(services), bot);
    }
    // Lets the checks of the moment reach the server and their answers come back.
    void settle() const { work.settle(); }
    int checks() const { return server.requestCount(kCheck); }

    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    FakeLifecycleSource lifecycle;
    std::shared_ptr<FakeDesktopLauncher> launcher = std::make_shared<FakeDesktopLauncher>();
    QList<Json> authenticated;
    DetachedWork work;
};

TEST_F(TelegramLogin41Test, OpensTheBotAndPollsOnlyInTheForeground)
{
    auto login = page();
    runTask(login->_start());
    ASSERT_EQ(launcher->opened.size(), 1);
    EXPECT_EQ(launcher->opened[0].toString(), QStringLiteral("https://t.example/MirvoBot?start=auth_") + kToken);
    EXPECT_TRUE(login->hasToken());
    EXPECT_EQ(server.requests().first().body, QByteArray("{}"));
    EXPECT_EQ(checks(), 0);

    // One check 2 s after the link opened, and one 2 s after each finished check.
    clock->advance(std::chrono::milliseconds(1999));
    // Settling at 1999 ms gives a check sent too early the chance to arrive and be counted.
    settle();
    EXPECT_EQ(checks(), 0);
    clock->advance(std::chrono::milliseconds(1));
    settle();
    ASSERT_EQ(checks(), 1);
    // The check is the newest request here; the first one was for the token.
    const ReceivedRequest request = server.requests().last();
    EXPECT_EQ(request.method, QByteArray("GET"));
    EXPECT_EQ(request.query.queryItemValue(QStringLiteral("token")), kToken);
    EXPECT_FALSE(request.hasHeader("Authorization"));
    clock->advance(std::chrono::seconds(2));
    // The answer has to be in before the clock moves again, because the next 2 s are counted from
    // the finished check.
    settle();
    EXPECT_EQ(checks(), 2);

    // In the background nothing is checked; coming back checks at once.
    lifecycle.set(AppLifecycleState::hidden);
    // Ten seconds would hold five checks at the 2 s pace, yet the count stays at 2.
    clock->advance(std::chrono::seconds(10));
    settle();
    EXPECT_EQ(checks(), 2);
    EXPECT_FALSE(login->pollScheduled());
    // Set before the return to the foreground, since that return sends a check at once and would
    // otherwise get the old "not confirmed" answer.
    server.setAnswer(kCheck, HttpAnswer::json(R"({"confirmed":true,"token":"A1","refreshToken":"R1"})"));
    lifecycle.set(AppLifecycleState::resumed);
    // The clock is not advanced here, so the third check can only come from the return itself. The
    // wait covers the request and the hand-over, which no task in the test stands for.
    ASSERT_TRUE(waitUntil([&] { return authenticated.size() == 1; }));
    EXPECT_EQ(checks(), 3);
    EXPECT_EQ(authenticated[0]["token"], "A1");
    EXPECT_EQ(authenticated[0]["refreshToken"], "R1");
    // A confirmed sign-in uses the token up.
    EXPECT_FALSE(login->hasToken());
    // Signed in: polling has ended.
    clock->advance(std::chrono::seconds(10));
    settle();
    EXPECT_EQ(checks(), 3);
}

TEST_F(TelegramLogin41Test, RefusalsEndPollingWithTheirMessages)
{
    const struct {
        int status;
        const char *text;
    } cases[] = {
        {403, "This account is blocked. Contact support."},
        {404, "This link is no longer valid. Open Telegram again to sign in."},
        {410, "This link is no longer valid. Open Telegram again to sign in."},
    };
    // Each refusal drops the token, so every case needs a new page with a token of its own.
    for (const auto &c : cases) {
        // The panel's own message, "no", must not be what is shown: the text is chosen by the
        // status.
        server.setAnswer(kCheck, HttpAnswer::json(R"({"message":"no"})", c.status));
        auto login = page();
        runTask(login->_start());
        // Called directly, so the case does not depend on the 2 s timer.
        runTask(login->_check());
        EXPECT_EQ(login->errorText(), QString::fromUtf8(c.text)) << c.status;
        EXPECT_FALSE(login->hasToken());
        EXPECT_FALSE(login->pollScheduled());
    }
    // A server failure keeps the token and the polling.
    server.setAnswer(kCheck, HttpAnswer::json(R"({})", 500));
    auto login = page();
    runTask(login->_start());
    runTask(login->_check());
    EXPECT_EQ(login->errorText(), QStringLiteral("Unable to complete this action. Check your connection and try again."));
    EXPECT_TRUE(login->hasToken());
    EXPECT_TRUE(login->pollScheduled());
}

TEST_F(TelegramLogin41Test, BadTokensBotNamesAndExpiryNeverReachTheCheck)
{
    // A bot name the panel could not have given: the button does nothing.
    for (const QString &bot : {QStringLiteral("Mirv"), QStringLiteral("1MirvoBot"), QString(33, u'a')}) {
        auto login = page(bot);
        runTask(login->_start());
        EXPECT_FALSE(login->hasToken()) << bot.toStdString();
    }
    // No token was even asked for, so the name is refused before any request.
    EXPECT_EQ(server.requestCount(QStringLiteral("/api/client/auth/telegram-login-token")), 0);

    // Upper-case hex, 31 characters, a past expiry: the generic text, nothing opened.
    const QList<std::pair<QString, QDateTime>> answers {
        {kToken.toUpper(), clock->nowUtc().addSecs(300)},
        {kToken.left(31), clock->nowUtc().addSecs(300)},
        {kToken, clock->nowUtc().addSecs(-1)},
    };
    for (const auto &[token, expires] : answers) {
        answerToken(token, expires);
        auto login = page();
        runTask(login->_start());
        EXPECT_FALSE(login->hasToken());
        EXPECT_EQ(login->errorText(), QStringLiteral("Unable to complete this action. Check your connection and try again."));
    }
    // Covers all the pages above, and has to stand before the next one, which does open its link.
    EXPECT_TRUE(launcher->opened.isEmpty());

    // A token that expires while waiting is dropped at the next check, without a request.
    answerToken(kToken, clock->nowUtc().addSecs(3));
    auto login = page();
    runTask(login->_start());
    // The token had 3 s to live, so after 5 s it is 2 s past its end.
    clock->setNow(clock->nowUtc().addSecs(5));
    runTask(login->_check());
    EXPECT_EQ(checks(), 0);
    EXPECT_FALSE(login->hasToken());
    EXPECT_EQ(login->errorText(), QStringLiteral("This link is no longer valid. Open Telegram again to sign in."));
}

TEST_F(TelegramLogin41Test, ALauncherFailureKeepsTheTokenAndASecondFactorWithoutChallengeFails)
{
    launcher->answer = false;
    auto login = page();
    runTask(login->_start());
    EXPECT_TRUE(login->hasToken());
    // The poll goes on without the opened link, so a failed launch alone does not end the sign-in.
    EXPECT_TRUE(login->pollScheduled());
    EXPECT_EQ(login->errorText(), QStringLiteral("Unable to open Telegram. Check that Telegram is available and try again."));

    // Confirmed, but a second factor is asked for and the token to continue with is empty, so
    // there is nothing to go on with. The page must treat this as a failure and not hand the
    // answer over.
    server.setAnswer(kCheck, HttpAnswer::json(R"({"confirmed":true,"requires2FA":true,"tempToken":""})"));
    runTask(login->_check());
    // The general text has replaced the launcher's message from above.
    EXPECT_EQ(login->errorText(), QStringLiteral("Unable to complete this action. Check your connection and try again."));
    EXPECT_FALSE(login->hasToken());
    EXPECT_FALSE(login->pollScheduled());
    EXPECT_TRUE(authenticated.isEmpty());
}

} // namespace
} // namespace mirvo::test
