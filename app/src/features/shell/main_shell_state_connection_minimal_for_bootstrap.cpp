// Stand-ins for the connection family until it lands: stop and uptime as plainly as they go,
// no selection bookkeeping, no smart connect.
#include "features/shell/main_shell_state.h"

#include "native/tunnel_channel.h"

namespace mirvo {

QCoro::Task<void> MainShellState::_stopTunnel()
{
    if (!conn._vpnConnected)
        co_return;
    co_await _tunnel->stop();
    setState([this] {
        conn._vpnConnected = false;
        conn._vpnUserWants = false;
    });
    _clearVpnUptime();
}

void MainShellState::_clearVpnUptime()
{
    conn._vpnConnectedSince.reset();
}

void MainShellState::_beginVpnUptime()
{
    if (!conn._vpnConnectedSince)
        conn._vpnConnectedSince = QDateTime::currentDateTimeUtc();
}

void MainShellState::_rescheduleVpnConnectionProbe() { }

SelectedServerSlot MainShellState::_findSelectionSlotForRaw(const std::optional<QString> &) const
{
    return {};
}

QCoro::Task<void> MainShellState::_reconcileSelectedServerWithList(bool, bool)
{
    co_return;
}

QCoro::Task<void> MainShellState::_smartConnectAndStartTunnel()
{
    co_return;
}

} // namespace mirvo
