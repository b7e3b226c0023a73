#pragma once

#include "engine/method_channel.h"
#include "runner/os/autostart.h"

namespace mirvo {

class InstalledAppsScan;
class MainWindow;
class TrayManager;
struct RunnerTrayState;

// Answers the app's calls on "mirvo/windows_shell": the tray icon and menu, window
// commands, autostart and installed applications. It also carries the runner's own calls to the
// app ("onTrayAction").
class WindowsShellHandler {
public:
    static constexpr char kChannelName[] = "mirvo/windows_shell";

    struct Services {
        TrayManager &tray;
        InstalledAppsScan &installedApps;
        AutostartEntry autostart;
    };

    // Hands the tray its way to the app, binds it to `window` (adding the icon) and starts
    // answering.
    WindowsShellHandler(BinaryMessenger &messenger, MainWindow *window, Services services);

private:
    void handle(const MethodCall &call, const std::shared_ptr<MethodResult> &result);
    void sendTrayActionToApp(const QString &action);

    MethodChannel channel_;
    Services services_;
};

// "updateTray"'s argument map applied to `state`: each key of the wrong type or missing takes
// its default, except the labels, which stay unless a map is given.
RunnerTrayState readTrayUpdate(const QVariantMap &arguments, const RunnerTrayState &state);

} // namespace mirvo
