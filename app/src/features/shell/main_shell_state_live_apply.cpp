// Changing what the running core does without a reconnect (a configuration applied live, a
// server switched by a full cycle) and what a refresh means for the running tunnel. The
// controller may be deleted during any wait; each one checks it is still there before going on.
#include "features/shell/main_shell_state.h"

#include "core/detached_task.h"
#include "data/app_preferences.h"
#include "data/auth_storage.h"
#include "data/mirvo_secure_storage.h"
#include "data/subscription_geo_service.h"
#include "diagnostics/proxy_ping_probe_log.h"
#include "diagnostics/vpn_system_log.h"
#include "domain/auto_mode_pools.h"
#include "domain/subscription_refresh_policy.h"
#include "features/shell/shell_short_error.h"
#include "features/shell/subscription_lifecycle_rules.h"
#include "l10n/app_l10n.h"
#include "native/host_resolver.h"
#include "native/tunnel_channel.h"
#include "native/xray/dial_pinning.h"
#include "native/xray/tunnel_proxy_server_bypass.h"

#include <QCoroTimer>
#include <QPointer>
#include <QTimer>

namespace mirvo {

namespace {

// Suspends the calling coroutine while the event loop runs on. The timer lives in this coroutine's
// frame until it has fired, so a local is enough.
QCoro::Task<void> pauseForApply(std::chrono::milliseconds duration)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(duration);
    co_await timer;
}

} // namespace

// Builds the start request for the selected server and marks it as meant for the core that already
// runs. Returns nullopt when no parameters could be resolved or the controller went away during
// the wait.
QCoro::Task<std::optional<TunnelStartParams>> MainShellState::_tunnelStartParamsForRunningCore(bool repairPanelBalancer)
{
    const QPointer<MainShellState> alive(this);
    const std::optional<ShellTunnelStartParams> params
        = co_await _resolveTunnelStartParamsForSelectedServer(true, true, repairPanelBalancer);
    if (!params || !alive)
        co_return std::nullopt;
    TunnelStartParams request = _tunnelStartRequest(*params);
    // Without this mark the request would be the same as one for an ordinary start.
    request.applyToRunningCore = true;
    co_return request;
}

// Gives the running core a new configuration without a reconnect. True means that the core's start
// call returned without an error. False covers every refusal and failure alike: an apply under
// way, a VPN not wanted or not running, the time limit, no idle moment, no parameters or an
// exception.
QCoro::Task<bool> MainShellState::_applyConfigToRunningTunnel(
    QString reason, std::function<void()> onApplyStart, bool repairPanelBalancer)
{
    if (conn._applyToRunningInFlight || !conn._vpnUserWants)
        co_return false;
    const QPointer<MainShellState> alive(this);
    const bool running = co_await _tunnelEffectiveRunning();
    if (!running || !alive)
        co_return false;
    // The time counts from the last apply that succeeded, as it is noted only after the start
    // returned. A failed attempt therefore does not hold back the next one.
    if (liveApplyTooSoon(conn._lastApplyToRunningAt, QDateTime::currentDateTime())) {
        _logSubscriptionSystem(
            QStringLiteral("New configuration not applied: the previous one was applied less than 2 min ago"));
        co_return false;
    }
    conn._applyToRunningInFlight = true;
    // Kept for the handler below: when an apply with repairPanelBalancer fails, the old value goes
    // back, so the flag describes what ran before the attempt.
    const bool shapeBefore = autoMode._autoModeShapeRunning;
    bool applied = false;
    try {
        const bool idle = co_await _waitForTunnelIdleForApply(reason);
        if (idle && alive) {
            const std::optional<TunnelStartParams> params = co_await _tunnelStartParamsForRunningCore(repairPanelBalancer);
            if (params && alive) {
                // Called only when the tunnel is idle and the parameters are ready, so the
                // caller's own preparation is not made for an apply that was given up earlier.
                if (onApplyStart)
                    onApplyStart();
                co_await _tunnel->start(*params);
                if (!alive)
                    co_return false;
                conn._lastApplyToRunningAt = QDateTime::currentDateTime();
                _logSubscriptionSystem(
                    QStringLiteral("New configuration applied without reconnecting (%1)").arg(reason));
                applied = true;
            }
        }
    } catch (...) {
        if (!alive)
            co_return false;
        if (repairPanelBalancer)
            autoMode._autoModeShapeRunning = shapeBefore;
        _logSubscriptionSystem(QStringLiteral("Could not apply the configuration to the running VPN: ")
            + shortErr(std::current_exception(), false));
    }
    if (!alive)
        co_return false;
    // Reached by every path on which the controller still exists, errors included. A flag left
    // standing would refuse each later apply.
    conn._applyToRunningInFlight = false;
    co_return applied;
}

