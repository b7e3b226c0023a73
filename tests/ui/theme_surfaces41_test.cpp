// Surfaces that once showed the platform's look instead of the theme's, light and dark: a hover
// hint, the support tab's title and page, the installed programs' search field, and the pick
// dialog's Cancel.
#include "core/app_paths.h"
#include "data/app_preferences.h"
#include "features/v41/apps/windows_vpn_apps41_state.h"
#include "features/v41/shell/shell41_nav.h"
#include "features/v41/shell/ui41_host.h"
#include "ui/pal41.h"

#include "support/page_shots.h"
#include "ui/screen41_fixture.h"
#include "support/run_task.h"

#include <QCoroTask>
#include <QTemporaryDir>

#include <optional>

namespace mirvo::test {
namespace {

// The parameter is the theme: false is light, true is dark. A test loads QML, drives it, then
// compares pixels of the window's image with that theme's palette; a small colour distance means
// the palette colour is there, a large one that it is not.
class ThemeSurfaces41Test : public Screen41Fixture {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        const QString folder = m_dir.filePath(QStringLiteral("data"));
        QDir().mkpath(folder);
        AppPaths::overrideFolders({folder, folder, folder, folder, folder});
    }
    void TearDown() override
    {
        // The screen is torn down while the override still holds; m_dir is deleted later, with the
        // test object.
        Screen41Fixture::TearDown();
        AppPaths::resetOverride();
    }
    const Pal41 &pal() const { return Pal41::of(GetParam()); }
    // These words must match the names given where the suite is instantiated: the scaled run picks
    // its test by them.
    QString theme() const { return GetParam() ? QStringLiteral("dark") : QStringLiteral("light"); }

    QTemporaryDir m_dir;
};

// A hover hint is the kit's: a rounded box in the theme's text colour, not the platform's yellow.
TEST_P(ThemeSurfaces41Test, AHoverHintIsTheKits)
{
    show(R"(
import QtQuick
import Mirvo
Rectangle {
    color: Theme41.pal.bg
    LogsAction {
        objectName: "action"
        x: 300
        y: 120
        iconName: "refresh"
        tooltip: "Auto-refresh tunnel log"
        tapAction: () => {}
    }
}
)",
        kNarrowestWindow);
    QQuickItem *action = find(QStringLiteral("action"));
    // From outside it: a pointer already resting there from an earlier window enters nothing.
    QTest::mouseMove(view.get(), QPoint(2, 2));
    QTest::mouseMove(view.get(), sceneBox(action).center().toPoint());
    QQuickItem *box = nullptr;
    // The box is looked up anew on each poll, as it may be null until the hint exists; full
    // opacity is needed before its pixels are compared.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        box = itemNamed(view->contentItem(), QStringLiteral("tip41Box"));
        return box && box->isVisible() && box->opacity() == 1;
    }, mirvo::test::kPatienceMs));
    QTest::qWait(200); // the fade in ends
    const QImage image = grab(QStringLiteral("tip41"));
    const QRectF tip = sceneBox(box);
    EXPECT_TRUE(QRectF(QPointF(), kNarrowestWindow).contains(tip)) << "inside the narrowest window";
    EXPECT_LT(tip.bottom(), sceneBox(action).top()) << "above what it explains";
    // Four pixels in from the left edge at mid-height is meant to hit the box's fill, not its
    // words.
    EXPECT_LT(colourDistance(at(image, QPointF(tip.left() + 4, tip.center().y())), pal().text), 8);
    // Half a pixel in from the corner lies outside the rounding, so the fill must not show there;
    // a square box would fail.
    EXPECT_GT(colourDistance(at(image, tip.topLeft() + QPointF(0.5, 0.5)), pal().text), 60) << "a rounded corner";
    // The limit is looser than the 8 used for fills, since thin antialiased strokes may not reach
    // the full colour.
    EXPECT_LT(nearest(image, box, pal().bg), 60) << "its words in the page's colour";
    EXPECT_EQ(itemNamed(view->contentItem(), QStringLiteral("tip41Text"))->property("text").toString(),
        "Auto-refresh tunnel log");
}

