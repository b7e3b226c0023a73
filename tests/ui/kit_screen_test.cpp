// The kit's QML elements on screen: the gallery page (every icon, flags, marquee, banners) inside
// the real window frame, rendered and probed pixel by pixel.

#include "core/app_assets.h"
#include "engine/method_channel.h"
#include "ui/app_user_banners.h"
#include "ui/desktop_window_chrome.h"
#include "ui/fonts41.h"
#include "ui/pal41.h"
#include "ui/tap_haptics.h"
#include "ui/tap_haptics_scope.h"
#include "ui/theme41.h"

#include "support/build_paths.h"
#include "support/fake_clock.h"
#include "support/quick_items.h"
#include "support/screen_shots.h"
#include "support/run_task.h"

#include <QFontInfo>
#include <QGlyphRun>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QRawFont>
#include <QSignalSpy>
#include <QTest>
#include <QTextLayout>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

using namespace mirvo;

namespace {

const QString kGallery = test::fixturePath("../ui/gallery/KitGallery.qml");

// The runner's end of "mirvo/windows_shell", recording what the app sends.
class RecordingShell {
public:
    // Registers on the platform messenger, the same one the app sends through. The handler
    // captures this object, so it has to stay where it is for as long as the channel lives; tests
    // therefore create it before the gallery.
    RecordingShell() : m_channel(QStringLiteral("mirvo/windows_shell"), BinaryMessenger::platform())
    {
        m_channel.setMethodCallHandler([this](const MethodCall &call, std::shared_ptr<MethodResult> result) {
            // Calls are kept in the order they arrive, which lets a test check a call by its
            // index. Each one is then answered, so the sender is not left waiting for a result.
            calls.append({call.method, call.arguments});
            result->success();
        });
    }
    QList<std::pair<QString, QVariant>> calls;

private:
    // Declared after the list, so the channel is destroyed before the list its handler writes to.
    MethodChannel m_channel;
};

// A piece of QML, created and shown in `view` at the given size.
std::unique_ptr<QObject> showInline(QQuickView &view, const char *qml, QSize size)
{
    // The Mirvo module lies in the program's resources, and the import fails unless the engine is
    // told to look there.
    view.engine()->addImportPath(QStringLiteral("qrc:/"));
    QQmlComponent component(view.engine());
    component.setData(qml, {});
    std::unique_ptr<QObject> root(component.create());
    // A mistake in the QML gives a null object; throwing the component's error text makes the test
    // fail with the reason.
    if (!root)
        throw std::runtime_error(component.errorString().toStdString());
    // Sets the visual parent only. Ownership stays with the returned pointer, so the caller
    // declares the view first and the root is destroyed before it.
    qobject_cast<QQuickItem *>(root.get())->setParentItem(view.contentItem());
    view.resize(size);
    view.show();
    // Clicks, focus and rendering need a window that is really on screen, so nothing is returned
    // before it is exposed.
    if (!QTest::qWaitForWindowExposed(&view, mirvo::test::kPatienceMs))
        throw std::runtime_error("the window was never shown");
    return root;
}

class KitScreenTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // A static local registers the fonts once per process, even if the suite is set up again
        // for a repeated run.
        static const QStringList families = Fonts41::registerFonts(AppAssets::root());
        Q_UNUSED(families);
    }

    void TearDown() override
    {
        // The banners and the theme are process-wide singletons, so changes made by one test would
        // otherwise show in the next.
        AppUserBanners::instance().setBannerStyle(AppUserBannerStyle::topStrip);
        Theme41::instance().setDark(false);
    }

    // The gallery in a window of the given size, shown and rendered once.
    std::unique_ptr<QQuickView> showGallery(QSize size, bool dark = true)
    {
        // Set before the QML is loaded, so the first frame is already drawn in the wanted theme.
        Theme41::instance().setDark(dark);
        auto view = std::make_unique<QQuickView>();
        view->engine()->addImportPath(QStringLiteral("qrc:/"));
        // The gallery follows the window's size, which is what makes the requested width reach the
        // column rules.
        view->setResizeMode(QQuickView::SizeRootObjectToView);
        view->setSource(QUrl::fromLocalFile(kGallery));
        // Load errors are reported as test failures here; the null returned below then lets the
        // caller stop at its assertion.
        for (const QQmlError &error : view->errors())
            ADD_FAILURE() << error.toString().toStdString();
        view->resize(size);
        if (!view->rootObject())
            return nullptr;
        view->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get(), mirvo::test::kPatienceMs));
        QCoreApplication::processEvents();
        return view;
    }

    static QQuickItem *find(QQuickView &view, const char *name)
    {
        // Searches the whole tree by object name and throws when nothing is found, so callers can
        // use the result directly and the failure names the item.
        QQuickItem *item = view.rootObject()->findChild<QQuickItem *>(QString::fromLatin1(name));
        if (!item)
            throw std::runtime_error(std::string("no item ") + name);
        return item;
    }

    // A picture of the window, kept among the test program's screen shots.
    static QImage grab(QQuickView &view, const QString &name)
    {
        // Gives pending bindings and short animations a moment to reach the window before the
        // picture is taken.
        QTest::qWait(50);
        QImage image = view.grabWindow();
        test::saveScreenShot(image, name);
        // One fixed format, so that pixels can be compared as plain ARGB numbers whatever the
        // window's surface uses.
        return image.convertToFormat(QImage::Format_ARGB32);
    }

    // Forces the alpha to full, because the window's surface may carry another value there while
    // the expected colours are written with 0xFF.
    static QRgb at(const QImage &image, int x, int y) { return image.pixel(x, y) | 0xFF000000; }
};