// Looks every 200 ms until no sweep, connect, start or poll hold is under way, for at most
// subs._liveApplyIdleWait. It gives up with false as soon as the user no longer wants the VPN.
QCoro::Task<bool> MainShellState::_waitForTunnelIdleForApply(QString reason)
{
    const auto busy = [this] {
        return tunnelBusyForApply({.pingSweepMode = pings._pingSweepMode,
            .vpnConnecting = conn._vpnConnecting,
            .vpnStartInFlight = conn._vpnStartInFlight,
            .holdNePoll = pings._holdNePoll});
    };
    // Even when idle at once, the answer depends on the user's wish, which may have changed during
    // the caller's waits.
    if (!busy())
        co_return bool(conn._vpnUserWants);
    _logSubscriptionSystem(
        QStringLiteral("Waiting for the VPN to be idle before applying the configuration (%1)").arg(reason));
    QDeadlineTimer deadline(subs._liveApplyIdleWait);
    const QPointer<MainShellState> alive(this);
    while (!deadline.hasExpired()) {
        if (!conn._vpnUserWants || !mounted())
            co_return false;
        if (!busy())
            co_return true;
        co_await pauseForApply(std::chrono::milliseconds(200));
        // The next round reads members and calls busy(), which captures this, so a deleted
        // controller has to leave here.
        if (!alive)
            co_return false;
    }
    // One more look after the time is up, so work that ended during the last pause still counts as
    // idle.
    co_return conn._vpnUserWants && !busy();
}

// Compares the addresses pinned for the running core with what DNS says now, and applies the
// configuration again when they differ. Without pins there is nothing to compare.
QCoro::Task<void> MainShellState::_applyIfDialPinDnsDrifted()
{
    const QPointer<MainShellState> alive(this);
    const bool running = co_await _tunnelEffectiveRunning();
    if (!running || !alive)
        co_return;
    const DialPinMap pins = _tunnel->currentPrimaryDialPins();
    if (pins.isEmpty())
        co_return;
    QHash<QString, std::optional<QStringList>> fresh;
    for (const auto &[host, pinned] : pins) {
        const TunnelProxyServerBypassResolve resolved = co_await _hostToBypassResolve(*_hostProbeResolver, host);
        if (!alive)
            co_return;
        // A failed lookup is kept as nullopt and not as an empty list, so dialPinDnsDrift can tell
        // an unknown answer from one with no addresses.
        fresh.insert(host,
            resolved.reason() == TunnelProxyServerBypassResolve::kOk
                ? std::optional<QStringList>(tunnelProxyServerBypassHosts(resolved.cidrs()))
                : std::nullopt);
    }
    const QList<DialPinDrift> drifts = dialPinDnsDrift(fresh, pins);
    if (drifts.isEmpty())
        co_return;
    QStringList hosts;
    for (const DialPinDrift &drift : drifts) {
        _logSubscriptionSystem(QStringLiteral("Server address changed in DNS: ") + drift.host + u' ' + drift.pinnedIp
            + QStringLiteral(" → ") + drift.resolvedIps.join(QStringLiteral(", ")));
        hosts << drift.host;
    }
    // One apply serves all hosts: for hosts a and b the reason reads "dns: a,b". Applying per host
    // would not work, as the second call would fall under the time limit set by the first.
    co_await _applyConfigToRunningTunnel(QStringLiteral("dns: ") + hosts.join(u','));
}