// The alias lets C++ reach the navigation, whose id is not visible outside the component. model
// sits on the root so that a test can swap it; parent.model is spelled out because a bare model
// there would mean the scaffold's own property.
const char kSignedInShell[] = R"(
import QtQuick
import Mirvo

Item {
    property alias nav: navigation
    property var model: ({ signedIn: true, serverMode: "auto" })
    Shell41Nav { id: navigation }
    Shell41Scaffold {
        anchors.fill: parent
        nav: navigation
        model: parent.model
    }
}
)";

// The Support tab has the tabs' large title and their page colour, signed in and out; pushed as
// a page its bar names it instead.
TEST_P(ThemeSurfaces41Test, TheSupportTabHasItsTitleOnThePageColour)
{
    show(kSignedInShell, kNarrowestWindow);
    auto *nav = qvariant_cast<Shell41Nav *>(root->property("nav"));
    nav->selectTab(Tab41::support);
    QTest::qWait(50);
    QQuickItem *title = find(QStringLiteral("supportTitle"));
    EXPECT_TRUE(title->isVisible());
    EXPECT_EQ(title->property("text").toString(), "Support");
    EXPECT_LE(sceneBox(title).right(), kNarrowestWindow.width());
    EXPECT_GT(sceneBox(find(QStringLiteral("supportTicketNew"))).left(), sceneBox(title).left());
    QImage image = shootPage(*view, QStringLiteral("support41_signed_in"), GetParam());
    // Read two pixels from the left edge, beside the content, to get the page's background.
    EXPECT_LT(colourDistance(image.pixel(2, 300), pal().bg), 8) << "the page colour of the other tabs";

    nav->openOn(Tab41::support, Sub41::legacySupport);
    QTest::qWait(50);
    EXPECT_FALSE(title->isVisible()) << "the bar names the page";

    // The whole map is replaced, and the scaffold's binding passes the new one on. The signed-out
    // page has a title item of its own, so it is looked up under another name.
    root->setProperty("model", QVariantMap {{"signedIn", false}});
    nav->selectTab(Tab41::home);
    nav->selectTab(Tab41::support);
    QTest::qWait(50);
    QQuickItem *signedOut = find(QStringLiteral("shellSupportTitle"));
    EXPECT_EQ(signedOut->property("text").toString(), "Support");
    image = shootPage(*view, QStringLiteral("support41_signed_out"), GetParam());
    EXPECT_LE(sceneBox(signedOut).bottom(), sceneBox(find(QStringLiteral("shellSupportCaption"))).top());
    EXPECT_LT(colourDistance(image.pixel(2, 300), pal().bg), 8);

    // The scaled run starts this same test again in a child process by its full name; the guard
    // keeps the child from starting another.
    if (!isScaledShotRun()) {
        const ChildOutcome scaled = shootAtScale(QStringLiteral("Themes/ThemeSurfaces41Test.TheSupportTabHasItsTitleOnThePageColour/") + theme());
        EXPECT_EQ(scaled.exitCode, 0) << scaled.output.toStdString() << scaled.errors.toStdString();
    }
}

