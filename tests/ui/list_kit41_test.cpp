/*
 * Checks the list controls on three levels. The rule tests call plain look, label and key
 * functions with a palette or key data and need no window. The scene tests compile a QML snippet
 * into a real window and read properties from its items. The gallery tests load QML pages from
 * disk, grab the window and compare pixels with palette colours. In both fixtures items are found
 * by objectName, so load() or render() has to run before item(). The gallery tests also share the
 * Theme41 instance, which outlives each test.
 */
#include "core/app_assets.h"
#include "ui/fonts41.h"
#include "ui/list_kit41.h"
#include "ui/tv41_focus_area.h"

#include "support/build_paths.h"
#include "support/quick_items.h"
#include "support/screen_shots.h"
#include "support/run_task.h"

#include <QFileInfo>
#include <QImage>
#include <QQuickView>
#include <QTest>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

using namespace mirvo;

namespace {

TEST(ListKit41Rules, ButtonLooks)
{
    const Pal41 &pal = Pal41::light;
    struct Case {
        Btn41Kind kind;
        Btn41Look enabled;
    };
    // A colour of 0 is fully transparent: out and dng expect a border without a fill, and txt
    // expects nothing but its label.
    const Case cases[] = {
        {Btn41Kind::out, {pal.accentInk, 0, pal.accentInk}},
        {Btn41Kind::pri, {pal.accent, pal.accent, pal.onAccent}},
        {Btn41Kind::warn, {pal.warn, pal.warn, pal.bg}},
        {Btn41Kind::dng, {pal.danger, 0, pal.danger}},
        {Btn41Kind::txt, {0, 0, pal.accentInk}},
    };
    for (const Case &c : cases) {
        const Btn41Look look = btn41Look(c.kind, pal, true);
        // The kind is added as a number because every case fails on the same source line.
        EXPECT_EQ(look.border, c.enabled.border) << int(c.kind);
        EXPECT_EQ(look.fill, c.enabled.fill) << int(c.kind);
        EXPECT_EQ(look.label, c.enabled.label) << int(c.kind);
    }
    // Without an action border and fill lose half their alpha; the label keeps its colour.
    const Btn41Look disabled = btn41Look(Btn41Kind::pri, pal, false);
    // Half of 255 is 127.5, and the rule has to round it up to 128.
    EXPECT_EQ(qAlpha(disabled.fill), 128);
    EXPECT_EQ(qAlpha(disabled.border), 128);
    // The mask drops the alpha byte, so this compares only red, green and blue with the accent.
    EXPECT_EQ(disabled.fill & 0xFFFFFF, pal.accent & 0xFFFFFF);
    EXPECT_EQ(disabled.label, pal.onAccent);
}

TEST(ListKit41Rules, RowsBannersAndLabels)
{
    const Pal41 &pal = Pal41::dark;
    // Danger wins the colours; the warning still leaves the box unfilled with its border.
    const Row41Look both = row41Look(pal, true, true, false);
    EXPECT_EQ(both.iconColor, pal.danger);
    EXPECT_EQ(both.titleColor, pal.danger);
    EXPECT_FALSE(both.boxFilled);
    EXPECT_TRUE(both.boxBordered);
    const Row41Look accent = row41Look(pal, false, false, true);
    EXPECT_EQ(accent.titleColor, pal.accentInk);
    EXPECT_TRUE(accent.boxFilled);

    // Empty parts vanish together with their comma, so a screen reader gets no gap between the
    // title and the value.
    EXPECT_EQ(row41AccessibleLabel("Mode", "", ""), "Mode");
    EXPECT_EQ(row41AccessibleLabel("Mode", "Automatic", "On"), "Mode, Automatic, On");
    EXPECT_EQ(row41AccessibleLabel("Mode", "", "On"), "Mode, On");

    // The icon is a C string, so its characters are compared rather than its address.
    EXPECT_STREQ(banner41Look(Banner41Kind::bad, pal).icon, "warn");
    EXPECT_EQ(banner41Look(Banner41Kind::ok, pal).titleColor, pal.accentInk);
    EXPECT_EQ(banner41Look(Banner41Kind::warn, pal).border, pal.warnLine);
}

TEST(ListKit41Rules, ActivationKeys)
{
    struct Case {
        int key;
        Qt::KeyboardModifiers modifiers;
        bool repeat;
        bool press;
        Tv41KeyOutcome outcome;
    };
    // Qt marks keys of the numeric pad with KeypadModifier, so that modifier must not block Enter,
    // while Control does. A held key is swallowed on repeat: it neither activates a second time
    // nor travels on to another handler.
    const Case cases[] = {
        {Qt::Key_Return, Qt::NoModifier, false, true, Tv41KeyOutcome::activate},
        {Qt::Key_Enter, Qt::KeypadModifier, false, true, Tv41KeyOutcome::activate},
        {Qt::Key_Space, Qt::NoModifier, false, true, Tv41KeyOutcome::activate},
        {Qt::Key_Space, Qt::NoModifier, true, true, Tv41KeyOutcome::swallow},
        {Qt::Key_Return, Qt::NoModifier, true, true, Tv41KeyOutcome::swallow},
        {Qt::Key_Space, Qt::NoModifier, false, false, Tv41KeyOutcome::pass}, // release
        {Qt::Key_Return, Qt::ControlModifier, false, true, Tv41KeyOutcome::pass},
        {Qt::Key_A, Qt::NoModifier, false, true, Tv41KeyOutcome::pass},
    };
    for (const Case &c : cases)
        EXPECT_EQ(tv41KeyOutcome(c.key, c.modifiers, c.repeat, c.press), c.outcome) << c.key << " " << c.repeat;
}

// The blocks in a real scene under a desktop column.
class ListKit41Scene : public ::testing::Test {
protected:
    // A failed ASSERT leaves only this function, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
    // stop the test before it touches a null root.
    void load(const QByteArray &body)
    {
        engine.addImportPath(QStringLiteral("qrc:/"));
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nimport Mirvo\n" + body, QUrl());
        // The result is null when the snippet fails to compile and also when its root is not an
        // Item.
        root.reset(qobject_cast<QQuickItem *>(component.create()));
        ASSERT_TRUE(root) << component.errorString().toStdString();
        window.resize(430, 800);
        // This sets the visual parent only; ownership stays with root.
        root->setParentItem(window.contentItem());
        window.show();
        // Grabbing renders a frame synchronously, so pending layout is done before a test reads
        // sizes or visibility.
        window.grabWindow();
    }
    // Searches the descendants only; the root itself has to be reached through root.get().
    QQuickItem *item(const char *name) const { return root->findChild<QQuickItem *>(QString::fromLatin1(name)); }
    QList<QQuickItem *> itemsNamed(const char *name) const { return test::itemsNamed(root.get(), QString::fromLatin1(name)); }
    int visibleCount(const char *name) const
    {
        int count = 0;
        // isVisible() also reflects hidden ancestors, not just the item's own flag.
        for (QQuickItem *child : itemsNamed(name))
            count += child->isVisible() ? 1 : 0;
        return count;
    }

