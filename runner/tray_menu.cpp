/*
 * Translates between the tray's state and its menu in both directions without touching a widget:
 * one function builds the item list, the other turns a chosen item's identifier back into a
 * request. Both depend on the same identifier constants, so a change to the server numbering has
 * to suit each of them.
 */
#include "runner/tray_menu.h"

namespace mirvo {

namespace {

QString orDefault(const QString &label, const char *fallback)
{
    return label.isEmpty() ? QString::fromLatin1(fallback) : label;
}

} // namespace

TrayMenu buildTrayMenu(const RunnerTrayState &state, bool windowVisible)
{
    TrayMenu menu;
    menu.items.append({.id = TrayMenuItem::kToggleVpn,
        .text = state.tunnelRunning ? orDefault(state.labels.vpnDisconnect, "Disconnect VPN")
                                    : orDefault(state.labels.vpnConnect, "Connect VPN")});

    if (state.showServer && !state.serverText.isEmpty()) {
        if (state.tunnelRunning && !state.serverList.isEmpty()) {
            TrayMenuItem submenu {.kind = TrayMenuItem::Kind::Submenu, .text = state.serverText};
            // The cap keeps server identifiers within 2000 to 2499, the range trayChoiceFor takes
            // for servers. Of 600 servers, the last 100 are left out.
            const int shown = int(qMin<qsizetype>(state.serverList.size(), TrayMenuItem::kMaxServers));
            for (int i = 0; i < shown; ++i) {
                submenu.children.append({.id = TrayMenuItem::kFirstServer + i,
                    .text = state.serverList[i],
                    .checked = i == state.currentServerIndex});
            }
            menu.items.append(submenu);
            menu.serverSubmenuShown = true;
        } else {
            menu.items.append({.id = TrayMenuItem::kServer, .text = state.serverText, .enabled = false});
        }
    }

    menu.items.append({.kind = TrayMenuItem::Kind::Separator});
    menu.items.append({.id = TrayMenuItem::kShowHide,
        .text = windowVisible ? state.labels.hideWindow : state.labels.showWindow});
    menu.items.append({.id = TrayMenuItem::kExit, .text = orDefault(state.labels.exit, "Exit")});
    return menu;
}

TrayChoice trayChoiceFor(int id, int currentServerIndex)
{
    if (id >= TrayMenuItem::kFirstServer && id < TrayMenuItem::kFirstServer + TrayMenuItem::kMaxServers) {
        const int index = id - TrayMenuItem::kFirstServer;
        // The server already in use is not selected again: with index 3 current, identifier 2003
        // asks for nothing, while 2004 gives "selectServer:4".
        if (index == currentServerIndex)
            return {};
        return {TrayChoice::Kind::SendToApp, QStringLiteral("selectServer:") + QString::number(index)};
    }
    switch (id) {
    case TrayMenuItem::kToggleVpn:
        return {TrayChoice::Kind::SendToApp, QStringLiteral("toggleVpn")};
    case TrayMenuItem::kShowHide:
        return {TrayChoice::Kind::ToggleWindow, {}};
    case TrayMenuItem::kExit:
        return {TrayChoice::Kind::SendToApp, QStringLiteral("exit")};
    // The disabled server line (1002) ends here too, as does the 0 that separators and submenus
    // carry.
    default:
        return {};
    }
}

} // namespace mirvo
