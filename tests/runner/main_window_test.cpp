/*
 * Checks how the frameless window is placed, sized, dragged, closed and remembered. Tables of
 * worked cases run through plain functions that need no window: number parsing, placement on
 * screens, hit zones and the least height. The other tests attach a MainWindow to a real
 * QQuickView, act on it by mouse events or calls, then compare the view's geometry with what a
 * WindowGeometryStore reads back from a temporary folder. Two tests need a 150 % scale and start
 * themselves again in a child process with QT_SCALE_FACTOR set.
 */
#include "runner/main_window.h"
#include "runner/os/window_geometry.h"
#include "support/child_run.h"
#include "support/run_task.h"

#include <QProcessEnvironment>
#include <QQuickView>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace mirvo;
using namespace std::chrono_literals;

// Leading blanks and one sign are accepted and anything after the digits is dropped, so "12px"
// gives 12. Text with no leading number, or one too large for an int, gives no value.
TEST(WindowGeometry, ProfileIntegersAreReadAsTheProfileFunctionsRead)
{
    const struct {
        const char *text;
        // No value differs from zero: "0" must give 0, while "" must give nothing. The lowest int
        // is listed because its magnitude does not fit a positive int.
        std::optional<int> value;
    } cases[] = {
        {"100", 100}, {"  -25", -25}, {"+7", 7}, {"12px", 12}, {"0", 0}, {"-2147483648", std::numeric_limits<int>::min()},
        {"", std::nullopt}, {"px12", std::nullopt}, {"-", std::nullopt}, {"99999999999", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(parseProfileInteger(QString::fromLatin1(c.text)), c.value) << c.text;
}

TEST(WindowGeometry, RestoreKeepsTheFixedWidthAndFitsTheWorkAreaOfItsScreen)
{
    // The width always replaces the saved one; the height is a lower limit, so a saved height of
    // 300 comes back as 620 where the work area has room.
    const QSize fixed(384, 620);
    // A 1600 x 900 screen at 150 % right of the others is 1067 x 600, less a 40-pixel panel.
    const QList<ScreenArea> screens {{QRect(0, 0, 1920, 1080), QRect(0, 32, 1920, 1048)},
        {QRect(1920, 0, 1280, 1024), QRect(1920, 0, 1280, 1024)},
        {QRect(3200, 0, 1067, 600), QRect(3200, 0, 1067, 560)}};
    // The work area used when the saved rectangle touches no screen. A height of 700 is centred
    // there at x = (1920 - 384) / 2 = 768 and y = 32 + (1048 - 700) / 2 = 206.
    const QRect work(0, 32, 1920, 1048);
    const struct {
        const char *name;
        // Four edges, not a position and size: {100, 100, 600, 1000} is 500 wide and 900 high. The
        // far edges are exclusive, so 100 to 163 counts as 63 and falls under the limit of 64.
        SavedWindowRect saved;
        std::optional<QRect> placed;
    } cases[] = {
        {"as saved, width from the fixed size", {100, 100, 600, 1000}, QRect(100, 100, 384, 900)},
        {"lower than the fixed height", {100, 100, 484, 400}, QRect(100, 100, 384, 620)},
        {"on the second screen", {2000, 10, 2384, 700}, QRect(2000, 10, 384, 690)},
        {"above the panel: moved below it", {-300, -100, 84, 600}, QRect(0, 32, 384, 700)},
        {"saved at 100 %, opened at 150 %: as high as the work area", {3300, 100, 3684, 1030},
            QRect(3300, 0, 384, 560)},
        {"past the work area's bottom: raised", {2000, 800, 2384, 1500}, QRect(2000, 324, 384, 700)},
        {"past the right edge: moved in", {1700, 100, 2084, 800}, QRect(1536, 100, 384, 700)},
        {"across two screens: on the one it covers most", {1800, 100, 2184, 800}, QRect(1920, 100, 384, 700)},
        {"off every screen: centred in the work area", {5000, 5000, 5384, 5700}, QRect(768, 206, 384, 700)},
        {"off every screen and higher than the work area", {5000, 5000, 5384, 7000}, QRect(768, 32, 384, 1048)},
        {"narrower than 64", {100, 100, 163, 900}, std::nullopt},
        {"lower than 64", {100, 100, 600, 163}, std::nullopt},
        {"turned over", {600, 1000, 100, 100}, std::nullopt},
    };
    // The screen is chosen first, then the rectangle is fitted to it. From 1800 to 2184, 120
    // pixels lie on the first screen and 264 on the second, so the second wins and the left edge
    // moves to 1920. A window of 700 saved at y = 800 there rises to 1024 - 700 = 324.
    for (const auto &c : cases)
        EXPECT_EQ(restoredWindowRect(c.saved, fixed, screens, work), c.placed) << c.name;
}

TEST(WindowGeometry, AFreshWindowOpensCentredInsideTheWorkArea)
{
    const struct {
        const char *name;
        QRect work;
        QRect placed;
    } cases[] = {
        {"below a 32-pixel top panel", QRect(0, 32, 1920, 1048), QRect(768, 246, 384, 620)},
        {"a work area lower than the window", QRect(0, 27, 1280, 573), QRect(448, 27, 384, 573)},
        {"narrower than the window: its left edge wins", QRect(40, 0, 300, 800), QRect(40, 90, 384, 620)},
        {"a second screen right of the first", QRect(1920, 0, 1280, 1024), QRect(2368, 202, 384, 620)},
        {"no work area known", QRect(), QRect(0, 0, 384, 620)},
    };
    // Centring is relative to the work area's own origin: 32 + (1048 - 620) / 2 = 246 below the
    // panel. The height shrinks to a low work area, but the width never does, so a narrow area
    // keeps the left edge and lets the right one run over. An empty area leaves the full size at
    // 0,0.
    for (const auto &c : cases)
        EXPECT_EQ(freshWindowRect(QSize(384, 620), c.work), c.placed) << c.name;
}

TEST(WindowGeometry, StoreWritesAndReadsTheFourEdges)
{
    QTemporaryDir dir;
    // Neither folder in this path exists yet, so the write has to create them, and the first read
    // must cope with a missing file.
    const QString path = dir.filePath(QStringLiteral("roaming/MirvoVPN/window_geometry.ini"));
    const WindowGeometryStore store(path);
    EXPECT_FALSE(store.read());
    store.write(QRect(100, 120, 384, 700));
    const std::optional<SavedWindowRect> saved = store.read();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->left, 100);
    EXPECT_EQ(saved->top, 120);
    // The edge is left plus width, 100 + 384 = 484, and not QRect::right(), which is one less.
    EXPECT_EQ(saved->right, 484);
    EXPECT_EQ(saved->bottom, 820);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The raw text is checked as well as the values read back, since a renamed group or key would
    // still survive a write and read but lose positions already saved.
    const QByteArray text = file.readAll();
    EXPECT_TRUE(text.contains("[Window]")) << text.toStdString();
    EXPECT_TRUE(text.contains("Bottom=820")) << text.toStdString();

    // A file with a key missing is no saved position.
    QFile broken(dir.filePath(QStringLiteral("broken.ini")));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("[Window]\nLeft=1\nTop=2\nRight=500\n");
    // Closing flushes the buffered text, so the store below reads the whole file.
    broken.close();
    EXPECT_FALSE(WindowGeometryStore(broken.fileName()).read());
}

TEST(MainWindow, HitZonesOfTheFramelessWindow)
{
    const QSizeF size(384, 700);
    const struct {
        QPointF pos;
        // When set, the caption reaches down over the row below the top strip: y = 72 still moves
        // the window, y = 73 no longer does.
        bool pageTitleRow;
        WindowHitZone zone;
    } cases[] = {
        {{100, 2}, false, WindowHitZone::TopEdge},
        {{300, 699}, false, WindowHitZone::BottomEdge},
        {{10, 692}, false, WindowHitZone::BottomEdge},
        {{100, 20}, false, WindowHitZone::Caption},
        {{251, 20}, false, WindowHitZone::Caption},
        // The 132-pixel caption-button zone belongs to the app.
        {{252, 20}, false, WindowHitZone::Client},
        {{380, 20}, false, WindowHitZone::Client},
        {{100, 40}, false, WindowHitZone::Client},
        {{100, 40}, true, WindowHitZone::Caption},
        {{100, 72}, true, WindowHitZone::Caption},
        {{100, 73}, true, WindowHitZone::Client},
        {{100, 300}, false, WindowHitZone::Client},
    };
    // The button zone starts at 384 - 132 = 252, so x = 251 is still caption. Near the bottom left
    // corner the answer is the bottom edge, as only the height can be resized.
    for (const auto &c : cases)
        EXPECT_EQ(windowHitTest(c.pos, size, c.pageTitleRow), c.zone) << c.pos.x() << "," << c.pos.y() << " " << c.pageTitleRow;
}

class MainWindowTest : public ::testing::Test {
protected:
    // A failed assertion here keeps the test body from running on a window that never appeared.
    void SetUp() override
    {
        view.setGeometry(QRect(10, 10, 384, 620));
        window = std::make_unique<MainWindow>(&view, WindowGeometryStore(dir.filePath(QStringLiteral("geometry.ini"))));
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view, mirvo::test::kPatienceMs));
    }

    // A pointer dragged across the screen: its screen position is what moves, whatever the
    // window does meanwhile.
    void drag(QPoint from, QPoint to)
    {
        const QPointF start = view.mapToGlobal(QPointF(from));
        const QPointF end = start + QPointF(to - from);
        // The local position is worked out anew for each event, because the window may have moved
        // since the last one. sendEvent delivers at once, so the geometry can be checked when drag
        // returns.
        const auto send = [&](QEvent::Type type, QPointF global, Qt::MouseButton button, Qt::MouseButtons buttons) {
            QMouseEvent event(type, view.mapFromGlobal(global), global, button, buttons, {});
            QCoreApplication::sendEvent(&view, &event);
        };
        send(QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
        send(QEvent::MouseMove, end, Qt::NoButton, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, end, Qt::LeftButton, Qt::NoButton);
    }

    // Members are destroyed in reverse order: the MainWindow goes before the view it points to,
    // and the folder with the geometry file goes last.
    QTemporaryDir dir;
    QQuickView view;
    std::unique_ptr<MainWindow> window;
};