TEST_F(KitScreenTest, WideDarkWindowShowsTheCentredColumnAndTheBar)
{
    // Answers in place of the native window, so the commands the title bar sends on start-up have
    // a receiver.
    RecordingShell shell;
    auto view = showGallery({1000, 700});
    ASSERT_TRUE(view);
    const QImage shot = grab(*view, QStringLiteral("gallery-dark-1000"));
    // Makes sure one picture pixel is one scene unit; at another scale factor the coordinates
    // below would probe the wrong places.
    ASSERT_EQ(shot.width(), 1000);

    // The column: 430 wide from x 285, the page background on both sides. The marquee card
    // spans the column inside its 16 px padding.
    QQuickItem *scope = find(*view, "desktop41Scope");
    ASSERT_TRUE(scope);
    // The widest the column gets; the window leaves 1000 - 430 = 570 px, half of it, 285, on each
    // side.
    EXPECT_EQ(scope->width(), 430);
    EXPECT_EQ(scope->mapToScene({0, 0}).x(), 285);
    QQuickItem *marquee = find(*view, "marquee");
    ASSERT_TRUE(marquee);
    // Half the marquee's height gives a line that crosses its card, for probing from left to
    // right.
    const int cardY = int(marquee->mapToScene({0, marquee->height() / 2}).y());
    EXPECT_EQ(at(shot, 100, cardY), Pal41::dark.bg);
    // The card begins 16 px inside the column, so 14 must still show the page and 18 the card; the
    // right side is checked in mirror image.
    EXPECT_EQ(at(shot, 285 + 14, cardY), Pal41::dark.bg);
    EXPECT_EQ(at(shot, 285 + 18, cardY), Pal41::dark.card);
    EXPECT_EQ(at(shot, 285 + 430 - 18, cardY), Pal41::dark.card);
    EXPECT_EQ(at(shot, 285 + 430 - 14, cardY), Pal41::dark.bg);
    EXPECT_EQ(at(shot, 900, cardY), Pal41::dark.bg);

    // The 32 px bar: its colour, the status dot, and below it the divider then the page.
    EXPECT_EQ(at(shot, 300, 4), 0xFF1C1F24u);
    // The dot is centred in the bar's height: 32 / 2 = 16.
    EXPECT_EQ(at(shot, 16, 16), Pal41::dark.good);
    // The bar is 32 px and its divider 1 px, so y 40 is already on the page.
    EXPECT_EQ(at(shot, 300, 40), Pal41::dark.bg);
    QQuickItem *statusText = find(*view, "statusText");
    ASSERT_TRUE(statusText);
    EXPECT_EQ(statusText->property("text").toString(), u"CONNECTED");
    for (const char *button : {"pinButton", "minimizeButton", "closeButton"})
        EXPECT_TRUE(find(*view, button)) << button;
    // Counted from the right edge, the close and minimise buttons are 46 px wide and the pin 40:
    // 46, 92, 132.
    EXPECT_EQ(find(*view, "closeButton")->mapToScene({0, 0}), QPointF(1000 - 46, 0));
    EXPECT_EQ(find(*view, "minimizeButton")->mapToScene({0, 0}), QPointF(1000 - 92, 0));
    EXPECT_EQ(find(*view, "pinButton")->mapToScene({0, 0}), QPointF(1000 - 132, 0));

    // Close turns red only while hovered; minimise never does.
    const QPoint closeCorner(1000 - 44, 2);
    // Both corner points lie 2 px inside their button, away from the icon, so they read the fill
    // alone.
    const QPoint minimizeCorner(1000 - 90, 2);
    EXPECT_EQ(at(shot, closeCorner.x(), closeCorner.y()), 0xFF1C1F24u);
    // 23 px from the edge is the middle of the 46 px close button.
    QTest::mouseMove(view.get(), {1000 - 23, 16});
    QImage hovered = grab(*view, QStringLiteral("close-hovered"));
    EXPECT_EQ(at(hovered, closeCorner.x(), closeCorner.y()), 0xFFE81123u);
    QTest::mouseMove(view.get(), {1000 - 69, 16});
    QTest::qWait(250); // the minimise fill fades in
    hovered = grab(*view, QStringLiteral("minimize-hovered"));
    // Moving on to the neighbour must clear the red; a fill left behind would mean that the button
    // missed the pointer leaving.
    EXPECT_EQ(at(hovered, closeCorner.x(), closeCorner.y()), 0xFF1C1F24u);
    EXPECT_NE(at(hovered, minimizeCorner.x(), minimizeCorner.y()), 0xFFE81123u);
    // Different from the bar and from the red: the minimise button has a hover fill, only a
    // neutral one.
    EXPECT_NE(at(hovered, minimizeCorner.x(), minimizeCorner.y()), 0xFF1C1F24u);
}

