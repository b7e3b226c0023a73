#pragma once

// The runner's end of "mirvo/windows_shell" as the runner builds it: the window made the main
// window, the tray, and the handler, with the runner's close decision (TrayManager::allowClose).
// The window is shown.

#include "runner/installed_apps_scan.h"
#include "runner/main_window.h"
#include "runner/tray_manager.h"
#include "runner/windows_shell_handler.h"

#include <QQuickView>

#include <memory>

namespace mirvo::test {

struct RunnerShellEnd {
    explicit RunnerShellEnd(const QString &autostartPath)
    {
        view.setGeometry(QRect(10, 10, 384, 620));
        window = std::make_unique<MainWindow>(&view, WindowGeometryStore(QString()));
        window->setCloseHandler([this] { return tray.allowClose(); });
        handler = std::make_unique<WindowsShellHandler>(BinaryMessenger::platform(), window.get(),
            WindowsShellHandler::Services {
                .tray = tray, .installedApps = scan, .autostart = AutostartEntry(autostartPath, QStringLiteral("/opt/mirvo/mirvo_vpn"))});
        view.show();
    }

    QQuickView view;
    TrayManager tray;
    InstalledAppsScan scan {InstalledAppsSources {}};
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<WindowsShellHandler> handler;
};

} // namespace mirvo::test
