#include "runner/main_window.h"
#include "runner/os/single_instance.h"
#include "runner/runner.h"
#include "runner/tray_manager.h"
#include "support/run_task.h"

#include "program_start.h"

#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QProcess>
#include <QQuickView>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTemporaryDir>

#include <unistd.h>

#include <gtest/gtest.h>

using namespace mirvo;
using namespace std::chrono_literals;

namespace {

constexpr char kChildVariable[] = "MIRVO_TRAY_HOST_CHILD";

QImage pictureOf(const QIcon &icon)
{
    return icon.pixmap(QSize(16, 16)).toImage().convertToFormat(QImage::Format_ARGB32);
}

// The part that runs inside the X server with a tray host, in a child of the test.
void checkTheIconInARealTray()
{
    ASSERT_TRUE(test::waitUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); })) << "no tray host answered";
    QQuickView view;
    view.setGeometry(QRect(10, 10, 384, 620));
    MainWindow window(&view, WindowGeometryStore(QString()));
    TrayManager tray;
    view.show();
    tray.attach(&window);
    ASSERT_TRUE(tray.iconAdded());
    ASSERT_NE(tray.icon(), nullptr);
    EXPECT_EQ(tray.icon()->toolTip(), QStringLiteral("MirvoVPN"));
    const QImage disconnected = pictureOf(QIcon(QStringLiteral(":/mirvo/tray_disconnected.png")));
    const QImage connected = pictureOf(QIcon(QStringLiteral(":/mirvo/tray_connected.png")));
    ASSERT_NE(disconnected, connected);
    EXPECT_EQ(pictureOf(tray.icon()->icon()), disconnected);

    // The popup menu is filled from the state as it opens, and its items reach the app.
    QStringList delivered;
    tray.setSendToApp([&](const QString &action) { delivered << action; });
    RunnerTrayState state;
    state.serverText = QStringLiteral("Amsterdam");
    state.labels.hideWindow = QStringLiteral("Hide");
    tray.setState(state);
    QMenu *menu = tray.icon()->contextMenu();
    ASSERT_NE(menu, nullptr);
    emit menu->aboutToShow();
    QStringList items;
    for (const QAction *action : menu->actions())
        items << (action->isSeparator() ? QStringLiteral("-") : action->text() + (action->isEnabled() ? "" : " (off)"));
    EXPECT_EQ(items, (QStringList {"Connect VPN", "Amsterdam (off)", "-", "Hide", "Exit"}));
    menu->actions().constLast()->trigger();
    EXPECT_TRUE(test::waitUntil([&] { return !delivered.isEmpty(); }));
    EXPECT_EQ(delivered, QStringList {QStringLiteral("exit")});

    // The tunnel coming up swaps the picture of the same icon.
    QSystemTrayIcon *const icon = tray.icon();
    tray.setTunnelRunning(true);
    EXPECT_EQ(tray.icon(), icon);
    EXPECT_TRUE(tray.iconAdded());
    EXPECT_EQ(pictureOf(tray.icon()->icon()), connected);

    // A click hides a visible window and shows a hidden one, as a desktop's tray does; the icon
    // stays. A double click, which the tray delivers as its first click and then the double
    // click, toggles once.
    emit tray.icon()->activated(QSystemTrayIcon::Trigger);
    EXPECT_FALSE(view.isVisible());
    EXPECT_TRUE(tray.icon()->isVisible());
    emit tray.icon()->activated(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(view.isVisible());
    emit tray.icon()->activated(QSystemTrayIcon::Trigger);
    emit tray.icon()->activated(QSystemTrayIcon::DoubleClick);
    EXPECT_FALSE(view.isVisible());
    emit tray.icon()->activated(QSystemTrayIcon::Context);
    EXPECT_FALSE(view.isVisible()) << "the menu's click leaves the window alone";
    tray.onDoubleClick();
    EXPECT_TRUE(view.isVisible());

    tray.dispose();
    EXPECT_FALSE(tray.iconAdded());
    EXPECT_FALSE(tray.icon()->isVisible());
}