TEST_F(KitScreenTest, NarrowLightWindowFillsTheColumn)
{
    auto view = showGallery({400, 640}, false);
    ASSERT_TRUE(view);
    const QImage shot = grab(*view, QStringLiteral("gallery-light-400"));
    // 400 px is less than the column's 430, so the column takes the whole window and starts at 0.
    EXPECT_EQ(find(*view, "desktop41Scope")->width(), 400);
    EXPECT_EQ(at(shot, 300, 4), 0xFFF3F3F3u);
    QQuickItem *scope = find(*view, "desktop41Scope");
    // The lookup finds the scope around an item: the marquee lies inside the column, the status
    // text in the bar outside it.
    EXPECT_TRUE(Desktop41Scope::of(find(*view, "marquee")));
    EXPECT_FALSE(Desktop41Scope::of(find(*view, "statusText")));
    EXPECT_EQ(scope->mapToScene({0, 0}).x(), 0);

    // The bar's buttons follow a change of theme while shown: the pin's icon turns light.
    const auto pinIconColour = [&] {
        // The icon is recognised by its class name, since it is drawn inside the button; comparing
        // the end allows for a namespace in front. With no match the colour is invalid and the
        // comparisons below fail.
        for (QQuickItem *item : find(*view, "pinButton")->findChildren<QQuickItem *>()) {
            if (QByteArray(item->metaObject()->className()).endsWith("StandardIcon41"))
                return item->property("color").value<QColor>();
        }
        return QColor();
    };
    EXPECT_EQ(pinIconColour(), chromeIconColor(false, false, Theme41::instance().primary()));
    Theme41::instance().setDark(true);
    // Read from the same icon without showing the page again, so the colour has to follow the
    // theme through its binding. The expected accent is read again too, as it belongs to the
    // theme.
    EXPECT_EQ(pinIconColour(), chromeIconColor(true, false, Theme41::instance().primary()));
}

