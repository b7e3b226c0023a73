/*
 * Lets a speed test work with the tunnel: take it down and bring it back, remember a node as the
 * next start, or move the automatic session to a given node. The test receives these as callbacks
 * that do nothing harmful once the shell is gone. Pause and restore press the same power button as
 * the user and then watch the derived state in _ui41SpeedtestWait, which looks again after a pause
 * or a wake. The node lookups translate between the keys of the test, the rows of the server list
 * and the tags of the core.
 */
#include "features/shell/main_shell_state.h"

#include "data/app_preferences.h"
#include "domain/auto41_profile.h"
#include "domain/auto_mode_pools.h"
#include "features/v41/servers/servers_auto41.h"
#include "features/v41/shell/speedtest41_hooks.h"

#include <QElapsedTimer>
#include <QPointer>

namespace mirvo {

namespace {

// Counts a running wait on the controller for as long as the wait lives, however it ends.
class SpeedtestWaitMark {
public:
    explicit SpeedtestWaitMark(MainShellState *shell)
        : m_shell(shell)
    {
        // Raised on construction and lowered in the destructor, so an early return or an exception
        // in the wait keeps the count balanced.
        ++shell->ui41._ui41SpeedtestWaits;
    }
    ~SpeedtestWaitMark()
    {
        // The shell may be destroyed while the wait is suspended; its counter is then gone too.
        if (m_shell)
            --m_shell->ui41._ui41SpeedtestWaits;
    }
    // A copy would lower the count twice for one raise.
    SpeedtestWaitMark(const SpeedtestWaitMark &) = delete;
    SpeedtestWaitMark &operator=(const SpeedtestWaitMark &) = delete;

private:
    QPointer<MainShellState> m_shell;
};

bool isConnected(const Home41Derived &derived)
{
    return derived.connected;
}

bool isSettled(const Home41Derived &derived)
{
    // Settled means that no change is under way, whether the tunnel is up or down.
    return !derived.connecting && derived.state != Home41State::disconnecting;
}

bool isOff(const Home41Derived &derived)
{
    // Not connected is too weak alone: it also holds while a connect or disconnect is still
    // running.
    return !derived.connected && isSettled(derived);
}

} // namespace

void MainShellState::_speedtest41Wake()
{
    speedtest41Wake();
}

Speedtest41FnVpn MainShellState::_ui41SpeedtestVpn()
{
    const QPointer<MainShellState> shell(this);
    // Each callback keeps a QPointer, not the shell itself. With the shell gone, pause and restore
    // answer false, the freeze does nothing and the forced node is empty.
    return Speedtest41FnVpn(
        [shell]() -> QCoro::Task<bool> {
            if (!shell)
                co_return false;
            const bool off = co_await shell->_ui41SpeedtestPause();
            co_return off;
        },
        [shell]() -> QCoro::Task<bool> {
            if (!shell)
                co_return false;
            const bool on = co_await shell->_ui41SpeedtestRestore();
            co_return on;
        },
        [shell](QString nodeKey) -> QCoro::Task<void> {
            if (shell)
                co_await shell->_ui41SpeedtestFreezeNode(std::move(nodeKey));
        },
        [shell](QString nodeKey) -> QCoro::Task<std::optional<QString>> {
            if (!shell)
                co_return std::nullopt;
            std::optional<QString> node = co_await shell->_ui41SpeedtestForceNode(std::move(nodeKey));
            co_return node;
        });
}

// Polls until the test holds or the limit has passed. False also stands for a destroyed or
// unmounted shell, so callers that go on must check for that themselves.
QCoro::Task<bool> MainShellState::_ui41SpeedtestWait(std::function<bool(const Home41Derived &)> test, std::chrono::milliseconds limit)
{
    // The mark and this pointer are set up before the first suspension; from then on the loop
    // reaches the shell through the pointer.
    const QPointer<MainShellState> alive(this);
    const SpeedtestWaitMark mark(this);
    QElapsedTimer clock;
    clock.start();
    while (alive && alive->mounted()) {
        // Tested before the clock, so a limit of zero still gets one look and a change during the
        // last pause is noticed. With a limit of 600 ms and pauses of 250 ms, the looks fall near
        // 0, 250, 500 and 750 ms.
        if (test(alive->_ui41Derived()))
            co_return true;
        if (clock.elapsed() >= limit.count())
            co_return false;
        const std::optional<AppLifecycleState> state = alive->m_appLifecycle ? alive->m_appLifecycle->state() : std::nullopt;
        // An unknown lifecycle state counts as foreground.
        const bool foreground = state.value_or(AppLifecycleState::resumed) == AppLifecycleState::resumed;
        const std::chrono::milliseconds pause = foreground ? std::chrono::milliseconds(250) : std::chrono::milliseconds(100);
        co_await speedtest41WaitForWake(pause);
    }
    co_return false;
}

QCoro::Task<bool> MainShellState::_ui41SpeedtestPause()
{
    const Home41Derived derived = _ui41Derived();
    // The button toggles, so it is pressed only on a steady connection. In any other state the
    // press could be ignored or start something instead of stopping it.
    if (!derived.connected || derived.connecting || ui41._ui41PowerRunning || pings._smartConnectPhase != SmartConnectPhase::idle)
        co_return false;
    _ui41Power();
    const bool off = co_await _ui41SpeedtestWait(isOff, ui41._ui41SpeedtestLimits.pauseOff);
    co_return off;
}

// Brings the connection back in stages: wait for a running power flow, let a change under way
// finish, then press the button only if the tunnel is still off. True means connected at the end.
QCoro::Task<bool> MainShellState::_ui41SpeedtestRestore()
{
    const QPointer<MainShellState> alive(this);
    // Copied because it is read again after suspensions, when the shell may be gone.
    const ShellUi41Fields::SpeedtestLimits limits = ui41._ui41SpeedtestLimits;
    std::function<bool(const Home41Derived &)> powerIdle = [alive](const Home41Derived &) {
        // The pointer needs no check here: the wait tests it right before each call.
        return !alive->ui41._ui41PowerRunning;
    };
    const bool idle = co_await _ui41SpeedtestWait(powerIdle, limits.restoreIdle);
    if (!idle || !alive)
        co_return false;
    std::function<bool(const Home41Derived &)> settledOrOn = [](const Home41Derived &d) { return isConnected(d) || isSettled(d); };
    // The result is not needed: after a timeout the state read below decides just the same.
    co_await _ui41SpeedtestWait(settledOrOn, limits.restoreSettled);
    if (!alive || !mounted())
        co_return false;
    Home41Derived derived = _ui41Derived();
    if (derived.connected)
        co_return true;
    if (derived.state == Home41State::nosub)
        co_return false;
    if (!derived.connecting) {
        // A new power flow may have begun during the previous wait, and a press under its flag
        // would be ignored.
        const bool idleAgain = co_await _ui41SpeedtestWait(powerIdle, limits.restoreIdleAgain);
        if (!idleAgain || !alive || !mounted())
            co_return false;
        // Read afresh, because a press on a tunnel that came up meanwhile would take it down.
        derived = _ui41Derived();
        if (derived.connected)
            co_return true;
        if (!derived.connecting)
            _ui41Power();
    }
    const bool on = co_await _ui41SpeedtestWait(isConnected, limits.restoreConnected);
    co_return on;
}

// Remembers the node as the last working one of its pool and as the start node. Manual mode, an
// unknown row or a row without a key leaves everything as it was.
QCoro::Task<void> MainShellState::_ui41SpeedtestFreezeNode(QString nodeKey)
{
    if (settings._smartVpnButtonMode == SmartVpnButtonMode::regular)
        co_return;
    const std::optional<SubscriptionServer> row = _ui41SpeedtestRow(nodeKey);
    if (!row)
        co_return;
    const std::optional<QString> key = auto41StartNodeKey(*row);
    if (!key)
        co_return;
    const std::optional<AutoModePools> pools = _ensureAutoPools();
    // With no pools the function gets an empty optional, so it can tell unknown from a known
    // absence of the regular pool.
    const QString pool = auto41StartNodePool(*row, pools ? std::optional<bool>(pools->hasRegular()) : std::nullopt);
    // Memory is updated before the preference write, so a start during that write already sees the
    // node.
    autoMode._auto41LastWorking.insert(pool, *key);
    autoMode._auto41StartNodeKey = *key;
    co_await _prefs->setAuto41LastWorking(pool, *key);
}

// Returns the node in use at the end, which need not be the one asked for; the caller has to
// compare.
QCoro::Task<std::optional<QString>> MainShellState::_ui41SpeedtestForceNode(QString nodeKey)
{
    const QPointer<MainShellState> alive(this);
    std::function<bool(const Home41Derived &)> known = [alive](const Home41Derived &) {
        // Right after a connect the node may not be known yet. If it stays unknown, the code goes
        // on with an empty value.
        return alive->_ui41SpeedtestNode().has_value();
    };
    co_await _ui41SpeedtestWait(known, ui41._ui41SpeedtestLimits.forceNodeKnown);
    if (!alive)
        co_return std::nullopt;
    std::optional<QString> current = _ui41SpeedtestNode();
    // Nothing to move if the node is already in use, and a manual session is left on its selected
    // server.
    if (current == nodeKey || _ui41SpeedtestManualNode())
        co_return current;
    const std::optional<SubscriptionServer> row = _ui41SpeedtestRow(nodeKey);
    if (row && autoMode._auto41SessionActive && conn._vpnConnected) {
        co_await _ui41TapAutoNode(*row);
        // With the shell gone, the node known before the tap is the best answer left.
        if (!alive || !mounted())
            co_return current;
        current = _ui41SpeedtestNode();
    }
    co_return current;
}

bool MainShellState::_ui41SpeedtestManualNode() const
{
    // The node the core runs: the automatic session's while it lasts, even after the manual mode
    // was chosen (a picked server takes over only through a reconnect).
    return !autoMode._auto41SessionActive;
}

// Gives the key of the node in use. Manual mode takes host and port of the selected server. An
// automatic session first goes from state to tag to node key, and falls back to the state's own
// host and port if a step has no answer.
std::optional<QString> MainShellState::_ui41SpeedtestNode()
{
    if (_ui41SpeedtestManualNode()) {
        const std::optional<SubscriptionServer> server = _serverForRaw(subs._selectedServerRaw);
        if (!server)
            return std::nullopt;
        return auto41HostPortKey(server->host, server->port);
    }
    const std::optional<Auto41State> &state = autoMode._auto41State;
    if (!state)
        return std::nullopt;
    if (const std::optional<Auto41NodeTags> tags = _auto41Tags(_ui41SpeedtestRows())) {
        if (const std::optional<QString> tag = tags->currentTagOf(state))
            if (std::optional<QString> key = tags->nodeKeyOf(*tag))
                return key;
    }
    return auto41HostPortKey(state->host, state->port);
}

std::optional<QString> MainShellState::_ui41SpeedtestNodeName(const QString &nodeKey)
{
    // In manual mode the given key plays no part; the name comes from the selected server.
    const std::optional<SubscriptionServer> server
        = _ui41SpeedtestManualNode() ? _serverForRaw(subs._selectedServerRaw) : _ui41SpeedtestRow(nodeKey);
    if (!server)
        return std::nullopt;
    const QString title = _serverTitleForDisplay(*server).trimmed();
    if (title.isEmpty())
        return std::nullopt;
    return title;
}

std::optional<QString> MainShellState::_ui41SpeedtestTag()
{
    if (_ui41SpeedtestManualNode())
        return QStringLiteral("proxy");
    const std::optional<Auto41NodeTags> tags = _auto41Tags(_ui41SpeedtestRows());
    return tags ? tags->currentTagOf(autoMode._auto41State) : std::nullopt;
}

QList<SubscriptionServer> MainShellState::_ui41SpeedtestRows()
{
    const std::optional<QString> id = _effectiveCurrentSubscriptionId();
    const SubscriptionEntry *entry = nullptr;
    for (const SubscriptionEntry &candidate : subs._subscriptions)
        if (id && candidate.id == *id)
            entry = &candidate;
    if (!entry)
        return {};
    // Made once for each list: a list changed in any way is another list (the one held here
    // cannot change in place), and its rows are made anew, without comparing them with the old.
    const QList<SubscriptionServer> &servers = entry->parsed.servers;
    const auto &cache = ui41._ui41SpeedtestRowsCache;
    // Comparing address and size avoids going through the servers. The cached copy shares the
    // buffer and keeps it alive, so its address cannot pass to another list meanwhile.
    if (cache && cache->servers.constData() == servers.constData() && cache->servers.size() == servers.size())
        return cache->rows;
    QList<SubscriptionServer> rows = serversTabRows(servers);
    ui41._ui41SpeedtestRowsCache = ShellUi41Fields::SpeedtestRowsCache {servers, rows};
    return rows;
}

std::optional<SubscriptionServer> MainShellState::_ui41SpeedtestRow(const QString &nodeKey)
{
    const QList<SubscriptionServer> rows = _ui41SpeedtestRows();
    // -1 means no preferred row; the marked row is offered only while a connected session has an
    // active state.
    int preferred = -1;
    if (autoMode._auto41SessionActive && conn._vpnConnected && autoMode._auto41State && autoMode._auto41State->active)
        preferred = _auto41MarkedIndex(rows);
    const std::optional<Auto41NodeTags> tags = _auto41Tags(rows);
    // A row matches by its start key, or else through its tag, since the core's tags can lead to
    // the same node key by another way.
    const std::function<bool(const SubscriptionServer &)> matches = [&nodeKey, &tags](const SubscriptionServer &row) {
        if (auto41StartNodeKey(row) == nodeKey)
            return true;
        const std::optional<QString> tag = tags ? tags->tagForRow(row) : std::nullopt;
        return tag && tags->nodeKeyOf(*tag) == nodeKey;
    };
    // Both callbacks hold references to locals, so they must not outlive this call.
    const std::function<bool()> fallback = [this, &nodeKey] { return _ui41SpeedtestNode() == nodeKey; };
    return speedtest41NodeRow(rows, preferred, matches, fallback);
}

} // namespace mirvo
