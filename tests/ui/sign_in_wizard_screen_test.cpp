// The signed-out Subscription tab on screen, light and dark, in the narrowest window and at
// 150 %: the wizard's first screen, its e-mail code step with a cooldown, the Telegram step and
// the guest catalogue, each driven by a wizard talking to a loopback panel.
#include "core/client_identity.h"
#include "data/api_client.h"
#include "features/account/subscription_entry41.h"
#include "features/account/telegram_login41.h"
#include "features/shell/text_field_controller.h"
#include "features/v41/shell/shell41_nav.h"
#include "features/v41/shell/ui41_host.h"
#include "features/v41/shop/landing_purchase41.h"
#include "ui/pal41.h"

#include "support/fake_clock.h"
#include "support/fake_desktop_launcher.h"
#include "support/fake_lifecycle_source.h"
#include "support/loopback_http_server.h"
#include "support/page_shots.h"
#include "support/run_task.h"
#include "ui/screen41_fixture.h"

#include <QFile>

namespace mirvo::test {
namespace {

// The page loads without a wizard; showWizard hands it one afterwards, as a property.
const QByteArray kWizardPage = R"(
import QtQuick
import Mirvo

Rectangle {
    color: Theme41.pal.bg
    property alias page: entry
    SubscriptionEntry41Page {
        id: entry
        objectName: "page"
        anchors.fill: parent
    }
}
)";

class SignInWizardScreenTest : public Screen41Fixture {
protected:
    // The answers are set before the wizard is made, because it starts to load its configuration
    // on its own: nothing here calls for a load, and configLoading() is waited for. A fatal
    // failure here keeps the test body from running.
    void SetUp() override
    {
        // Registration by e-mail code is on here; the test of the registration note replaces this
        // answer with one that turns it off.
        server.setAnswer(QStringLiteral("/api/public/config"),
            HttpAnswer::json(R"({"telegramBotUsername":"MirvoBot","emailCodeAuthEnabled":true})"));
        server.setAnswer(QStringLiteral("/api/public/tariffs"), HttpAnswer::json(R"({"items":[]})"));
        // The two literals join into one JSON text. The prices 199 and 499 and the method ids 100
        // and 7 matter to the catalogue test, which reads a price from a pay button's label and
        // finds the buttons by method id.
        server.setAnswer(QStringLiteral("/api/public/landing/tariffs"),
            HttpAnswer::json(R"({"tariffs":[{"id":"m1","name":"1 month","currency":"RUB","durationDays":30,"deviceLimit":1,"price":199},)"
                             R"({"id":"q1","name":"3 months","currency":"RUB","durationDays":90,"deviceLimit":1,"price":499}],)"
                             R"("methods":[{"id":100,"label":"Card"},{"id":7,"label":"SBP"}]})"));
        // resendAfterSeconds is the 60 that the code step shows in its label.
        server.setAnswer(QStringLiteral("/api/client/auth/email-code/request"),
            HttpAnswer::json(R"({"challengeId":"c","expiresAt":"2030-01-01T00:00:00Z","resendAfterSeconds":60})"));
        server.setAnswer(QStringLiteral("/api/client/auth/telegram-login-token"),
            HttpAnswer::json(R"({"token":"0123456789abcdef0123456789abcdef","expiresAt":"2030-01-01T00:00:00Z"})"));
        makeWizard(api);
        ASSERT_TRUE(waitUntil([&] { return !wizard->configLoading(); }));
    }
    // Replaces the fixture's wizard, so a test can call it again for another panel; this has to
    // come before the page is given the pointer. The clock is the fixture's fake one.
    void makeWizard(ApiClient &panel)
    {
        SubscriptionEntry41Services services;
        services.api = &panel;
        services.clock = clock;
        services.lifecycle = &lifecycle;
        // A fake launcher, so that opening Telegram starts no program on the machine running the
        // tests.
        services.launcher = std::make_shared<FakeDesktopLauncher>();
        // Signing in is cut short here: the callback finishes at once and drops its Json.
        services.onAuthenticated = [](Json) -> QCoro::Task<void> { co_return; };
        services.purchasesEnabled = []() -> QCoro::Task<bool> { co_return true; };
        wizard = std::make_unique<SubscriptionEntry41State>(std::move(services), SubscriptionEntry41Inputs {});
    }
    // The page was given a raw pointer to the wizard, so the wizard goes after the fixture has put
    // away the screen.
    void TearDown() override
    {
        Screen41Fixture::TearDown();
        wizard.reset();
    }
    void showWizard(QSize size = kNarrowestWindow)
    {
        show(kWizardPage, size);
        find(QStringLiteral("page"))->setProperty("wizard", QVariant::fromValue(wizard.get()));
    }
    // Measures in scene coordinates, after any scrolling, against kNarrowestWindow and not against
    // the view's actual size, so it suits a view shown with showWizard's default.
    bool inWindow(QQuickItem *item) const
    {
        const QRectF box = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        return box.left() >= 0 && box.right() <= kNarrowestWindow.width() && box.bottom() <= kNarrowestWindow.height();
    }
    // Has to match the names given at INSTANTIATE_TEST_SUITE_P, which the scaled runs use to pick
    // their test.
    QString theme() const { return GetParam() ? QStringLiteral("dark") : QStringLiteral("light"); }

