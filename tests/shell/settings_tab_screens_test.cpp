// The settings tab and its pages on screen over a mounted shell: the sections in their order,
// the v4.1 variants, the advanced page's ticker at the end of its slider and the about page's
// update button, in the narrowest window, light and dark and at 150 %.
#include "core/app_assets.h"
#include "core/mobile_app_secrets.h"
#include "features/v41/shell/ui41_host.h"
#include "shell/shell_fixture.h"
#include "support/fake_tunnel_channel.h"
#include "support/page_shots.h"
#include "support/quick_items.h"
#include "support/update_signing_key.h"
#include "ui/fonts41.h"
#include "ui/pal41.h"
#include "ui/theme41.h"
#include "support/run_task.h"

#include <QFile>
#include <QFontMetricsF>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>

#include <algorithm>
#include <cstdlib>

namespace mirvo::test {
namespace {

// Opens one QML page at a time in a real window over a mounted shell, and checks its items by
// object name and its background by reading pixels from the screenshot. SetUp mounts the
// controller on a fake tunnel and attaches it to the process-wide Ui41Host, and each test then
// calls show(), which builds a new view in the theme given by the bool parameter. State that
// shapes a page's first layout is set before show(); changes to an open page go through setState
// or a property, followed by a short wait. Host, theme and asset overrides are shared by the whole
// process, so they are put back afterwards.
class SettingsTabScreensTest : public ShellFixture, public ::testing::WithParamInterface<bool> {
protected:
    static void SetUpTestSuite()
    {
        // The static local registers the fonts once per process, however often the suite is set
        // up.
        static const QStringList families = Fonts41::registerFonts(AppAssets::root());
        Q_UNUSED(families);
    }
    void SetUp() override
    {
        ShellFixture::SetUp();
        auto fake = std::make_unique<FakeTunnelChannel>();
        // The text is long on purpose: the about page has to wrap it onto two lines, and the pixel
        // check there expects the second line to be exactly "engine)".
        fake->versionInfo.insert(QStringLiteral("xrayCoreVersion"), QStringLiteral("4.34.0 (mirvo 90, v2ray engine)"));
        shell->_tunnel = std::move(fake);
        shell->initState();
        shell->startup._packageInfo = PackageInfo {QStringLiteral("4.1.0"), QStringLiteral("412")};
        // Run to its end here, so that the version is in place before a page is shown.
        runTask(shell->_refreshNativeVersionInfo());
        Ui41Host::instance().attach(shell.get());
    }
    void TearDown() override
    {
        // The view goes first, so that no page is open when the shell is detached and then
        // destroyed by the base TearDown.
        view.reset();
        Ui41Host::instance().detach(shell.get());
        Theme41::instance().setDark(false);
        ShellFixture::TearDown();
    }

    // Replaces the page shown before, so item pointers taken from an earlier view must not be used
    // after a second call.
    void show(const QString &page)
    {
        Theme41::instance().setDark(GetParam());
        view = std::make_unique<QQuickView>();
        view->engine()->addImportPath(QStringLiteral("qrc:/"));
        // The root item follows the window's size, so the resize below is what lays the page out
        // at the narrowest width.
        view->setResizeMode(QQuickView::SizeRootObjectToView);
        view->setSource(QUrl(QStringLiteral("qrc:/Mirvo/features/settings/") + page + QStringLiteral(".qml")));
        // QQuickView only collects load errors; without this loop a broken page would show up
        // merely as items that cannot be found.
        for (const QQmlError &error : view->errors())
            ADD_FAILURE() << error.toString().toStdString();
        view->resize(kNarrowestWindow);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get(), mirvo::test::kPatienceMs));
        QTest::qWait(100);
    }
    // Searches one subtree only, for names that several controls share, such as a slider's value
    // label; find() below starts from the whole window.
    static QQuickItem *findIn(QQuickItem *item, const QString &name) { return test::itemNamed(item, name); }
    QQuickItem *find(const QString &name) const { return test::requireItem(view->contentItem(), name); }
    // The box is in logical units; multiply by the picture's device pixel ratio before using it to
    // read a pixel.
    static QRectF sceneBox(const QQuickItem *item) { return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())); }
    qreal sceneY(const QString &name) const
    {
        QQuickItem *item = find(name);
        return item->mapToScene(QPointF(0, 0)).y();
    }
    void shootAtScaleOnce(const QString &test, const QString &picture)
    {
        // The scaled run executes the same test again; without this return it would start another
        // scaled run in turn.
        if (isScaledShotRun())
            return;
        // The full GoogleTest name: instantiation prefix, suite, test and the suffix made by the
        // name generator at the end of the file. Renaming any of these means changing the strings
        // here and at the call sites.
        const QString me = QStringLiteral("Themes/SettingsTabScreensTest.") + test + u'/' + (GetParam() ? "dark" : "light");
        const ChildOutcome scaled = shootAtScale(me);
        EXPECT_EQ(scaled.exitCode, 0) << scaled.output.toStdString() << scaled.errors.toStdString();
        // The exit code alone does not prove that a picture was taken, for instance when the name
        // matches no test.
        EXPECT_TRUE(QFile::exists(screenShotPath(picture + (GetParam() ? "_dark" : "_light") + "@1.5x")));
    }
    // The page behind the sections: the theme's, as on the tabs (not black, not grey).
    QRgb pageBackground() const { return Pal41::of(GetParam()).bg; }

    std::unique_ptr<QQuickView> view;
};

