// The v4.1 tab shell on screen: tab icons in their colours, the support dot, the signed-out
// Support tab, the manual mode's additions, the Subscription tab with its transfer page and QR
// sheet, the account page, and the shell's question dialog and action sheet, probed in offscreen
// pictures; and the settings page's link opener.

#include "features/shell/subscription_sheets.h"
#include "features/shell/tunnel_failure_text.h"
#include "features/v41/shell/shell41_model.h"
#include "features/v41/shell/shell41_nav.h"
#include "features/v41/shell/ui41_host.h"
#include "l10n/app_l10n.h"
#include "ui/app_user_banners.h"
#include "ui/list_kit41.h"
#include "ui/pal41.h"
#include "ui/theme41.h"
#include "ui/screen41_fixture.h"

#include "support/page_shots.h"
#include "support/run_task.h"

#include <QCoroTask>
#include <QQuickItem>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>

using namespace mirvo;

namespace {

// Drives small QML scenes from C++ and checks them twice over: item properties are read back, and
// grabbed pictures are searched for theme colours. The page tests load a scene with show(),
// replace the root's whole model property and move its navigation object, then grab. The question,
// pick and sheet tests load a bare layer instead and start a coroutine that awaits Ui41Host, and a
// tap in the scene is what lets that coroutine go on. Ui41Host, AppL10n and the banner store are
// process-wide, so a test that changes language or attaches a host puts that back at its end.
const char kShell[] = R"(
import QtQuick
import Mirvo

Item {
    property alias nav: navigation
    property var model: ({ signedIn: false, supportUnread: true, serverMode: "auto", themeMode: "system" })
    Shell41Nav { id: navigation }
    Shell41Scaffold {
        objectName: "scaffold"
        anchors.fill: parent
        nav: navigation
        model: parent.model
    }
}
)";

// The account page filled as the shell fills it for a signed-in account.
const char kAccount[] = R"(
import QtQuick
import Mirvo

Rectangle {
    color: Theme41.pal.bg
    Account41Page {
        objectName: "account"
        anchors.fill: parent
        account: ({ signedIn: true, hasSubscription: true, accessUnavailable: false, tariffName: "Pro 12 months",
                    expiresAt: new Date(Date.now() + 2 * 86400000), devicesText: "2 / 5", trafficText: "3.0 GB / 50.0 GB",
                    optionNames: ["Extra devices", "Priority support"], autoRenewEnabled: true, autoRenewBusy: false,
                    accountName: "ann@example.org", refreshing: false, loading: false })
    }
}
)";

using test::colourDistance;

// The bool parameter is the theme, true for dark, and Pal41::of(GetParam()) gives the matching
// palette, so the expected colours follow the theme under test.
class Shell41ScreenTest : public test::Screen41Fixture {
protected:
    // Takes the size first so that the scene can default to kShell. It hides the base class's
    // show(), which takes the scene first, hence the qualified call.
    void show(QSize size, const char *qml = kShell) { Screen41Fixture::show(qml, size); }
    // Asks the current root each time, because show() may have loaded another scene. It works with
    // kShell only: the other scenes declare no nav property, and the cast would then give null.
    Shell41Nav *nav() const { return qvariant_cast<Shell41Nav *>(root->property("nav")); }
};

