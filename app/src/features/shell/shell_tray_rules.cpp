/*
 * Builds the tray's whole state from a snapshot of what the shell knows, and turns the tray's text
 * commands back into typed actions. The two directions meet in the server list: the menu order
 * produced here is what a later selection index refers to, so the caller must keep the returned
 * raws and pass their count when it parses a command.
 */
#include "features/shell/shell_tray_rules.h"

#include "l10n/bilingual.h"
namespace mirvo {

QMap<QString, QString> trayLabels(bool russian)
{
    return {
        {QStringLiteral("vpnConnect"), bilingual(russian, u"Connect VPN", u"Подключить VPN")},
        {QStringLiteral("vpnDisconnect"), bilingual(russian, u"Disconnect VPN", u"Отключить VPN")},
        {QStringLiteral("uptimeToggle"), bilingual(russian, u"Connection time", u"Время подключения")},
        {QStringLiteral("showWindow"), bilingual(russian, u"Show", u"Открыть")},
        {QStringLiteral("hideWindow"), bilingual(russian, u"Hide", u"Скрыть")},
        {QStringLiteral("exit"), bilingual(russian, u"Exit", u"Выход")},
    };
}

TrayContents trayContentsFor(const TrayContentsInput &input)
{
    TrayContents out;
    QStringList names;
    int selected = -1;
    std::optional<QString> selectedName;
    // Without a connection the lists stay empty and the index stays -1.
    if (input.vpnConnected && input.currentServers) {
        for (const SubscriptionServer &server : *input.currentServers) {
            if (server.isSelectionLocked())
                continue;
            const bool isSelected = !input.selectedServerRaw.isEmpty() && server.raw == input.selectedServerRaw;
            if (isSelected && !selectedName)
                selectedName = server.name;
            // A full menu does not end the search for the selected server's name. If that server
            // is the 600th selectable one, the loop runs on to it: the name is shown, while the
            // index stays -1 because the menu has no such row.
            if (names.size() >= kTrayMenuMaxServers) {
                if (selectedName || input.selectedServerRaw.isEmpty())
                    break;
                continue;
            }
            if (isSelected && selected < 0)
                selected = int(names.size());
            // Both lists grow together, so one index fits both.
            out.serverRaws.append(server.raw);
            names.append(server.name);
        }
    }

    ShellTrayState &state = out.state;
    state.serverList = names;
    state.currentServerIndex = selected;
    if (input.vpnConnected)
        state.serverText = selectedName.value_or(input.selectedServerLabel);
    state.uptimeText = input.uptimeLabel.value_or(QString());
    state.serverAccentColor = input.accentColor;
    state.tunnelRunning = input.vpnConnected;
    state.showUptimeInTray = input.showUptime;
    state.showServerInTray = input.showServer;
    state.labels = trayLabels(input.russian);
    return out;
}

TrayAction parseTrayAction(const QString &action, qsizetype serverCount)
{
    if (action == u"toggleVpn")
        return TrayToggleVpn {};
    if (action == u"exit")
        return TrayExit {};
    static const QString selectPrefix = QStringLiteral("selectServer:");
    if (!action.startsWith(selectPrefix))
        return std::monostate {};
    bool ok = false;
    const int index = action.mid(selectPrefix.size()).toInt(&ok);
    // An index equal to the count is already out of range: with 3 servers, "selectServer:2" is the
    // last one accepted.
    if (!ok || index < 0 || index >= serverCount)
        return std::monostate {};
    return TraySelectServer {index};
}

} // namespace mirvo