    // Members are destroyed in reverse order, so the items go first, then the window, and the
    // engine that made them last.
    QQmlEngine engine;
    QQuickWindow window;
    std::unique_ptr<QQuickItem> root;
};

TEST_F(ListKit41Scene, CardDividersAndDimmedSwitchRow)
{
    ASSERT_NO_FATAL_FAILURE(load(R"(
Column {
    width: 400
    ListCard41 { objectName: "one"; Row41 { title: "A" } }
    ListCard41 { objectName: "three"; Row41 { title: "A" } Row41 { title: "B" } Row41 { title: "C" } }
    ListCard41 { objectName: "repeated"; Repeater { model: 3; Row41 { title: "R" } } }
    Row41 { objectName: "switchRow"; title: "Kill switch"; switchValue: true }
    Section41 { objectName: "section"; label: "Servers" }
}
)"));
    auto *one = item("one");
    auto *three = item("three");
    ASSERT_TRUE(one && three);
    EXPECT_EQ(one->property("dividerCount").toInt(), 0);
    EXPECT_EQ(three->property("dividerCount").toInt(), 2);
    EXPECT_EQ(item("repeated")->property("dividerCount").toInt(), 2) << "the Repeater is no row";
    // Dividers sit between rows, n - 1 for n rows: 0 + 2 + 2 over the three cards.
    EXPECT_EQ(visibleCount("listCard41Divider"), 4);
    EXPECT_EQ(item("section")->property("text").toString(), "SERVERS");
    auto *switchRow = item("switchRow");
    EXPECT_FALSE(switchRow->property("hasTap").toBool());
    auto *thumbParent = switchRow->findChild<QQuickItem *>("switch41Thumb")->parentItem();
    EXPECT_DOUBLE_EQ(thumbParent->opacity(), 0.55);
}

// Keyboard traversal and activation are driven through real key events by the QML test cases in
// tests/quick.

TEST_F(ListKit41Scene, SplitStacksBelow540)
{
    ASSERT_NO_FATAL_FAILURE(load(R"(
Tv41Split { objectName: "split"; width: 539
    first: Rectangle { implicitHeight: 10 }
    second: Rectangle { implicitHeight: 20 } }
)"));
    auto *split = root.get();
    EXPECT_FALSE(split->property("sideBySide").toBool());
    // Stacked, the heights add up with the gap to 46; side by side, the taller pane alone decides,
    // giving 20.
    EXPECT_DOUBLE_EQ(split->implicitHeight(), 10 + 16 + 20);
    // The bindings follow the width change at once, so no new frame is needed before the checks.
    split->setWidth(540);
    EXPECT_TRUE(split->property("sideBySide").toBool());
    EXPECT_DOUBLE_EQ(split->implicitHeight(), 20);
}

TEST_F(ListKit41Scene, FocusWrapperOutsideTheDesktopColumnIsInert)
{
    ASSERT_NO_FATAL_FAILURE(load(R"(
Item {
    width: 400; height: 200
    Btn41 { objectName: "plain"; label: "Plain"; tapAction: () => {} }
}
)"));
    auto *plain = item("plain");
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->property("desktop").toBool());
    EXPECT_FALSE(plain->activeFocusOnTab());
}

} // namespace

namespace {

const QString kGalleryDir = test::fixturePath("../ui/gallery/");

// A gallery page rendered in a real window; the picture is kept for people to look at.
class KitGalleryScreen : public ::testing::Test {
protected:
    static void SetUpTestSuite() { Fonts41::registerFonts(AppAssets::root()); }
    // The theme is shared by the whole process, so a dark run must not leak into later tests.
    void TearDown() override { Theme41::instance().setDark(false); }

    QImage render(const QString &page, QSize size, bool dark)
    {
        // Set before the page is created, so its first frame already uses the right palette.
        Theme41::instance().setDark(dark);
        // Replacing the view destroys the previous page, so item pointers must be fetched again
        // after each render.
        view = std::make_unique<QQuickView>();
        view->engine()->addImportPath(QStringLiteral("qrc:/"));
        view->setResizeMode(QQuickView::SizeRootObjectToView);
        view->setSource(QUrl::fromLocalFile(kGalleryDir + page));
        for (const QQmlError &error : view->errors())
            ADD_FAILURE() << error.toString().toStdString();
        view->resize(size);
        view->show();
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get(), mirvo::test::kPatienceMs));
        QCoreApplication::processEvents();
        const QImage image = view->grabWindow();
        // The name joins page and size, for example ListKitGallery_430x1300.
        test::saveScreenShot(image,
            QStringLiteral("%1_%2x%3").arg(QFileInfo(page).baseName()).arg(size.width()).arg(size.height()));
        return image;
    }
    QQuickItem *item(const char *name) const
    {
        return view->rootObject()->findChild<QQuickItem *>(QString::fromLatin1(name));
    }
    // fx and fy are fractions of the item's size. The result is in scene units, which match image
    // pixels at a device pixel ratio of 1.
    QPoint pointIn(const char *name, double fx, double fy) const
    {
        QQuickItem *found = item(name);
        const QPointF p = found->mapToScene({found->width() * fx, found->height() * fy});
        return p.toPoint();
    }

    std::unique_ptr<QQuickView> view;
};

// The largest difference of a single channel, ignoring alpha: channels off by 1, 3 and 2 give 3.
int channelDistance(QRgb a, QRgb b)
{
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

// Blends top onto an opaque colour: a channel of 200 at alpha 128 over 100 gives 150. The result
// is opaque, like the grabbed pixel it is compared with.
QRgb over(QRgb top, QRgb below)
{
    const double a = qAlpha(top) / 255.0;
    auto mix = [a](int t, int b) { return int(std::lround(t * a + b * (1 - a))); };
    return qRgb(mix(qRed(top), qRed(below)), mix(qGreen(top), qGreen(below)), mix(qBlue(top), qBlue(below)));
}

TEST_F(KitGalleryScreen, ListBlocksInBothPalettes)
{
    for (bool dark : {true, false}) {
        const QImage image = render(QStringLiteral("ListKitGallery.qml"), {430, 1300}, dark);
        ASSERT_FALSE(image.isNull());
        const Pal41 &pal = Pal41::of(dark);
        // A disabled primary button: the fill at half alpha over the page, the label at full colour.
        EXPECT_LE(channelDistance(image.pixel(pointIn("disabled", 0.04, 0.5)), over(halfAlpha(pal.accent), pal.bg)), 3)
            << (dark ? "dark" : "light");
        // Sampled near the left edge to stay clear of the label; the tolerance of 3 absorbs
        // rounding in the renderer.
        EXPECT_LE(channelDistance(image.pixel(pointIn("primary", 0.04, 0.5)), pal.accent), 3);
        // The switch row's track is the accent while on.
        QQuickItem *row = item("switchRow");
        // Left of the thumb, which sits at the right while on.
        const QPointF track = row->mapToScene({row->width() - 14 - 51 + 8, row->height() / 2});
        EXPECT_LE(channelDistance(image.pixel(track.toPoint()), pal.accent), 3);
    }
}

TEST_F(KitGalleryScreen, HomeLayoutAtThreeHeights)
{
    struct Case {
        int height;
        bool compact;
    };
    for (const Case c : {Case{700, false}, Case{560, true}, Case{400, true}}) {
        render(QStringLiteral("HomeLayoutGallery.qml"), {390, c.height}, true);
        auto *layout = item("layout");
        ASSERT_TRUE(layout);
        EXPECT_EQ(layout->property("compact").toBool(), c.compact) << c.height;
        // Exactly one of the two status items shows at each height.
        EXPECT_EQ(item("statusN")->isVisible(), !c.compact);
        EXPECT_EQ(item("statusC")->isVisible(), c.compact);
    }
    // The view still holds the last case, 400 high, so the layout is 67.4 taller than its window.
    EXPECT_NEAR(item("layout")->height(), 467.4, 1e-6); // the short window scrolls
}

} // namespace