TEST(MainWindow, TheLeastHeightNeverExceedsTheWorkArea)
{
    // 900 device pixels at 150 %: 600 logical, less the panels.
    const struct {
        int available;
        int least;
    } cases[] = {{1048, 620}, {620, 620}, {570, 570}, {0, 620}};
    // The result is the smaller of 620 and the available height, except that 0, no known work
    // area, gives 620.
    for (const auto &c : cases)
        EXPECT_EQ(windowMinimumHeight(c.available), c.least) << c.available;

    // At 150 % the offscreen screen's work area is lower than 620: a window asked for 620 is
    // made to fit, and can be that short. The scale is fixed at start, so a child run checks it.
    if (test::childAction() != u"scaled") {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_SCALE_FACTOR"), QStringLiteral("1.5"));
        const test::ChildOutcome scaled
            = test::runChildTest(QStringLiteral("MainWindow.TheLeastHeightNeverExceedsTheWorkArea"), QStringLiteral("scaled"), env);
        EXPECT_EQ(scaled.exitCode, 0) << scaled.output.toStdString() << scaled.errors.toStdString();
        // The parent stops here: the checks below hold only at the child's scale.
        return;
    }
    QTemporaryDir dir;
    QQuickView view;
    view.setGeometry(QRect(10, 10, 384, 620));
    MainWindow window(&view, WindowGeometryStore(dir.filePath(QStringLiteral("geometry.ini"))));
    const QRect area = view.screen()->availableGeometry();
    // Without a screen lower than 620 the checks below would prove nothing. The view is never
    // shown in this test, so constructing the MainWindow must already have fitted it.
    ASSERT_LT(area.height(), 620);
    EXPECT_EQ(window.minimumHeight(), area.height());
    EXPECT_EQ(view.minimumHeight(), area.height());
    EXPECT_EQ(view.height(), area.height());
    EXPECT_TRUE(area.contains(view.geometry())) << "the window's bottom, its tab bar, is off the screen";
}

