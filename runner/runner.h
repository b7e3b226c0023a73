#pragma once

#include "engine/engine_host.h"
#include "runner/app_library.h"
#include "runner/app_update_handler.h"
#include "runner/installed_apps_scan.h"
#include "runner/main_window.h"
#include "runner/net_probe_handler.h"
#include "runner/os/autostart.h"
#include "runner/os/window_geometry.h"
#include "runner/tray_manager.h"
#include "runner/windows_shell_handler.h"

#include <QStringList>

#include <memory>

namespace mirvo {

class SingleInstance;

// The runner once it may host the app (the first instance): the engine window made the
// main window, the runner's channels and the tray, the app library and its entry, the saved
// geometry, then the window on screen.
class Runner {
public:
    static constexpr char kWindowTitle[] = "MirvoVPN";
    static constexpr QPoint kWindowOrigin {10, 10};
    static constexpr QSize kWindowSize {384, 620};

    struct Options {
        QString appLibraryPath;
        // The program's arguments after its name, handed to the app as they are.
        QStringList arguments;
        // The first instance's lock and socket: later instances raise the window through it and
        // hand over their deep links. None when the caller keeps no single instance.
        SingleInstance *singleInstance = nullptr;
        QString geometryPath = WindowGeometryStore::defaultPath();
        QString autostartPath = AutostartEntry::defaultPath();
        InstalledAppsSources installedApps = InstalledAppsSources::system();
        // Without a public key of its own, the one the configuration assets beside the app
        // library hold.
        AppUpdateHandler::Options appUpdate = {};
    };

    explicit Runner(Options options);
    ~Runner();

    // False after printing why when the window cannot be created or the app cannot be started;
    // the program then exits with 1.
    bool start();

    EngineHost &host() { return host_; }
    MainWindow *mainWindow() const { return mainWindow_.get(); }
    TrayManager &tray() { return tray_; }
    // None before start().
    AppUpdateHandler *appUpdate() const { return appUpdate_.get(); }

private:
    bool startApp();

    Options options_;
    EngineHost host_;
    TrayManager tray_;
    InstalledAppsScan installedApps_;
    std::unique_ptr<MainWindow> mainWindow_;
    std::unique_ptr<WindowsShellHandler> windowsShell_;
    std::unique_ptr<NetProbeHandler> netProbe_;
    std::unique_ptr<AppUpdateHandler> appUpdate_;
    AppLibrary appLibrary_;
};

} // namespace mirvo