// Nothing selects a tab here, so Home is the selected one and the other four must be drawn in the
// unselected colour.
TEST_P(Shell41ScreenTest, TabIconsAndTheSupportDot)
{
    show({430, 760});
    const Pal41 &pal = Pal41::of(GetParam());
    const QImage image = grab(QStringLiteral("shell41_home"));

    // Each name completes an object name, so "card" is looked up as "tab41:card".
    const QStringList tabs = {"home", "card", "mode", "support", "gear"};
    for (const QString &tab : tabs) {
        // The icon's object name repeats in every tab, so the search has to start inside the tab
        // itself.
        QQuickItem *icon = findIn(find(QStringLiteral("tab41:") + tab), QStringLiteral("tab41Icon"));
        ASSERT_TRUE(icon);
        if (tab == u"home") {
            EXPECT_LT(nearest(image, icon, pal.accentInk), 24) << tab.toStdString();
        } else {
            // An unselected icon needs both checks: near the plain text colour, and clearly away
            // from the accent, so an icon with a few accent pixels fails too.
            EXPECT_LT(nearest(image, icon, pal.text2), 24) << tab.toStdString();
            EXPECT_GT(nearest(image, icon, pal.accentInk), 60) << tab.toStdString();
        }
    }

    // The dot shows because the starting model in kShell has supportUnread set to true.
    QQuickItem *dot = findIn(find(QStringLiteral("tab41:support")), QStringLiteral("tab41Dot"));
    ASSERT_TRUE(dot && dot->isVisible());
    EXPECT_EQ(dot->width(), 10);
    EXPECT_EQ(dot->height(), 10);
    // The dot is 10 by 10, so (5, 5) in its own coordinates is its centre; mapping to the scene
    // gives the point to sample in the picture.
    const QPointF centre = dot->mapToScene(QPointF(5, 5));
    EXPECT_LT(colourDistance(at(image, centre), pal.danger), 24);
    // The ring: the card's colour on the dot's edge.
    EXPECT_LT(colourDistance(at(image, dot->mapToScene(QPointF(5, 0.6))), pal.card), 60);
    QQuickItem *icon = findIn(find(QStringLiteral("tab41:support")), QStringLiteral("tab41Icon"));
    // Both corners are top right ones, at x = width and y = 0. With the icon's corner at (100,
    // 20), the dot's must be at (103, 18): 3 further right and 2 higher. A scene's y grows
    // downwards, which is why the second difference is taken the other way round.
    const QPointF iconCorner = icon->mapToScene(QPointF(icon->width(), 0));
    const QPointF dotCorner = dot->mapToScene(QPointF(dot->width(), 0));
    EXPECT_DOUBLE_EQ(dotCorner.x() - iconCorner.x(), 3);
    EXPECT_DOUBLE_EQ(iconCorner.y() - dotCorner.y(), 2);

    // This replaces the whole model, not just one key. QML bindings are re-evaluated as the
    // property is set, so the dot can be checked without waiting.
    root->setProperty("model", QVariantMap {{"signedIn", false}, {"supportUnread", false}});
    EXPECT_FALSE(dot->isVisible());
}

// Walks one scene through the Support, Mode and Settings tabs. The order matters, since the model
// set for the Mode tab still holds when the advanced page is opened.
TEST_P(Shell41ScreenTest, SignedOutSupportAndTheManualModesAdditions)
{
    show({360, 700});
    nav()->selectTab(Tab41::support);
    QTest::qWait(20);
    EXPECT_EQ(find(QStringLiteral("shellSupportCaption"))->property("text").toString(),
        "Sign in to contact support and view your tickets.");
    EXPECT_EQ(find(QStringLiteral("shellSupportSignIn"))->property("label").toString(), "Sign in");
    grab(QStringLiteral("shell41_support_signed_out"));

    nav()->selectTab(Tab41::mode);
    QTest::qWait(20);
    // The scene still has its starting model with serverMode "auto", so the banner must be hidden
    // before the switch to manual.
    EXPECT_FALSE(find(QStringLiteral("serverModeManualBanner"))->isVisible());
    // The new map holds serverMode alone; the other keys, signedIn among them, are undefined in
    // QML from here on.
    root->setProperty("model", QVariantMap {{"serverMode", "manual"}});
    QQuickItem *backToAuto = find(QStringLiteral("serverModeBackToAuto"));
    EXPECT_TRUE(backToAuto->isVisible());
    EXPECT_EQ(backToAuto->property("label").toString(), "Back to AUTO");
    grab(QStringLiteral("shell41_mode_manual"));

    nav()->selectTab(Tab41::settings);
    QTest::qWait(20);
    grab(QStringLiteral("shell41_settings"));
    // The advanced page opens over the Settings tab while the model still says manual, which is
    // what makes its servers entry visible.
    nav()->push(Sub41::advanced);
    QTest::qWait(20);
    EXPECT_TRUE(find(QStringLiteral("advancedServers"))->isVisible());
    grab(QStringLiteral("shell41_advanced_manual"));
    // The page stays open while the mode goes back to auto, so this checks that the entry follows
    // the model and is not fixed when the page opens.
    root->setProperty("model", QVariantMap {{"serverMode", "auto"}});
    EXPECT_FALSE(find(QStringLiteral("advancedServers"))->isVisible());
}

