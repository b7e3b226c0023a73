// What the v4.1 screens ask of the shell outside any page: the home status in the system log,
// the one-time switch of the server mode to automatic, and the recheck at the end of start-up.
#include "features/shell/main_shell_state.h"

#include "core/detached_task.h"
#include "data/app_preferences.h"
#include "diagnostics/vpn_system_log.h"
#include "features/v41/shell/home_log41.h"
#include "features/v41/shell/speedtest41_flag_guard.h"
#include "features/v41/speedtest41_controller/speedtest41_vpn.h"
#include "l10n/app_l10n.h"
#include "native/xray_mux_policy_apply.h"

#include <QCoroTimer>
#include <QPointer>
#include <QTimer>

namespace mirvo {

void MainShellState::_ui41LogStatusText(const Shell41Model &model)
{
    // Home's English words whatever the window shows, so the log reads the same in both languages.
    const QString line = home41StatusLogText(Home41Copy::of(false, model), model);
    const std::optional<QString> fresh = ui41._homeStatusLogGate.next(line);
    if (!fresh)
        return;
    // Written once the screens have drawn what it says, never in the middle of building them.
    QTimer::singleShot(0, this, [text = *fresh] { VpnSystemLog::instance().append(text); });
}

void MainShellState::_ui41LogModeToggle(SmartVpnButtonMode from, SmartVpnButtonMode to, const QString &source)
{
    if (from != to)
        VpnSystemLog::instance().append(mode41ToggleLogLine(from, source, to, _vpnUiTreatAsConnected()));
}

QCoro::Task<void> MainShellState::_ui41MigrateMode()
{
    const bool active = _ui41Active();
    setForceMuxFromProfile(active);
    if (!active)
        co_return;
    const QPointer<MainShellState> alive(this);
    const bool migrated = co_await _prefs->getUi41ModeMigrated();
    if (!alive)
        co_return;
    const SmartVpnButtonMode from = settings._smartVpnButtonMode;
    if (const std::optional<SmartVpnButtonMode> target = ui41ModeToWrite(migrated, from)) {
        co_await _prefs->setSmartVpnButtonMode(*target);
        if (!alive)
            co_return;
        if (mounted()) {
            _ui41LogModeToggle(from, *target, QStringLiteral("migration"));
            setState([&] { settings._smartVpnButtonMode = *target; });
        }
    }
    if (!migrated)
        co_await _prefs->setUi41ModeMigrated();
}

QCoro::Task<void> MainShellState::_ui41LaunchRecheck()
{
    runDetached(_ui41SpeedtestRecover(), "bringing back a VPN a speed test left off");
    const std::optional<QString> id = pickRecheckId(_ui41Candidates(), _effectiveCurrentSubscriptionId());
    if (id)
        co_await _refreshSubscription(*id, false, false);
}

QCoro::Task<void> MainShellState::_ui41SpeedtestRecover()
{
    if (!PrefsSpeedtest41PauseFlag::read())
        co_return;
    const QPointer<MainShellState> alive(this);
    co_await QCoro::sleepFor(_ui41SpeedtestRecoverDelay);
    if (!alive || !mounted() || Speedtest41FlagGuard::runningCount() >= 1)
        co_return;
    const Home41Derived derived = _ui41Derived();
    const bool vpnOff = !derived.connected && !derived.connecting;
    std::function<void(const QString &)> log = [](const QString &line) { VpnSystemLog::instance().append(line); };
    Speedtest41FnVpn vpn = _ui41SpeedtestVpn();
    const Clock &clock = *_clock;
    co_await speedtest41RecoverPausedVpn(std::move(log), vpn, vpnOff, clock);
}

} // namespace mirvo