TEST_F(MainWindowTest, EdgesResizeOnlyTheHeightAndTheCaptionMovesTheWindow)
{
    EXPECT_TRUE(view.flags() & Qt::FramelessWindowHint);
    // Asked of the window rather than written as 620, since the offscreen screen is only 600 high
    // and the view has been cut to fit.
    const int least = window->minimumHeight();
    EXPECT_EQ(view.size(), QSize(384, least));

    // The press lands 5 pixels above the bottom edge. The pointer also goes 60 pixels sideways,
    // which must not change the width.
    drag(QPoint(200, least - 5), QPoint(260, least + 95));
    EXPECT_EQ(view.size(), QSize(384, least + 100));
    // Never below the least height.
    drag(QPoint(200, least + 95), QPoint(200, 100));
    // The pointer's travel alone would leave a height of 105, so this is the limit at work.
    EXPECT_EQ(view.size(), QSize(384, least));

    const QRect before = view.geometry();
    drag(QPoint(100, 16), QPoint(150, 46));
    EXPECT_EQ(view.geometry(), before.translated(50, 30));
    // The caption buttons' zone is the app's: no move.
    drag(QPoint(300, 16), QPoint(350, 46));
    EXPECT_EQ(view.geometry(), before.translated(50, 30));

    view.resize(900, 900);
    // The width may be put back only after resize returns, hence the wait.
    EXPECT_TRUE(test::waitUntil([&] { return view.size() == QSize(384, 900); })) << view.width();

    // The end of a drag saves the place.
    const std::optional<SavedWindowRect> saved = WindowGeometryStore(dir.filePath(QStringLiteral("geometry.ini"))).read();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->left, before.left() + 50);
}

