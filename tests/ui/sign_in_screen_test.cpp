// The sign-in screens on screen, light and dark, in the narrowest window and at 150 %: the account
// page's code form (typed digits in the tiles, "Sign in" waiting for six), the checking stages
// down to the cross of a refused code, the second-factor dialog answering a refused code, and the
// overview of an account whose subscription ended.
#include "core/await_within.h"
#include "data/api_client.h"
#include "features/account/account_second_factor41.h"
#include "features/account/code_verification41.h"
#include "features/shell/text_field_controller.h"
#include "ui/list_kit41.h"
#include "ui/motion41.h"
#include "ui/pal41.h"

#include "support/fake_clock.h"
#include "support/loopback_http_server.h"
#include "support/page_shots.h"
#include "support/run_task.h"
#include "ui/screen41_fixture.h"

#include <QFile>

namespace mirvo::test {
namespace {

using namespace std::chrono_literals;

// The page as the shell feeds it; the stand-in actions keep `appCodeReady` as the shell would.
const QByteArray kSignInPage = R"(
import QtQuick
import Mirvo

Rectangle {
    id: host
    color: Theme41.pal.bg
    property int signIns: 0
    property var account: ({ signedIn: false, appCodeMode: true, loading: false, appCodeReady: false })
    property alias page: accountPage
    Account41Page {
        id: accountPage
        objectName: "page"
        anchors.fill: parent
        account: host.account
        actions: ({
            onAppLoginCode: text => {
                host.account = Object.assign({}, host.account, { appCodeReady: text.replace(/[^0-9]/g, "").length === 6 });
            },
            onAccountSignIn: () => { host.signIns += 1; }
        })
    }
}
)";

// expiresAt is reckoned from the current time, 86400000 ms or one day back, so it lies in the past
// whenever the test runs. accessUnavailable is false: the date is what ends this subscription.
const QByteArray kExpiredAccount = R"(
import QtQuick
import Mirvo

Rectangle {
    color: Theme41.pal.bg
    Account41Page {
        objectName: "page"
        anchors.fill: parent
        account: ({ signedIn: true, hasSubscription: true, accessUnavailable: false, tariffName: "Pro 12 months",
                    expiresAt: new Date(Date.now() - 86400000), devicesText: "1 / 5", optionNames: [],
                    accountName: "", refreshing: false, loading: false, autoRenewBusy: false })
    }
}
)";

// The alias is how the test reaches the dialog layer, to set its dialog and call open().
const QByteArray kSecondFactor = R"(
import QtQuick
import Mirvo

Rectangle {
    color: Theme41.pal.bg
    property alias secondFactorLayer: dialogLayer
    SecondFactorDialog41 { id: dialogLayer }
}
)";

class SignInScreenTest : public Screen41Fixture {
protected:
    void TearDown() override
    {
        // The motion setting lives in one instance for the whole process; put back here, also
        // after a failed ASSERT, it does not leak into the next test.
        Motion41::instance().setReduceMotion(false);
        Screen41Fixture::TearDown();
    }
    // Keys go to whatever item has the focus in the view, so the caller must make sure of the
    // focus first. toLatin1() turns a character outside Latin-1 into 0, so the text must stay
    // within it.
    void typeText(const QString &text)
    {
        for (const QChar c : text)
            QTest::keyClick(view.get(), c.toLatin1());
    }
    const Pal41 &pal() const { return Pal41::of(GetParam()); }
    // Must equal the names given at INSTANTIATE_TEST_SUITE_P: alsoAtScale builds the full name of
    // the test from it, as well as the name of the shot.
    QString theme() const { return GetParam() ? QStringLiteral("dark") : QStringLiteral("light"); }
    // Runs the same test again in a child at 150 %, so `test` must be the exact TEST_P name. The
    // child reaches this call too and returns at once, or each child would start another.
    void alsoAtScale(const QString &test, const QString &shot)
    {
        if (isScaledShotRun())
            return;
        const ChildOutcome scaled = shootAtScale(QStringLiteral("Themes/SignInScreenTest.") + test + u'/' + theme());
        EXPECT_EQ(scaled.exitCode, 0) << scaled.output.toStdString() << scaled.errors.toStdString();
        // The exit code alone does not tell that the shot was written, so its file is looked for
        // too.
        EXPECT_TRUE(QFile::exists(screenShotPath(shot + u'_' + theme() + QStringLiteral("@1.5x"))));
    }
};

