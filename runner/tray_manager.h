#pragma once

#include "runner/tray_menu.h"

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>

#include <functional>
#include <memory>

class QMenu;

namespace mirvo {

class MainWindow;

// The notification-area icon, its menu and the window state the app steers through the shell
// channel (exit on close, always on top). A menu choice meant for the app waits as the one
// pending action and is handed over from the event loop once the menu has closed; a newer
// choice replaces one not yet delivered. Without a tray host the program carries on without
// the icon.
class TrayManager : public QObject {
    Q_OBJECT

public:
    explicit TrayManager(QObject *parent = nullptr);
    ~TrayManager() override;

    // Binds the main window and adds the icon.
    void attach(MainWindow *window);
    // Removes the icon and forgets the window: window commands do nothing from then on.
    void dispose();
    void addIcon();
    bool iconAdded() const { return iconAdded_; }
    QSystemTrayIcon *icon() const { return icon_.get(); }

    const RunnerTrayState &state() const { return state_; }
    // Takes everything of `state`; swaps the icon when the tunnel state changed.
    void setState(const RunnerTrayState &state);
    void setTunnelRunning(bool running);

    // Whether closing the window ends the program: the app's setting, or an exit asked for.
    bool exitOnClose() const { return exitOnClose_ || exitRequested_; }
    void setExitOnClose(bool value) { exitOnClose_ = value; }
    void setAlwaysOnTop(bool onTop);
    void showMainWindow();
    // Hides the window to the tray icon; minimises it where no tray host can show one.
    void hideToTray();
    // The window's close button: hides the window to the tray icon and answers false, or answers
    // true (the window closes and the program ends with it) when closing ends the program or
    // there is no tray icon to bring the window back from. Without a tray host a hidden or
    // minimised window would be out of reach (nothing minimises without a window manager).
    bool allowClose();
    void minimizeWindow();
    void closeWindow();
    void forceRedraw();
    // The window asked to close, and the program ends with it. An exit asked for stays asked
    // for: a log-out's SIGTERM may come while the app is still starting, and the setting the app
    // sends at its start ("close to the tray") must not turn the close into a hide.
    void requestExit();

    // The menu as it would show now.
    TrayMenu currentMenu() const;
    // Acts on a menu choice by its identifier (what the popup menu does on a click).
    void choose(int id);
    // What a click on the icon does: a single click (Trigger) toggles the window.
    void onActivated(QSystemTrayIcon::ActivationReason reason);
    void onDoubleClick();

    void setSendToApp(std::function<void(const QString &)> send) { sendToApp_ = std::move(send); }
    // Replaces the pending action and queues its delivery.
    void postTrayAction(const QString &action);
    void deliverPendingAction();
    const QString &pendingAction() const { return pending_; }

private:
    void refillMenu();
    bool windowVisible() const;
    const QIcon &iconForState() const;

    QPointer<MainWindow> window_;
    QIcon disconnectedIcon_;
    QIcon connectedIcon_;
    std::unique_ptr<QSystemTrayIcon> icon_;
    std::unique_ptr<QMenu> menu_;
    bool iconAdded_ = false;
    bool exitOnClose_ = false;
    bool exitRequested_ = false;
    RunnerTrayState state_;
    bool serverSubmenuShown_ = false;
    std::function<void(const QString &)> sendToApp_;
    QString pending_;
};

} // namespace mirvo