// Shows a saved subscription whose latest check failed: the error must appear beside the saved
// data, not in its place. The second half opens the QR sheet from the same page.
TEST_P(Shell41ScreenTest, TheTransferPageAndItsQrSheet)
{
    show({360, 720});
    const Pal41 &pal = Pal41::of(GetParam());
    // The sizes are computed as doubles, because 50 * (1 << 30) is 53687091200 and would overflow
    // an int. With 3221225472 bytes used, the chip has to read "3/50 GB".
    const QVariantMap info {{"serverCount", 3}, {"usedBytes", 3.0 * (1 << 30)}, {"totalBytes", 50.0 * (1 << 30)},
        {"validUntil", QDateTime::currentDateTime().addDays(20)}};
    // The row carries the saved link and info together with an error and updateFailed, so each of
    // them can be checked on one page.
    const QVariantMap row {{"link", "https://sub.example.org/api/sub/3f9c2a7b"}, {"info", info}, {"checking", false},
        {"error", "The response does not look like a subscription: no servers in it."}, {"updateFailed", true}};
    root->setProperty("model", QVariantMap {{"signedIn", false}, {"subRow", row}, {"subLocked", false}});
    nav()->push(Sub41::subscriptionTransfer);
    QTest::qWait(50);
    QImage image = grab(QStringLiteral("subscription41_transfer"));

    QQuickItem *field = find(QStringLiteral("subRowField"));
    EXPECT_EQ(field->property("text").toString(), "https://sub.example.org/api/sub/3f9c2a7b");
    EXPECT_LT(nearest(image, field, pal.danger), 24) << "the field is framed in the danger colour after a failed check";
    // The body is the row's error text, a line break, and a sentence the page adds itself; the row
    // passes only the first part.
    EXPECT_EQ(find(QStringLiteral("subRowError"))->property("body").toString(),
        "The response does not look like a subscription: no servers in it.\nThe saved subscription keeps working.");
    EXPECT_TRUE(find(QStringLiteral("subRowUpdateFailed"))->isVisible());
    EXPECT_EQ(findIn(find(QStringLiteral("trafficChip")), QStringLiteral("chipValue"))->property("text").toString(), "3/50 GB");
    QQuickItem *tile = find(QStringLiteral("share41_tile_share"));
    EXPECT_EQ(tile->width(), find(QStringLiteral("share41_tile_receive"))->width());
    EXPECT_GE(tile->height(), 78);

    // The QR sheet: dark modules on white.
    QQuickItem *button = find(QStringLiteral("transferShowQr"));
    QQuickItem *flick = find(QStringLiteral("subscriptionTransfer41Page"));
    // Scrolls to the end, since the click needs the button inside the window. The furthest offset
    // is the content height less the visible height: 1000 and 600 give 400. Content shorter than
    // the page would give a negative number, which max() turns into 0.
    flick->setProperty("contentY", std::max(0.0, flick->property("contentHeight").toDouble() - flick->height()));
    QTest::qWait(50);
    click(button);
    // Gives the sheet time to open before the picture is taken.
    QTest::qWait(600);
    image = grab(QStringLiteral("subscription41_qr_sheet"));
    // The sheet lives in the window's overlay, not under the page.
    QQuickItem *qr = findIn(view->contentItem(), QStringLiteral("qrMatrix"));
    ASSERT_TRUE(qr && qr->isVisible());
    EXPECT_FALSE(qr->property("empty").toBool());
    // A distance of 0 asks for pure black, and the next line for pure white, in both themes: the
    // code must not take on the theme's own colours.
    EXPECT_EQ(nearest(image, qr, qRgb(0, 0, 0)), 0);
    EXPECT_EQ(nearest(image, qr, qRgb(255, 255, 255)), 0);
}