TEST_P(SignInScreenTest, TheCodeFormWaitsForSixDigitsAndShowsTheCheck)
{
    TextFieldController code;
    CodeVerification41 verification;
    // The verification waits on this clock, so its stages last until the test calls advance(),
    // however slow the drawing is.
    auto clock = std::make_shared<FakeClock>();
    verification.setClock(clock);
    show(kSignInPage, kNarrowestWindow);
    QQuickItem *page = find(QStringLiteral("page"));
    page->setProperty("codeController", QVariant::fromValue(&code));
    page->setProperty("codeVerification", QVariant::fromValue(&verification));

    EXPECT_EQ(find(QStringLiteral("accountToggleMode"))->property("label").toString(), QStringLiteral("Sign in with email and password"));
    QQuickItem *signIn = find(QStringLiteral("accountSignIn"));
    EXPECT_FALSE(signIn->property("hasAction").toBool());
    QQuickItem *input = find(QStringLiteral("codeInput"));
    click(input);
    ASSERT_TRUE(input->hasActiveFocus());
    // Five keys, of which the "a" is dropped: four digits fill tiles 0 to 3, too few for "Sign
    // in".
    typeText(QStringLiteral("98a76"));
    EXPECT_EQ(code.text(), QStringLiteral("9876")) << "only digits reach the code";
    EXPECT_FALSE(signIn->property("hasAction").toBool());
    EXPECT_FALSE(find(QStringLiteral("accountEmail"))->isVisible());
    // The cursor tile follows the typing: the fifth.
    QQuickItem *active = find(QStringLiteral("active-code-cell-4"));
    const QImage typed = shootPage(*view, QStringLiteral("sign_in41_code_typing"), GetParam());
    EXPECT_LT(nearest(typed, active, pal().accentInk), 12);
    EXPECT_LT(nearest(typed, find(QStringLiteral("code-cell-0")), pal().text), 60) << "the digit is drawn";

    // 9876 and three more keys would be seven digits; the 3 finds no room.
    typeText(QStringLiteral("543"));
    EXPECT_EQ(code.text(), QStringLiteral("987654")) << "six digits at most";
    ASSERT_TRUE(signIn->property("hasAction").toBool());
    // Return in the field does what the button does; the host's action just counts it.
    QTest::keyClick(view.get(), Qt::Key_Return);
    EXPECT_EQ(root->property("signIns").toInt(), 1);
    alsoAtScale(QStringLiteral("TheCodeFormWaitsForSixDigitsAndShowsTheCheck"), QStringLiteral("sign_in41_code_typing"));

    // A refused code without motion: checked tiles, then the cross over the merged tiles.
    Motion41::instance().setReduceMotion(true);
    verification.start(true);
    // Real time, for the page to draw. The fake clock stands still meanwhile, so the check stays
    // where start() left it.
    QTest::qWait(30);
    const QImage checking = shootPage(*view, QStringLiteral("sign_in41_code_checking"), GetParam());
    EXPECT_LT(nearest(checking, find(QStringLiteral("code-cell-5")), pal().accentInk), 40) << "the last tile is checked";
    // reject() waits on the fake clock and cannot be awaited here, where that clock is moved by
    // hand. settleInto notes the end in the shared outcome, which outlasts the scope of the
    // running task.
    auto rejected = std::make_shared<TaskOutcome<void>>();
    { auto running = settleInto(verification.reject(&code), rejected); }
    clock->advance(200ms);
    QTest::qWait(30);
    const QImage crossed = shootPage(*view, QStringLiteral("sign_in41_code_rejected"), GetParam());
    QQuickItem *badge = find(QStringLiteral("codeResult"));
    EXPECT_TRUE(badge->isVisible());
    EXPECT_LT(nearest(crossed, badge, pal().danger), 40);
    // After 200 ms the cross was up; at 600 ms in all the rejection must be over, with the code
    // emptied through the pointer given to reject() and the badge gone.
    clock->advance(400ms);
    ASSERT_TRUE(rejected->done);
    EXPECT_EQ(code.text(), QString());
    ASSERT_TRUE(waitUntil([&] { return input->hasActiveFocus(); })) << "the keyboard comes back";
    EXPECT_FALSE(badge->isVisible());
}

