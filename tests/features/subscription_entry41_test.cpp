// The sign-in wizard on a loopback panel: registration by e-mail code with a first password,
// the cooldowns a panel sets, the answers that move to another step, and the wizard's back.
#include "features/account/subscription_entry41.h"

#include "features/account/code_verification41.h"
#include "features/shell/text_field_controller.h"
#include "features/v41/shop/subscription_shop41_page.h"

#include "support/fake_clock.h"
#include "support/fake_desktop_launcher.h"
#include "support/fake_lifecycle_source.h"
#include "support/fake_panel_test.h"
#include "support/run_task.h"

#include <functional>

namespace mirvo::test {
namespace {

using Step = SubscriptionEntry41State::EntryStep;

const QString kRequest = QStringLiteral("/api/client/auth/email-code/request");
const QString kVerify = QStringLiteral("/api/client/auth/email-code/verify");

// Supplies a panel that offers e-mail codes, a Telegram bot and one tariff, and records what the
// wizard hands back to its host: sign-in answers, second-factor calls and catalogue openings.
class SubscriptionEntry41Test : public FakePanelTest {
protected:
    void SetUp() override
    {
        FakePanelTest::SetUp();
        server.setAnswer(QStringLiteral("/api/public/config"),
            HttpAnswer::json(R"({"telegramBotUsername":"MirvoBot","emailCodeAuthEnabled":true})"));
        server.setAnswer(QStringLiteral("/api/public/tariffs"),
            HttpAnswer::json(R"({"items":[{"name":"Main","tariffs":[{"id":"t90","name":"3 months","currency":"RUB",)"
                             R"("durationDays":90,"price":499}]}]})"));
        // The wait of 7200 seconds is longer than the wizard accepts for a successful request, so
        // the limit shows in the tests.
        server.setAnswer(kRequest,
            HttpAnswer::json(R"({"challengeId":"ch-1","expiresAt":"2030-01-01T00:00:00Z","resendAfterSeconds":7200})"));
    }
    // Returns once the public configuration has loaded or failed, because the sign-in choices
    // depend on it. A test must register its configuration answer before this call. The callbacks
    // point at the fixture, so the state has to be destroyed first, as a test's local variable is.
    std::unique_ptr<SubscriptionEntry41State> wizard(SubscriptionEntry41Inputs inputs = {}, ApiClient *through = nullptr)
    {
        SubscriptionEntry41Services services;
        // A test may send the wizard through another client, for example one whose panel does not
        // answer.
        services.api = through ? through : &api;
        services.clock = clock;
        services.lifecycle = &lifecycle;
        services.launcher = std::make_shared<FakeDesktopLauncher>();
        // Ends without suspending, so it touches the fixture only during the call itself.
        services.onAuthenticated = [this](Json answer) -> QCoro::Task<void> {
            authenticated.append(answer);
            co_return;
        };
        services.onTwoFactorRequired = [this] { ++twoFactorCalls; };
        services.onOpenCatalog = [this] { ++catalogOpened; };
        services.purchasesEnabled = []() -> QCoro::Task<bool> { co_return true; };
        auto state = std::make_unique<SubscriptionEntry41State>(std::move(services), std::move(inputs));
        EXPECT_TRUE(waitUntil([&] { return !state->configLoading(); }));
        return state;
    }
    // Runs the event loop and moves the fake clock until `done` (the code check's animation
    // waits on the clock).
    bool drive(const std::function<bool()> &done)
    {
        // At most 200 rounds, which is about 4 seconds of real time and 40 seconds on the fake
        // clock. Cooldowns run down meanwhile, so a test that checks an exact remaining time
        // should use waitUntil instead.
        for (int i = 0; i < 200 && !done(); ++i) {
            spinEventLoop(std::chrono::milliseconds(20));
            clock->advance(std::chrono::milliseconds(200));
        }
        return done();
    }
    // Returns the body of the first request to that path, not the latest, and a null value if
    // there was none. Later requests to the same path have to be checked by their count.
    Json body(const QString &path) const
    {
        for (const ReceivedRequest &request : server.requests())
            if (request.path == path)
                return Json::parse(request.body.toStdString());
        return nullptr;
    }
    // Looks at the first request to the path, as body() does. An empty result means that no
    // request was made or that it had no such header.
    QByteArray bearer(const QString &path) const
    {
        for (const ReceivedRequest &request : server.requests())
            if (request.path == path)
                return request.header("Authorization");
        return {};
    }
    // Brings the wizard to the code step with a challenge in place. The address has spaces and
    // capitals on purpose. A failed ASSERT here leaves this helper but not the calling test.
    void toCode(SubscriptionEntry41State &state, bool registerMode)
    {
        state.startAuth(registerMode);
        state.email()->setText(QStringLiteral(" New@Example.com "));
        state.requestCode();
        ASSERT_TRUE(waitUntil([&] { return state.step() == Step::code; }));
    }