TEST_F(KitScreenTest, ChromeTellsTheRunnerAboutThePageTitleRowAndSendsWindowCommands)
{
    RecordingShell shell;
    auto view = showGallery({1000, 700});
    ASSERT_TRUE(view);
    // Showing the window alone must send the layout once, so the native side does not have to
    // assume a default.
    QTRY_COMPARE_WITH_TIMEOUT(shell.calls.size(), 1, mirvo::test::kPatienceMs);
    const QVariantMap off {{QStringLiteral("showPageTitleRow"), false}};
    const QVariantMap on {{QStringLiteral("showPageTitleRow"), true}};
    EXPECT_EQ(shell.calls[0], std::make_pair(QStringLiteral("setWindowChromeLayout"), QVariant(off)));

    QObject *gallery = view->rootObject();
    gallery->setProperty("showPageTitleRow", true);
    QTRY_COMPARE_WITH_TIMEOUT(shell.calls.size(), 2, mirvo::test::kPatienceMs);
    EXPECT_EQ(shell.calls[1].second, QVariant(on));
    // The bar, its divider, the title row and the row's divider: 32 + 1 + 40 + 1 = 74.
    QTRY_COMPARE_WITH_TIMEOUT(find(*view, "chromeBar")->height(), 32 + 1 + 40 + 1, mirvo::test::kPatienceMs);
    grab(*view, QStringLiteral("gallery-title-row"));
    gallery->setProperty("showPageTitleRow", false);
    QTRY_COMPARE_WITH_TIMEOUT(shell.calls.size(), 3, mirvo::test::kPatienceMs);
    EXPECT_EQ(shell.calls[2].second, QVariant(off));
    gallery->setProperty("pageTitle", QStringLiteral("rebuilt")); // no change of the row: nothing sent
    // An absent message cannot be waited for, so an unwanted one is given some time to arrive
    // before the count is checked.
    QTest::qWait(50);
    EXPECT_EQ(shell.calls.size(), 3);

    // The pin asks for the negated value; the caption buttons go to the runner.
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, {1000 - 112, 16});
    // The pin lies 112 px from the right edge, the middle of its 40 px. It changes only the page's
    // property: the fourth recorded call below is the minimise command, so the pin sent nothing to
    // the runner.
    EXPECT_TRUE(gallery->property("alwaysOnTop").toBool());
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, {1000 - 69, 16});
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, {1000 - 23, 16});
    // Two clicks add two calls to the three layout messages. They travel through the channel, so
    // the count is waited for.
    QTRY_COMPARE_WITH_TIMEOUT(shell.calls.size(), 5, mirvo::test::kPatienceMs);
    EXPECT_EQ(shell.calls[3].first, u"minimizeWindow");
    EXPECT_EQ(shell.calls[4].first, u"closeWindow");
}

TEST_F(KitScreenTest, NestedNavigatorReportsWhenAPageStandsAboveHome)
{
    auto view = showGallery({1000, 700});
    ASSERT_TRUE(view);
    QObject *navigator = find(*view, "desktopNavigator");
    ASSERT_TRUE(navigator);
    // Connected by signature because the navigator is held as a plain QObject. The spy has to
    // exist before events are processed, or the first report would be missed.
    QSignalSpy reports(navigator, SIGNAL(subRouteOpen(bool)));
    QTRY_COMPARE_WITH_TIMEOUT(reports.size(), 1, mirvo::test::kPatienceMs); // after the first frame
    EXPECT_FALSE(reports.takeFirst().at(0).toBool());

    QQmlComponent page(view->engine());
    page.setData("import QtQuick\nRectangle { color: 'red' }", {});
    // The method is called through the meta-object, so its arguments have to be passed as
    // QVariant; the empty one stands for no properties.
    const auto push = [&] {
        QMetaObject::invokeMethod(
            navigator, "push", Q_ARG(QVariant, QVariant::fromValue(&page)), Q_ARG(QVariant, QVariant()));
    };
    const auto pop = [&] { QMetaObject::invokeMethod(navigator, "pop"); };

    // The depth runs 1, 2, 3, stays at 3 on the replace, then goes back to 2 and 1. The report
    // concerns home alone, so the second push and the first pop are silent.
    push();
    ASSERT_EQ(reports.size(), 1);
    EXPECT_TRUE(reports.takeFirst().at(0).toBool());
    push();
    EXPECT_EQ(reports.size(), 0);
    QMetaObject::invokeMethod(
        navigator, "replace", Q_ARG(QVariant, QVariant::fromValue(&page)), Q_ARG(QVariant, QVariant()));
    // A replace reports again although home stays covered, so a listener must accept the same
    // value twice.
    ASSERT_EQ(reports.size(), 1);
    EXPECT_TRUE(reports.takeFirst().at(0).toBool());
    pop();
    EXPECT_EQ(reports.size(), 0);
    pop();
    // The last pop uncovers home, which is the one moment false is due.
    ASSERT_EQ(reports.size(), 1);
    EXPECT_FALSE(reports.takeFirst().at(0).toBool());
}