// Runs this program's tests matching `filter` again on an X server of its own, with the tray
// host trayer or with none.
void runOnAnXServer(const QString &filter, bool withTrayHost)
{
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    const QString trayer = QStandardPaths::findExecutable(QStringLiteral("trayer"));
    ASSERT_FALSE(xvfb.isEmpty()) << "Xvfb is missing: run scripts/setup.sh";
    ASSERT_FALSE(trayer.isEmpty()) << "trayer is missing: run scripts/setup.sh";

    // A display number of our own, away from those other test programs pick.
    QProcess server;
    QString display;
    for (int n = 2400 + int(getpid() % 400), tries = 0; tries < 20 && display.isEmpty(); ++n, ++tries) {
        if (QFileInfo::exists(QStringLiteral("/tmp/.X%1-lock").arg(n)))
            continue;
        server.start(xvfb, {QStringLiteral(":%1").arg(n), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                               QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("1024x768x24")});
        const QString socket = QStringLiteral("/tmp/.X11-unix/X%1").arg(n);
        // A loaded machine can take many seconds to bring an X server up.
        if (test::waitUntil([&] { return QFileInfo::exists(socket) || server.state() == QProcess::NotRunning; }, 60s)
            && server.state() == QProcess::Running) {
            display = QStringLiteral(":%1").arg(n);
        } else {
            // Gone, or still not listening: the next number gets a server of its own.
            server.kill();
            server.waitForFinished();
        }
    }
    ASSERT_FALSE(display.isEmpty()) << "Xvfb did not start";

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
    // The icon goes to the X tray host, not to a notifier service on some session bus.
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    QProcess host;
    if (withTrayHost) {
        host.setProcessEnvironment(environment);
        host.start(trayer, {});
        ASSERT_TRUE(host.waitForStarted());
    }

    QProcess child;
    environment.insert(QString::fromLatin1(kChildVariable), QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=") + filter});
    const bool finished = test::waitUntil([&] { return child.state() == QProcess::NotRunning; }, 120s);
    const QString output = QString::fromLocal8Bit(child.readAll());
    if (!finished)
        child.kill();
    if (withTrayHost) {
        host.kill();
        host.waitForFinished();
    }
    server.terminate();
    server.waitForFinished();
    ASSERT_TRUE(finished) << output.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
}

// Inside an X server without a tray host (and without a window manager): the whole program's
// window, hidden and brought back by a second start, then closed, which ends the program.
void checkClosingWithoutATrayHost()
{
    EXPECT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("MirvoVPN"));
    SingleInstance instance(folder);
    ASSERT_TRUE(instance.acquire());
    Runner runner(test::windowAnswering(instance, dir.filePath(QStringLiteral("geometry.ini"))));
    ASSERT_TRUE(runner.start());
    QQuickView *window = runner.host().window();
    ASSERT_TRUE(test::waitUntil([&] { return window->isExposed(); }));

    // The app's "hide": to the task bar, not out of sight; starting the program again brings it
    // back.
    runner.tray().hideToTray();
    test::spinEventLoop(200ms);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->windowStates() & Qt::WindowMinimized);
    EXPECT_EQ(test::startProgramAgain(folder, {}), 0);
    EXPECT_TRUE(test::waitUntil([&] { return !(window->windowStates() & Qt::WindowMinimized); }));
    EXPECT_TRUE(window->isVisible());

    // The close button has no tray to hide into: the window closes, and the program ends with it.
    QSignalSpy closed(runner.mainWindow(), &MainWindow::closed);
    window->close();
    EXPECT_TRUE(test::waitUntil([&] { return closed.size() == 1; }));
    EXPECT_FALSE(window->isVisible());
}

} // namespace

TEST(TrayHost, TheIconLivesInARealTrayAndFollowsTheTunnel)
{
    if (qEnvironmentVariableIsSet(kChildVariable)) {
        checkTheIconInARealTray();
        return;
    }
    runOnAnXServer(QStringLiteral("TrayHost.TheIconLivesInARealTrayAndFollowsTheTunnel"), true);
}

TEST(TrayHost, WithoutOneHidingMinimisesAndClosingEndsTheProgram)
{
    if (qEnvironmentVariableIsSet(kChildVariable)) {
        checkClosingWithoutATrayHost();
        return;
    }
    runOnAnXServer(QStringLiteral("TrayHost.WithoutOneHidingMinimisesAndClosingEndsTheProgram"), false);
}
