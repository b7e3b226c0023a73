/*
 * Tests the tray from its state to the action the app receives. buildTrayMenu turns a
 * RunnerTrayState and the window's visibility into items, trayChoiceFor turns an item's identifier
 * into a choice, and readTrayUpdate makes the next state from a loosely typed map and the state
 * before it. The ShellChannelTest cases join these steps over the mirvo/windows_shell channel:
 * calls go from the app's end to the runner's, and choices come back as onTrayAction. Both ends
 * live in this process and need its event loop, so the tests wait for results.
 */
#include "engine/method_channel.h"
#include "runner/installed_apps_scan.h"
#include "runner/main_window.h"
#include "runner/tray_manager.h"
#include "runner/windows_shell_handler.h"
#include "runner_shell_end.h"
#include "support/run_task.h"

#include <QQuickView>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace mirvo;
using namespace std::chrono_literals;

namespace {

// The menu as lines: "id text", "-" for a separator, "> title" for a submenu with its items
// indented; "(off)" marks a disabled item, "[x]" a checked one.
QStringList describe(const QList<TrayMenuItem> &items, const QString &indent = {})
{
    QStringList lines;
    for (const TrayMenuItem &item : items) {
        if (item.kind == TrayMenuItem::Kind::Separator) {
            lines << indent + QStringLiteral("-");
        } else if (item.kind == TrayMenuItem::Kind::Submenu) {
            lines << indent + QStringLiteral("> ") + item.text;
            // The indent grows with each level, so a server inside the submenu reads as "  2000
            // Amsterdam".
            lines << describe(item.children, indent + QStringLiteral("  "));
        } else {
            lines << indent + QString::number(item.id) + u' ' + item.text + (item.enabled ? QString() : QStringLiteral(" (off)"))
                    + (item.checked ? QStringLiteral(" [x]") : QString());
        }
    }
    return lines;
}

// tunnelRunning keeps its default, so the state counts as disconnected until a test sets it. The
// text names Amsterdam while index 1 is Berlin, which tells the submenu's title apart from its
// checked item.
RunnerTrayState labelled()
{
    RunnerTrayState state;
    state.labels = {.vpnConnect = QStringLiteral("Подключить"), .vpnDisconnect = QStringLiteral("Отключить"),
        .uptimeToggle = QStringLiteral("Uptime"), .showWindow = QStringLiteral("Show"),
        .hideWindow = QStringLiteral("Hide"), .exit = QStringLiteral("Quit")};
    state.serverText = QStringLiteral("Amsterdam");
    state.serverList = {QStringLiteral("Amsterdam"), QStringLiteral("Berlin"), QStringLiteral("Tokyo")};
    state.currentServerIndex = 1;
    return state;
}

} // namespace

TEST(TrayMenu, ShowsTheRightItemsForEachState)
{
    RunnerTrayState connected = labelled();
    connected.tunnelRunning = true;
    // This state and connectedWithoutList each differ from connected in one field; bare has no
    // labels, text or servers, so it shows the fallbacks.
    RunnerTrayState noServerItem = connected;
    noServerItem.showServer = false;
    RunnerTrayState connectedWithoutList = connected;
    connectedWithoutList.serverList.clear();
    RunnerTrayState bare;
    bare.tunnelRunning = true;

    const struct {
        const char *name;
        RunnerTrayState state;
        // Decides the label of item 1004: the show text for a hidden window, the hide text for a
        // visible one.
        bool visible;
        QStringList lines;
    } cases[] = {
        {"disconnected: the server as a disabled item", labelled(), false,
            {"1001 Подключить", "1002 Amsterdam (off)", "-", "1004 Show", "1005 Quit"}},
        {"connected: the server list with the current one checked", connected, true,
            {"1001 Отключить", "> Amsterdam", "  2000 Amsterdam", "  2001 Berlin [x]", "  2002 Tokyo", "-", "1004 Hide",
                "1005 Quit"}},
        {"connected without a list", connectedWithoutList, true,
            {"1001 Отключить", "1002 Amsterdam (off)", "-", "1004 Hide", "1005 Quit"}},
        {"server hidden by the app", noServerItem, true, {"1001 Отключить", "-", "1004 Hide", "1005 Quit"}},
        {"empty labels fall back, except show and hide", bare, false, {"1001 Disconnect VPN", "-", "1004 ", "1005 Exit"}},
        {"empty labels while disconnected", RunnerTrayState {}, true, {"1001 Connect VPN", "-", "1004 ", "1005 Exit"}},
    };
    for (const auto &c : cases) {
        const TrayMenu menu = buildTrayMenu(c.state, c.visible);
        EXPECT_EQ(describe(menu.items), c.lines) << c.name;
    }
    // The submenu needs a running tunnel as well as a list: labelled() has the same three servers
    // but gets one disabled item.
    EXPECT_TRUE(buildTrayMenu(connected, true).serverSubmenuShown);
    EXPECT_FALSE(buildTrayMenu(labelled(), true).serverSubmenuShown);
}