// Handles the choice of a server. decideServerSelect makes the decision from plain facts, and the
// switch below only carries it out: ignore it, refuse it during pings, store it, or run the full
// cycle.
QCoro::Task<void> MainShellState::_selectServer(QString raw)
{
    const std::optional<SubscriptionServer> server = _serverForRaw(raw);
    const QPointer<MainShellState> alive(this);
    const bool running = co_await _tunnelEffectiveRunning();
    if (!alive)
        co_return;
    // These flags are read after the wait and together, so the decision rests on one moment and
    // not on the state before the wait.
    const ServerSelectAction action = decideServerSelect({
        .cycleInFlight = conn._serverChangeCycleInFlight,
        .alreadySelected = subs._selectedServerRaw == raw,
        .known = server.has_value(),
        .selectionLocked = server && server->isSelectionLocked(),
        .pingBlocks = _anySubPingRunning() || pings._pingSweepMode,
        .connectingOrStopping = conn._vpnConnecting || conn._vpnStartInFlight || conn._vpnDisconnecting
            || conn._vpnStopInFlight,
        .tunnelRunning = running,
        .autoModeShapeRunning = autoMode._autoModeShapeRunning,
        .autoModeChosen = _autoModeActive(),
    });
    switch (action) {
    case ServerSelectAction::ignore:
        co_return;
    case ServerSelectAction::refusedWhilePinging:
        _showBanner(AppUserMessageKind::warning,
            _tr(QStringLiteral("Cannot change server while ping is in progress."), QStringLiteral("Нельзя сменить сервер, пока идёт пинг.")));
        co_return;
    case ServerSelectAction::storeOnly:
        setState([&] { subs._selectedServerRaw = raw; });
        // Another server chosen: the words of the last failed start were about the old one.
        _clearStaleStartError();
        // The choice is saved in two forms, the raw text and the slot, with a check between them
        // that the controller is still there.
        co_await _storeSelectedServerRaw(raw);
        if (!alive)
            co_return;
        co_await _persistServerSlotForRaw(raw);
        if (alive && mounted())
            runDetached(ProxyPingProbeLog::uiTap(QStringLiteral("server_select"), {{QStringLiteral("reconnect"), QStringLiteral("false")}}),
                "tap trace");
        co_return;
    case ServerSelectAction::cycle:
        runDetached(ProxyPingProbeLog::uiTap(QStringLiteral("server_select"), {{QStringLiteral("cycle"), QStringLiteral("true")}}),
            "tap trace");
        _logSubscriptionSystem(QStringLiteral("VPN was on — full disconnect, server switch, and reconnect."));
        co_await _cycleVpnOffServerOnForServerChange(raw);
        co_return;
    }
}

// Runs the full cycle for the server that is already selected. A missing or blank selection does
// nothing, and the tunnel stays as it is.
QCoro::Task<void> MainShellState::_reconnectTunnelAfterServerChange()
{
    const QString raw = subs._selectedServerRaw.value_or(QString()).trimmed();
    if (!raw.isEmpty())
        co_await _cycleVpnOffServerOnForServerChange(raw);
}