TEST_P(SignInScreenTest, TheSecondFactorDialogOpensFocusedAndAnswersARefusedCode)
{
    LoopbackHttpServer panel;
    panel.setAnswer(QStringLiteral("/api/client/auth/2fa-login"), HttpAnswer::json(R"({"message":"no"})", 401));
    // The base already ends in /api, so the client's own part of the path is
    // /client/auth/2fa-login, which meets the answer set above.
    ApiClient api({.baseUrl = panel.url(QStringLiteral("/api"))});
    // Locals die in reverse order: the dialog first, then the client it was given, then the
    // server.
    AccountSecondFactor41 dialog(api, QStringLiteral("tmp1"), false);
    Motion41::instance().setReduceMotion(true);
    show(kSecondFactor, kNarrowestWindow);
    QObject *layer = qvariant_cast<QObject *>(root->property("secondFactorLayer"));
    layer->setProperty("dialog", QVariant::fromValue(&dialog));
    QMetaObject::invokeMethod(layer, "open");
    QTest::qWait(300); // the popup's opening
    // The account page's form names its field codeInput too, so the search starts at the dialog's
    // own code item.
    QQuickItem *input = find(QStringLiteral("secondFactorCode"))->findChild<QQuickItem *>(QStringLiteral("codeInput"));
    ASSERT_NE(input, nullptr);
    EXPECT_TRUE(waitUntil([&] { return input->hasActiveFocus(); })) << "it opens focused";
    EXPECT_EQ(find(QStringLiteral("secondFactorTitle"))->property("text").toString(), QStringLiteral("Two-factor code"));

    typeText(QStringLiteral("123456"));
    shootPage(*view, QStringLiteral("second_factor41_typed"), GetParam());
    QTest::keyClick(view.get(), Qt::Key_Return);
    // busy() is also false before the request starts, so the error text is waited for as well.
    ASSERT_TRUE(waitUntil([&] { return !dialog.busy() && !dialog.errorText().isEmpty(); }));
    // One request for six digits and Return: the sixth digit and the key do not each send one.
    EXPECT_EQ(panel.requestCount(QStringLiteral("/api/client/auth/2fa-login")), 1);
    EXPECT_EQ(dialog.code()->text(), QString());
    QQuickItem *error = find(QStringLiteral("secondFactorError"));
    const QImage refused = shootPage(*view, QStringLiteral("second_factor41_refused"), GetParam());
    EXPECT_TRUE(error->isVisible());
    EXPECT_LT(nearest(refused, error, pal().danger), 60);
    alsoAtScale(QStringLiteral("TheSecondFactorDialogOpensFocusedAndAnswersARefusedCode"), QStringLiteral("second_factor41_refused"));

    click(find(QStringLiteral("secondFactorBack")));
    EXPECT_TRUE(dialog.isClosed());
    // Back after a refusal is a close without an answer, hence nullopt.
    EXPECT_EQ(dialog.result(), std::nullopt);
}

TEST_P(SignInScreenTest, AnEndedSubscriptionAsksForRenewal)
{
    show(kExpiredAccount, kNarrowestWindow);
    const QImage image = shootPage(*view, QStringLiteral("account41_expired"), GetParam());
    EXPECT_TRUE(find(QStringLiteral("accountUnavailable"))->isVisible());
    EXPECT_EQ(find(QStringLiteral("accountSubscriptionRow"))->property("title").toString(), QStringLiteral("Subscription ended"));
    QQuickItem *renew = find(QStringLiteral("accountRenew"));
    EXPECT_EQ(renew->property("kind").toInt(), int(Kit41::Pri));
    EXPECT_LT(nearest(image, renew, pal().accent), 24);
    EXPECT_EQ(find(QStringLiteral("accountName"))->property("title").toString(), QStringLiteral("Mirvo account"));
    EXPECT_FALSE(find(QStringLiteral("accountAutoRenew"))->isVisible());
    // The caption is found by its opening words among all descendants; an item with no text
    // property yields an empty string and does not match.
    bool caption = false;
    for (QQuickItem *item : find(QStringLiteral("accountOverview"))->findChildren<QQuickItem *>())
        caption = caption
            || item->property("text").toString().startsWith(QStringLiteral("Refresh your subscription details."));
    EXPECT_TRUE(caption);
    alsoAtScale(QStringLiteral("AnEndedSubscriptionAsksForRenewal"), QStringLiteral("account41_expired"));
}

INSTANTIATE_TEST_SUITE_P(Themes, SignInScreenTest, ::testing::Values(false, true),
    [](const auto &info) { return info.param ? "dark" : "light"; });

} // namespace
} // namespace mirvo::test