// Uses two scenes: the shell for the signed-out tab, then the account page alone with fixed data.
TEST_P(Shell41ScreenTest, TheSubscriptionTabAndTheAccountPage)
{
    show({360, 720});
    nav()->selectTab(Tab41::subscription);
    QTest::qWait(50);
    EXPECT_TRUE(find(QStringLiteral("subscriptionEntry41Page"))->isVisible());
    // Signed out, the wizard's first screen; its sign-in form waits a step further.
    EXPECT_TRUE(find(QStringLiteral("entryChoiceTitle"))->isVisible());
    // The form is already in the scene, only hidden, so the check is on its visibility and not on
    // its absence.
    EXPECT_FALSE(find(QStringLiteral("entryLegacyForm"))->isVisible());
    EXPECT_TRUE(find(QStringLiteral("shellShareSubscription"))->isVisible());
    grab(QStringLiteral("subscription41_tab_signed_out"));

    // From here root is the kAccount scene, which has neither nav nor model, and items found in
    // the shell scene must not be used any more.
    show({360, 720}, kAccount);
    const Pal41 &pal = Pal41::of(GetParam());
    const QImage image = grab(QStringLiteral("subscription41_account"));
    EXPECT_EQ(find(QStringLiteral("accountDevicesRow"))->property("value").toString(), "2 / 5");
    EXPECT_FALSE(find(QStringLiteral("accountUnavailable"))->isVisible());
    // Two days left: the renew button is the primary one.
    QQuickItem *renew = find(QStringLiteral("accountRenew"));
    // The button's kind is an enum value in QML and is compared as a number; the pixel check after
    // it confirms that this kind is really painted in the accent colour.
    EXPECT_EQ(renew->property("kind").toInt(), int(Kit41::Pri));
    EXPECT_LT(nearest(image, renew, pal.accent), 24);
}

// The layer is given no properties: its content comes from Ui41Host when a test calls ask() or
// pick().
const char kDialogLayer[] = R"(
import QtQuick
import Mirvo

Rectangle {
    color: Theme41.pal.bg
    ShellDialogLayer41 {}
}
)";

// Asks two questions in a row from one coroutine and checks that each tap answers only the
// question on screen.
TEST_P(Shell41ScreenTest, AQuestionIsAskedInsideItsCard)
{
    show({400, 640}, kDialogLayer);
    // Both stay empty until their co_await has finished, so has_value() doubles as the sign that
    // the coroutine got past that point.
    std::optional<Ui41Host::DialogAnswer> answer;
    std::optional<Ui41Host::DialogAnswer> followUp;
    // The second question comes the moment the first is answered, while its dialog still closes.
    const auto asking = [&answer, &followUp]() -> QCoro::Task<void> {
        // The answer is an index into actions: 0 is Cancel and 1 is Add. The defaultAction of 1 is
        // what the test later expects to see as the primary button.
        const QVariantMap question {{QStringLiteral("title"), QStringLiteral("Add subscription?")},
            {QStringLiteral("text"),
                QStringLiteral("A link from outside the program asks to add the subscription from 198.51.100.1.")},
            {QStringLiteral("actions"), QStringList {QStringLiteral("Cancel"), QStringLiteral("Add")}},
            {QStringLiteral("defaultAction"), 1}};
        answer = co_await Ui41Host::instance().ask(question);
        // The second question has neither a text nor a default action, so it also covers a
        // question made of a title and buttons alone.
        const QVariantMap next {{QStringLiteral("title"), QStringLiteral("Make it current?")},
            {QStringLiteral("actions"), QStringList {QStringLiteral("No"), QStringLiteral("Yes")}}};
        followUp = co_await Ui41Host::instance().ask(next);
    };
    // A QCoro task starts at once and runs to its first suspension, so the question has been put
    // when this line ends. The lambda has to stay a named local: its captures live in the lambda
    // object, not in the coroutine, and a temporary one would leave them dangling.
    const QCoro::Task<void> asked = asking();
    QQuickItem *card = find(QStringLiteral("shellDialogCard"));
    // Full opacity means the fade-in is over, so the picture and the boxes measured next are those
    // of the finished card.
    ASSERT_TRUE(QTest::qWaitFor([&] { return card->isVisible() && card->opacity() == 1; }, mirvo::test::kPatienceMs));
    grab(QStringLiteral("shell41_question"));

    // Boxes are compared in scene coordinates because the title, text and buttons may sit at
    // different depths inside the card.
    const QRectF cardBox = sceneBox(card);
    for (const char *part : {"shellDialogTitle", "shellDialogText", "shellDialogAction:0", "shellDialogAction:1"})
        EXPECT_TRUE(cardBox.contains(sceneBox(find(QString::fromLatin1(part))))) << part;
    EXPECT_EQ(find(QStringLiteral("shellDialogAction:1"))->property("kind").toInt(), int(Kit41::Pri));

    click(QStringLiteral("shellDialogAction:1"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, mirvo::test::kPatienceMs));
    EXPECT_EQ(answer->action, 1);

    // The same card serves both questions, so its being visible proves nothing by itself. The new
    // title together with full opacity does, and keeps the next click from landing on the first
    // question while it closes.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return find(QStringLiteral("shellDialogTitle"))->property("text") == QStringLiteral("Make it current?")
            && card->isVisible() && card->opacity() == 1;
    }, mirvo::test::kPatienceMs));
    EXPECT_FALSE(followUp) << "the follow-up waits for its answer";
    click(QStringLiteral("shellDialogAction:1"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return followUp.has_value(); }, mirvo::test::kPatienceMs));
    EXPECT_EQ(followUp->action, 1);
}