TEST_P(SettingsTabScreensTest, TheEarlierScreensTabListsItsSectionsInOrder)
{
    // Switched off before the page is created, so it opens directly in its earlier variant.
    shell->setState([this] { shell->settings._ui41EnabledPref = false; });
    show(QStringLiteral("SettingsTab"));
    const QImage image = shootPage(*view, QStringLiteral("settings_tab"), GetParam());
    const QStringList order {"settingsGeneralSection", "settingsAppearanceSection", "settingsAdvancedSection",
        "settingsAboutSection", "settingsLogsSection", "settingsResetSection"};
    // Compares each section's top with the one before it: six names give five comparisons, and two
    // sections at the same height fail as well.
    for (qsizetype i = 1; i < order.size(); ++i)
        EXPECT_LT(sceneY(order[i - 1]), sceneY(order[i])) << order[i].toStdString();
    // The smart button block leads the general section on the earlier screens.
    EXPECT_TRUE(find(QStringLiteral("settingsSmartButton"))->isVisible());
    EXPECT_LT(sceneY(QStringLiteral("settingsSmartButton")), sceneY(QStringLiteral("settingsConnCheck")));
    EXPECT_EQ(find(QStringLiteral("settingsConnCheck"))->property("valueText").toString(), QStringLiteral("5 s"));
    // Two pixels from the left edge lies in the margin beside the cards, so this reads the page's
    // own background.
    EXPECT_EQ(image.pixel(2, image.height() / 2), pageBackground());
    shootAtScaleOnce(QStringLiteral("TheEarlierScreensTabListsItsSectionsInOrder"), QStringLiteral("settings_tab"));
}

TEST_P(SettingsTabScreensTest, TheV41ParametersStartWithTheSlider)
{
    show(QStringLiteral("SettingsTab"));
    // Set on the loaded page, hence the wait below for the bindings and the layout to follow.
    view->rootObject()->setProperty("parametersOnly", true);
    QTest::qWait(50);
    const QImage image = shootPage(*view, QStringLiteral("settings_params41"), GetParam());
    EXPECT_EQ(image.pixel(2, image.height() / 2), pageBackground());
    // The sections' cards are the theme's cards.
    const QRectF box = sceneBox(find(QStringLiteral("settingsSectionBox")));
    // Three units inside the card's right edge at half its height; at a ratio of 1.5 the point
    // (300, 100) is read at pixel (450, 150).
    EXPECT_EQ(image.pixel(QPointF(box.right() - 3, box.center().y()).toPoint() * image.devicePixelRatio()), Pal41::of(GetParam()).card);
    EXPECT_FALSE(find(QStringLiteral("settingsSmartButton"))->isVisible());
    // Hidden sections stay in the item tree, so they can be looked up and only their visibility
    // tells the variants apart.
    for (const QString &hidden : QStringList {"settingsAppearanceSection", "settingsAboutSection", "settingsLogsSection"})
        EXPECT_FALSE(find(hidden)->isVisible()) << hidden.toStdString();
    EXPECT_LT(sceneY(QStringLiteral("settingsGeneralSection")), sceneY(QStringLiteral("settingsAdvancedSection")));
    EXPECT_LT(sceneY(QStringLiteral("settingsAdvancedSection")), sceneY(QStringLiteral("settingsResetSection")));
}