TEST_F(MainWindowTest, CloseAsksTheHandlerAndAMinimisedWindowSavesNothing)
{
    bool allow = false;
    // Captures allow by reference, so one handler first refuses the close and hides the window,
    // then lets it through.
    window->setCloseHandler([&] {
        if (!allow)
            window->hide();
        return allow;
    });
    view.close();
    EXPECT_FALSE(view.isVisible());
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("geometry.ini"))));

    view.show();
    // Moved by a call and not by a drag, so the file checked below has to come from the accepted
    // close.
    view.setPosition(40, 50);
    allow = true;
    view.close();
    const std::optional<SavedWindowRect> saved = WindowGeometryStore(dir.filePath(QStringLiteral("geometry.ini"))).read();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->left, 40);
    EXPECT_EQ(saved->top, 50);

    view.show();
    view.setPosition(400, 400);
    view.showMinimized();
    window->saveGeometry();
    // Still 40 from the close above, not the 400 set before minimising.
    EXPECT_EQ(WindowGeometryStore(dir.filePath(QStringLiteral("geometry.ini"))).read()->left, 40);
}

TEST_F(MainWindowTest, RestorePutsTheWindowWhereTheFileSays)
{
    const QString path = dir.filePath(QStringLiteral("geometry.ini"));
    WindowGeometryStore(path).write(QRect(100, 100, 500, 900));
    // The saved width of 400 gives way to 384, and the height leaves no room below the work area's
    // top, so the saved y = 100 is lost too.
    window->restoreGeometry();
    const QRect area = view.screen()->availableGeometry();
    // The offscreen screen is 800 x 600: the saved 900 is cut to its work area.
    EXPECT_EQ(view.geometry(), QRect(100, area.top(), 384, area.height()));
}

TEST(MainWindow, AGeometrySavedAt100PercentOpensWithinTheScreenAt150)
{
    if (test::childAction() != u"scaled") {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_SCALE_FACTOR"), QStringLiteral("1.5"));
        const test::ChildOutcome scaled
            = test::runChildTest(QStringLiteral("MainWindow.AGeometrySavedAt100PercentOpensWithinTheScreenAt150"),
                QStringLiteral("scaled"), env);
        EXPECT_EQ(scaled.exitCode, 0) << scaled.output.toStdString() << scaled.errors.toStdString();
        return;
    }
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("geometry.ini"));
    // Where the window stood on the same screen at 100 %: 930 high, 40 from the top.
    WindowGeometryStore(path).write(QRect(120, 40, 384, 930));
    QQuickView view;
    view.setColor(Qt::darkCyan);
    view.setGeometry(QRect(10, 10, 384, 620));
    MainWindow window(&view, WindowGeometryStore(path));
    // Restored before the first show, so the window must open in its fitted place.
    window.restoreGeometry();
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view, mirvo::test::kPatienceMs));
    const QRect area = view.screen()->availableGeometry();
    // Makes sure the saved height really is too large for this screen; otherwise fitting would not
    // be tested.
    ASSERT_LT(area.height(), 930);
    EXPECT_TRUE(area.contains(view.geometry()))
        << "opened at " << view.x() << "," << view.y() << " " << view.width() << "x" << view.height()
        << " in a work area " << area.height() << " high";
    EXPECT_EQ(view.width(), 384);
    EXPECT_EQ(view.height(), area.height());
}