// pick() uses the same dialog card as ask(), but offers rows to tap, and the answer is the index
// of the row.
TEST_P(Shell41ScreenTest, APickOffersItsChoicesAndAnswersTheOneTapped)
{
    show({400, 640}, kDialogLayer);
    // The outer optional tells whether the await has finished and the inner one holds the answer,
    // so a pick that ended without a choice would still end the wait.
    std::optional<std::optional<int>> picked;
    const auto picking = [&picked]() -> QCoro::Task<void> {
        const QStringList languages {QStringLiteral("System"), QStringLiteral("English"), QStringLiteral("Русский")};
        // The last argument, 0, marks "System" as the current choice; the loop below expects the
        // check icon on that row and an empty icon name on the others.
        picked = co_await Ui41Host::instance().pick(QStringLiteral("App language"), languages, 0);
    };
    const QCoro::Task<void> asked = picking();
    QQuickItem *card = find(QStringLiteral("shellDialogCard"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return card->isVisible() && card->opacity() == 1; }, mirvo::test::kPatienceMs));
    grab(QStringLiteral("shell41_pick"));
    const QRectF cardBox = sceneBox(card);
    for (int i = 0; i < 3; ++i) {
        QQuickItem *row = find(QStringLiteral("shellDialogOption:%1").arg(i));
        EXPECT_TRUE(row->isVisible()) << i;
        EXPECT_TRUE(cardBox.contains(sceneBox(row))) << i;
        EXPECT_EQ(row->property("icon").toString(), i == 0 ? QStringLiteral("check") : QString()) << i;
    }
    click(QStringLiteral("shellDialogOption:2"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return picked.has_value(); }, mirvo::test::kPatienceMs));
    // Row 2 is the third language, counted from 0, and differs from the current choice, so an
    // answer that merely repeated the current one would fail.
    EXPECT_EQ(*picked, std::optional<int>(2));
}

const char kSheetLayer[] = R"(
import QtQuick
import Mirvo

Rectangle {
    color: Theme41.pal.bg
    ShellSheetLayer41 {}
}
)";

// The answer of a sheet is the id of the tapped action, the same word that ends the row's object
// name: "sheetAction:qr" answers "qr".
TEST_P(Shell41ScreenTest, ASheetAnswersWithTheTappedAction)
{
    show({400, 640}, kSheetLayer);
    std::optional<std::optional<QString>> answer;
    std::optional<std::optional<QString>> followUp;
    // The second sheet comes the moment the first is answered, while the first still slides away.
    const auto asking = [&answer, &followUp]() -> QCoro::Task<void> {
        // Both sheets are built by the same call and so have the same rows; different rows are
        // tapped, "qr" and then "clipboard", to tell the two answers apart.
        answer = co_await Ui41Host::instance().showSheet(addSubscriptionSheet(false));
        followUp = co_await Ui41Host::instance().showSheet(addSubscriptionSheet(false));
    };
    const QCoro::Task<void> asked = asking();
    QQuickItem *qr = find(QStringLiteral("sheetAction:qr"));
    // The row counts as arrived when its lower edge, its top in the scene plus its height, is
    // within the 640 pixels of the window. Until then it is still sliding up from below and a
    // click could miss it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return qr->isVisible() && qr->mapToScene(QPointF()).y() + qr->height() <= 640; }, mirvo::test::kPatienceMs));
    QTest::qWait(400); // the drawer settles
    grab(QStringLiteral("shell41_sheet"));
    click(qr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, mirvo::test::kPatienceMs));
    EXPECT_EQ(*answer, std::optional<QString>(QStringLiteral("qr")));

    // Searched for again on every poll, since the second sheet is put up while the first may still
    // be leaving.
    QQuickItem *clipboard = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        clipboard = findIn(view->contentItem(), QStringLiteral("sheetAction:clipboard"));
        return clipboard && clipboard->isVisible();
    }, mirvo::test::kPatienceMs));
    QTest::qWait(600); // the second sheet has slid in
    EXPECT_FALSE(followUp) << "the follow-up waits for its answer";
    click(clipboard);
    ASSERT_TRUE(QTest::qWaitFor([&] { return followUp.has_value(); }, mirvo::test::kPatienceMs));
    EXPECT_EQ(*followUp, std::optional<QString>(QStringLiteral("clipboard")));
}