TEST_P(SettingsTabScreensTest, AdvancedPageOnV41ShowsTheTickerAtTheEndExclusionsAndMemory)
{
    // Assigned without setState because no page is open yet; the slider must pick up 120 when it
    // is created.
    shell->settings._xrayGcTickerSec = 120;
    show(QStringLiteral("AdvancedSettingsPage"));
    const QImage image = shootPage(*view, QStringLiteral("settings_advanced"), GetParam());
    EXPECT_FALSE(find(QStringLiteral("advancedMux"))->isVisible());
    EXPECT_FALSE(find(QStringLiteral("advancedMuxJson"))->isVisible());
    QQuickItem *slider = find(QStringLiteral("settingsSlider"));
    EXPECT_DOUBLE_EQ(slider->property("value").toDouble(), 120);
    EXPECT_EQ(find(QStringLiteral("settingsSliderValue"))->property("text").toString(), QStringLiteral("120s"));
    EXPECT_EQ(find(QStringLiteral("advancedTunnelExcludeValue"))->property("text").toString(), QStringLiteral("On"));
    EXPECT_TRUE(find(QStringLiteral("advancedShowTunnelRam"))->isVisible());
    EXPECT_EQ(image.pixel(2, image.height() - 4), pageBackground());

    // On the earlier screens the mux controls show, and the JSON field with "On".
    shell->setState([this] {
        shell->settings._ui41EnabledPref = false;
        shell->settings._xrayMuxPolicy = XrayMuxPolicy::on;
    });
    QTest::qWait(50);
    EXPECT_TRUE(find(QStringLiteral("advancedMux"))->isVisible());
    EXPECT_TRUE(find(QStringLiteral("advancedMuxJson"))->isVisible());
    shootPage(*view, QStringLiteral("settings_advanced_mux"), GetParam());
    shootAtScaleOnce(QStringLiteral("AdvancedPageOnV41ShowsTheTickerAtTheEndExclusionsAndMemory"), QStringLiteral("settings_advanced"));
}

// The advanced section's "General" row opens the page of that title, in both languages.
TEST_P(SettingsTabScreensTest, TheGeneralRowOpensThePageOfItsTitle)
{
    for (const bool russian : {false, true}) {
        SCOPED_TRACE(russian ? "ru" : "en");
        Ui41Host::instance().setRussian(russian);
        show(QStringLiteral("SettingsTab"));
        // The title is copied out before the second show() destroys the page it came from.
        const QString row = find(QStringLiteral("settingsAdvancedGeneral"))->property("title").toString();
        show(QStringLiteral("AdvancedSettingsPage"));
        EXPECT_EQ(find(QStringLiteral("advancedSettingsBar"))->property("title").toString(), row);
        // Equality alone would also hold if both titles were untranslated, so the literal text is
        // checked for each language.
        EXPECT_EQ(row, russian ? QStringLiteral("Основные") : QStringLiteral("General"));
        // Closed before the next turn of the loop changes the language, so each page is created in
        // the language under test.
        view.reset();
    }
    Ui41Host::instance().setRussian(false);
}