TEST(TrayMenu, AtMostFiveHundredServersAndChoicesByIdentifier)
{
    RunnerTrayState state = labelled();
    state.tunnelRunning = true;
    state.serverList.clear();
    for (int i = 0; i < 600; ++i)
        state.serverList << QStringLiteral("s%1").arg(i);
    const TrayMenu menu = buildTrayMenu(state, true);
    ASSERT_EQ(menu.items[1].kind, TrayMenuItem::Kind::Submenu);
    // Server identifiers count up from 2000, so cutting 600 servers to 500 makes the last one 2000
    // + 499 = 2499.
    EXPECT_EQ(menu.items[1].children.size(), 500);
    EXPECT_EQ(menu.items[1].children.back().id, 2499);
    EXPECT_EQ(menu.items[1].children.back().text, QStringLiteral("s499"));

    using K = TrayChoice::Kind;
    const struct {
        int id;
        K kind;
        const char *action;
    } cases[] = {
        {1001, K::SendToApp, "toggleVpn"}, {1005, K::SendToApp, "exit"}, {2000, K::SendToApp, "selectServer:0"},
        {2499, K::SendToApp, "selectServer:499"}, {2001, K::Nothing, ""}, // the current server
        {1004, K::ToggleWindow, ""}, {1002, K::Nothing, ""}, {0, K::Nothing, ""}, {2500, K::Nothing, ""},
    };
    for (const auto &c : cases) {
        // The second argument is the current server's index, which is why 2001 does nothing. 2500
        // lies just past the last possible server. 1004 carries no action text, since showing and
        // hiding is the runner's own work.
        const TrayChoice choice = trayChoiceFor(c.id, 1);
        EXPECT_EQ(choice.kind, c.kind) << c.id;
        EXPECT_EQ(choice.action, QString::fromLatin1(c.action)) << c.id;
    }
}

TEST(ShellChannel, UpdateTrayReadsItsArgumentsLeniently)
{
    // The values set here differ from what a reset gives, so the checks can tell a field that was
    // kept from one that was emptied.
    RunnerTrayState before = labelled();
    before.tunnelRunning = true;
    before.uptimeText = QStringLiteral("01:00");

    // Only the tunnel flag: lists and texts emptied, index none, flags on, labels kept.
    const RunnerTrayState onlyRunning = readTrayUpdate({{QStringLiteral("tunnelRunning"), true}}, before);
    EXPECT_TRUE(onlyRunning.tunnelRunning);
    EXPECT_TRUE(onlyRunning.serverList.isEmpty());
    // A missing index becomes -1, no current server, and does not stay at the 1 from before.
    EXPECT_EQ(onlyRunning.currentServerIndex, -1);
    EXPECT_TRUE(onlyRunning.showServer);
    EXPECT_TRUE(onlyRunning.showUptime);
    EXPECT_TRUE(onlyRunning.serverText.isEmpty());
    EXPECT_TRUE(onlyRunning.uptimeText.isEmpty());
    EXPECT_EQ(onlyRunning.labels.vpnDisconnect, QStringLiteral("Отключить"));
    EXPECT_EQ(onlyRunning.accentColor, qRgb(0x63, 0x66, 0xF1));

    const RunnerTrayState mixed = readTrayUpdate(
        {{QStringLiteral("tunnelRunning"), QStringLiteral("true")}, {QStringLiteral("showServerInTray"), false},
            {QStringLiteral("serverText"), 42}, {QStringLiteral("serverAccentColor"), qint64(0x80112233)},
            {QStringLiteral("serverList"), QVariantList {QStringLiteral("a"), 7, QStringLiteral("b"), QVariant()}},
            {QStringLiteral("currentServerIndex"), qint64(0x100000002)},
            {QStringLiteral("labels"), QVariantMap {{QStringLiteral("exit"), QStringLiteral("Выход")}, {QStringLiteral("vpnConnect"), 1}}}},
        before);
    // The text "true" is not a boolean: it reads as false and does not keep the earlier true.
    EXPECT_FALSE(mixed.tunnelRunning);
    EXPECT_FALSE(mixed.showServer);
    EXPECT_TRUE(mixed.serverText.isEmpty());
    // The colour comes as 0xAARRGGBB. The top byte 0x80 is dropped and qRgb makes the result
    // opaque.
    EXPECT_EQ(mixed.accentColor, qRgb(0x11, 0x22, 0x33));
    // Items of other types are skipped, so the indices refer to the filtered list.
    EXPECT_EQ(mixed.serverList, (QStringList {QStringLiteral("a"), QStringLiteral("b")}));
    // Only the low 32 bits of 0x100000002 count, which gives 2. The filtered list ends at index 1,
    // so the reader does not fit the index to the list.
    EXPECT_EQ(mixed.currentServerIndex, 2);
    EXPECT_EQ(mixed.labels.exit, QStringLiteral("Выход"));
    // A labels map replaces the whole set: vpnConnect has the wrong type and vpnDisconnect is
    // absent, and both end up empty. Only an update without the map keeps the old labels.
    EXPECT_TRUE(mixed.labels.vpnConnect.isEmpty());
    EXPECT_TRUE(mixed.labels.vpnDisconnect.isEmpty());
}