// A window started after a crash, the narrowest there is, in English and in Russian: Home says
// the traffic is blocked and offers Reconnect and Turn off, all above the tab bar; the words about
// another account's capture fit whole.
TEST_P(Shell41ScreenTest, TrafficBlockedFitsTheNarrowestWindowInBothLanguages)
{
    for (const bool russian : {false, true}) {
        SCOPED_TRACE(russian ? "Russian" : "English");
        // The two make_shared calls give unrelated pointer types, so one branch is converted to
        // the common base for the conditional to compile. The language is installed before the
        // texts are made and the scene is loaded.
        AppL10n::install(russian ? std::shared_ptr<const AppL10n>(std::make_shared<AppL10nRu>())
                                 : std::make_shared<AppL10nEn>());
        Shell41Model m;
        m.state = Home41State::blocked;
        m.subSummary.status = Sub41Status::active;
        m.subSummary.until = QDateTime::currentDateTimeUtc().addDays(20);
        // The texts are worked out from the model, so this has to come after the state and the
        // subscription are set.
        m.copy = Home41Copy::of(russian, m);
        show(test::kNarrowestWindow);
        // The variant holds a copy of m, so later changes to m reach the page only when the
        // property is set again.
        root->setProperty("model", QVariant::fromValue(m));
        test::shootPage(*view, QStringLiteral("shell41_blocked_") + (russian ? QStringLiteral("ru") : QStringLiteral("en")), GetParam());

        EXPECT_EQ(find(QStringLiteral("statusMain"))->property("text").toString(),
            russian ? QStringLiteral("Трафик заблокирован") : QStringLiteral("Traffic blocked"));
        // The top of the Home tab stands for the top of the whole tab bar.
        const qreal tabBarTop = sceneBox(find(QStringLiteral("tab41:home"))).top();
        for (const QString &name : {QStringLiteral("homeAction_power"), QStringLiteral("homeAction_turnOff")}) {
            // The page holds a row for each height tier; the one of this window shows.
            QQuickItem *button = nullptr;
            // Hidden rows leave the pointer as it is, so it ends on the last visible button of
            // this name, or stays null if none is visible.
            for (QQuickItem *item : test::itemsNamed(view->contentItem(), name))
                button = item->isVisible() ? item : button;
            ASSERT_TRUE(button) << name.toStdString();
            const QRectF box = sceneBox(button);
            EXPECT_GE(box.left(), 0) << name.toStdString();
            EXPECT_LE(box.right(), test::kNarrowestWindow.width()) << name.toStdString();
            EXPECT_LE(box.bottom(), tabBarTop) << name.toStdString();
        }

        // The longest detail Home shows, a capture another account left behind, is read whole.
        m.state = Home41State::error;
        // The state and the error text change first and the copy is made anew after them; with the
        // old copy Home would still say what it said for blocked.
        m.errorText = otherUsersLeftCaptureText(russian);
        m.copy = Home41Copy::of(russian, m);
        root->setProperty("model", QVariant::fromValue(m));
        test::shootPage(*view,
            QStringLiteral("shell41_others_capture_") + (russian ? QStringLiteral("ru") : QStringLiteral("en")), GetParam());
        QQuickItem *detail = nullptr;
        // The detail line has no name of its own, so it is reached as the visible child of an item
        // called statusSub; hidden lines are passed over.
        for (QQuickItem *sub : test::itemsNamed(view->contentItem(), QStringLiteral("statusSub")))
            for (QQuickItem *line : sub->childItems())
                detail = line->isVisible() ? line : detail;
        ASSERT_TRUE(detail);
        EXPECT_EQ(detail->property("text").toString(), *m.errorText);
        // The text comparison above cannot show this: a QML Text keeps its full string even when
        // it draws an ellipsis, and only truncated tells.
        EXPECT_FALSE(detail->property("truncated").toBool()) << "Home elides the words";
    }
    // The installed language outlives this test, and others here compare English words.
    AppL10n::install(std::make_shared<AppL10nEn>());
    // The child process runs this same test at another scale. There isScaledShotRun() is true,
    // which stops it from starting a child of its own.
    if (!test::isScaledShotRun()) {
        // The name has to match what the test framework builds: the prefix, the suite, the test
        // and the theme word from the instantiation below. Renaming the test means changing this
        // string too.
        const test::ChildOutcome scaled = test::shootAtScale(
            QStringLiteral("Themes/Shell41ScreenTest.TrafficBlockedFitsTheNarrowestWindowInBothLanguages/")
            + (GetParam() ? QStringLiteral("dark") : QStringLiteral("light")));
        EXPECT_EQ(scaled.exitCode, 0) << scaled.output.toStdString() << scaled.errors.toStdString();
    }
}

