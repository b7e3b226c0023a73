// The least of the connection and monitoring family that the lifecycle, exit and tray code call,
// until that family lands: the blink is stopped, the watchdog and probe timers are cancelled or
// left alone, the tray's labels come from the selected server and the uptime start.
#include "features/shell/main_shell_state.h"

namespace mirvo {

QCoro::Task<void> MainShellState::_toggleVpn(bool forceManual)
{
    Q_UNUSED(forceManual);
    co_return;
}

void MainShellState::_stopVpnConnectingBlink()
{
    conn._vpnBlinkTimer.cancel();
    setState([this] {
        conn._vpnConnecting = false;
        conn._vpnDisconnecting = false;
        conn._vpnCancelling = false;
        conn._vpnBlinkOn = false;
    });
}

void MainShellState::_logVpnUiControlState(const QString &name, const ProxyPingProbeLog::Words &extra, const QString &note)
{
    Q_UNUSED(name);
    Q_UNUSED(extra);
    Q_UNUSED(note);
}

void MainShellState::_startTunnelWatchdogIfNeeded() { }

void MainShellState::_stopTunnelWatchdog()
{
    conn._tunnelWatchdogTimer.cancel();
}

QCoro::Task<void> MainShellState::_reconcileWindowsVpnOnForeground()
{
    co_return;
}

void MainShellState::_rescheduleVpnConnectionProbe() { }

void MainShellState::_syncTunnelRamPolling() { }

std::optional<QString> MainShellState::_vpnUptimeLabel() const
{
    if (!conn._vpnConnected || !conn._vpnConnectedSince)
        return std::nullopt;
    const qint64 seconds = std::max<qint64>(0, conn._vpnConnectedSince->secsTo(QDateTime::currentDateTimeUtc()));
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600, 2, 10, QLatin1Char('0'))
        .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

std::optional<SubscriptionEntry> MainShellState::_currentSubscriptionEntry() const
{
    if (!subs._selectedServerRaw)
        return std::nullopt;
    for (const SubscriptionEntry &entry : subs._subscriptions)
        for (const SubscriptionServer &server : entry.parsed.servers)
            if (server.raw == *subs._selectedServerRaw)
                return entry;
    return std::nullopt;
}

QString MainShellState::_selectedServerLabel() const
{
    if (const std::optional<SubscriptionEntry> entry = _currentSubscriptionEntry())
        for (const SubscriptionServer &server : entry->parsed.servers)
            if (server.raw == subs._selectedServerRaw)
                return server.name + QStringLiteral(" · ") + server.protocol.toUpper();
    return QStringLiteral("—");
}

} // namespace mirvo
