// The earlier screens' Developer tab and the developer settings page against a mounted shell:
// the User-Agent override, the banner previews and styles, the core's heap profile through the
// core double, the response inspector, the redacted export of the last subscription response,
// the buttons held while a network action runs, and the core's memory knobs; then the frame and
// both pages on screen, light and dark.
#include "core/app_assets.h"
#include "core/client_identity.h"
#include "data/app_preferences.h"
#include "data/settings_store.h"
#include "data/subscription_debug_dump.h"
#include "features/shell/developer_tab_state.h"
#include "features/shell/legacy_shell_state.h"
#include "features/shell/main_shell_state.h"
#include "features/shell/text_field_controller.h"
#include "features/v41/dev/developer_page41_state.h"
#include "features/v41/shell/ui41_host.h"
#include "native/core_double_fixture.h"
#include "shell/legacy_screens_fixture.h"
#include "shell/ui41_fixture.h"
#include "support/qml_page_view.h"
#include "support/quick_items.h"
#include "support/run_task.h"
#include "support/screen_shots.h"
#include "ui/fonts41.h"
#include "ui/theme41.h"

#include <QDir>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryFile>
#include <QUrl>
#include <QTest>

namespace mirvo::test {
namespace {

// Adds to the shared fixture the cleanup of what these tests change for the whole process, and
// short access to the banner shown last.
class DeveloperTabTest : public LegacyScreensTest {
protected:
    // The override, the environment variable and the cached bindings would otherwise carry over
    // into the next test in the same process. The bindings are dropped after the variable is
    // unset, so a later lookup cannot pick the double up again. The base fixture is taken down
    // last.
    void TearDown() override
    {
        ClientIdentity::applyDevUserAgentOverride(std::nullopt);
        qunsetenv(kCoreLibraryPathVariable);
        WindowsXrayLibBindings::forgetCachedBindings();
        LegacyScreensTest::TearDown();
    }
    QString bannerText() const { return AppUserBanners::instance().text(); }
    int bannerKind() const { return AppUserBanners::instance().kind(); }
};

TEST_F(DeveloperTabTest, UserAgentApplyAndReset)
{
    DeveloperTabState dev;
    // Read before any override is applied, so it can serve as the reference for both ways of
    // resetting.
    const QString standard = ClientIdentity::userAgentMirvo();
    EXPECT_EQ(dev.defaultUserAgent(), standard);

    // The text goes in through the tab's state while the action runs on the shell, so the test
    // also shows that both use the same field. The blanks around the value are trimmed before it
    // is stored.
    dev.userAgent()->setText(QStringLiteral("  Probe/1.0  "));
    runTask(shell->_applyDevUserAgentOverride());
    EXPECT_EQ(runTask(shell->_prefs->getDevUserAgentOverride()), QStringLiteral("Probe/1.0"));
    EXPECT_EQ(dev.activeUserAgent(), QStringLiteral("Probe/1.0"));
    EXPECT_EQ(bannerText(), QStringLiteral("User-Agent applied"));
    EXPECT_EQ(bannerKind(), int(AppUserMessageKind::success));

    // A blank field removes the stored override and says so as a success.
    dev.userAgent()->setText(QStringLiteral("   "));
    runTask(shell->_applyDevUserAgentOverride());
    EXPECT_EQ(runTask(shell->_prefs->getDevUserAgentOverride()), std::nullopt);
    EXPECT_EQ(dev.activeUserAgent(), standard);
    EXPECT_EQ(bannerText(), QStringLiteral("User-Agent reset to default"));
    EXPECT_EQ(bannerKind(), int(AppUserMessageKind::success));

    // "Reset" also empties the field, and says the same as information.
    dev.userAgent()->setText(QStringLiteral("Other/2"));
    // An override is put in force first, so that the reset has something to remove.
    runTask(shell->_applyDevUserAgentOverride());
    runTask(shell->_resetDevUserAgentOverride());
    EXPECT_EQ(dev.userAgent()->text(), QString());
    EXPECT_EQ(runTask(shell->_prefs->getDevUserAgentOverride()), std::nullopt);
    EXPECT_EQ(dev.activeUserAgent(), standard);
    EXPECT_EQ(bannerText(), QStringLiteral("User-Agent reset to default"));
    EXPECT_EQ(bannerKind(), int(AppUserMessageKind::info));
}

TEST_F(DeveloperTabTest, PreviewsCycleAndTheStyleInForceStoresNothing)
{
    DeveloperTabState dev;
    // Four kinds in a fixed order, then the first again: the fifth preview shows that the cycle
    // wraps. The text checked after the loop therefore belongs to a success banner.
    const AppUserMessageKind expected[] = {AppUserMessageKind::success, AppUserMessageKind::error,
        AppUserMessageKind::warning, AppUserMessageKind::info, AppUserMessageKind::success};
    for (const AppUserMessageKind kind : expected) {
        dev.previewBannerStyle();
        EXPECT_EQ(bannerKind(), int(kind)) << bannerText().toStdString();
    }
    EXPECT_EQ(bannerText(), QStringLiteral("Preview: operation completed successfully"));

    EXPECT_EQ(dev.bannerStyle(), 3) << "top strip unless stored otherwise";
    // The top strip is already in force by default, so choosing it must not write the key. The
    // snack bar, index 4, is a real change and is stored.
    runTask(shell->_selectAppUserBannerStyle(AppUserBannerStyle::topStrip));
    EXPECT_FALSE(SettingsStore::instance().contains(QStringLiteral("app_user_banner_style_v1")));
    runTask(shell->_selectAppUserBannerStyle(AppUserBannerStyle::snackBar));
    EXPECT_EQ(dev.bannerStyle(), 4);
    EXPECT_EQ(runTask(shell->_prefs->getAppUserBannerStyle()), AppUserBannerStyle::snackBar);
    runTask(shell->_selectAppUserBannerStyle(AppUserBannerStyle::topStrip));
}

TEST_F(DeveloperTabTest, HeapProfileReportsKilobytesOrTheCoresError)
{
    setWindowsXrayBundleDirectoryOverride(path(QStringLiteral("program")));
    const QString library = coreDoublePath(QStringLiteral("XrayDouble"));
    // The variable has to be set before the cached bindings are dropped; bindings resolved earlier
    // would otherwise stay in use and the script would never be asked.
    qputenv(kCoreLibraryPathVariable, QFile::encodeName(library));
    WindowsXrayLibBindings::forgetCachedBindings();
    CoreDoubleScript script(library);

    // Under a kilobyte is 0 KB; the remainder is always dropped.
    script.set({{"CGoWriteHeapProfile", {{"profileBytes", 1000}}}});
    runTask(shell->_runCoreDebugHeapProfile());
    EXPECT_EQ(bannerText(), QStringLiteral("Heap profile written: 0 KB. Take a mSupport."));
    EXPECT_EQ(bannerKind(), int(AppUserMessageKind::success));
    // 3000 / 1024 is about 2.9, so a rounded figure would read 3 KB where 2 KB is expected.
    script.set({{"CGoWriteHeapProfile", {{"profileBytes", 3000}}}});
    runTask(shell->_runCoreDebugHeapProfile());
    EXPECT_EQ(bannerText(), QStringLiteral("Heap profile written: 2 KB. Take a mSupport."));

    // An answer with text in place of a byte count is treated as the core's error. It appears as a
    // warning, prefixed with the name of the call, and the same words go to the VPN log.
    script.set({{"CGoWriteHeapProfile", {{"text", "heap busy"}}}});
    runTask(shell->_runCoreDebugHeapProfile());
    EXPECT_EQ(bannerText(), QStringLiteral("core debugHeapProfile: heap busy"));
    EXPECT_EQ(bannerKind(), int(AppUserMessageKind::warning));
    // Only the end of the line is compared, which leaves room for whatever the log puts in front
    // of the message.
    EXPECT_TRUE(VpnSystemLog::instance().lines().last().endsWith(QStringLiteral("core debugHeapProfile: heap busy")));
    // TearDown does not clear this override, so the test does it. The checks above are EXPECTs,
    // which let the test run on to this line even when one fails.
    setWindowsXrayBundleDirectoryOverride(std::nullopt);

    // The row takes no tap while the VPN is off.
    DeveloperTabState dev;
    // Forgets the calls made by the runs above, so that the empty list below speaks only for the
    // tap.
    script.clearCalls();
    dev.takeHeapProfile();
    // A call that must not happen gives nothing to wait for, so a short fixed wait gives a wrongly
    // started one time to show up.
    QTest::qWait(50);
    EXPECT_TRUE(script.calls("CGoWriteHeapProfile").isEmpty());
}

TEST_F(DeveloperTabTest, InspectorDescribesTheLastEntry)
{
    DeveloperTabState dev;
    EXPECT_FALSE(dev.hasSubscription());
    EXPECT_EQ(dev.dumpPath(), SubscriptionDebugDump::resolvedPath());
    EXPECT_TRUE(dev.headers().isEmpty());

    // The first entry is stored as the current one and has a header, while the last has none. An
    // empty header list then proves that the inspector reads the last entry.
    SubscriptionEntry first = entry(QStringLiteral("a"), QStringLiteral("https://a.example/sub"), valid);
    first.parsed.responseHeaders = {{QStringLiteral("profile-title"), QStringLiteral("A")}};
    SubscriptionEntry last = entry(QStringLiteral("b"), QStringLiteral("https://b.example/sub"), valid);
    last.parsed.responseHeaders.clear();
    last.parsed.userInfo = QStringLiteral("  upload=1; download=2  ");
    store({first, last}, first.id);
    shell->setState([] { });
    EXPECT_TRUE(dev.hasSubscription());
    EXPECT_TRUE(dev.headers().isEmpty()) << "the last entry, not the current one";
    EXPECT_EQ(dev.userInfo(), QStringLiteral("upload=1; download=2"));

    // Changed in place and given out of order, to show that the rows come sorted by name:
    // content-type, x-a, x-b. The header with an empty value still gets its row.
    shell->subs._subscriptions.last().parsed.responseHeaders = {{QStringLiteral("x-b"), QStringLiteral("2")},
        {QStringLiteral("content-type"), QStringLiteral("text/plain")}, {QStringLiteral("x-a"), QString()}};
    QStringList names;
    for (const QVariant &row : dev.headers())
        names.append(row.toMap().value(QStringLiteral("name")).toString());
    EXPECT_EQ(names, QStringList({"content-type", "x-a", "x-b"}));
}

TEST_F(DeveloperTabTest, TheExportedResponseIsRedacted)
{
    const QString picked = path(QStringLiteral("picked"));
    QDir().mkpath(picked);
    // Takes the place of the folder dialog and answers at once. A coroutine lambda reads its
    // captures from the closure, not from its own frame, so the closure has to outlive the task;
    // runTask finishes while picker is still in scope.
    const DirectoryPicker picker = [picked](QString) -> QCoro::Task<std::optional<QString>> { co_return std::optional<QString>(picked); };
    const QString exported = picked + u'/' + SubscriptionDebugDump::networkFetchFileName;

    // A response written earlier could still lie at this path, and the export would then succeed
    // instead of warning. With no response there must be no exported file either.
    QFile::remove(SubscriptionDebugDump::resolvedPath());
    runTask(shell->_shareLastSubscriptionDump(picker));
    EXPECT_EQ(bannerText(), QStringLiteral("File not yet created. First refresh subscription from the network."));
    EXPECT_EQ(bannerKind(), int(AppUserMessageKind::warning));
    EXPECT_FALSE(QFile::exists(exported));

    const QString uuid = QStringLiteral("9f1c2d3e-4b5a-4c6d-8e7f-0a1b2c3d4e5f");
    HttpResponse response;
    response.statusCode = 200;
    // One header with a secret and one without: the export has to drop the cookie and still keep
    // the title.
    response.headers = {{"Set-Cookie", "session=s3cr3tcookie"}, {"Profile-Title", "Plain"}};
    const QString body = QStringLiteral("vless://%1@203.0.113.9:443?security=tls#Node").arg(uuid);
    runTask(SubscriptionDebugDump::writeLastNetworkFetch(body.toUtf8(), Json::object(), response, QStringLiteral("https://sub.example/t/abc")));
    // If the stored response lacked the id, its absence from the export would prove nothing, so
    // the test stops here in that case.
    ASSERT_TRUE(readText(SubscriptionDebugDump::resolvedPath()).contains(uuid)) << "the program keeps the full answer";

    runTask(shell->_shareLastSubscriptionDump(picker));
    const QString text = readText(exported);
    // An empty file would pass both checks for missing secrets, hence the ASSERT before them.
    ASSERT_FALSE(text.isEmpty());
    EXPECT_FALSE(text.contains(uuid)) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("s3cr3tcookie"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Plain")));
}

TEST_F(DeveloperTabTest, WhileANetworkActionRunsOnlyItsButtonsWait)
{
    DeveloperTabState dev;
    // The answer is ready and a key is entered before the shell is marked busy, so the loading
    // flag is what holds the request back.
    panel.setAnswer(QStringLiteral("/api/v1/tariffs"), HttpAnswer::json(R"([{"id":"t1"},{"id":"t2"}])"));
    dev.apiKey()->setText(QStringLiteral("k"));
    // Sets the flag by hand in place of a real action, which keeps the busy state steady for as
    // long as the checks need it.
    shell->setState([&] { shell->subs._loading = true; });
    EXPECT_TRUE(dev.busy());
    const qsizetype before = panel.requests().size();
    // These six actions need the network and must do nothing while the shell is busy. The
    // User-Agent, the protocol switch and the banner style set after them are local and must go
    // through.
    dev.loadTariffs();
    dev.signIn();
    dev.loadSubscriptionFromApi();
    dev.refreshSubscription();
    dev.testCrypt4();
    dev.createPayment();
    dev.userAgent()->setText(QStringLiteral("Busy/1"));
    dev.applyUserAgent();
    dev.setShowProtocolInfo(true);
    dev.selectBannerStyle(1);
    // applyUserAgent only starts its work, so the result has to be waited for. The wait also gives
    // a wrongly sent request time to reach the panel before the requests are counted.
    EXPECT_TRUE(waitUntil([&] { return dev.activeUserAgent() == QStringLiteral("Busy/1"); }));
    EXPECT_TRUE(dev.showProtocolInfo());
    EXPECT_EQ(dev.bannerStyle(), 1);
    EXPECT_TRUE(runTask(shell->_prefs->getDevShowProtocolInfoEnabled()));
    EXPECT_EQ(panel.requests().size(), before) << "nothing went to the network";
    runTask(shell->_selectAppUserBannerStyle(AppUserBannerStyle::topStrip));

    shell->setState([&] { shell->subs._loading = false; });
    // The same call that did nothing before now loads both tariffs, with only the flag changed.
    dev.loadTariffs();
    EXPECT_TRUE(waitUntil([&] { return dev.tariffCount() == 2; }));

    // Signed out the panel's subscription link asks for a sign-in first.
    runTask(shell->_loadSubscriptionFromApi());
    EXPECT_EQ(dev.status(), QStringLiteral("Sign-in required (open the Developer tab)."));
}

TEST_F(DeveloperTabTest, MemoryKnobsAreStoredAndHandedToTheNextCore)
{
    DeveloperPage41State page;
    EXPECT_EQ(page.memoryLimitMb(), 40);
    EXPECT_EQ(page.gcPercent(), 20);

    // Dragging changes what the page shows and nothing else; the preference still reads 40 until
    // the store call below. That call also puts the value into the environment the tunnel holds
    // for the core.
    page.dragMemoryLimit(44.5);
    EXPECT_EQ(page.memoryLimitMb(), 45) << "halves away from zero";
    EXPECT_EQ(runTask(shell->_prefs->getXrayGoMemLimitMb()), 40) << "nothing stored while dragging";
    runTask(shell->_storeXrayGoMemLimit(45));
    EXPECT_EQ(runTask(shell->_prefs->getXrayGoMemLimitMb()), 45);
    EXPECT_EQ(shell->_tunnel->runtimeEnv().memoryLimitMb, 45);

    // The percentage moves in steps of five: 37 / 5 is 7.4, which rounds to 7 and gives 35.
    page.dragGcPercent(37);
    EXPECT_EQ(page.gcPercent(), 35);
    // Storing rounds to the same steps, so 36 is saved as 35 even though it did not come from the
    // slider.
    runTask(shell->_storeXrayGoGcPercent(36));
    EXPECT_EQ(runTask(shell->_prefs->getXrayGoGcPercent()), 35);
    EXPECT_EQ(shell->_tunnel->runtimeEnv().gcPercent, 35);
    // Storing one knob must leave the other as it was in the tunnel's environment.
    EXPECT_EQ(shell->_tunnel->runtimeEnv().memoryLimitMb, 45);

    // A stored value at an end puts the slider there; one outside shows as it is.
    shell->setState([&] { shell->settings._xrayGoMemLimitMb = 70; });
    EXPECT_EQ(page.memorySliderValue(), 60);
    EXPECT_EQ(page.memoryLimitMb(), 70);
}

TEST_F(DeveloperTabTest, TheInterfaceSwitchAndTheFrame)
{
    // Nothing stored: the v4.1 screens, the light section with them.
    shell->setState([&] { shell->settings._ui41EnabledPref.reset(); });
    DeveloperPage41State page;
    LegacyShellState legacy;
    EXPECT_TRUE(page.ui41Active());
    EXPECT_FALSE(legacy.active());
    // The two sets of screens exclude each other: switching the v4.1 ones off makes the earlier
    // ones active, and the choice is stored as false.
    runTask(shell->_setUi41EnabledFromDeveloper(false));
    EXPECT_FALSE(page.ui41Active());
    EXPECT_EQ(runTask(shell->_prefs->getUi41Enabled()), false);
    EXPECT_TRUE(legacy.active());

    // Before the settings are read the frame stands over an empty page.
    shell->settings._uiPrefsLoaded = false;
    shell->startup._bootstrapDone = false;
    EXPECT_FALSE(legacy.ready());
    EXPECT_FALSE(legacy.active());
    shell->startup._bootstrapDone = true;
    EXPECT_TRUE(legacy.ready());
    shell->settings._uiPrefsLoaded = true;

    // The bar's status word and the pin: stored, applied through the runner, then shown.
    EXPECT_EQ(legacy.statusText(), shell->_desktopChromeVpnStatus());
    EXPECT_FALSE(legacy.alwaysOnTop());
    // The setter returns before the change is complete, so the property is polled rather than read
    // straight away.
    legacy.setAlwaysOnTop(true);
    EXPECT_TRUE(waitUntil([&] { return legacy.alwaysOnTop(); }));
    EXPECT_TRUE(runTask(shell->_prefs->getWindowAlwaysOnTop()));
}

// The frame as the window holds it, around the earlier screens.
constexpr char kFrame[] = R"(
import QtQuick
import Mirvo
Rectangle {
    color: Theme41.pal.bg
    LegacyShellState { id: legacyShell }
    DesktopWindowChrome {
        objectName: "windowChrome"
        anchors.fill: parent
        barColor: Theme41.pal.bg
        homePage: Component { LegacyShell { legacy: legacyShell } }
        pageTitle: legacyShell.pageTitle
        showPageTitleRow: legacyShell.active && legacyShell.tabIndex !== 0 && navigator.depth <= 1
        statusText: legacyShell.statusText
        statusColor: legacyShell.statusColor(legacyShell.statusTone, Theme41.dark)
    }
}
)";

TEST_F(DeveloperTabTest, ThePagesOnScreen)
{
    // showQmlPage takes an address, so the frame's text has to lie in a file. QTemporaryFile
    // deletes that file when it goes out of scope, so it is declared outside the loops that load
    // it.
    QTemporaryFile frame(QDir::tempPath() + QStringLiteral("/legacy_frame_XXXXXX.qml"));
    ASSERT_TRUE(frame.open());
    frame.write(kFrame);
    // The QML engine opens the file by its path and would miss bytes still held in this object's
    // buffer.
    frame.flush();
    const QString frameUrl = QUrl::fromLocalFile(frame.fileName()).toString();
    // A second state object beside the one created inside the QML frame. Both follow the same
    // shell, so the test can read here what the frame is showing.
    LegacyShellState legacy;

    for (const bool dark : {false, true}) {
        for (const QSize size : {QSize(384, 620), QSize(320, 560)}) {
            const QString suffix = QStringLiteral("%1_w%2").arg(dark ? u"dark" : u"light").arg(size.width());
            // Settings: highlighted, and named in the frame.
            shell->_selectLegacyTab(1);
            auto view = showQmlPage(frameUrl, size, dark);
            QQuickItem *root = view->rootObject();
            EXPECT_TRUE(itemNamed(root, QStringLiteral("pageTitleRow"))->isVisible());
            EXPECT_EQ(legacy.pageTitle(), QStringLiteral("Settings"));
            EXPECT_TRUE(itemNamed(root, QStringLiteral("legacyNav:Settings"))->property("selected").toBool());
            saveScreenShot(view->grabWindow(), QStringLiteral("legacy_frame_settings_") + suffix);

            // The long press on Settings: the Developer tab, Settings still highlighted.
            QQuickItem *settings = itemNamed(root, QStringLiteral("legacyNav:Settings"));
            // The press needs a point in the window, so the middle of the entry is mapped from the
            // item's own coordinates to the scene.
            const QPoint at = settings->mapToScene({settings->width() / 2, settings->height() / 2}).toPoint();
            QTest::mousePress(view.get(), Qt::LeftButton, {}, at);
            // The button stays down for a second and a half so that the press counts as a long
            // one; a short click would only select Settings.
            QTest::qWait(1500);
            QTest::mouseRelease(view.get(), Qt::LeftButton, {}, at);
            EXPECT_TRUE(waitUntil([&] { return legacy.tabIndex() == 3; }));
            // The Developer tab is tab 3 but has no highlight of its own, so the navigation index
            // stays at 1 while the title changes.
            EXPECT_EQ(legacy.navIndex(), 1);
            EXPECT_EQ(legacy.pageTitle(), QStringLiteral("Developer"));

            // Home has no title row.
            shell->_selectLegacyTab(0);
            QTest::qWait(50);
            EXPECT_FALSE(itemNamed(root, QStringLiteral("pageTitleRow"))->isVisible());
            shell->_selectLegacyTab(3);
            QTest::qWait(50);

            // The Developer tab scrolled to its pop-up messages, a check on "Top strip".
            QQuickItem *style = itemNamed(root, QStringLiteral("developerBannerStyle3"));
            // The item is used through its pointer just below, so a missing one has to end the
            // test here instead of crashing it.
            ASSERT_NE(style, nullptr);
            QQuickItem *flick = itemNamed(root, QStringLiteral("developerTabFlick"));
            // Measured against the scrolled content rather than the window, so the position does
            // not depend on how far the tab is scrolled already.
            const QPointF inFlick = style->mapToItem(flick->property("contentItem").value<QQuickItem *>(), QPointF(0, 0));
            // Leaves 160 pixels above the row. For a row at 700 the offset is 540; for one at 100
            // it would be -60, and the lower bound keeps it at 0.
            flick->setProperty("contentY", std::max(0.0, inFlick.y() - 160));
            QTest::qWait(100);
            // The picture is grabbed once, so the saved screenshot is the same one the colour
            // check looks at.
            const QImage image = view->grabWindow();
            saveScreenShot(image, QStringLiteral("legacy_developer_popups_") + suffix);
            EXPECT_TRUE(hasColour(image, Theme41::instance().primary().rgb())) << "the check mark";
        }
    }

    // The developer settings page, nothing stored: the switch on and the light section shown.
    shell->setState([&] { shell->settings._ui41EnabledPref.reset(); });
    for (const bool dark : {false, true}) {
        auto view = showQmlPage(QStringLiteral("qrc:/Mirvo/features/v41/dev/DeveloperSettings41Page.qml"), {360, 760}, dark);
        QQuickItem *root = view->rootObject();
        EXPECT_TRUE(itemNamed(root, QStringLiteral("developerLightSection"))->isVisible());
        // With nothing stored the label shows the default limit of 40, the same figure the memory
        // test starts from.
        EXPECT_EQ(itemNamed(root, QStringLiteral("developerMemoryLimit"))->property("valueText").toString(), QStringLiteral("40 MB"));
        saveScreenShot(view->grabWindow(), QStringLiteral("developer_settings_%1").arg(dark ? u"dark" : u"light"));
    }
}

} // namespace
} // namespace mirvo::test