// A saved list that the page's own link check refuses (plain share links, saved from the
// clipboard) is never called valid: the card names it the saved subscription and a warning says
// what it lacks and how its servers connect; in the narrowest window, in English and Russian.
TEST_P(Shell41ScreenTest, TheTransferPageNeverCallsARefusedListValid)
{
    for (const bool russian : {false, true}) {
        SCOPED_TRACE(russian ? "Russian" : "English");
        // This test sets the language on Ui41Host, not through AppL10n, and does so before the
        // scene is loaded.
        Ui41Host::instance().setRussian(russian);
        const QString refusal = russian
            ? QStringLiteral("В подписке нет ни основной группы серверов, ни группы для мобильной сети (LTE).")
            : QStringLiteral("The subscription has neither a main server group nor one for mobile networks (LTE).");
        const QVariantMap info {{"serverCount", 2}, {"usedBytes", 0}, {"totalBytes", 0}};
        // There is a refusal but no error key: the saved list lacks something, yet no check of a
        // new link has failed. The page must keep the two apart, so the warning shows and the
        // error does not.
        const QVariantMap row {{"link", "http://198.51.100.1:8080/sub"}, {"info", info}, {"checking", false},
            {"updateFailed", false}, {"refusal", refusal}};
        show(test::kNarrowestWindow);
        root->setProperty("model", QVariantMap {{"signedIn", false}, {"subRow", row}, {"subLocked", false}});
        nav()->push(Sub41::subscriptionTransfer);
        QTest::qWait(50);
        test::shootPage(*view, QStringLiteral("subscription41_transfer_refused_") + (russian ? QStringLiteral("ru") : QStringLiteral("en")),
            GetParam());

        EXPECT_EQ(find(QStringLiteral("subRowValid"))->property("title").toString(),
            russian ? QStringLiteral("Сохранённая подписка") : QStringLiteral("Saved subscription"));
        QQuickItem *warning = find(QStringLiteral("subRowRefused"));
        EXPECT_TRUE(warning->isVisible());
        // The page shows the refusal as it was passed, then a line of its own about how the
        // servers connect.
        EXPECT_EQ(warning->property("body").toString(), refusal + u'\n'
                + (russian ? QStringLiteral("Её серверы подключаются при ручном выборе сервера.")
                           : QStringLiteral("Its servers connect with the manual server choice.")));
        EXPECT_LE(sceneBox(warning).right(), test::kNarrowestWindow.width());
        EXPECT_FALSE(find(QStringLiteral("subRowError"))->isVisible()) << "no link was checked";
    }
    // Ui41Host is one object for the whole process, so English is put back for the tests that
    // follow.
    Ui41Host::instance().setRussian(false);
}

// Turns the parameter into the last part of each test's name, as in ".../dark"; the scaled run
// above builds its filter from the same two words.
INSTANTIATE_TEST_SUITE_P(Themes, Shell41ScreenTest, ::testing::Values(false, true),
    [](const auto &info) { return info.param ? "dark" : "light"; });

// Needs no window: a plain QObject is enough of a host for the banner store, and the result is
// read from the store itself.
TEST(Ui41HostTest, AnUnopenableLinkShowsOneBanner)
{
    AppUserBanners &banners = AppUserBanners::instance();
    QObject host; // the window's banner layer
    banners.attachHost(&host);
    // The store is shared by the process, so its counter may not start at 0. Only the step counts:
    // from 4 it must go to 5, and a second banner for the same link would make it 6.
    const int before = banners.generation();
    Ui41Host::instance().openLink(QStringLiteral("not a link"));
    EXPECT_EQ(banners.generation(), before + 1);
    EXPECT_EQ(banners.text(), "Could not open link");
    // The store outlives this local host, so the host is taken off before it is destroyed.
    banners.detachHost(&host);
}

} // namespace
