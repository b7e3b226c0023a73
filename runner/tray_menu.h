#pragma once

#include <QColor>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace mirvo {

// What the app tells the tray through "updateTray". The uptime flag and text, the accent colour
// and the uptime-toggle label are kept but not shown: the tooltip is always "MirvoVPN". Its name
// differs from the app's TrayState on purpose: the app library is loaded into the runner's
// process, and two types of one name with different members break each other's inline code.
struct RunnerTrayState {
    struct Labels {
        QString vpnConnect;
        QString vpnDisconnect;
        QString uptimeToggle;
        QString showWindow;
        QString hideWindow;
        QString exit;
    };

    bool showUptime = true;
    bool showServer = true;
    bool tunnelRunning = false;
    QString uptimeText;
    QString serverText;
    QRgb accentColor = qRgb(99, 102, 241);
    Labels labels;
    QStringList serverList;
    int currentServerIndex = -1;
};

struct TrayMenuItem {
    enum class Kind { Action, Separator, Submenu };
    // Identifiers of the actions.
    static constexpr int kToggleVpn = 1001;
    static constexpr int kServer = 1002;
    static constexpr int kShowHide = 1004;
    static constexpr int kExit = 1005;
    static constexpr int kFirstServer = 2000;
    static constexpr int kMaxServers = 500;

    Kind kind = Kind::Action;
    int id = 0;
    QString text {};
    bool enabled = true;
    bool checked = false;
    QList<TrayMenuItem> children {}; // Submenu
};

struct TrayMenu {
    QList<TrayMenuItem> items {};
    bool serverSubmenuShown = false;
};

// The tray's popup menu for this state: connect or disconnect; the current server, or while
// connected a submenu of at most 500 servers; a separator; show or hide; exit.
TrayMenu buildTrayMenu(const RunnerTrayState &state, bool windowVisible);

// What choosing item `id` asks for.
struct TrayChoice {
    enum class Kind { Nothing, SendToApp, ToggleWindow };
    Kind kind = Kind::Nothing;
    QString action; // SendToApp: "toggleVpn", "exit" or "selectServer:<i>"
};
TrayChoice trayChoiceFor(int id, int currentServerIndex);

} // namespace mirvo
