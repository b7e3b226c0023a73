#pragma once

#include "engine/engine_host.h"
#include "runner/app_library.h"
#include "runner/app_update_handler.h"
#include "runner/net_probe_handler.h"
#include "runner/windows_shell_handler.h"

#include <QStringList>

#include <memory>

namespace mirvo {

// The runner's start-up: the engine window, the runner's channels, the app library and its
// entry, then the window on screen. The steps that come before the window (elevation, the single
// instance) and after it (saved geometry, the tray) slot in around start().
class Runner {
public:
    static constexpr char kWindowTitle[] = "MirvoVPN";
    static constexpr QPoint kWindowOrigin {10, 10};
    static constexpr QSize kWindowSize {384, 620};

    struct Options {
        QString appLibraryPath;
        // The program's arguments after its name, handed to the app as they are.
        QStringList arguments;
    };

    explicit Runner(Options options);
    ~Runner();

    // False after printing why when the window cannot be created or the app cannot be started;
    // the program then exits with 1.
    bool start();

    EngineHost &host() { return host_; }

private:
    bool startApp();

    Options options_;
    EngineHost host_;
    std::unique_ptr<WindowsShellHandler> windowsShell_;
    std::unique_ptr<NetProbeHandler> netProbe_;
    std::unique_ptr<AppUpdateHandler> appUpdate_;
    AppLibrary appLibrary_;
};

} // namespace mirvo