// The installed programs' search field is the kit's field on the card colour, not a white
// platform box on the dark page.
TEST_P(ThemeSurfaces41Test, TheProgramSearchIsTheKitsField)
{
    show(R"(
import QtQuick
import Mirvo
Rectangle {
    color: Theme41.pal.bg
    WindowsVpnApps41State { id: apps; objectName: "apps" }
    InstalledAppsPicker41 {
        anchors.fill: parent
        pageState: apps
    }
}
)",
        kNarrowestWindow);
    auto *state = root->findChild<WindowsVpnApps41State *>(QStringLiteral("apps"));
    ASSERT_TRUE(state);
    AppPreferences prefs;
    // A loader with one fixed record is attached, so the list does not depend on what this machine
    // has installed.
    state->attach(&prefs, []() -> QCoro::Task<QList<InstalledAppRecord>> {
        co_return QList<InstalledAppRecord> {{.icon = std::nullopt, .name = QStringLiteral("curl"), .path = QStringLiteral("/usr/bin/curl")}};
    });
    state->openPicker();
    ASSERT_TRUE(QTest::qWaitFor([state] { return !state->pickerLoading() && state->pickerApps().size() == 1; }, mirvo::test::kPatienceMs));
    QQuickItem *field = find(QStringLiteral("pickerSearch"));
    const QImage image = grab(QStringLiteral("installed_apps_picker"));
    const QRectF box = sceneBox(field);
    EXPECT_LT(colourDistance(at(image, QPointF(box.right() - 8, box.center().y())), pal().card), 8);
    // Only checked in the dark theme: on a light page white may be a proper colour.
    if (GetParam()) {
        EXPECT_GT(nearest(image, field, qRgb(255, 255, 255)), 90) << "no white box on the dark page";
    }
    EXPECT_LT(nearest(image, field, pal().faint), 24) << "the kit's frame";
}

const char kPickLayer[] = R"(
import QtQuick
import Mirvo

Rectangle {
    color: Theme41.pal.bg
    ShellDialogLayer41 {}
}
)";

// A pick marks the current choice and has a Cancel that answers none, in both languages.
TEST_P(ThemeSurfaces41Test, APickHasACancelThatChoosesNothing)
{
    for (const bool russian : {false, true}) {
        SCOPED_TRACE(russian ? "ru" : "en");
        Ui41Host::instance().setRussian(russian);
        show(kPickLayer, kNarrowestWindow);
        // Two layers: the outer is empty until pick answers, the inner is the chosen index, or
        // empty for Cancel. So has_value() means answered, and a nullopt inside means nothing was
        // chosen.
        std::optional<std::optional<int>> picked;
        // The closure needs a name that lives through the loop body: the coroutine reaches picked
        // through it after resuming, and a temporary would be gone by then.
        const auto picking = [&picked]() -> QCoro::Task<void> {
            const QStringList languages {QStringLiteral("System"), QStringLiteral("Русский"), QStringLiteral("English")};
            picked = co_await Ui41Host::instance().pick(QStringLiteral("App language"), languages, 2);
        };
        // A QCoro task starts at once, so the dialog has already been asked for when the card is
        // looked up.
        const QCoro::Task<void> asked = picking();
        QQuickItem *card = find(QStringLiteral("shellDialogCard"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return card->isVisible() && card->opacity() == 1; }, mirvo::test::kPatienceMs));
        // The 2 passed to pick is the current choice, English, counted from zero.
        EXPECT_EQ(find(QStringLiteral("shellDialogOption:2"))->property("icon").toString(), "check");
        QQuickItem *cancel = find(QStringLiteral("shellDialogCancel"));
        EXPECT_EQ(cancel->property("label").toString(), russian ? "Отмена" : "Cancel");
        EXPECT_TRUE(sceneBox(card).contains(sceneBox(cancel)));
        shootPage(*view, russian ? QStringLiteral("shell41_pick_ru") : QStringLiteral("shell41_pick"), GetParam());
        click(cancel);
        ASSERT_TRUE(QTest::qWaitFor([&] { return picked.has_value(); }, mirvo::test::kPatienceMs));
        EXPECT_EQ(*picked, std::nullopt);
    }
    // The host is one shared instance, and the last round left it in Russian.
    Ui41Host::instance().setRussian(false);
}

INSTANTIATE_TEST_SUITE_P(Themes, ThemeSurfaces41Test, ::testing::Values(false, true),
    [](const auto &info) { return info.param ? "dark" : "light"; });

} // namespace
} // namespace mirvo::test
