// The shell's own sign-in against a loopback panel: e-mail and password with the texts of each
// refusal, the second-factor dialog's round, and the app code with its checking stages, its
// refusals, its debug line and a check cancelled by an edit.

#include "core/await_within.h"
#include "core/detached_task.h"
#include "core/mobile_app_secrets.h"
#include "data/app_preferences.h"
#include "data/auth_storage.h"
#include "data/mirvo_secure_storage.h"
#include "features/account/account41_content.h"
#include "features/account/account_second_factor41.h"
#include "features/account/code_verification41.h"
#include "features/shell/text_field_controller.h"
#include "features/v41/shell/shell41_nav.h"
#include "ui/app_user_banners.h"

#include "shell/ui41_fixture.h"
#include "support/fake_clock.h"

#include <QCoroSignal>
#include <QMutex>

using namespace mirvo;
using namespace mirvo::test;
using namespace std::chrono_literals;
using Stage = CodeVerification41::Stage;

namespace {

// Drives the shell's two ways of signing in against a loopback panel whose answers are scripted by
// path, then checks the error text, the stored tokens, the requests received and the checking
// stages. SetUp prepares what a successful sign-in loads afterwards, so a test mostly scripts the
// login endpoints alone. Attempts that run straight through go to runTask, while those inspected
// midway start detached and are polled with waitUntil. The secret below reaches the shell through
// an environment variable, must come back in a request header, and must not turn up in the debug
// lines.
const QByteArray kSecret(64, 'a');

// Every debug line while it lives.
class DebugLines {
public:
    // The instance pointer is set before the handler is installed, because handle() follows it
    // unchecked and a message may come at once. The pointer is static, so two of these must not
    // live at the same time.
    DebugLines() { s_self = this, m_previous = qInstallMessageHandler(&DebugLines::handle); }
    ~DebugLines()
    {
        // Undone in the reverse order: the previous handler is back before the pointer turns null,
        // so a message in between does not reach a null instance.
        qInstallMessageHandler(m_previous);
        s_self = nullptr;
    }
    QStringList lines() const
    {
        // Messages may be logged from other threads, so the list is copied out under the lock and
        // the caller can walk it freely.
        QMutexLocker lock(&m_mutex);
        return m_lines;
    }

private:
    // Static because Qt takes a plain function pointer as its handler. The messages are kept here
    // and not passed on to the previous handler.
    static void handle(QtMsgType, const QMessageLogContext &, const QString &message)
    {
        QMutexLocker lock(&s_self->m_mutex);
        s_self->m_lines.append(message);
    }
    static inline DebugLines *s_self = nullptr;
    QtMessageHandler m_previous = nullptr;
    // Mutable so that the const lines() can lock it.
    mutable QMutex m_mutex;
    QStringList m_lines;
};

// Stands for the window: keeps the dialog until it closes.
QCoro::Task<void> holdUntilClosed(AccountSecondFactor41 *dialog, AccountSecondFactor41 **shown)
{
    *shown = dialog;
    // Checking isClosed() first means that a dialog closed before the wait is not waited for. The
    // caller's pointer goes back to null only after the loop, which is how a test sees that the
    // dialog has gone; that pointer must outlive the task.
    while (!dialog->isClosed())
        co_await qCoro(dialog, &AccountSecondFactor41::closed);
    *shown = nullptr;
}

// Takes the task by value so that its own frame keeps it alive while it runs detached. The flag
// must outlive the run, so a test waits for it before leaving its scope.
QCoro::Task<void> flagWhenDone(QCoro::Task<void> task, bool *done)
{
    // An exception from the task would leave the flag false, so a set flag means that the sign-in
    // ran to its end.
    co_await std::move(task);
    *done = true;
}

// Adds to the v4.1 shell fixture the app secret, a record of the checking stages and the answers
// of an account with a subscription and one device.
class SignInTest : public Ui41ShellTest {
protected:
    void SetUp() override
    {
        // The base comes first, as the lines below already use the shell and the panel.
        Ui41ShellTest::SetUp();
        qputenv(MobileAppSecrets::secretEnvironmentVariable, kSecret);
        // Notes the stage at each signal, so short stages that are over before a test looks are
        // still in the list. The shell is the context object, which ends the connection together
        // with it.
        QObject::connect(shell->account._codeVerification, &CodeVerification41::stageChanged, shell.get(),
            [this] { stages.append(shell->account._codeVerification->stage()); });
        // The account that a sign-in loads.
        panel.setAnswer(QStringLiteral("/api/client/auth/me"), HttpAnswer::json(R"({"id":7,"email":"ann@example.org"})"));
        // The subscription link points back at the panel, so loading the account stays on the
        // loopback: the subscription answer names /acc, and /acc serves the server list.
        const QString link = panel.url(QStringLiteral("/acc"));
        panel.setAnswer(QStringLiteral("/api/client/subscription"),
            HttpAnswer::json(QStringLiteral(R"({"subscription":{"subscriptionUrl":"%1"}})").arg(link).toUtf8()));
        panel.setAnswer(QStringLiteral("/acc"), HttpAnswer::text(subscriptionBody(true)).withHeader("subscription-userinfo", userInfo(future)));
        panel.setAnswer(QStringLiteral("/api/client/devices"), HttpAnswer::json(R"({"total":1,"devices":[{"hwid":"h1"}]})"));
    }
    void TearDown() override
    {
        // The environment belongs to the whole process, so the secret is taken out again before
        // another test can see it.
        qunsetenv(MobileAppSecrets::secretEnvironmentVariable);
        Ui41ShellTest::TearDown();
    }
    // Goes through the shell's own setter, which cleans the text, and not straight to the
    // controller.
    void typeCode(const QString &text) { shell->_setAppLoginCode(text); }
    // No error and an empty error both read as an empty string here, so comparing with QString()
    // accepts either.
    QString error() const { return shell->account._loginError.value_or(QString()); }
    QString codeText() const { return shell->account._appLoginCodeController->text(); }
    std::optional<QString> stored(const QString &key) { return runTask(MirvoSecureStorage::read(key)); }
    // Keeps the order of arrival, so first() and last() on the result mean the earliest and the
    // latest request. Both need a list that is not empty.
    QList<ReceivedRequest> sentTo(const QString &path) const
    {
        QList<ReceivedRequest> found;
        for (const ReceivedRequest &r : panel.requests())
            if (r.path == path)
                found.append(r);
        return found;
    }