// Holds both ends of the channel. view and tray are references into runner, and runner takes a
// path from dir, so the order of the members matters: they are initialised from top to bottom and
// destroyed in reverse.
class ShellChannelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        app.setMethodCallHandler([this](const MethodCall &call, std::shared_ptr<MethodResult> result) {
            if (call.method == QStringLiteral("onTrayAction"))
                trayActions << call.arguments.toString();
            // Answers every method, not just onTrayAction, so no call from the runner is left
            // without a result.
            result->success();
        });
    }

    // Sends a call as the app would and runs the event loop until the reply is in. An error reply
    // comes out as an exception, which the test of unknown methods relies on.
    QVariant call(const QString &method, const QVariant &arguments = {})
    {
        return test::runTask(app.invokeMethod(method, arguments));
    }

    QTemporaryDir dir;
    // The desktop entry lies in the temporary folder, so registering for autostart does not touch
    // the user's own session.
    test::RunnerShellEnd runner {dir.filePath(QStringLiteral("autostart/mirvo.desktop"))};
    QQuickView &view = runner.view;
    TrayManager &tray = runner.tray;
    MethodChannel app {QStringLiteral("mirvo/windows_shell"), BinaryMessenger::app()};
    QStringList trayActions;
};

TEST_F(ShellChannelTest, TwoQuickMenuChoicesDeliverOnlyTheLast)
{
    // A choice is delivered later, from the event loop, and a newer one replaces one that is still
    // waiting: toggleVpn is dropped and only exit arrives.
    tray.choose(TrayMenuItem::kToggleVpn);
    tray.choose(TrayMenuItem::kExit);
    EXPECT_TRUE(test::waitUntil([&] { return !trayActions.isEmpty(); }));
    // The wait above ends at the first action; this one gives a second action time to show up.
    test::spinEventLoop(100ms);
    EXPECT_EQ(trayActions, QStringList {QStringLiteral("exit")});

    call(QStringLiteral("updateTray"),
        QVariantMap {{QStringLiteral("tunnelRunning"), true}, {QStringLiteral("serverText"), QStringLiteral("B")},
            {QStringLiteral("serverList"), QVariantList {QStringLiteral("A"), QStringLiteral("B")}},
            {QStringLiteral("currentServerIndex"), 1}});
    tray.choose(TrayMenuItem::kFirstServer + 1); // the current server: nothing
    tray.choose(TrayMenuItem::kFirstServer);
    // The current server adds nothing, so the second entry can only come from index 0.
    EXPECT_TRUE(test::waitUntil([&] { return trayActions.size() == 2; }));
    EXPECT_EQ(trayActions, (QStringList {QStringLiteral("exit"), QStringLiteral("selectServer:0")}));

    // After "dispose" the tray has no window: choices go nowhere and window commands do nothing.
    call(QStringLiteral("dispose"));
    tray.choose(TrayMenuItem::kToggleVpn);
    call(QStringLiteral("hideWindow"));
    test::spinEventLoop(50ms);
    EXPECT_EQ(trayActions.size(), 2);
    EXPECT_TRUE(view.isVisible());
}