    // Members are built in this order: api asks the server for its address, so the server must
    // stand before it.
    LoopbackHttpServer server;
    ApiClient api {{.baseUrl = server.url(QStringLiteral("/api"))}};
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    FakeLifecycleSource lifecycle;
    std::unique_ptr<SubscriptionEntry41State> wizard;
};

TEST_P(SignInWizardScreenTest, CreateAccountWithNoAnswerFromThePanelShowsWhyInView)
{
    // Nothing listens there: the registration state stays unknown.
    ApiClient silent {{.baseUrl = QStringLiteral("http://127.0.0.1:9/api")}};
    makeWizard(silent);
    ASSERT_TRUE(waitUntil([&] { return !wizard->configLoading(); }));
    ASSERT_TRUE(wizard->configUnreachable());
    // The room the Subscription tab leaves the page at the narrowest window, between its title
    // bar and the transfer button.
    const QSize room {kNarrowestWindow.width(), 400};
    showWizard(room);
    QQuickItem *note = find(QStringLiteral("entryRegistrationOff"));
    click(find(QStringLiteral("entryCreateAccount")));
    // Both conditions are needed: with the load over and the note shown, the tap has had its
    // answer.
    ASSERT_TRUE(waitUntil([&] { return !wizard->configLoading() && note->isVisible(); }));
    // The page scrolls the answer into view.
    QRectF box;
    // Polled, as the scroll can take several frames; box keeps the last measure, so the two checks
    // after it report real numbers on a failure.
    EXPECT_TRUE(waitUntil([&] {
        box = sceneBox(note);
        return box.top() >= 0 && box.bottom() <= room.height();
    })) << "the answer to the tap lies below the fold";
    EXPECT_GE(box.top(), 0);
    EXPECT_LE(box.bottom(), room.height());
    EXPECT_TRUE(note->property("text").toString().startsWith(QStringLiteral("No answer from the server")));
    shootPage(*view, QStringLiteral("sign_in_wizard_registration_unknown"), GetParam());
}

// The whole shell around the page, signed out: with the shell's own bars and the transfer button
// in place, the room left for the note is the real one.
const QByteArray kSubscriptionTab = R"(
import QtQuick
import Mirvo

Item {
    property alias nav: navigation
    Shell41Nav { id: navigation }
    Shell41Scaffold {
        anchors.fill: parent
        nav: navigation
        model: ({ signedIn: false })
    }
}
)";