    // The wizard and the test share this clock, so cooldowns move when a test advances it and not
    // with real time.
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    FakeLifecycleSource lifecycle;
    QList<Json> authenticated;
    int twoFactorCalls = 0;
    int catalogOpened = 0;
};

// Walks through a whole registration and follows the tokens: the code check issues V1, setting the
// password replaces it with V2, and the host must receive the newer pair.
TEST_F(SubscriptionEntry41Test, RegistrationSetsAPasswordAndCompletesOnboarding)
{
    auto state = wizard({.selectedTariffId = QStringLiteral("t90")});
    EXPECT_TRUE(state->emailCodeEnabled());
    EXPECT_TRUE(state->telegramAvailable());
    toCode(*state, true);
    // The spaces around the address are trimmed before sending, while its capitals are kept.
    EXPECT_EQ(body(kRequest), Json::parse(R"({"email":"New@Example.com","purpose":"register"})"));
    // The panel's 7200 s wait is held to an hour.
    EXPECT_EQ(state->requestCooldown(), 3600);
    // The id "t90" is turned into its name through the tariffs answer, so the line reads "3
    // months".
    EXPECT_EQ(state->selectedTariffLine(), QStringLiteral("Selected: 3 months. We will keep it until checkout."));
    EXPECT_EQ(state->finishLabel(), QStringLiteral("Continue to checkout"));

    // Onboarding is still open, which leads to the welcome step, and there is no password yet,
    // which makes the password step necessary.
    server.setAnswer(kVerify, HttpAnswer::json(R"({"token":"V1","refreshToken":"VR","client":{"emailVerified":true,)"
                                               R"("onboardingCompleted":false,"hasPassword":false}})"));
    state->code()->setText(QStringLiteral("123456"));
    state->verify();
    ASSERT_TRUE(drive([&] { return state->step() == Step::welcome; }));
    EXPECT_EQ(body(kVerify), Json::parse(R"({"challengeId":"ch-1","code":"123456"})"));
    EXPECT_FALSE(state->passwordAlreadySet());
    state->continueToPassword();
    EXPECT_EQ(state->step(), Step::password);

    // The length first, then the match; nothing is sent for either.
    state->password()->setText(QStringLiteral("secre"));
    state->confirm()->setText(QStringLiteral("other"));
    // Awaits the step itself, so its message can be read as soon as runTask() returns.
    runTask(state->_run([&] { return state->_finish(); }));
    EXPECT_EQ(state->errorText(), QStringLiteral("Use at least 6 characters."));
    state->password()->setText(QStringLiteral("secret"));
    // Long enough now and different only in the last letter's case, so the comparison has to be
    // case-sensitive.
    state->confirm()->setText(QStringLiteral("secreT"));
    runTask(state->_run([&] { return state->_finish(); }));
    EXPECT_EQ(state->errorText(), QStringLiteral("Passwords do not match."));
    EXPECT_EQ(server.requestCount(QStringLiteral("/api/client/set-password")), 0);

    server.setAnswer(QStringLiteral("/api/client/set-password"), HttpAnswer::json(R"({"token":"V2","refreshToken":"R2"})"));
    server.setAnswer(QStringLiteral("/api/client/complete-onboarding"), HttpAnswer::json(R"({"ok":true})"));
    state->confirm()->setText(QStringLiteral("secret"));
    runTask(state->_run([&] { return state->_finish(); }));
    EXPECT_EQ(state->errorText(), QString());
    EXPECT_EQ(body(QStringLiteral("/api/client/set-password")), Json::parse(R"({"newPassword":"secret"})"));
    // The password is set with the token from the code check. Onboarding below already uses the
    // token that this reply brought.
    EXPECT_EQ(bearer(QStringLiteral("/api/client/set-password")), QByteArray("Bearer V1"));
    EXPECT_EQ(body(QStringLiteral("/api/client/complete-onboarding")), Json::object());
    EXPECT_EQ(bearer(QStringLiteral("/api/client/complete-onboarding")), QByteArray("Bearer V2"));
    ASSERT_EQ(authenticated.size(), 1);
    // The answer handed over is put together from two replies: the tokens come from setting the
    // password and the client data from the code check.
    EXPECT_EQ(authenticated[0]["token"], "V2");
    EXPECT_EQ(authenticated[0]["refreshToken"], "R2");
    EXPECT_EQ(authenticated[0]["client"]["emailVerified"], true);
    // The password does not stay in its field once the sign-in is complete.
    EXPECT_TRUE(state->password()->text().isEmpty());
}

// Takes one sign-in through a rate limit, codes that are refused locally, and an account that
// needs a second factor.
TEST_F(SubscriptionEntry41Test, RateLimitsAndTheSecondFactorMoveTheWizard)
{
    auto state = wizard();
    toCode(*state, false);
    EXPECT_EQ(body(kRequest)["purpose"], "login");

    server.setAnswer(kVerify, HttpAnswer::json(R"({"code":"RATE_LIMITED","resendAfterSeconds":90})", 429));
    state->code()->setText(QStringLiteral("123456"));
    state->verify();
    // Uses waitUntil and not drive(), because drive() would advance the clock and the full 90
    // seconds could not be checked below.
    ASSERT_TRUE(waitUntil([&] { return !state->busy(); }));
    EXPECT_EQ(state->errorText(), QStringLiteral("Too many attempts. Wait and try again later."));
    EXPECT_EQ(state->verifyCooldown(), 90);
    EXPECT_TRUE(state->cooldownTicking());
    // "Verify email" is refused while the cooldown runs.
    runTask(state->_run([&] { return state->_verify(); }, false, true));
    EXPECT_EQ(server.requestCount(kVerify), 1);
    // 1.2 s left reads 2.
    clock->advance(std::chrono::milliseconds(88800));
    EXPECT_EQ(state->verifyCooldown(), 2);

    // A code of five digits or with a letter is refused here.
    for (const QString &code : {QStringLiteral("12345"), QStringLiteral("12345a")}) {
        state->code()->setText(code);
        runTask(state->_run([&] { return state->_verify(); }, false, true));
    }
    // Runs out the last 1.2 s of the cooldown, so the next refusal comes from the code's form and
    // not from the wait.
    clock->advance(std::chrono::seconds(3));
    state->code()->setText(QStringLiteral("12a456"));
    runTask(state->_run([&] { return state->_verify(); }, false, true));
    EXPECT_EQ(state->errorText(), QStringLiteral("Invalid code. Check the six digits in your email."));
    // Still the single request that was rate limited: none of the malformed codes was sent.
    EXPECT_EQ(server.requestCount(kVerify), 1);

    server.setAnswer(kVerify, HttpAnswer::json(R"({"code":"TWO_FACTOR_REQUIRED"})", 403));
    state->code()->setText(QStringLiteral("654321"));
    state->verify();
    // The second factor is handled by the older sign-in form, so the wizard moves there and tells
    // its host once.
    ASSERT_TRUE(drive([&] { return !state->busy() && state->step() == Step::legacy; }));
    EXPECT_EQ(twoFactorCalls, 1);
    EXPECT_TRUE(state->errorText().startsWith(QStringLiteral("Two-factor authentication is enabled.")));
    // The code has served its purpose and is cleared, while the address stays exactly as typed,
    // spaces included.
    EXPECT_TRUE(state->code()->text().isEmpty());
    EXPECT_EQ(state->email()->text(), QStringLiteral(" New@Example.com "));
}

// Covers how the address is tied to its challenge, how panel failures turn into texts, and where
// the two kinds of back lead.
TEST_F(SubscriptionEntry41Test, ErrorTextsAndTheWaysBack)
{
    auto state = wizard();
    // Editing the address to another one forgets the challenge and the cooldowns.
    toCode(*state, true);
    EXPECT_EQ(state->requestCooldown(), 3600);
    state->email()->setText(QStringLiteral("new@example.COM"));
    EXPECT_EQ(state->requestCooldown(), 3600);
    state->email()->setText(QStringLiteral("other@example.com"));
    EXPECT_EQ(state->requestCooldown(), 0);
    EXPECT_FALSE(state->challengeId());

    const struct {
        QByteArray body;
        // Also used to build the address of each case. The statuses differ from one another, so
        // each case has an address of its own.
        int status;
        const char *text;
        // Signing in by code is offered where the address is known to have an account, which among
        // these replies is the 409 alone.
        bool offersCodeSignIn;
    } cases[] = {
        {R"({"code":"EMAIL_ALREADY_REGISTERED"})", 409, "This email is already registered. Sign in instead.", true},
        {R"({"code":"ACCOUNT_NOT_FOUND"})", 404, "Account not found. Check your email or register.", false},
        {R"({"message":"down"})", 503, "Email registration is currently unavailable. Sign in if you already have an account.", false},
        {R"({"message":"gone"})", 401, "Your session or account state has changed. Go back and sign in again.", false},
        {R"({"message":"oops"})", 500, "Unable to complete this action. Check your connection and try again.", false},
        {R"({"challengeId":"","expiresAt":"2030-01-01T00:00:00Z"})", 200,
            "Unable to complete this action. Check your connection and try again.", false},
    };
    // The last case is a success with an empty challenge id. It is treated as a failure, because a
    // code could not be checked without one.
    for (const auto &c : cases) {
        server.setAnswer(kRequest, HttpAnswer::json(c.body, c.status));
        state->startAuth(true);
        // A new address drops what the wizard kept for the earlier one, so no case is held up by a
        // cooldown from before.
        state->email()->setText(QStringLiteral("a%1@example.com").arg(c.status));
        runTask(state->_run([&] { return state->_requestCode(); }, true, false));
        EXPECT_EQ(state->errorText(), QString::fromUtf8(c.text)) << c.body.toStdString();
        EXPECT_EQ(state->showEmailCodeSignIn(), c.offersCodeSignIn) << c.body.toStdString();
        // A failed request leaves the user on the address form, where it can be corrected and sent
        // again.
        EXPECT_EQ(state->step(), Step::email);
    }
    // A request RATE_LIMITED for 100000 s waits a day at most.
    server.setAnswer(kRequest, HttpAnswer::json(R"({"code":"RATE_LIMITED","resendAfterSeconds":100000})", 429));
    runTask(state->_run([&] { return state->_requestCode(); }, true, false));
    // A rate limit has a higher ceiling than an ordinary resend wait: 86400 seconds here against
    // 3600 after a successful request.
    EXPECT_EQ(state->requestCooldown(), 86400);

    // A bad address is refused without a request.
    const int sent = server.requestCount(kRequest);
    state->email()->setText(QStringLiteral("name@host"));
    runTask(state->_run([&] { return state->_requestCode(); }, true, false));
    EXPECT_EQ(state->errorText(), QStringLiteral("Enter an email such as name@example.com"));
    EXPECT_EQ(server.requestCount(kRequest), sent);

    // The system back goes to the first screen and keeps the address; there it lets the page go.
    EXPECT_TRUE(state->systemBack());
    EXPECT_EQ(state->step(), Step::choice);
    EXPECT_EQ(state->email()->text(), QStringLiteral("name@host"));
    // False means that the wizard has not used the back press, so the surrounding page may close.
    EXPECT_FALSE(state->systemBack());
    state->openCatalog();
    EXPECT_EQ(catalogOpened, 1);
    EXPECT_EQ(state->step(), Step::catalog);
    // The landing exists while the catalogue is open. Going back to the choice drops it again.
    EXPECT_NE(state->landing(), nullptr);
    state->back();
    EXPECT_EQ(state->step(), Step::choice);
    EXPECT_EQ(state->landing(), nullptr);
}

// The two features are judged separately, and in each of these configurations both end up off.
TEST_F(SubscriptionEntry41Test, APublicConfigWithoutCodesOrAValidBotTurnsThemOff)
{
    // The bot names are too short with four characters, start with a digit, or are too long with
    // 33. The e-mail flag is the string "true" in the first and absent from the other two, and
    // neither counts as enabled.
    const QByteArray configs[] = {
        R"({"telegramBotUsername":"Mirv","emailCodeAuthEnabled":"true"})",
        R"({"telegramBotUsername":"1MirvoBot"})",
        R"({"telegramBotUsername":"abcdefghijklmnopqrstuvwxyzabcdefg"})",
    };
    for (const QByteArray &config : configs) {
        server.setAnswer(QStringLiteral("/api/public/config"), HttpAnswer::json(config));
        // Created after the answer is set, because the wizard reads the configuration as it
        // starts.
        auto state = wizard();
        EXPECT_FALSE(state->emailCodeEnabled()) << config.toStdString();
        EXPECT_FALSE(state->telegramAvailable()) << config.toStdString();
        state->startAuth(true); // "Create account" stays off
        EXPECT_EQ(state->step(), Step::choice);
    }
}

// An unreachable panel and a panel that declines both leave e-mail codes off. The wizard has to
// tell them apart, since asking again makes sense for the first one.
TEST_F(SubscriptionEntry41Test, CreateAccountWithoutAnAnswerFromThePanelSaysSoAndAsksAgain)
{
    HttpAnswer dropped;
    dropped.dropConnection = true;
    server.setAnswer(QStringLiteral("/api/public/config"), dropped);
    auto state = wizard();
    EXPECT_FALSE(state->emailCodeEnabled());
    EXPECT_TRUE(state->configUnreachable());

    // Still no answer: the wizard stays where it is and keeps saying why.
    state->createAccount();
    ASSERT_TRUE(waitUntil([&] { return !state->configLoading(); }));
    EXPECT_EQ(state->step(), Step::choice);
    EXPECT_TRUE(state->configUnreachable());

    // The panel answers now: the same tap registers.
    server.setAnswer(QStringLiteral("/api/public/config"), HttpAnswer::json(R"({"emailCodeAuthEnabled":true})"));
    state->createAccount();
    ASSERT_TRUE(waitUntil([&] { return state->step() == Step::email; }));
    // One tap both reloads the configuration and enters registration, so the user does not have to
    // press twice.
    EXPECT_TRUE(state->registerMode());
    EXPECT_FALSE(state->configUnreachable());

    // A panel that answers "no" is no failure to reach it: "Create account" stays off.
    server.setAnswer(QStringLiteral("/api/public/config"), HttpAnswer::json(R"({"emailCodeAuthEnabled":false})"));
    auto refused = wizard();
    EXPECT_FALSE(refused->configUnreachable());
    refused->createAccount();
    // Gives a wrong move to the address form time to happen before the step is checked.
    spinEventLoop(std::chrono::milliseconds(50));
    EXPECT_EQ(refused->step(), Step::choice);
}

// The default build's panel is a reserved name: the sign-in, registration and shop say this build
// talks to no service, where a panel that does not answer still asks to check the connection.
TEST_F(SubscriptionEntry41Test, ABuildWithoutAServiceSaysSoWhereAnUnansweredPanelAsksToCheckTheConnection)
{
    ApiClient noService {{.baseUrl = QStringLiteral("https://panel.mirvo.invalid/api")}};
    // Nothing is expected to listen on this loopback port, so the connection fails without leaving
    // the machine.
    ApiClient silent {{.baseUrl = QStringLiteral("http://127.0.0.1:9/api")}};
    struct Case {
        const char *what;
        ApiClient *api;
        bool noService;
    };
    // Crosses both clients with both languages, so each text is checked for its presence in one
    // case and its absence in the other.
    for (const Case &c : {Case {"no service", &noService, true}, Case {"no answer", &silent, false}}) {
        for (const bool russian : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (russian ? " ru" : " en"));
            const QString service = russian ? QStringLiteral("не подключена ни к какому сервису")
                                            : QStringLiteral("not connected to any service");
            const QString connection = russian ? QStringLiteral("Проверьте подключение") : QStringLiteral("Check the connection");
            auto state = wizard({.selectedTariffId = std::nullopt, .russian = russian}, c.api);
            EXPECT_EQ(state->registrationNote().contains(service), c.noService) << state->registrationNote().toStdString();
            EXPECT_EQ(state->registrationNote().contains(connection), !c.noService) << state->registrationNote().toStdString();

            // Kept as an exception pointer because the text functions take the failure itself and
            // choose their words from it.
            std::exception_ptr failure;
            try {
                runTask(c.api->guestSubscriptionTariffs());
            } catch (...) {
                failure = std::current_exception();
            }
            // Fatal, since the texts below have no meaning without a failure to describe.
            ASSERT_TRUE(failure);
            EXPECT_EQ(shop41ErrorText(failure, russian).contains(service), c.noService);
            // Has a value for the build without a service and is empty for an ordinary connection
            // failure, so a caller can fall back to its usual text.
            EXPECT_EQ(noServiceText(failure, russian).has_value(), c.noService);
        }
    }
}

// Two sign-ins that skip the password step: one with nothing left to do, and one with onboarding
// still open.
TEST_F(SubscriptionEntry41Test, AVerifiedAccountWithOnboardingDoneSignsInAtOnce)
{
    auto state = wizard();
    toCode(*state, false);
    server.setAnswer(kVerify, HttpAnswer::json(R"({"token":"T","refreshToken":"R","client":{"emailVerified":true,)"
                                               R"("onboardingCompleted":true,"hasPassword":true}})"));
    state->code()->setText(QStringLiteral("123456"));
    state->verify();
    ASSERT_TRUE(drive([&] { return authenticated.size() == 1; }));
    EXPECT_EQ(authenticated[0]["token"], "T");
    // The wizard does not move on by itself after a complete sign-in. It has handed the answer to
    // its host.
    EXPECT_EQ(state->step(), Step::code);

    // Onboarding open and a password already set: "welcome" finishes without the password step.
    authenticated.clear();
    // Two hours exceed the resend wait of one hour left by the first request, so a second code can
    // be requested.
    clock->advance(std::chrono::hours(2));
    toCode(*state, false);
    server.setAnswer(kVerify, HttpAnswer::json(R"({"token":"T3","client":{"emailVerified":true,)"
                                               R"("onboardingCompleted":false,"hasPassword":true}})"));
    server.setAnswer(QStringLiteral("/api/client/complete-onboarding"), HttpAnswer::json("{}"));
    state->code()->setText(QStringLiteral("123456"));
    state->verify();
    ASSERT_TRUE(drive([&] { return state->step() == Step::welcome; }));
    EXPECT_TRUE(state->passwordAlreadySet());
    // Finishes straight from the welcome step with both password fields unused.
    runTask(state->_run([&] { return state->_finish(); }));
    ASSERT_EQ(authenticated.size(), 1);
    EXPECT_EQ(authenticated[0]["token"], "T3");
    // The existing password is left alone, and the token from the code check is the one handed
    // over.
    EXPECT_EQ(server.requestCount(QStringLiteral("/api/client/set-password")), 0);
}

} // namespace
} // namespace mirvo::test