TEST_F(KitScreenTest, BannersInEachStyleAndKind)
{
    auto view = showGallery({1000, 700});
    ASSERT_TRUE(view);
    AppUserBanners &banners = AppUserBanners::instance();
    struct Case {
        AppUserBannerStyle style;
        AppUserMessageKind kind;
        const char *text;
        QPoint inside; // a point of the box clear of icon and text
    };
    // A point of {0, 0} means that the probe is worked out from the box, as the toast's place
    // depends on the width of its text.
    const Case cases[] = {
        {AppUserBannerStyle::topStrip, AppUserMessageKind::success, "Subscription updated", {980, 30}},
        {AppUserBannerStyle::compactTopRight, AppUserMessageKind::error,
            "Could not reach the server. Check the connection and try again in a minute.", {982, 14}},
        {AppUserBannerStyle::bottomToast, AppUserMessageKind::warning, "Ping is running", {0, 0}},
        {AppUserBannerStyle::legacyTopRight, AppUserMessageKind::info, "Copied to the clipboard", {982, 14}},
    };
    for (const Case &c : cases) {
        banners.setBannerStyle(c.style);
        // A minute keeps the banner up while the picture is taken, however slow the machine is.
        banners.show(c.kind, QString::fromUtf8(c.text), 60'000);
        // Until the entrance has finished, the box is still moving and translucent, and both its
        // place and its colour would be off.
        QTRY_VERIFY_WITH_TIMEOUT(banners.appear() == 1.0, mirvo::test::kPatienceMs);
        const QString name = QStringLiteral("banner-") + appUserBannerStyleWire(c.style);
        const QImage shot = grab(*view, name);
        QQuickItem *box = find(*view, "bannerBox");
        ASSERT_TRUE(box);
        const QRectF rect(box->mapToScene({0, 0}), box->size());
        // The same rectangle the layout rule gives for a 1000 px window; here it is measured on
        // the drawn item.
        if (c.style == AppUserBannerStyle::topStrip)
            EXPECT_EQ(rect, QRectF(12, 8, 976, 44));
        else
            EXPECT_LE(rect.width(), bannerLayoutFor(c.style, 1000).maxWidth) << name.toStdString();
        // The toast is centred at 1000 / 2; the other three styles, the full-width strip included,
        // end 12 px before the right edge.
        if (c.style == AppUserBannerStyle::bottomToast)
            EXPECT_NEAR(rect.center().x(), 500, 1) << name.toStdString();
        else
            EXPECT_NEAR(rect.right(), 1000 - 12, 1) << name.toStdString();
        // Four pixels inside the right edge at half height is fill, with no icon or letters.
        const QPoint probe = c.inside.isNull() ? QPoint(int(rect.right()) - 4, int(rect.center().y())) : c.inside;
        EXPECT_EQ(at(shot, probe.x(), probe.y()), bannerSurfaceFor(c.kind, AppColorScheme::dark)) << name.toStdString();
    }

    banners.setBannerStyle(AppUserBannerStyle::snackBar);
    banners.show(AppUserMessageKind::success, QStringLiteral("Saved"));
    // The snack bar style bypasses the overlay, so the banners must not count one as shown; the
    // window's own snack bar item appears instead.
    EXPECT_FALSE(banners.shown());
    QQuickItem *snack = find(*view, "snackBar");
    ASSERT_TRUE(snack);
    QTRY_VERIFY_WITH_TIMEOUT(snack->isVisible(), mirvo::test::kPatienceMs);
    const QImage shot = grab(*view, QStringLiteral("banner-snack_bar"));
    // Its lower edge stays 88 px above the window's bottom, at 612.
    EXPECT_EQ(snack->mapToScene({0, 0}).y() + snack->height(), 700 - 88);
    EXPECT_EQ(
        at(shot, 980, int(snack->mapToScene({0, snack->height() / 2}).y())), AppColorScheme::dark.surfaceContainerHigh);
}

TEST_F(KitScreenTest, ABannerStaysDrawnForItsVisibleTime)
{
    // The window's side of a banner's time: nothing in the overlay takes it away before its
    // clock says so, and it goes once it has.
    using namespace std::chrono_literals;
    auto view = showGallery({384, 620});
    ASSERT_TRUE(view);
    // Time for the banner passes only through advance(), so a slow machine cannot make it
    // disappear early.
    const auto clock = std::make_shared<test::FakeClock>();
    AppUserBanners &banners = AppUserBanners::instance();
    // Set before the banner is shown, so its time is measured from the start on the fake clock.
    banners.setClock(clock);
    banners.show(AppUserMessageKind::warning, QStringLiteral("Subscription is empty or unrecognized."));
    // The entrance runs on real frames, not on the fake clock, so it is waited for in real time
    // while the banner's own time stands still.
    QTRY_VERIFY_WITH_TIMEOUT(banners.appear() == 1.0, mirvo::test::kPatienceMs);
    QQuickItem *box = find(*view, "bannerBox");
    const QRectF rect(box->mapToScene({0, 0}), box->size());
    // Worked out once while the box is in place; a banner that moved or faded later would change
    // the colour at this point.
    const QPoint probe(int(rect.right()) - 4, int(rect.center().y()));
    const QRgb surface = bannerSurfaceFor(AppUserMessageKind::warning, AppColorScheme::dark);
    // Eleven steps, from 250 to 2750 ms, at each of which the banner must still be drawn.
    for (auto shown = 250ms; shown < 3s; shown += 250ms) {
        clock->advance(250ms);
        // The event loop needs a moment of real time to act on the new clock value and draw a
        // frame before the window is read.
        QTest::qWait(20);
        EXPECT_EQ(at(view->grabWindow().convertToFormat(QImage::Format_ARGB32), probe.x(), probe.y()), surface)
            << "gone from the window at " << shown.count() << " ms";
    }
    // The twelfth step reaches 3000 ms, and now the banner has to go.
    clock->advance(250ms);
    QTRY_VERIFY_WITH_TIMEOUT(!banners.shown(), mirvo::test::kPatienceMs);
    EXPECT_NE(at(grab(*view, QStringLiteral("banner-gone")), probe.x(), probe.y()), surface);
    // The banners outlive the test, so the fake clock must not stay behind in them.
    banners.setClock(Clock::system());
}

TEST_F(KitScreenTest, FontsFlagsAndMarqueeAreReal)
{
    // QFontInfo names the font that was really matched, while QFont would just repeat the request;
    // a font that failed to register shows up here.
    EXPECT_EQ(QFontInfo(QFont(Fonts41::text)).family(), Fonts41::text);
    EXPECT_EQ(QFontInfo(Fonts41::display(QFont())).family(), Fonts41::text);
    // Latin and Cyrillic both come from the one Nunito face, in text and in titles: no glyph of
    // either language falls back to another family.
    QFont nunito(Fonts41::text);
    nunito.setWeight(QFont::ExtraBold);
    for (const QFont &font : {nunito, Fonts41::display(QFont())}) {
        // Laying the text out makes Qt choose a font for each glyph. A glyph missing from Nunito
        // would come from another family and form a run of its own, which the loop below would
        // find.
        QTextLayout layout(QStringLiteral("Mirvo Подключено"), font);
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        for (const QGlyphRun &run : layout.glyphRuns())
            EXPECT_EQ(run.rawFont().familyName(), Fonts41::text);
    }

    auto view = showGallery({1000, 700});
    ASSERT_TRUE(view);
    const QImage shot = grab(*view, QStringLiteral("gallery-flags"));
    const QList<QQuickItem *> flags = find(*view, "flags")->childItems();
    // Guards the indexing below; the first ten entries of the row are the ones that must have
    // pictures.
    ASSERT_GE(flags.size(), 10);
    for (int i = 0; i < 10; ++i) {
        auto *picture = flags[i]->findChild<QQuickItem *>(QStringLiteral("flagPicture"));
        ASSERT_TRUE(picture);
        // Visible is not enough: the picture must also have loaded, or the circle would be blank.
        EXPECT_TRUE(picture->isVisible() && picture->property("ready").toBool()) << i;
    }
    // Round: the corner of the square shows the page, the centre the flag (Japan's red disc).
    const QPointF japan = flags[5]->mapToScene({0, 0});
    // The flag is 28 px wide. A pixel in from its corner lies outside the circle, while 14 px in
    // is the centre.
    EXPECT_EQ(at(shot, int(japan.x()) + 1, int(japan.y()) + 1), Pal41::dark.bg);
    EXPECT_EQ(qRed(at(shot, int(japan.x()) + 14, int(japan.y()) + 14)) > 180, true);
    QQuickItem *emojiFlag = find(*view, "emojiFlag");
    EXPECT_TRUE(emojiFlag->findChild<QQuickItem *>(QStringLiteral("flagEmoji"))->isVisible());
    QQuickItem *empty = find(*view, "emptyFlag");
    // With nothing to show, the item keeps its 28 px, so the titles beside it stay in line.
    EXPECT_EQ(empty->width(), 28);
    EXPECT_FALSE(empty->findChild<QQuickItem *>(QStringLiteral("flagPicture"))->isVisible());
    EXPECT_FALSE(empty->findChild<QQuickItem *>(QStringLiteral("flagEmoji"))->isVisible());

    // The item exposes the object that does the timing; scrolling is read from there, since a
    // picture shows a single moment.
    QObject *marquee = find(*view, "marquee")->property("marquee").value<QObject *>();
    ASSERT_TRUE(marquee);
    EXPECT_TRUE(marquee->property("scrolls").toBool());
    EXPECT_TRUE(marquee->property("running").toBool());
    const double x = marquee->property("firstX").toDouble();
    // Waits for the position to fall below the value just read. The loop jumps back to the right
    // at its end, so a fixed number of frames could compare across the jump.
    EXPECT_TRUE(mirvo::test::waitUntil([&] { return marquee->property("firstX").toDouble() < x; })) << "moving left";
    // A text that fits must stop the movement while the page is shown, without a reload.
    view->rootObject()->setProperty("marqueeText", QStringLiteral("Short"));
    QTRY_VERIFY_WITH_TIMEOUT(!marquee->property("running").toBool(), mirvo::test::kPatienceMs);
}

// Kit fonts are given in points, so a fitted text shrinks only as far as its minimum point size.
TEST_F(KitScreenTest, FittedTextsShrinkIntoTheirBoxes)
{
    // Declared before the root, so the root is destroyed while its window still exists.
    QQuickView view;
    const auto root = showInline(view, R"(
import QtQuick
import Mirvo
Column {
    SubscriptionChip { objectName: "chip"; width: 85; label: "Subscription"; value: "~29d." }
    Btn41 { objectName: "button"; width: 130; fit: true; icon: "clip"; label: "From clipboard"; tapAction: () => {} }
}
)",
        {200, 200});
    QQuickItem *chip = test::requireItem(view.contentItem(), QStringLiteral("chip"));
    QQuickItem *caption = nullptr;
    // The chip holds two texts, the caption and the value, and they are told apart by their
    // content.
    for (QQuickItem *item : chip->findChildren<QQuickItem *>()) {
        if (item->property("text").toString() == QStringLiteral("Subscription"))
            caption = item;
    }
    ASSERT_TRUE(caption);
    QQuickItem *label = test::requireItem(view.contentItem(), QStringLiteral("btn41Label"));
    for (QQuickItem *text : {caption, label}) {
        SCOPED_TRACE(text->property("text").toString().toStdString());
        // Without a real width the comparison below would say nothing about fitting.
        EXPECT_GT(text->width(), 0);
        // Half a pixel is allowed for rounding in the text measurement.
        EXPECT_LE(text->property("contentWidth").toDouble(), text->width() + 0.5);
        // The text must have shrunk to fit; one cut off with an ellipsis would pass the width
        // check as well.
        EXPECT_FALSE(text->property("truncated").toBool());
    }
}