// The Subscription tab in the narrowest window (below its caption): the note under "Create
// account", on registration being off or unknown, shows whole above the transfer button without a
// scroll, in both languages.
TEST_P(SignInWizardScreenTest, TheRegistrationNoteShowsWholeAboveTheTransferButton)
{
    ApiClient silent {{.baseUrl = QStringLiteral("http://127.0.0.1:9/api")}};
    // Replaces SetUp's answer for the same path and is read by the wizards made in the loop:
    // e-mail codes off means registration off.
    server.setAnswer(QStringLiteral("/api/public/config"), HttpAnswer::json(R"({"emailCodeAuthEnabled":false})"));
    const QSize window {kNarrowestWindow.width(), kNarrowestWindow.height() - 32};
    // Four rounds: off and unknown, each in English and Russian, each with a new wizard and a new
    // screen.
    for (const bool unreachable : {false, true}) {
        for (const bool russian : {false, true}) {
            SCOPED_TRACE(std::string(unreachable ? "unknown" : "off") + (russian ? " ru" : " en"));
            // Set before the wizard and the screen are made; after the loop it goes back to
            // English, because the host is shared by the whole process.
            Ui41Host::instance().setRussian(russian);
            makeWizard(unreachable ? silent : api);
            ASSERT_TRUE(waitUntil([&] { return !wizard->configLoading(); }));
            show(kSubscriptionTab, window);
            // The tab must be chosen first and given a moment, so that its entry page is there to
            // be found and handed the test's wizard.
            qvariant_cast<Shell41Nav *>(root->property("nav"))->selectTab(Tab41::subscription);
            QTest::qWait(50);
            find(QStringLiteral("subscriptionEntry41Page"))->setProperty("wizard", QVariant::fromValue(wizard.get()));
            QTest::qWait(100);
            QQuickItem *note = find(QStringLiteral("entryRegistrationOff"));
            ASSERT_TRUE(note->isVisible());
            // The note must start with the no-answer words exactly when the panel is unreachable;
            // comparing the two bools also fails if the "off" note speaks of a silent server.
            EXPECT_EQ(note->property("text").toString().startsWith(u"No answer") || note->property("text").toString().startsWith(u"Сервер"),
                unreachable);
            QQuickItem *steps = find(QStringLiteral("entrySteps"));
            // Not scrolled, so the bounds below speak of what a user sees on arrival.
            EXPECT_EQ(steps->property("contentY").toDouble(), 0);
            const QRectF box = sceneBox(note);
            EXPECT_GE(box.top(), sceneBox(steps).top());
            EXPECT_LE(box.bottom(), sceneBox(steps).bottom()) << "cut by the fold";
            EXPECT_LT(box.bottom(), sceneBox(find(QStringLiteral("shellShareSubscription"))).top());
            EXPECT_TRUE(find(QStringLiteral("entryChoiceTitle"))->isVisible());
            shootPage(*view, QStringLiteral("subscription41_registration_%1%2").arg(unreachable ? "unknown" : "off", russian ? "_ru" : ""),
                GetParam());
        }
    }
    Ui41Host::instance().setRussian(false);
    // The child runs all four rounds again at 150 %; the guard keeps it from starting a child of
    // its own.
    if (!isScaledShotRun()) {
        const ChildOutcome scaled
            = shootAtScale(QStringLiteral("Themes/SignInWizardScreenTest.TheRegistrationNoteShowsWholeAboveTheTransferButton/") + theme());
        EXPECT_EQ(scaled.exitCode, 0) << scaled.output.toStdString() << scaled.errors.toStdString();
    }
}