TEST_F(ShellChannelTest, WindowCommandsAndExitOnClose)
{
    // Offscreen no tray host can show an icon: hiding minimises, so the window stays reachable.
    EXPECT_EQ(call(QStringLiteral("hideWindow")), QVariant());
    EXPECT_TRUE(view.isVisible());
    EXPECT_TRUE(view.windowStates() & Qt::WindowMinimized);
    call(QStringLiteral("showWindow"));
    EXPECT_FALSE(view.windowStates() & Qt::WindowMinimized);

    // Closing, with exit-on-close off, has no tray to hide into: the window closes and the
    // program ends with it. "setExitOnClose" without a map changes nothing.
    QSignalSpy closed(runner.window.get(), &MainWindow::closed);
    call(QStringLiteral("setExitOnClose"));
    call(QStringLiteral("closeWindow"));
    EXPECT_TRUE(test::waitUntil([&] { return closed.size() == 1; }));
    EXPECT_FALSE(view.isVisible());
    // The flag is still false, so the window closed for want of a tray and not because of the
    // setting.
    EXPECT_FALSE(tray.exitOnClose());

    // Closing did not destroy the view, so the same window can be shown again for the remaining
    // commands.
    call(QStringLiteral("showWindow"));
    EXPECT_TRUE(view.isVisible());
    call(QStringLiteral("setAlwaysOnTop"), QVariantMap {{QStringLiteral("value"), true}});
    EXPECT_TRUE(view.flags() & Qt::WindowStaysOnTopHint);
    call(QStringLiteral("setWindowChromeLayout"), QVariantMap {{QStringLiteral("showPageTitleRow"), true}});
    EXPECT_TRUE(MainWindow::pageTitleRowShown());
    // A map without the key switches the row off, while setExitOnClose without a map left its flag
    // alone.
    call(QStringLiteral("setWindowChromeLayout"), QVariantMap {});
    EXPECT_FALSE(MainWindow::pageTitleRowShown());

    call(QStringLiteral("requestExit"));
    // requestExit sets the flag first, so that the close which follows ends the program and does
    // not hide the window. The close itself may come later, hence the wait below.
    EXPECT_TRUE(tray.exitOnClose());
    EXPECT_TRUE(test::waitUntil([&] { return !view.isVisible(); }));
}

// A log-out's SIGTERM asks for the exit while the app is still starting: the app's stored "close
// to the tray" on its way to the runner just before the close does not turn the exit into a hide.
TEST_F(ShellChannelTest, AnExitAskedForIsNotUndoneByTheAppsSetting)
{
    // A QCoro task starts running when it is created, so the message is under way before
    // requestExit, but its reply is awaited only afterwards.
    QCoro::Task<QVariant> setting
        = app.invokeMethod(QStringLiteral("setExitOnClose"), QVariantMap {{QStringLiteral("value"), false}});
    tray.requestExit();
    test::runTask(std::move(setting));
    EXPECT_TRUE(test::waitUntil([&] { return !view.isVisible(); }));
    EXPECT_TRUE(tray.exitOnClose());
    // A setting that arrives after the exit was asked for is ignored as well: the flag stays true.
    call(QStringLiteral("setExitOnClose"), QVariantMap {{QStringLiteral("value"), false}});
    EXPECT_TRUE(tray.exitOnClose());
}

TEST_F(ShellChannelTest, UnknownMethodsAreNotImplemented)
{
    // Names are matched by exact letter case: showWindow and autostart.register exist, these
    // spellings do not.
    for (const char *method : {"showwindow", "ShowWindow", "autostart.Register", "setWindowTitle", ""})
        EXPECT_THROW(call(QString::fromLatin1(method)), MissingPluginException) << method;
    // The autostart methods answer plain booleans.
    EXPECT_EQ(call(QStringLiteral("autostart.isRegistered")), QVariant(false));
    // The order matters: the fresh folder holds no entry until this call. The true from unregister
    // below reports success, not that an entry is left.
    EXPECT_EQ(call(QStringLiteral("autostart.register")), QVariant(true));
    EXPECT_EQ(call(QStringLiteral("autostart.isRegistered")), QVariant(true));
    EXPECT_EQ(call(QStringLiteral("autostart.unregister")), QVariant(true));
}
