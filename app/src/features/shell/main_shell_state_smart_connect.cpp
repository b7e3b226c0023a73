// Smart connect: what the power button does when its mode is not manual. In automatic mode the
// start runs the mode's start profile (the core balances between the pool's nodes); otherwise the
// fastest server of the current subscription is picked and started. After every wait the
// controller may be gone; each step checks first.
#include "features/shell/main_shell_state.h"

#include "data/auth_storage.h"
#include "data/mirvo_secure_storage.h"
#include "diagnostics/vpn_system_log.h"
#include "features/shell/selected_server_rules.h"
#include "ui/app_user_banner.h"

#include <QCoroTimer>
#include <QPointer>

namespace mirvo {

namespace {

// How long smart connect waits once for the core check of the v4.1 screens to be decided.
constexpr std::chrono::milliseconds kAuto41ReadyRetry {600};

} // namespace

QCoro::Task<bool> MainShellState::_smartConnectAutoMode()
{
    const QPointer<MainShellState> alive(this);
    co_await _ensureAuto41Ready();
    if (!alive || !mounted())
        co_return true;
    const bool v41 = _ui41Active();
    if (v41) {
        _ui41ClearNoSessionNotice();
        if (!autoMode._auto41SupportKnown) {
            co_await QCoro::sleepFor(kAuto41ReadyRetry);
            if (!alive || !mounted())
                co_return true;
            co_await _ensureAuto41Ready();
            if (!alive || !mounted())
                co_return true;
        }
        if (!autoMode._auto41SupportKnown || !autoMode._auto41Supported) {
            _ui41AutoBlocked(Auto41Message::switchFailed,
                autoMode._auto41SupportKnown ? QStringLiteral("ядро без АВТО 4.1") : QStringLiteral("проверка ядра не готова"));
            co_return true;
        }
    }

    const std::optional<AutoModePools> pools = _ensureAutoPools();
    if (pools && pools->isEmpty()) {
        if (v41)
            _ui41AutoBlocked(Auto41Message::autoUnavailable, QStringLiteral("в подписке нет пригодных узлов"));
        else
            _showBanner(AppUserMessageKind::error,
                _tr(QStringLiteral("No working servers in the subscription: neither the regular nor the mobile nodes give "
                                   "internet access."),
                    QStringLiteral("В подписке нет рабочих серверов: ни обычные, ни мобильные узлы не дают интернета.")));
        co_return true;
    }

    const std::optional<AutoModeStartProfile> profile = _autoModeStartProfile();
    if (profile) {
        if (conn._vpnStartInFlight) {
            _logVpnUiControlState(QStringLiteral("vpn_toggle_abort_start_in_flight"));
            co_await _abortVpnConnectInProgress();
            co_return true;
        }
        if (profile->tier == AutoTier::lte && pools && !pools->hasRegular())
            _showBanner(AppUserMessageKind::warning,
                _tr(QStringLiteral("The subscription has no regular servers — running on mobile ones. Their traffic is "
                                   "usually more expensive."),
                    QStringLiteral("В подписке нет обычных серверов — работаем на мобильных. У них обычно дороже трафик.")));
        QCoro::Task<bool> start = _startWithConnectingBlink();
        const bool started = co_await std::move(start);
        if (started && alive && mounted() && conn._vpnConnected && !conn._connectAbortRequested)
            _startTunnelWatchdogIfNeeded();
        co_return true;
    }

    const QString reason = autoMode._autoModeProfileError.value_or(QStringLiteral("причина не определена"));
    VpnSystemLog::instance().append(_tr(QStringLiteral("AUTO: mode not applied (") + reason
            + QStringLiteral(") — connecting the usual way"),
        QStringLiteral("АВТО: режим не применён (") + reason + QStringLiteral(") — подключение обычным путём")));
    if (v41) {
        _ui41AutoBlocked(reason.startsWith(QString::fromUtf16(u"в подписке нет")) ? Auto41Message::autoUnavailable
                                                                                 : Auto41Message::switchFailed,
            reason);
        co_return true;
    }
    _showBanner(AppUserMessageKind::warning,
        _tr(QStringLiteral("Automatic mode was not applied — connecting the usual way. Details in the System log."),
            QStringLiteral("Автоматический режим не применён — подключаемся как обычно. Подробности в журнале «Система».")));
    co_return false;
}

QCoro::Task<void> MainShellState::_smartConnectAndStartTunnel()
{
    if (_autoModeActive()) {
        const QPointer<MainShellState> self(this);
        const bool handled = co_await _smartConnectAutoMode();
        if (handled || !self)
            co_return;
    }
    // Without a ping sweep of its own, smart connect takes the fastest server already measured in
    // the current subscription, else the selected one, else the first it can connect.
    const std::optional<QString> currentId = _effectiveCurrentSubscriptionId();
    QList<SubscriptionServer> candidates;
    for (const auto &entry : subs._subscriptions) {
        if (entry.id != currentId)
            continue;
        for (const auto &server : entry.parsed.servers) {
            if (isConnectableServer(server))
                candidates.append(server);
        }
    }
    std::optional<QString> pick;
    std::optional<int> bestMs;
    for (const auto &server : candidates) {
        const std::optional<int> ms = pings._pingMsByRaw.value(server.raw);
        if (ms && *ms >= 0 && (!bestMs || *ms < *bestMs)) {
            bestMs = ms;
            pick = server.raw;
        }
    }
    if (!pick && _isSelectedServerConnectable())
        pick = subs._selectedServerRaw;
    if (!pick && !candidates.isEmpty())
        pick = candidates.front().raw;
    if (!pick) {
        _showBanner(AppUserMessageKind::warning,
            _tr(QStringLiteral("Select a server from the list"), QStringLiteral("Выберите сервер в списке")));
        co_return;
    }
    const QPointer<MainShellState> alive(this);
    if (subs._selectedServerRaw != pick) {
        setState([&] { subs._selectedServerRaw = pick; });
        co_await MirvoSecureStorage::write(AuthStorage::kSelectedServerRaw, *pick);
        if (!alive)
            co_return;
        co_await _persistServerSlotForRaw(pick);
        if (!alive)
            co_return;
    }
    QCoro::Task<bool> start = _startWithConnectingBlink();
    const bool started = co_await std::move(start);
    if (!started || !alive)
        co_return;
    if (mounted() && conn._vpnConnected && !conn._connectAbortRequested)
        _startTunnelWatchdogIfNeeded();
}

} // namespace mirvo