TEST_P(SignInWizardScreenTest, TheFirstScreenOffersAPlanSignInAndRegistration)
{
    showWizard();
    const QImage image = shootPage(*view, QStringLiteral("sign_in_wizard_choice"), GetParam());
    EXPECT_EQ(find(QStringLiteral("entryChoiceTitle"))->property("text").toString(), QStringLiteral("Connect your subscription"));
    for (const QString &name : {QStringLiteral("entryChoosePlan"), QStringLiteral("entrySignIn"), QStringLiteral("entryCreateAccount")}) {
        QQuickItem *button = find(name);
        EXPECT_TRUE(button->property("hasAction").toBool()) << name.toStdString();
        EXPECT_TRUE(inWindow(button)) << name.toStdString();
    }
    EXPECT_FALSE(find(QStringLiteral("entryBack"))->isVisible());
    EXPECT_FALSE(find(QStringLiteral("entryRegistrationOff"))->isVisible());
    // The primary button is filled with the accent.
    const Pal41 &pal = Pal41::of(GetParam());
    EXPECT_LT(nearest(image, find(QStringLiteral("entryChoosePlan")), pal.accent), 12);

    // "Create account" opens the e-mail step; a requested code shows its cooldown.
    click(find(QStringLiteral("entryCreateAccount")));
    EXPECT_EQ(wizard->step(), SubscriptionEntry41State::EntryStep::email);
    EXPECT_EQ(find(QStringLiteral("entryEmailTitle"))->property("text").toString(), QStringLiteral("Create account"));
    wizard->email()->setText(QStringLiteral("new@example.com"));
    click(find(QStringLiteral("entrySendCode")));
    // The step changes once the loopback panel has answered the request, hence the wait.
    ASSERT_TRUE(waitUntil([&] { return wizard->step() == SubscriptionEntry41State::EntryStep::code; }));
    QTest::qWait(50);
    // The fake clock is not moved, so the label stands at the full 60 and cannot slip to 59 on a
    // slow machine.
    EXPECT_EQ(find(QStringLiteral("entryResend"))->property("label").toString(), QStringLiteral("Resend in 60s"));
    EXPECT_FALSE(find(QStringLiteral("entryResend"))->property("hasAction").toBool());
    shootPage(*view, QStringLiteral("sign_in_wizard_code"), GetParam());
    EXPECT_TRUE(inWindow(find(QStringLiteral("entryVerify"))));

    // Back to the first screen, then the sign-in form with Telegram and the e-mail code beside it.
    click(find(QStringLiteral("entryBack")));
    // One tap on Back leaves the code step straight for the first screen, not for the e-mail step
    // in between.
    EXPECT_EQ(wizard->step(), SubscriptionEntry41State::EntryStep::choice);
    click(find(QStringLiteral("entrySignIn")));
    EXPECT_TRUE(find(QStringLiteral("entryLegacyForm"))->isVisible());
    QTest::qWait(50);
    QQuickItem *telegram = find(QStringLiteral("entryTelegramTile"));
    EXPECT_TRUE(telegram->property("hasAction").toBool());
    EXPECT_TRUE(find(QStringLiteral("entryEmailCodeTile"))->isVisible());
    shootPage(*view, QStringLiteral("sign_in_wizard_legacy"), GetParam());
    click(telegram);
    EXPECT_EQ(wizard->step(), SubscriptionEntry41State::EntryStep::telegram);
    ASSERT_NE(wizard->telegram(), nullptr);
    click(find(QStringLiteral("telegramOpen")));
    // The token comes from the panel after the tap, and the waiting line is checked once it is
    // there.
    ASSERT_TRUE(waitUntil([&] { return wizard->telegram()->hasToken(); }));
    QTest::qWait(50);
    EXPECT_TRUE(find(QStringLiteral("telegramWaiting"))->isVisible());
    shootPage(*view, QStringLiteral("sign_in_wizard_telegram"), GetParam());

    if (!isScaledShotRun()) {
        const ChildOutcome scaled
            = shootAtScale(QStringLiteral("Themes/SignInWizardScreenTest.TheFirstScreenOffersAPlanSignInAndRegistration/") + theme());
        EXPECT_EQ(scaled.exitCode, 0) << scaled.output.toStdString() << scaled.errors.toStdString();
        EXPECT_TRUE(QFile::exists(screenShotPath(QStringLiteral("sign_in_wizard_choice_") + theme() + QStringLiteral("@1.5x"))));
    }
}

TEST_P(SignInWizardScreenTest, TheGuestCatalogueShowsThePlansAndPayButtons)
{
    showWizard();
    click(find(QStringLiteral("entryChoosePlan")));
    ASSERT_NE(wizard->landing(), nullptr);
    ASSERT_TRUE(waitUntil([&] { return !wizard->landing()->loading(); }));
    QTest::qWait(50);
    EXPECT_TRUE(find(QStringLiteral("landingTitle"))->isVisible());
    // The name ends in the method's id and the label carries the price: 499 is q1, the second
    // plan, so that plan is chosen without a tap.
    EXPECT_EQ(find(QStringLiteral("landingPay:100"))->property("label").toString(), QStringLiteral("Card · ₽499"));
    EXPECT_TRUE(find(QStringLiteral("landingPay:7"))->property("hasAction").toBool());
    shootPage(*view, QStringLiteral("sign_in_wizard_catalog"), GetParam());
    // A bad address is refused on the page, above the pay buttons.
    wizard->landing()->setEmail(QStringLiteral("nobody"));
    // pay() is called on the state, not through the button; "nobody" has no @ and is turned down
    // with the address hint.
    wizard->landing()->pay(7);
    ASSERT_TRUE(waitUntil([&] { return !wizard->landing()->busy(); }));
    QTest::qWait(50);
    EXPECT_TRUE(find(QStringLiteral("landingError"))->isVisible());
    EXPECT_EQ(find(QStringLiteral("landingError"))->property("text").toString(), QStringLiteral("Enter an email such as name@example.com"));
}

INSTANTIATE_TEST_SUITE_P(Themes, SignInWizardScreenTest, ::testing::Values(false, true),
    [](const auto &info) { return info.param ? "dark" : "light"; });

} // namespace
} // namespace mirvo::test