// Switches the server by a full stop and start: select and store the new one, stop, check that it
// can be connected, prepare, start. The stop comes before the check, so a server that cannot be
// connected leaves the VPN off with a warning.
QCoro::Task<void> MainShellState::_cycleVpnOffServerOnForServerChange(QString raw)
{
    if (conn._serverChangeCycleInFlight)
        co_return;
    // No wait lies between the test and this line, so of two calls the second is certain to see
    // the flag and return.
    conn._serverChangeCycleInFlight = true;
    const auto trace = [](const QString &name, ProxyPingProbeLog::Words extra = {}) {
        runDetached(ProxyPingProbeLog::uiControlState(name, std::move(extra)), "server change trace");
    };
    const QPointer<MainShellState> alive(this);
    try {
        trace(QStringLiteral("server_change_cycle_begin"), {{QStringLiteral("rawLen"), QString::number(raw.size())}});
        _logSubscriptionSystem(QStringLiteral("Reconnect: stopping tunnel before applying new server."));
        _stopTunnelWatchdog();
        pings._pingSweepMode = false;
        // The user picked a server, not the VPN's end: the line above says why the tunnel stops.
        _startVpnDisconnectingBlink();
        if (mounted()) {
            // Selected before the stop and the start, because _isSelectedServerConnectable() and
            // _startTunnel() take no server and go by the selection.
            setState([&] { subs._selectedServerRaw = raw; });
            co_await _storeSelectedServerRaw(raw);
            if (!alive)
                co_return;
            co_await _persistServerSlotForRaw(raw);
            if (!alive)
                co_return;

            // The wish is withdrawn while the tunnel goes down, so code that follows it, such as a
            // waiting live apply, gives up. It is set again right before the start.
            conn._vpnUserWants = false;
            co_await _stopTunnelByUser();
            if (!alive)
                co_return;

            if (mounted()) {
                if (!_isSelectedServerConnectable()) {
                    const std::optional<SubscriptionEntry> owner = _subscriptionEntryForSelectedRaw(raw);
                    // Servers, a recognised answer without hosts or messages in an empty profile
                    // all mean the subscription itself was understood. Its own explanation is then
                    // shown; otherwise the general text has to do.
                    const bool parsedContent = owner
                        && (!owner->parsed.servers.isEmpty() || owner->parsed.isRecognizedWithoutHosts()
                            || owner->parsed.hasEmptyProfileMessages());
                    _showBanner(AppUserMessageKind::warning,
                        parsedContent ? _emptySubscriptionBannerMessage(owner->parsed)
                                      : _tr(QStringLiteral("Selected server is unavailable in the subscription. Pick another or refresh."),
                                          QStringLiteral("Выбранный сервер недоступен в подписке. Выберите другой или обновите подписку.")));
                    trace(QStringLiteral("server_change_cycle_aborted_not_connectable"));
                } else {
                    _startVpnConnectingBlink();
                    const bool prepared = co_await _ensureVpnNativePrepared();
                    if (!alive)
                        co_return;
                    // _vpnUserWants is still false here, so a failed preparation ends the blink
                    // and leaves the VPN off.
                    if (!prepared) {
                        _stopVpnConnectingBlink();
                    } else {
                        conn._vpnUserWants = true;
                        co_await _startTunnel();
                        if (!alive)
                            co_return;
                        _stopVpnConnectingBlink();
                        if (mounted()) {
                            // The outcome of the start is read from the connection flag. Only a
                            // connected tunnel gets its watchdog back.
                            if (conn._vpnConnected) {
                                _startTunnelWatchdogIfNeeded();
                                trace(QStringLiteral("server_change_cycle_ok"));
                            } else {
                                trace(QStringLiteral("server_change_cycle_start_failed"));
                            }
                        }
                    }
                }
            }
        }
    } catch (...) {
        // The flag falls on an error as well, or every later server change would be turned away.
        // The exception then goes on to the caller.
        if (alive)
            conn._serverChangeCycleInFlight = false;
        throw;
    }
    conn._serverChangeCycleInFlight = false;
}

QCoro::Task<void> MainShellState::_attachAutoSessionBeforeStopCheck()
{
    // An auto 4.1 session the core already runs counts before the refresh decides.
    if (_ui41Active())
        co_await _auto41AttachRunning();
}

// A ping of any subscription blocks the refresh, while a refresh under way blocks only the
// subscription it belongs to.
QString MainShellState::_refreshBlockedReason(const QString &subscriptionId) const
{
    return refreshBlockedReason(
        _anySubPingRunning(), subs._subRefreshInFlight.contains(subscriptionId), _l10n()->isRussian());
}

// The stored slot decides first, and only a slot without a subscription id lets the selected
// server's entry decide. When neither names one, active stays empty, equals no id, and the answer
// is false.
QCoro::Task<bool> MainShellState::_isActiveSubscriptionId(QString id)
{
    const QPointer<MainShellState> alive(this);
    const SelectedServerSlot slot = co_await _prefs->getSelectedServerSlot();
    if (!alive)
        co_return false;
    std::optional<QString> active;
    if (slot.subscriptionId && !slot.subscriptionId->isEmpty())
        active = slot.subscriptionId;
    else if (const std::optional<SubscriptionEntry> entry = _subscriptionEntryForSelectedRaw(subs._selectedServerRaw))
        active = entry->id;
    co_return active == id;
}

