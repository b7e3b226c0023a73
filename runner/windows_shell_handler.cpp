/*
 * Routes each call from the app by its method name to the tray, the autostart entry or the
 * installed applications scan, and answers it. In the other direction, a tray choice comes back
 * through the callback set in the constructor and leaves as an "onTrayAction" call. Tray updates
 * are first merged into the tray's current state by a free function, which needs no handler or
 * channel.
 */
#include "runner/windows_shell_handler.h"

#include "runner/channel_arguments.h"
#include "runner/installed_apps_scan.h"
#include "runner/main_window.h"
#include "runner/tray_manager.h"

namespace mirvo {

namespace {

// Red 99, green 102, blue 241 with full alpha, the same colour RunnerTrayState starts with. As an
// int it is negative; the conversion back to QRgb restores the same bits.
constexpr int kDefaultAccentColor = int(0xFF6366F1u);

} // namespace

WindowsShellHandler::WindowsShellHandler(BinaryMessenger &messenger, MainWindow *window, Services services)
    : channel_(QString::fromLatin1(kChannelName), messenger), services_(std::move(services))
{
    // The callback captures this, so the handler must still exist whenever the tray delivers an
    // action.
    services_.tray.setSendToApp([this](const QString &action) { sendTrayActionToApp(action); });
    services_.tray.attach(window);
    channel_.setMethodCallHandler(
        [this](const MethodCall &call, std::shared_ptr<MethodResult> result) { handle(call, result); });
}

void WindowsShellHandler::sendTrayActionToApp(const QString &action)
{
    // The response callback is empty: nothing here waits for the app's answer.
    channel_.invokeMethod(QStringLiteral("onTrayAction"), action, MethodResponseCallback());
}

void WindowsShellHandler::handle(const MethodCall &call, const std::shared_ptr<MethodResult> &result)
{
    TrayManager &tray = services_.tray;
    const QString &method = call.method;
    // Branches that read arguments check this flag, so a call without a map leaves the setting as
    // it was instead of applying the false default. Such a call is still answered with success.
    const bool hasMap = call.arguments.typeId() == QMetaType::QVariantMap;
    const QVariantMap arguments = hasMap ? call.arguments.toMap() : QVariantMap();

    if (method == QStringLiteral("init")) {
        services_.autostart.migrateOnInit();
    } else if (method == QStringLiteral("dispose")) {
        tray.dispose();
    } else if (method == QStringLiteral("updateTray")) {
        if (hasMap)
            tray.setState(readTrayUpdate(arguments, tray.state()));
    } else if (method == QStringLiteral("forceRedraw")) {
        tray.forceRedraw();
    } else if (method == QStringLiteral("setExitOnClose")) {
        if (hasMap)
            tray.setExitOnClose(GetBoolArg(arguments, QStringLiteral("value"), false));
    } else if (method == QStringLiteral("setAlwaysOnTop")) {
        if (hasMap)
            tray.setAlwaysOnTop(GetBoolArg(arguments, QStringLiteral("value"), false));
    } else if (method == QStringLiteral("setWindowChromeLayout")) {
        if (hasMap)
            MainWindow::setPageTitleRowShown(GetBoolArg(arguments, QStringLiteral("showPageTitleRow"), false));
    } else if (method == QStringLiteral("showWindow")) {
        tray.showMainWindow();
    } else if (method == QStringLiteral("hideWindow")) {
        tray.hideToTray();
    } else if (method == QStringLiteral("minimizeWindow")) {
        tray.minimizeWindow();
    } else if (method == QStringLiteral("closeWindow")) {
        tray.closeWindow();
    } else if (method == QStringLiteral("requestExit")) {
        tray.requestExit();
    } else if (method == QStringLiteral("autostart.isRegistered")) {
        // The branches that return early answer for themselves. Falling through would send a
        // second reply from the shared success at the end.
        result->success(services_.autostart.isRegistered());
        return;
    } else if (method == QStringLiteral("autostart.register")) {
        result->success(services_.autostart.registerEntry());
        return;
    } else if (method == QStringLiteral("autostart.unregister")) {
        result->success(services_.autostart.unregister());
        return;
    } else if (method == QStringLiteral("listInstalledApps")) {
        // The reply is handed over to the scan, so none is sent from here.
        services_.installedApps.start(result);
        return;
    } else {
        result->notImplemented();
        return;
    }
    result->success();
}

RunnerTrayState readTrayUpdate(const QVariantMap &arguments, const RunnerTrayState &state)
{
    RunnerTrayState next = state;
    next.showUptime = GetBoolArg(arguments, QStringLiteral("showUptimeInTray"), true);
    next.showServer = GetBoolArg(arguments, QStringLiteral("showServerInTray"), true);
    next.tunnelRunning = GetBoolArg(arguments, QStringLiteral("tunnelRunning"), false);
    next.uptimeText = GetStringArg(arguments, QStringLiteral("uptimeText"));
    next.serverText = GetStringArg(arguments, QStringLiteral("serverText"));
    // Stored without its alpha byte.
    next.accentColor = QRgb(GetIntArg(arguments, QStringLiteral("serverAccentColor"), kDefaultAccentColor)) | 0xFF000000u;
    // Cleared before the type check, so an update without a list removes the old servers rather
    // than keeping them.
    next.serverList.clear();
    const QVariant servers = arguments.value(QStringLiteral("serverList"));
    if (servers.typeId() == QMetaType::QVariantList) {
        for (const QVariant &item : servers.toList()) {
            // Other types are dropped and later names move up: "a", 5, "b" leaves "b" at index 1.
            if (item.typeId() == QMetaType::QString)
                next.serverList.append(item.toString());
        }
    }
    // -1 equals no list position, so no server is ticked in the menu.
    next.currentServerIndex = GetIntArg(arguments, QStringLiteral("currentServerIndex"), -1);
    const QVariant labels = arguments.value(QStringLiteral("labels"));
    if (labels.typeId() == QMetaType::QVariantMap) {
        const QVariantMap map = labels.toMap();
        // Values are matched to the members of Labels by position, so this order must follow the
        // declaration. A given map replaces all six labels, including those it does not mention.
        next.labels = {GetStringArg(map, QStringLiteral("vpnConnect")), GetStringArg(map, QStringLiteral("vpnDisconnect")),
            GetStringArg(map, QStringLiteral("uptimeToggle")), GetStringArg(map, QStringLiteral("showWindow")),
            GetStringArg(map, QStringLiteral("hideWindow")), GetStringArg(map, QStringLiteral("exit"))};
    }
    return next;
}

} // namespace mirvo
