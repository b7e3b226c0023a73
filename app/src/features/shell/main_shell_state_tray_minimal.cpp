// The least of the lifecycle and tray family the connection needs until that family lands: the
// foreground test and a tray update with the connection state, the uptime and the server.
#include "features/shell/main_shell_state.h"

#include "native/windows_shell.h"

namespace mirvo {

bool MainShellState::_appForegroundForVpnProbe() const
{
    return true;
}

QCoro::Task<void> MainShellState::_syncPlatformShellTray()
{
    TrayState state;
    state.tunnelRunning = conn._vpnConnected;
    state.showUptimeInTray = startup._trayShowUptime;
    state.showServerInTray = startup._trayShowServer;
    state.uptimeText = _vpnUptimeLabel().value_or(QString());
    state.serverText = conn._vpnConnected ? _selectedServerLabel() : QString();
    co_await WindowsShell::instance().updateTray(std::move(state));
}

} // namespace mirvo