TEST_F(KitScreenTest, TapFeedbackHitTestsOnlyWhenOnAndOnlyButtonsCount)
{
    QQuickView view;
    const auto root = showInline(view, R"(
        import QtQuick
        import QtQuick.Controls
        import Mirvo
        TapHapticsScope {
            width: 200; height: 100
            Button { x: 0; width: 100; height: 100; text: "Go" }
            Rectangle { x: 100; width: 100; height: 100; color: "grey" }
        })",
        {200, 100});
    auto *scope = qobject_cast<TapHapticsScope *>(root.get());
    ASSERT_TRUE(scope);

    // The last tap is kept outside the scope object, so it is cleared for the result not to depend
    // on taps made by earlier tests.
    TapHaptics::resetLastTap();
    TapHaptics::mode().setValue(TapHapticsMode::off);
    QTest::mouseClick(&view, Qt::LeftButton, {}, {50, 50});
    // With feedback off, the click must not even start the search for the item under the pointer,
    // so the option costs nothing per tap.
    EXPECT_EQ(scope->hitTests(), 0);

    TapHaptics::mode().setValue(TapHapticsMode::buttons);
    QTest::mouseClick(&view, Qt::LeftButton, {}, {150, 50});
    // The plain rectangle is looked up but is not a button: the first count rises and the second
    // stays at 0.
    EXPECT_EQ(scope->hitTests(), 1);
    EXPECT_EQ(scope->taps(), 0);
    QTest::mouseClick(&view, Qt::LeftButton, {}, {50, 50});
    // The same scope now counts the button, so the rectangle's zero came from what was hit and not
    // from a scope that ignores clicks.
    EXPECT_EQ(scope->taps(), 1);
    TapHaptics::resetLastTap();
}

