// The least of the connection and selection family that the subscription flows call: a start of
// the selected server, a stop, and the selection look-ups. The connection family replaces these
// with its full versions (blinks, watchdog, probes, slot rules).

#include "features/shell/main_shell_state.h"

#include "data/app_preferences.h"
#include "data/auth_storage.h"
#include "data/mirvo_secure_storage.h"
#include "native/tunnel_channel.h"

namespace mirvo {

// Starts and stops the tunnel through _tunnel and records the outcome in conn, which the button
// and labels read. A start first obtains its parameters, then waits for the native side and only
// then marks the connection; a stop or abort raises the lifecycle generation before it waits. The
// selection look-ups walk subs._subscriptions in order, match on a server's raw text and return
// copies, the first match winning. This method trusts a set _vpnConnected, asks the native side
// otherwise, and takes an exception as not running.
QCoro::Task<bool> MainShellState::_tunnelEffectiveRunning()
{
    if (conn._vpnConnected)
        co_return true;
    try {
        co_return co_await _tunnel->status();
    } catch (...) {
        co_return false;
    }
}

QCoro::Task<void> MainShellState::_startTunnel(bool silent, std::optional<QString> silentReason)
{
    Q_UNUSED(silentReason);
    const std::optional<TunnelStartParams> params = co_await _tunnelStartParamsForRunningCore(false);
    // Without parameters the start ends quietly, before any flag is set or banner shown here.
    if (!params)
        co_return;
    TunnelStartParams start = *params;
    start.applyToRunningCore = false;
    // Set only once the parameters are there, so it covers the native start and not their
    // preparation.
    conn._vpnStartInFlight = true;
    try {
        co_await _tunnel->start(start);
        // Cleared before setState, so whoever reacts to the change sees a finished start.
        conn._vpnStartInFlight = false;
        setState([&] {
            conn._vpnConnected = true;
            conn._vpnConnectedSince = QDateTime::currentDateTime();
        });
    } catch (const TunnelStartException &error) {
        // _vpnConnected and the user's wish stay as they were; silent suppresses only the banner.
        conn._vpnStartInFlight = false;
        if (!silent)
            _showBanner(AppUserMessageKind::error, error.message());
    }
}

QCoro::Task<void> MainShellState::_stopTunnel()
{
    // Raised before the wait, so work that noted the earlier number can tell during the stop that
    // it was overtaken.
    ++conn._tunnelLifecycleGeneration;
    co_await _tunnel->stop();
    // Reached only if stop() did not throw; after an exception the uptime and the connected flag
    // stay unchanged.
    _clearVpnUptime();
    setState([&] { conn._vpnConnected = false; });
}

// Clears the wish as well, which _stopTunnel leaves to its caller.
QCoro::Task<void> MainShellState::_abortVpnConnectInProgress(bool userCancel)
{
    Q_UNUSED(userCancel);
    ++conn._tunnelLifecycleGeneration;
    conn._vpnUserWants = false;
    co_await _tunnel->stop();
    setState([&] {
        conn._vpnConnecting = false;
        conn._vpnConnected = false;
    });
}

QCoro::Task<bool> MainShellState::_ensureVpnNativePrepared()
{
    co_return _tunnel->prepare();
}

void MainShellState::_startVpnConnectingBlink()
{
    setState([&] { conn._vpnConnecting = true; });
}

void MainShellState::_startVpnDisconnectingBlink()
{
    setState([&] { conn._vpnDisconnecting = true; });
}

void MainShellState::_stopVpnConnectingBlink()
{
    setState([&] {
        conn._vpnConnecting = false;
        conn._vpnDisconnecting = false;
    });
}

// The ticker goes together with the start time it counts from.
void MainShellState::_clearVpnUptime()
{
    conn._vpnConnectedSince.reset();
    conn._vpnUptimeTicker.cancel();
}

void MainShellState::_startTunnelWatchdogIfNeeded()
{
    // Without the user's wish no watchdog is started, though one already running is not cancelled
    // here.
    if (conn._vpnUserWants)
        conn._tunnelWatchdogTimer.startPeriodic(std::chrono::seconds(30), [] {});
}

void MainShellState::_stopTunnelWatchdog()
{
    conn._tunnelWatchdogTimer.cancel();
}

void MainShellState::_rescheduleVpnConnectionProbe()
{
    conn._vpnConnectionProbeTimer.cancel();
}

QList<SubscriptionServer> MainShellState::_allServers() const
{
    QList<SubscriptionServer> servers;
    for (const SubscriptionEntry &entry : subs._subscriptions)
        servers += entry.parsed.servers;
    return servers;
}

// The index counts within its own subscription. With subscriptions of 3 and 2 servers, the last
// server gets index 1 and the second subscription's id, not 4. Blank or unknown text gives an
// empty slot.
SelectedServerSlot MainShellState::_findSelectionSlotForRaw(const std::optional<QString> &raw) const
{
    const QString wanted = raw.value_or(QString()).trimmed();
    if (wanted.isEmpty())
        return {};
    for (const SubscriptionEntry &entry : subs._subscriptions)
        for (qsizetype i = 0; i < entry.parsed.servers.size(); ++i) {
            const SubscriptionServer &server = entry.parsed.servers[i];
            if (server.raw != wanted)
                continue;
            SelectedServerSlot slot;
            slot.subscriptionId = entry.id;
            slot.index = int(i);
            // Left unset when the server has no key, so an empty key is not mistaken for a real
            // one; the host id is treated likewise.
            if (!server.stableSelectionKey.isEmpty())
                slot.stableKey = server.stableSelectionKey;
            if (server.mirvoHostId)
                slot.hostId = int(*server.mirvoHostId);
            return slot;
        }
    return {};
}

// For a server that is not found, the fields of an empty slot are what is passed to the
// preferences.
QCoro::Task<void> MainShellState::_persistServerSlotForRaw(std::optional<QString> raw)
{
    const SelectedServerSlot slot = _findSelectionSlotForRaw(raw);
    SelectedServerSlotFields fields;
    fields.index = slot.index;
    fields.stableKey = slot.stableKey;
    fields.hostId = slot.hostId;
    auto pending = _prefs->setSelectedServerSlot(slot.subscriptionId, fields);
    co_await pending;
}

// Skips locked servers and blank raw texts, and returns the raw text untrimmed, as the look-ups
// need it for an exact match.
std::optional<QString> MainShellState::_firstSelectableServerRaw(const QList<SubscriptionServer> &servers) const
{
    for (const SubscriptionServer &server : servers)
        if (!server.isSelectionLocked() && !server.raw.trimmed().isEmpty())
            return server.raw;
    return std::nullopt;
}

QCoro::Task<std::optional<QString>> MainShellState::_resolveSelectedRawAfterSubscriptionRefresh(
    QList<SubscriptionEntry> list, QString refreshedId, bool tunnelRunning)
{
    Q_UNUSED(refreshedId);
    Q_UNUSED(tunnelRunning);
    const std::optional<QString> selected = subs._selectedServerRaw;
    // A selection still listed is kept, even if its server is now locked.
    for (const SubscriptionEntry &entry : list)
        for (const SubscriptionServer &server : entry.parsed.servers)
            if (selected && server.raw == *selected)
                co_return selected;
    QList<SubscriptionServer> servers;
    for (const SubscriptionEntry &entry : list)
        servers += entry.parsed.servers;
    // Having no selection is left as it is; a replacement is picked only for a server that has
    // vanished. With "b" selected and a new list of a locked "a" and an open "c", the result is
    // "c".
    if (!selected || selected->isEmpty())
        co_return selected;
    co_return _firstSelectableServerRaw(servers);
}

// Trims the wanted text before comparing, while _serverForRaw compares it as given.
std::optional<SubscriptionEntry> MainShellState::_subscriptionEntryForSelectedRaw(const std::optional<QString> &raw) const
{
    const QString wanted = raw.value_or(QString()).trimmed();
    if (wanted.isEmpty())
        return std::nullopt;
    for (const SubscriptionEntry &entry : subs._subscriptions)
        for (const SubscriptionServer &server : entry.parsed.servers)
            if (server.raw == wanted)
                return entry;
    return std::nullopt;
}

std::optional<SubscriptionServer> MainShellState::_serverForRaw(const std::optional<QString> &raw) const
{
    if (!raw || raw->isEmpty())
        return std::nullopt;
    for (const SubscriptionEntry &entry : subs._subscriptions)
        for (const SubscriptionServer &server : entry.parsed.servers)
            if (server.raw == *raw)
                return server;
    return std::nullopt;
}

// A server must be listed, unlocked, and have a raw text, a host and a port above zero. A missing
// port counts as 0 and so fails.
bool MainShellState::_isSelectedServerConnectable() const
{
    const std::optional<SubscriptionServer> server = _serverForRaw(subs._selectedServerRaw);
    return server && !server->isSelectionLocked() && !server->raw.trimmed().isEmpty()
        && !server->host.trimmed().isEmpty() && server->port.value_or(0) > 0;
}

QString MainShellState::_selectedServerLabel() const
{
    const std::optional<SubscriptionServer> server = _serverForRaw(subs._selectedServerRaw);
    return server ? server->name : QString();
}

// A subscription whose entry is false counts as not running, so a non-empty container alone does
// not give true.
bool MainShellState::_anySubPingRunning() const
{
    for (bool running : pings._subPingRunning)
        if (running)
            return true;
    return false;
}

bool MainShellState::_autoModeActive() const
{
    return false;
}

} // namespace mirvo