    // Grows over the whole test; a test that makes several attempts clears it between them.
    QList<int> stages;
};

// The form is chosen once, when the subscription tab is first shown, and a flag remembers that.
// The second half winds the flag back to see the choice made again without a secret.
TEST_F(SignInTest, TheSignInOffersTheAppCodeOnlyWithAnAppSecret)
{
    // With a secret (this fixture's) the sign-in first offers the code.
    shell->_shell41Nav->selectTab(Tab41::subscription);
    ASSERT_TRUE(waitUntil([&] { return shell->ui41._appLoginCodeModeDefaulted; }));
    EXPECT_TRUE(shell->account._appLoginCodeMode);
    EXPECT_TRUE(shell->_buildAccount41Content().appCodeOffered);

    // Without one (the default build) it opens on e-mail and password and offers no code form.
    qunsetenv(MobileAppSecrets::secretEnvironmentVariable);
    // Leaves the tab first, so that selecting it again is a real change.
    shell->_shell41Nav->selectTab(Tab41::home);
    // Both fields go back. A flag left true would let the wait below pass at once, and a mode left
    // true would hide whether the second choice was made at all.
    shell->setState([&] {
        shell->ui41._appLoginCodeModeDefaulted = false;
        shell->account._appLoginCodeMode = false;
    });
    shell->_shell41Nav->selectTab(Tab41::subscription);
    ASSERT_TRUE(waitUntil([&] { return shell->ui41._appLoginCodeModeDefaulted; }));
    EXPECT_FALSE(shell->account._appLoginCodeMode);
    const Account41Content content = shell->_buildAccount41Content();
    EXPECT_FALSE(content.appCodeMode);
    EXPECT_FALSE(content.appCodeOffered);
}

// One shell goes through all the refusals in turn, so each attempt must also leave it signed out
// and not loading, ready for the next.
TEST_F(SignInTest, EmailSignInMapsEachRefusalToItsText)
{
    struct Case {
        HttpAnswer answer;
        QString text;
    };
    // The first six use fixed texts whatever the panel says: a 401 with "nope" still shows the
    // e-mail and password text. The plain 500 shows the panel's own message instead.
    const QList<Case> cases {
        {HttpAnswer::json(R"({"message":"nope"})", 401), QStringLiteral("Invalid email or password.")},
        {HttpAnswer::json(R"({"message":"nope"})", 403), QStringLiteral("Invalid email or password.")},
        {HttpAnswer::json(R"({"message":"nope"})", 404), QStringLiteral("Invalid email or password.")},
        {HttpAnswer::json(R"({"message":"bad"})", 422), QStringLiteral("Invalid email or password format.")},
        {HttpAnswer::json("{}", 429), QStringLiteral("Too many attempts. Try again later.")},
        {HttpAnswer::json("{}", 503), QStringLiteral("Service temporarily unavailable.")},
        {HttpAnswer::json(R"({"message":"Database is down"})", 500), QStringLiteral("Database is down")},
        // A second factor asked for without its challenge is a malformed answer.
        {HttpAnswer::json(R"({"requires2FA":true})"), QStringLiteral("Invalid response format.")},
    };
    // Both fields get spaces around them on purpose: the e-mail must be sent trimmed, the password
    // exactly as typed.
    shell->account._loginEmailController->setText(QStringLiteral("  ann@example.org "));
    shell->account._loginPasswordController->setText(QStringLiteral(" pw "));
    for (const Case &c : cases) {
        panel.setAnswer(QStringLiteral("/api/client/auth/login"), c.answer);
        runTask(shell->_login());
        EXPECT_EQ(error(), c.text) << c.answer.status;
        EXPECT_EQ(AppUserBanners::instance().text(), c.text);
        EXPECT_FALSE(shell->subs._loading);
        EXPECT_FALSE(shell->_signedIn());
    }
    // The form does not change between attempts, so the first request stands for the others.
    const ReceivedRequest sent = sentTo(QStringLiteral("/api/client/auth/login")).first();
    EXPECT_EQ(sent.method, "POST");
    // Compared as parsed JSON, so key order and spacing in the body do not matter.
    EXPECT_EQ(parseJsonBytes(sent.body), Json::parse(R"({"email":"ann@example.org","password":" pw "})"));
    EXPECT_FALSE(sent.hasHeader("Authorization"));
    EXPECT_EQ(shell->account._loginPasswordController->text(), QStringLiteral(" pw ")) << "the form keeps what was typed";

    // No token: its own message, no banner.
    AppUserBanners::instance().show(0, QStringLiteral("marker"));
    // A successful status with an empty token is not a sign-in. The marker banner must still stand
    // afterwards, which shows that no other banner replaced it.
    panel.setAnswer(QStringLiteral("/api/client/auth/login"), HttpAnswer::json(R"({"token":""})"));
    runTask(shell->_login());
    EXPECT_EQ(error(), QStringLiteral("Login did not return a token"));
    EXPECT_EQ(AppUserBanners::instance().text(), QStringLiteral("marker"));
}

// Walks one sign-in through a local refusal, a refused code, an unfinished answer and a success,
// then opens a second dialog only to dismiss it.
TEST_F(SignInTest, ASecondFactorIsAskedForAndItsTokensLoadTheAccount)
{
    AccountSecondFactor41 *dialog = nullptr;
    // The hook's task ends when the dialog closes. The dialog variable is non-null just while one
    // is open, and the waits below rely on that.
    shell->_dialogs.secondFactor = [&dialog](AccountSecondFactor41 *shown) { return holdUntilClosed(shown, &dialog); };
    // A leftover refresh token, which the new one must replace.
    runTask(MirvoSecureStorage::write(AuthStorage::kClientRefreshJwt, QStringLiteral("old")));
    panel.setAnswer(QStringLiteral("/api/client/auth/login"), HttpAnswer::json(R"({"requires2FA":true,"tempToken":"tmp1"})"));
    // Served one per request in this order, so each submit that really sends moves on to the next
    // answer.
    panel.setAnswers(QStringLiteral("/api/client/auth/2fa-login"),
        {HttpAnswer::json(R"({"message":"wrong"})", 400), HttpAnswer::json(R"({"requires2FA":true,"token":"x"})"),
            HttpAnswer::json(R"({"token":"T2","refreshToken":"R2"})")});
    bool done = false;
    // Detached because the sign-in cannot end before the dialog is answered; runTask here would
    // wait for something that only the lines below do.
    runDetached(flagWhenDone(shell->_login(), &done), "test sign-in");
    ASSERT_TRUE(waitUntil([&] { return dialog != nullptr; }));
    EXPECT_TRUE(shell->subs._loading) << "the form stays busy under the dialog";

    // A letter among the digits: refused here, nothing sent.
    dialog->code()->setText(QStringLiteral("12a456"));
    runTask(dialog->_submit());
    EXPECT_EQ(dialog->errorText(), QStringLiteral("Invalid code or expired session. Check your code, or sign in again."));
    EXPECT_EQ(panel.requestCount(QStringLiteral("/api/client/auth/2fa-login")), 0);

    // A refused code: the cross, then the field is cleared for another try.
    dialog->code()->setText(QStringLiteral("123456"));
    runTask(dialog->_submit());
    EXPECT_EQ(dialog->code()->text(), QString());
    EXPECT_EQ(dialog->errorText(), QStringLiteral("Invalid code or expired session. Check your code, or sign in again."));
    EXPECT_FALSE(dialog->busy());

    // An answer that still asks for a factor: the generic text, the digits kept.
    dialog->code()->setText(QStringLiteral("654321"));
    runTask(dialog->_submit());
    EXPECT_EQ(dialog->errorText(), QStringLiteral("Unable to complete this action. Check your connection and try again."));
    EXPECT_EQ(dialog->code()->text(), QStringLiteral("654321"));

    // The digits kept from the last try go out again and meet the third answer, the one with
    // tokens.
    runTask(dialog->_submit());
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_EQ(dialog, nullptr) << "the dialog closed with the answer";
    const QList<ReceivedRequest> factors = sentTo(QStringLiteral("/api/client/auth/2fa-login"));
    // Four submits but three requests, as the code with a letter was never sent. Stopping here
    // also keeps last() off an empty list.
    ASSERT_EQ(factors.size(), 3);
    // The temporary token is the one from the password step, which ties the code to that attempt.
    EXPECT_EQ(parseJsonBytes(factors.last().body), Json::parse(R"({"tempToken":"tmp1","code":"654321"})"));
    EXPECT_FALSE(factors.last().hasHeader("Authorization"));

    EXPECT_TRUE(shell->_signedIn());
    EXPECT_EQ(stored(AuthStorage::kClientJwt), QStringLiteral("T2"));
    EXPECT_EQ(stored(AuthStorage::kClientRefreshJwt), QStringLiteral("R2"));
    for (const QString &path : {QStringLiteral("/api/client/auth/me"), QStringLiteral("/api/client/subscription"),
             QStringLiteral("/api/client/devices")}) {
        // One matching request per path is enough: a GET carrying the new token shows that the
        // account was loaded with it.
        bool bearer = false;
        for (const ReceivedRequest &r : panel.requests())
            bearer = bearer || (r.path == path && r.method == "GET" && r.header("Authorization") == "Bearer T2");
        EXPECT_TRUE(bearer) << path.toStdString();
    }
    EXPECT_FALSE(shell->subs._loading);
    EXPECT_TRUE(shell->subs._subscriptions.first().isOriginal);

    // A dismissed dialog ends the next attempt silently.
    shell->account._jwt.reset();
    // Still true from the first round; left so, the wait for the end would pass at once.
    done = false;
    // The login endpoint still gives its two-factor answer, so a fresh dialog opens.
    runDetached(flagWhenDone(shell->_login(), &done), "test sign-in");
    ASSERT_TRUE(waitUntil([&] { return dialog != nullptr; }));
    dialog->dismiss();
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_EQ(error(), QString());
    EXPECT_FALSE(shell->_signedIn());
}

TEST_F(SignInTest, AnAppCodeIsSentAsItsDigitsWithTheAppSecretAndSignsIn)
{
    // Traces of an earlier session, a refresh token and the explicit log-out mark. The sign-in
    // must remove both, although its answer carries no refresh token.
    runTask(MirvoSecureStorage::write(AuthStorage::kClientRefreshJwt, QStringLiteral("old")));
    runTask(shell->_prefs->setAccountExplicitLogout(true));

    // Four digits: refused before anything is sent.
    typeCode(QStringLiteral("1234"));
    EXPECT_FALSE(shell->_appLoginCodeReady());
    runTask(shell->_loginWithAppCode());
    EXPECT_EQ(error(), QStringLiteral("Invalid code format."));
    EXPECT_EQ(panel.requestCount(QStringLiteral("/api/client/auth/app-login")), 0);

    // Non-digits are dropped and the rest is cut to six: the digits are 9876543, so the 3 falls
    // off and 987654 stays.
    typeCode(QStringLiteral("98-76 54x3"));
    EXPECT_EQ(codeText(), QStringLiteral("987654"));
    EXPECT_TRUE(shell->_appLoginCodeReady());
    panel.setAnswer(QStringLiteral("/api/client/auth/app-login"), HttpAnswer::json(R"({"token":"T"})"));
    runTask(shell->_loginWithAppCode());

    const ReceivedRequest sent = sentTo(QStringLiteral("/api/client/auth/app-login")).first();
    EXPECT_EQ(parseJsonBytes(sent.body), Json::parse(R"({"code":"987654"})"));
    EXPECT_EQ(sent.header("X-App-Secret"), kSecret);
    EXPECT_TRUE(shell->_signedIn());
    EXPECT_EQ(stored(AuthStorage::kClientJwt), QStringLiteral("T"));
    EXPECT_EQ(stored(AuthStorage::kClientRefreshJwt), std::nullopt);
    EXPECT_FALSE(runTask(shell->_prefs->getAccountExplicitLogout()));
    // The list was not cleared after the four-digit attempt, so this also shows that a code
    // refused for its format enters no stage.
    EXPECT_EQ(stages, (QList<int> {Stage::Checking, Stage::Merging, Stage::Accepted}));
    EXPECT_FALSE(shell->subs._loading);
}

// Only the answers about the code itself, 404 and 410, pass through Rejected and empty the field.
// The others keep the digits so the user can try again without typing.
TEST_F(SignInTest, ARefusedAppCodeIsCrossedOutAndClearedOtherFailuresKeepIt)
{
    struct Case {
        HttpAnswer answer;
        QString text;
        bool crossed;
    };
    const QList<Case> cases {
        {HttpAnswer::json(R"({"message":"off"})", 403), QStringLiteral("Sign-in unavailable."), false},
        {HttpAnswer::json("{}", 404), QStringLiteral("Code not found."), true},
        {HttpAnswer::json("{}", 410), QStringLiteral("Code already used or expired."), true},
        {HttpAnswer::json("{}", 429), QStringLiteral("Too many attempts. Try again later."), false},
        {HttpAnswer::json(R"({"message":"x"})", 500), QStringLiteral("Could not sign in."), false},
        // An empty access token beside a token is no access.
        {HttpAnswer::json(R"({"accessToken":"","token":"T"})"), QStringLiteral("Could not obtain access"), false},
    };
    // Must live through the whole loop, as the lines it gathers are checked after it.
    DebugLines debug;
    for (const Case &c : cases) {
        stages.clear();
        // Typed anew each time, because a crossed-out code has left the field empty.
        typeCode(QStringLiteral("123456"));
        panel.setAnswer(QStringLiteral("/api/client/auth/app-login"), c.answer);
        runTask(shell->_loginWithAppCode());
        EXPECT_EQ(error(), c.text);
        EXPECT_EQ(stages.contains(Stage::Rejected), c.crossed) << c.answer.status;
        EXPECT_EQ(codeText(), c.crossed ? QString() : QStringLiteral("123456")) << c.answer.status;
        // Crossed out or not, the check must be back at Input, or the next case would start from a
        // stale stage.
        EXPECT_EQ(shell->account._codeVerification->stage(), Stage::Input);
        EXPECT_FALSE(shell->_signedIn());
        EXPECT_FALSE(shell->subs._loading);
    }

    bool logged = false;
    // Each line gathered is searched for the secret and its header name, while the failure line
    // needs to be found only once.
    for (const QString &line : debug.lines()) {
        EXPECT_FALSE(line.contains(QString::fromLatin1(kSecret))) << line.toStdString();
        EXPECT_FALSE(line.contains(QStringLiteral("X-App-Secret"), Qt::CaseInsensitive)) << line.toStdString();
        // Matched in three pieces because the address in the middle belongs to this run's panel.
        // The 403 case is the one looked for, with its body at the end.
        logged = logged
            || (line.startsWith(QStringLiteral("[MIRVO] app-login API failure: status=403 uri="))
                && line.contains(QStringLiteral("/api/client/auth/app-login type=badResponse"))
                && line.endsWith(QStringLiteral(R"(responseBody={"message":"off"})")));
    }
    EXPECT_TRUE(logged) << debug.lines().join(u'\n').toStdString();

    // Without an app secret the code sign-in is off.
    qputenv(MobileAppSecrets::secretEnvironmentVariable, "not-a-secret");
    // The loop has already sent requests, so the count is compared with this value and not with
    // zero.
    const int sent = panel.requestCount(QStringLiteral("/api/client/auth/app-login"));
    runTask(shell->_loginWithAppCode());
    EXPECT_TRUE(error().startsWith(QStringLiteral("Code login is not available in this version of the app.")));
    EXPECT_EQ(panel.requestCount(QStringLiteral("/api/client/auth/app-login")), sent);
}

// The panel grants the code, but the edit comes before the check ends, so the token must be
// neither used nor stored.
TEST_F(SignInTest, AnEditDuringTheCheckDropsAGrantedCode)
{
    // With this clock the stages move on only when the test advances it, which holds the check
    // open however slow the machine is.
    const auto clock = std::make_shared<FakeClock>();
    shell->account._codeVerification->setClock(clock);
    panel.setAnswer(QStringLiteral("/api/client/auth/app-login"), HttpAnswer::json(R"({"accessToken":"A"})"));
    typeCode(QStringLiteral("123456"));
    bool done = false;
    // Detached so that the test can act while the check is still being held.
    runDetached(flagWhenDone(shell->_loginWithAppCode(), &done), "test sign-in");
    ASSERT_TRUE(waitUntil([&] { return panel.requestCount(QStringLiteral("/api/client/auth/app-login")) == 1; }));
    spinEventLoop(100ms); // the answer is in; the check holds it
    EXPECT_FALSE(done);
    // Half a second takes the check from Checking to Merging and no further, so the edit lands in
    // the middle.
    clock->advance(500ms);
    EXPECT_EQ(shell->account._codeVerification->stage(), Stage::Merging);
    typeCode(QStringLiteral("12345"));
    shell->account._codeVerification->reset(); // what the field does on every edit
    // The dropped check must end the sign-in too, not leave it waiting on a clock that no longer
    // moves.
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_FALSE(shell->_signedIn());
    EXPECT_EQ(stored(AuthStorage::kClientJwt), std::nullopt);
    EXPECT_FALSE(shell->subs._loading);
}

} // namespace