// Takes the host id from the stored slot when it is 1 or more, and otherwise from the slot found
// for the selected server. A stored 0 with 7 found for the selection gives 7; with nothing found
// the result is nullopt.
QCoro::Task<std::optional<qint64>> MainShellState::_currentSelectedHostId()
{
    const QPointer<MainShellState> alive(this);
    const SelectedServerSlot slot = co_await _prefs->getSelectedServerSlot();
    if (!alive)
        co_return std::nullopt;
    if (slot.hostId && *slot.hostId >= 1)
        co_return qint64(*slot.hostId);
    const SelectedServerSlot found = _findSelectionSlotForRaw(subs._selectedServerRaw);
    if (found.hostId)
        co_return qint64(*found.hostId);
    co_return std::nullopt;
}

// Compares the fresh answer with the previous one, but only for the active subscription. Any other
// gets the empty analysis, and so does a controller deleted during the waits.
QCoro::Task<SubscriptionVpnRefreshAnalysis> MainShellState::_analyzeRefreshForActiveTunnel(
    ParsedSubscription fresh, ParsedSubscription previous, QString id, std::optional<QString> previousSelection)
{
    const QPointer<MainShellState> alive(this);
    const bool active = co_await _isActiveSubscriptionId(id);
    if (!active || !alive)
        co_return SubscriptionVpnRefreshAnalysis::empty();
    const SelectedServerSlot slot = co_await _prefs->getSelectedServerSlot();
    if (!alive)
        co_return SubscriptionVpnRefreshAnalysis::empty();
    const std::optional<qint64> hostId = co_await _currentSelectedHostId();
    // Three marks go along to find the server again in the fresh answer: its host id, the
    // selection from before the refresh, and the slot's stable key.
    co_return analyzeSubscriptionVpnConfigChange(fresh, previous, hostId, previousSelection, slot.stableKey);
}

// Moves the selection to the server the analysis matched and returns the selection to go on with.
// The given one comes back unchanged when the subscription is not active, nothing was matched, the
// match is already selected, or its selection is locked.
QCoro::Task<std::optional<QString>> MainShellState::_applyMatchedRawIfActiveSubscription(
    SubscriptionVpnRefreshAnalysis analysis, QString id, std::optional<QString> selection)
{
    const QPointer<MainShellState> alive(this);
    const bool active = co_await _isActiveSubscriptionId(id);
    if (!active || !alive)
        co_return selection;
    const QString matched = analysis.matchedRaw.value_or(QString()).trimmed();
    if (matched.isEmpty() || matched == selection)
        co_return selection;
    if (const std::optional<SubscriptionServer> server = _serverForRaw(matched); server && server->isSelectionLocked())
        co_return selection;
    setState([&] { subs._selectedServerRaw = matched; });
    co_await _storeSelectedServerRaw(matched);
    if (alive)
        co_await _persistServerSlotForRaw(matched);
    co_return matched;
}

// While connected, the shape the core runs decides which check applies; otherwise the chosen mode
// does. Turning auto mode on during a session with a fixed server thus does not change how that
// session is judged. Both checks are passed as functions, to be called only when needed.
bool MainShellState::_isVpnServableAfterRefresh()
{
    return vpnServableDecision(
        conn._vpnConnected ? autoMode._autoModeShapeRunning : _autoModeActive(),
        [this] { return autoModePoolsUsable(_activeEntryServersForAutoPools()); },
        [this] { return _isSelectedServerConnectable(); }, _ui41Active());
}

