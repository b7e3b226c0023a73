#pragma once

// What the shell tells the runner's tray and how it reads the runner's tray choices. No state:
// the controller hands in what it knows and keeps what comes back.

#include "domain/subscription_models.h"
#include "native/windows_shell.h"

#include <QList>
#include <QRgb>
#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

namespace mirvo {

// What the tray menu is built from.
struct TrayContentsInput {
    bool vpnConnected = false;
    QString selectedServerRaw {};
    // The servers of the subscription that holds the selected server, in list order; none when
    // no subscription holds it.
    const QList<SubscriptionServer> *currentServers = nullptr;
    // The label of the selected server when the tray does not list it.
    QString selectedServerLabel {};
    std::optional<QString> uptimeLabel {};
    QRgb accentColor = 0;
    bool showUptime = true;
    bool showServer = true;
    bool russian = false;
};

struct TrayContents {
    ShellTrayState state;
    // The raws of the listed servers, in menu order: the runner names a server by its index here.
    QStringList serverRaws;
};

// The runner's menu lists at most this many servers: the rest are never sent.
inline constexpr int kTrayMenuMaxServers = 500;

// The menu labels ("vpnConnect", "vpnDisconnect", "uptimeToggle", "showWindow", "hideWindow",
// "exit") in English or Russian.
QMap<QString, QString> trayLabels(bool russian);

// While connected the tray lists the current subscription's servers without those locked for
// selection, the first kTrayMenuMaxServers of them; the server text is the selected server's name
// when it is one of those servers (listed or past the menu's end), else the selected-server label.
TrayContents trayContentsFor(const TrayContentsInput &input);

// The runner's tray choices.
struct TrayToggleVpn {
    bool operator==(const TrayToggleVpn &) const = default;
};
struct TrayExit {
    bool operator==(const TrayExit &) const = default;
};
struct TraySelectServer {
    int index = 0;
    bool operator==(const TraySelectServer &) const = default;
};
using TrayAction = std::variant<std::monostate, TrayToggleVpn, TrayExit, TraySelectServer>;

// "toggleVpn", "exit", or "selectServer:" and a whole number below `serverCount`; anything
// else (letters, a negative or out-of-range index, another word) is nothing.
TrayAction parseTrayAction(const QString &action, qsizetype serverCount);

} // namespace mirvo