TEST_P(SettingsTabScreensTest, PingPageAndAboutPage)
{
    show(QStringLiteral("PingSettingsPage"));
    shootPage(*view, QStringLiteral("settings_ping"), GetParam());
    // The label is looked up inside the timeout control, because the slider's value label has the
    // same name wherever the slider is used.
    EXPECT_EQ(findIn(find(QStringLiteral("pingTimeout")), QStringLiteral("settingsSliderValue"))->property("text").toString(),
        QStringLiteral("5 s"));
    view.reset();

    // The shipped build has neither a manifest address nor a publisher key: no check to offer.
    show(QStringLiteral("AboutAppPage"));
    shootPage(*view, QStringLiteral("settings_about_unconfigured"), GetParam());
    EXPECT_EQ(find(QStringLiteral("aboutAppVersion"))->property("subtitle").toString(),
        QStringLiteral("Updates are not configured in this build"));
    EXPECT_FALSE(find(QStringLiteral("aboutCheckUpdates"))->isVisible());
    view.reset();

    const UpdateSigningKey key;
    // Installed before the page is opened again, so the new page starts with a key and an address.
    key.installAt(path(QStringLiteral("assets_with_key")), QStringLiteral("https://mirvo.example/manifest.json"));
    show(QStringLiteral("AboutAppPage"));
    shootPage(*view, QStringLiteral("settings_about"), GetParam());
    EXPECT_EQ(find(QStringLiteral("aboutAppVersion"))->property("subtitle").toString(), QString());
    EXPECT_TRUE(find(QStringLiteral("aboutInformation"))->isVisible());
    EXPECT_FALSE(find(QStringLiteral("aboutDevice"))->isVisible()) << "only the core's version: Information and Links";
    EXPECT_TRUE(find(QStringLiteral("aboutLinks"))->isVisible());
    QQuickItem *check = find(QStringLiteral("aboutCheckUpdates"));
    EXPECT_TRUE(check->isEnabled());
    EXPECT_FALSE(find(QStringLiteral("aboutUpdateSpinner"))->isVisible());
    // A running check: the spinner, and the button takes no press.
    shell->setState([this] { shell->startup._manualUpdateCheckRunning = true; });
    QTest::qWait(50);
    EXPECT_FALSE(check->isEnabled());
    EXPECT_TRUE(find(QStringLiteral("aboutUpdateSpinner"))->isVisible());
    shell->startup._manualUpdateCheckRunning = false;

    // The core's version takes two lines and breaks between words: the second line is the whole
    // last word, "engine)", not its tail.
    QTest::qWait(50);
    const QImage about = shootPage(*view, QStringLiteral("settings_about"), GetParam());
    QQuickItem *core = findIn(find(QStringLiteral("aboutCore")), QStringLiteral("aboutValue"));
    // Fatal on failure, because the line height below is the content height halved and the scan
    // relies on a second line.
    ASSERT_EQ(core->property("lineCount").toInt(), 2);
    const QFontMetricsF metrics(core->property("font").value<QFont>());
    const qreal dpr = about.devicePixelRatio();
    const QRectF value = sceneBox(core);
    const qreal lineHeight = core->property("contentHeight").toReal() / 2;
    const QRgb card = Pal41::of(GetParam()).card;
    // Starts at the right edge, so a second line without ink measures a width of 0 and fails the
    // comparison.
    qreal inkLeft = value.right();
    // Scans only the second line's band, in device pixels, for the leftmost pixel that belongs to
    // a letter.
    for (int y = int((value.top() + lineHeight) * dpr); y < int((value.top() + 2 * lineHeight) * dpr); ++y) {
        for (int x = int(value.left() * dpr); x < int(value.right() * dpr); ++x) {
            const QRgb p = about.pixel(x, y);
            // Sums the differences of the three channels, so faint smoothing at the glyph edges is
            // not taken for ink. On a white card a pixel of 230, 230, 230 differs by 75 and is
            // skipped, while 200, 200, 200 differs by 165 and counts.
            if (std::abs(qRed(p) - qRed(card)) + std::abs(qGreen(p) - qGreen(card)) + std::abs(qBlue(p) - qBlue(card)) > 90)
                inkLeft = std::min(inkLeft, x / dpr);
        }
    }
    // The text ends at the box's right edge, so the distance from there to the leftmost ink is the
    // line's width. Half an average character of tolerance absorbs side bearings, yet a broken
    // tail such as "gine)" falls short by two letters.
    EXPECT_NEAR(value.right() - inkLeft, metrics.horizontalAdvance(QStringLiteral("engine)")), metrics.averageCharWidth() / 2);
    shootAtScaleOnce(QStringLiteral("PingPageAndAboutPage"), QStringLiteral("settings_about"));
    // Both are process-wide; left in place, the test key and address would reach the tests that
    // follow.
    AppAssets::resetOverride();
    MobileAppSecrets::resetForTests();
}

// false gives "light" and true gives "dark"; the screenshot helper builds the same suffixes to
// name the test it reruns.
INSTANTIATE_TEST_SUITE_P(Themes, SettingsTabScreensTest, ::testing::Values(false, true),
    [](const auto &info) { return info.param ? "dark" : "light"; });

} // namespace
} // namespace mirvo::test