// Stops the VPN when the refreshed subscription is the active one and leaves nothing to connect
// to. True means the stop was carried out, and it is returned even if the controller went away
// during it.
QCoro::Task<bool> MainShellState::_stopVpnIfActiveSubNoConnectable(ParsedSubscription parsed, QString id, bool showBanners)
{
    const QPointer<MainShellState> alive(this);
    const bool running = co_await _tunnelEffectiveRunning();
    if (!running || !alive)
        co_return false;
    const bool active = co_await _isActiveSubscriptionId(id);
    if (!active || !alive)
        co_return false;
    std::function<QCoro::Task<void>()> attach = [this]() { return _attachAutoSessionBeforeStopCheck(); };
    std::function<bool()> servableNow = [this] { return _isVpnServableAfterRefresh(); };
    const bool servable = co_await vpnServableAfterRefresh(std::move(attach), std::move(servableNow));
    if (servable || !alive)
        co_return false;
    _logSubscriptionSystem(QStringLiteral("Subscription has no connectable server — VPN stopped."));
    // The wish is withdrawn and the watchdog halted before the stop, so that neither calls for the
    // tunnel while it goes down.
    conn._vpnUserWants = false;
    _stopTunnelWatchdog();
    co_await _stopTunnel();
    if (!alive)
        co_return true;
    _clearVpnUptime();
    setState([&] { conn._vpnConnected = false; });
    _rescheduleVpnConnectionProbe();
    if (showBanners)
        _showBanner(AppUserMessageKind::warning, _emptySubscriptionBannerMessage(parsed));
    co_return true;
}

// Brings the running tunnel in line with a refreshed subscription. When the analysis asks for no
// reload, only a change of the pinned addresses in DNS is looked for. Otherwise the tunnel must be
// running and the subscription must concern the server selected before the refresh.
QCoro::Task<void> MainShellState::_runSubRefreshTunnelReloadAfterUpdate(
    ParsedSubscription parsed, SubscriptionVpnRefreshAnalysis analysis, std::optional<QString> previousSelection)
{
    if (!analysis.needsTunnelReload()) {
        co_await _applyIfDialPinDnsDrifted();
        co_return;
    }
    const QPointer<MainShellState> alive(this);
    const bool running = co_await _tunnelEffectiveRunning();
    if (!running || !alive)
        co_return;
    if (!subscriptionEntryAffectsSelectedServer(parsed, previousSelection))
        co_return;
    _logSubscriptionSystem(QStringLiteral("Subscription: selected server changed fields: ")
        + analysis.changedFields.join(QStringLiteral(", ")));
    // Changed fields a and b give the reason "subscription: a,b". A false result is not an error
    // here: it makes the banner below ask for a restart of the VPN.
    const bool applied
        = co_await _applyConfigToRunningTunnel(QStringLiteral("subscription: ") + analysis.changedFields.join(u','));
    if (!alive)
        co_return;
    if (analysis.slotServerReplaced)
        _showBanner(AppUserMessageKind::warning,
            _tr(QStringLiteral("Server on this slot was replaced in the subscription."), QStringLiteral("Сервер на этом слоте заменён в подписке.")));
    _showSubscriptionParamsChangeBanner(applied);
}

void MainShellState::_showSubscriptionParamsChangeBanner(bool applied)
{
    if (applied)
        _showBanner(AppUserMessageKind::info,
            _tr(QStringLiteral("Subscription parameters changed and were applied — no need to reconnect."),
                QStringLiteral("Параметры подписки изменились и применены — переподключаться не нужно.")));
    else
        _showBanner(AppUserMessageKind::warning,
            _tr(QStringLiteral("Subscription parameters changed. Restart VPN to apply."),
                QStringLiteral("Параметры подписки изменились. Перезапустите VPN для применения.")));
}

QString MainShellState::_emptySubscriptionBannerMessage(const ParsedSubscription &parsed) const
{
    return emptySubscriptionBannerMessage(parsed, _l10n()->isRussian());
}

// Fetches the subscription's own geo databases, if it names some, and warns when they did not end
// up ready. The arguments are taken by value because _downloadAndParse starts this detached: the
// copies live with the task, while the caller's locals may be gone before the sync ends.
QCoro::Task<void> MainShellState::_syncSubscriptionGeoAfterFetch(ParsedSubscription parsed, bool warn, QString id)
{
    if (!parsed.hasCustomHappGeo())
        co_return;
    const QPointer<MainShellState> alive(this);
    const SubscriptionGeoCacheStatus status = co_await _geoService->syncGeoForSubscription(parsed, id);
    if (alive && mounted() && warn && status.state != SubscriptionGeoSyncState::ready)
        _showBanner(AppUserMessageKind::warning,
            _tr(QStringLiteral("Subscription geo databases are unavailable. Full routing may not connect."),
                QStringLiteral("Geo базы подписки недоступны. VPN с полной маршрутизацией может не подключиться.")),
            5000);
}

} // namespace mirvo