TEST(Desktop41OrderTest, TabFollowsTheExplicitOrderOfTheDesktopLayout)
{
    QQuickView view;
    const auto root = showInline(view, R"(
        import QtQuick
        import QtQuick.Controls
        import Mirvo
        Item {
            width: 300; height: 200
            Desktop41Scope {
                objectName: "scope"
                anchors.fill: parent
                Row {
                    Button { objectName: "plain"; text: "plain" }
                    Button { objectName: "second"; text: "2"; Desktop41Order.order: 2 }
                    Button { objectName: "first"; text: "1"; Desktop41Order.order: 1 }
                }
            }
        })",
        {300, 200});
    auto *scope = root->findChild<Desktop41Scope *>(QStringLiteral("scope"));
    ASSERT_TRUE(scope);
    QStringList names;
    // Controls with an explicit order come first, by number, and the rest follow. The QML lists
    // them in exactly the reverse, so declaration order cannot pass by accident.
    for (QQuickItem *control : scope->tabOrder())
        names.append(control->objectName());
    EXPECT_EQ(names, (QStringList {"first", "second", "plain"}));

    // Tab moves on from the focused item, so focus is first placed at the start of the order.
    scope->findChild<QQuickItem *>(QStringLiteral("first"))->forceActiveFocus();
    QTest::keyClick(&view, Qt::Key_Tab);
    EXPECT_EQ(view.activeFocusItem()->objectName(), u"second");
    QTest::keyClick(&view, Qt::Key_Tab);
    // After the numbered controls, Tab goes on to the one without a number, and Shift+Tab leads
    // back the same way.
    EXPECT_EQ(view.activeFocusItem()->objectName(), u"plain");
    QTest::keyClick(&view, Qt::Key_Backtab);
    EXPECT_EQ(view.activeFocusItem()->objectName(), u"second");
}

} // namespace
