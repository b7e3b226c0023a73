// The settings tab and its pages as the shell sees them: each change is stored when the user has
// finished it and reaches the shell (or the runner) at once; a slider's drag only moves the
// shell's copy, so that the value text follows the thumb.

#include "features/shell/main_shell_state.h"

#include "core/detached_task.h"
#include "data/app_preferences.h"
#include "features/shell/text_field_controller.h"
#include "features/v41/shell/home41_state.h"
#include "features/v41/shell/shell41_nav.h"
#include "l10n/app_l10n.h"
#include "native/tunnel_channel.h"

#include <algorithm>

namespace mirvo {

// Label for an interval of the connection check: 0 reads "Off", 60 reads "1 minute", and another
// value such as 45 reads "45 s".
QString MainShellState::_connCheckLabel(int seconds) const
{
    if (seconds == 0)
        return _tr(QStringLiteral("Off"), QStringLiteral("Выключен"));
    if (seconds == 60)
        return _tr(QStringLiteral("1 minute"), QStringLiteral("1 минута"));
    return QString::number(seconds) + _tr(QStringLiteral(" s"), QStringLiteral(" с"));
}

// Stores the mode first and switches the shell over after the wait, so the log line, the notice,
// the pools and a running search are handled only if the shell is still mounted.
QCoro::Task<void> MainShellState::_setSmartVpnButtonModeFromSettings(SmartVpnButtonMode mode)
{
    const QPointer<MainShellState> alive(this);
    // Remembered before the change, because the log line names both the mode left and the mode
    // entered.
    const SmartVpnButtonMode old = settings._smartVpnButtonMode;
    co_await _prefs->setSmartVpnButtonMode(mode);
    if (!alive || !mounted())
        co_return;
    _ui41LogModeToggle(old, mode, QStringLiteral("settings"));
    setState([&] { settings._smartVpnButtonMode = mode; });
    // A Connect's auto message was about the mode left behind.
    _ui41ClearNoSessionNotice();
    _ensureAutoPools();
    // Only the regular button connects to the list's choice: a search for the fastest node
    // would go against it.
    if (mode == SmartVpnButtonMode::regular && pings._smartConnectPhase != SmartConnectPhase::idle)
        co_await _abortVpnConnectInProgress();
}

// For the drag only: nothing is stored and the probe keeps its old schedule until
// _storeVpnConnectionCheckInterval runs at the end.
void MainShellState::_dragVpnConnectionCheckInterval(int seconds)
{
    setState([&] { settings._vpnConnectionCheckIntervalSec = std::clamp(seconds, 0, 60); });
}

// Clamps again by itself instead of relying on the drag: 75 is stored and shown as 60. The probe
// is rescheduled last, when the shell's copy already holds the new interval.
QCoro::Task<void> MainShellState::_storeVpnConnectionCheckInterval(int seconds)
{
    const QPointer<MainShellState> alive(this);
    const int clamped = std::clamp(seconds, 0, 60);
    co_await _prefs->setVpnConnectionCheckIntervalSec(clamped);
    if (!alive || !mounted())
        co_return;
    setState([&] { settings._vpnConnectionCheckIntervalSec = clamped; });
    _rescheduleVpnConnectionProbe();
}

// The shell changes before the wait, so the layout switches without a delay, and nothing of the
// controller is touched afterwards.
QCoro::Task<void> MainShellState::_setHomeServerLayout(HomeServerLayoutMode mode)
{
    setState([&] { settings._homeServerLayout = mode; });
    co_await _prefs->setHomeServerLayoutWindows(mode);
}

QCoro::Task<void> MainShellState::_pickThemeMode()
{
    if (!_pickIosOption)
        co_return;
    // The options below have to stay in the same order as these modes, since the answer comes back
    // as an index: 1 means the light theme.
    const QList<ThemeMode> modes {ThemeMode::system, ThemeMode::light, ThemeMode::dark};
    const QStringList options {_tr(QStringLiteral("System default"), QStringLiteral("Системная")),
        _tr(QStringLiteral("Light"), QStringLiteral("Светлая")), _tr(QStringLiteral("Dark"), QStringLiteral("Тёмная"))};
    const QString title = _tr(QStringLiteral("Theme"), QStringLiteral("Тема"));
    const QPointer<MainShellState> alive(this);
    const std::optional<int> chosen = co_await _pickIosOption(title, options, -1);
    // A dismissed picker gives no index. The range check keeps modes.at() from being called with
    // an index outside the list.
    if (!alive || !chosen || *chosen < 0 || *chosen >= modes.size() || !mounted())
        co_return;
    co_await _ui41SetThemeMode(modes.at(*chosen));
}

// ---- Advanced page ----

void MainShellState::_openAdvancedSettingsPage()
{
    if (_pushShellRoute)
        _pushShellRoute(QStringLiteral("advancedSettings"));
}

void MainShellState::_dragXrayGcTicker(int seconds)
{
    setState([&] { settings._xrayGcTickerSec = std::clamp(seconds, 5, 120); });
}

// Stores the interval, held to 5 to 120 seconds, then updates the shell and only then writes the
// tunnel's advanced configuration, so that step finds the new value in both places.
QCoro::Task<void> MainShellState::_storeXrayGcTicker(int seconds)
{
    const QPointer<MainShellState> alive(this);
    const int clamped = std::clamp(seconds, 5, 120);
    co_await _prefs->setXrayGcTickerSec(clamped);
    if (!alive || !mounted())
        co_return;
    setState([&] { settings._xrayGcTickerSec = clamped; });
    co_await _writeTunnelAdvancedConfig();
}

// The shell's copy follows the stored policy. _showServerExtendedHostInfo reads that copy each
// time, so the next dialog already uses the new policy.
QCoro::Task<void> MainShellState::_setXrayMuxPolicyFromSettings(XrayMuxPolicy policy)
{
    const QPointer<MainShellState> alive(this);
    co_await _prefs->setXrayMuxPolicy(policy);
    if (alive && mounted())
        setState([&] { settings._xrayMuxPolicy = policy; });
}

// The text is read before the wait, so typing that goes on while it is being stored does not
// change what is written.
QCoro::Task<void> MainShellState::_storeXrayMuxConfigJson()
{
    // The user's own text, stored as typed: the configuration builder parses it as JSON when a
    // start uses it and never splices it into the configuration as text.
    const QString text = settings._muxConfigController->text();
    co_await _prefs->setXrayMuxConfigJson(text);
}

// Polling is synchronised after the shell's flag has changed, so that it goes by the new setting
// and not by the old one.
QCoro::Task<void> MainShellState::_setShowTunnelRamFromSettings(bool on)
{
    const QPointer<MainShellState> alive(this);
    co_await _prefs->setShowTunnelRam(on);
    if (!alive || !mounted())
        co_return;
    setState([&] { settings._showTunnelRam = on; });
    _syncTunnelRamPolling();
}

// ---- Ping page ----

void MainShellState::_openPingSettingsPage()
{
    // The field is filled on each opening from the address in use, with the default for a blank
    // one. Text left over from an earlier visit that was refused does not come back.
    const QString current = settings._httpPingProbeUrl.trimmed();
    settings._httpPingProbeUrlController->setText(current.isEmpty() ? AppPreferences::defaultHttpPingProbeUrl() : current);
    if (_pushShellRoute)
        _pushShellRoute(QStringLiteral("pingSettings"));
}

// Moves the shell's copy only, each setting within its own range: 3 to 20 pings at a time, 1 to 5
// probes per server, 1 to 15 seconds of timeout. A dragged value of 25 for the first becomes 20.
void MainShellState::_dragPingSetting(PingSetting setting, int value)
{
    setState([&] {
        switch (setting) {
        case PingSetting::maxConcurrency:
            settings._pingMaxConcurrency = std::clamp(value, 3, 20);
            break;
        case PingSetting::probesPerServer:
            settings._pingProbesPerServer = std::clamp(value, 1, 5);
            break;
        case PingSetting::timeoutSeconds:
            settings._pingTimeoutSec = std::clamp(value, 1, 15);
            break;
        }
    });
}

QCoro::Task<void> MainShellState::_storePingSetting(PingSetting setting, int value)
{
    const QPointer<MainShellState> alive(this);
    // Reuses the drag's ranges to set the shell's copy before the wait. The timeout's reschedule
    // below therefore finds the new value already in place.
    _dragPingSetting(setting, value);
    switch (setting) {
    case PingSetting::maxConcurrency:
        co_await _prefs->setPingMaxConcurrency(value);
        break;
    case PingSetting::probesPerServer:
        co_await _prefs->setPingProbesPerServer(value);
        break;
    case PingSetting::timeoutSeconds:
        co_await _prefs->setPingTimeoutSeconds(value);
        // The connection check waits at most this long.
        if (alive && mounted())
            _rescheduleVpnConnectionProbe();
        break;
    }
}

// Stores the address typed on the ping page and tells whether the preferences accepted it. A
// refused address brings up a banner and leaves the shell's address and the field as they are. The
// result speaks of the storing alone, so it is still true when the shell was unmounted in the
// meantime.
QCoro::Task<bool> MainShellState::_persistHttpPingProbeUrl(QString text)
{
    const QPointer<MainShellState> alive(this);
    const bool stored = co_await _prefs->setHttpPingProbeUrl(text);
    if (!alive)
        co_return stored;
    if (!stored) {
        _showBanner(AppUserMessageKind::error,
            _tr(QStringLiteral("Enter a valid http or https URL (for example "),
                QStringLiteral("Укажите корректный URL http или https (например "))
                + AppPreferences::defaultHttpPingProbeUrl() + QStringLiteral(")."));
        co_return false;
    }
    // Read back instead of taken from the typed text, so the field and the probe use exactly what
    // the preferences now hold.
    const QString effective = co_await _prefs->getHttpPingProbeUrl();
    if (alive && mounted()) {
        setState([&] {
            settings._httpPingProbeUrlController->setText(effective);
            settings._httpPingProbeUrl = effective;
        });
        _rescheduleVpnConnectionProbe();
    }
    co_return true;
}

// Leaving the page is what stores the address field, so the banner for a refused address appears
// once the page is closed.
QCoro::Task<void> MainShellState::_pingSettingsClosed()
{
    if (!mounted())
        co_return;
    co_await _persistHttpPingProbeUrl(settings._httpPingProbeUrlController->text());
}

// ---- The platform-neutral per-application list ----

QCoro::Task<void> MainShellState::_loadVpnBypassAppsList()
{
    // Numbers each load. If load 1 is still waiting when load 2 starts, the counter stands at 2
    // and the late answer of load 1 is dropped. The loading flag then stays on until load 2 is
    // done.
    const int generation = ++legacy._installedAppsGeneration;
    if (!mounted())
        co_return;
    setState([&] {
        legacy._installedAppsLoading = true;
        legacy._installedAppsError.reset();
    });
    const QPointer<MainShellState> alive(this);
    std::optional<QStringList> answer;
    std::optional<QString> error;
    try {
        answer = co_await _tunnel->listLauncherApps();
    } catch (const std::exception &e) {
        // The error is turned into text here, and the check below then treats it like an answer: a
        // failure of a superseded load is not shown either.
        error = QString::fromUtf8(e.what());
    }
    // An answer of a load that a newer one superseded is dropped.
    if (!alive || !mounted() || generation != legacy._installedAppsGeneration)
        co_return;
    // After a failure the previous applications stay in the list and only the error is set, so a
    // reader has to look at the error as well as at the list.
    setState([&] {
        legacy._installedAppsLoading = false;
        if (answer)
            legacy._installedApps = *answer;
        else
            legacy._installedAppsError = error;
    });
}

// A changed mode or list does not reach a tunnel that is already up, so the user is told to
// reconnect. Without a connection there is nothing to say.
void MainShellState::_warnVpnBypassReconnect()
{
    if (mounted() && conn._vpnConnected)
        _showBanner(AppUserMessageKind::warning,
            _tr(QStringLiteral("Reconnect VPN to apply the mode or app list."),
                QStringLiteral("Чтобы применить режим или список, переподключите VPN.")));
}

// Ticks or unticks one application. Unticking goes through _removeVpnBypassPackage without a look
// at the limit, so a full list can still be shortened.
QCoro::Task<void> MainShellState::_setVpnBypassPackageChecked(QString packageName, bool selected)
{
    const QPointer<MainShellState> alive(this);
    if (!selected) {
        co_await _removeVpnBypassPackage(packageName);
        if (alive)
            _warnVpnBypassReconnect();
        co_return;
    }
    // A package already listed stays as it is, also in a full list: the limit is not its concern.
    if (settings._vpnBypassPackages.contains(packageName))
        co_return;
    // Checked before adding: with 47 packages one more fits, with 48 the request is refused. The
    // banner spells the number out, so it has to change along with the constant.
    if (settings._vpnBypassPackages.size() >= kVpnBypassPackageLimit) {
        if (mounted())
            _showBanner(AppUserMessageKind::warning, _tr(QStringLiteral("At most 48 packages."), QStringLiteral("Не более 48 пакетов.")));
        co_return;
    }
    // Works on a copy and gives it to the shell only after it was stored, so the shell does not
    // show a tick that was not yet saved.
    QStringList next = settings._vpnBypassPackages;
    next.append(packageName);
    co_await _prefs->setVpnBypassPackagesForMode(settings._vpnAppFilterMode, next);
    if (!alive || !mounted())
        co_return;
    setState([&] { settings._vpnBypassPackages = next; });
    _warnVpnBypassReconnect();
}

// A package that is not listed leaves the list unchanged, though it is stored all the same. The
// reconnect banner is left to the caller.
QCoro::Task<void> MainShellState::_removeVpnBypassPackage(QString packageName)
{
    const QPointer<MainShellState> alive(this);
    QStringList next = settings._vpnBypassPackages;
    next.removeAll(packageName);
    co_await _prefs->setVpnBypassPackagesForMode(settings._vpnAppFilterMode, next);
    if (alive && mounted())
        setState([&] { settings._vpnBypassPackages = next; });
}

// Each mode has its own stored list, so a switch does not carry packages over: the new mode's list
// is loaded and the old one stays stored under its own mode. Choosing the mode already in use does
// nothing and shows no banner.
QCoro::Task<void> MainShellState::_persistVpnAppFilterMode(VpnAppFilterMode mode)
{
    if (mode == settings._vpnAppFilterMode)
        co_return;
    const QPointer<MainShellState> alive(this);
    co_await _prefs->setVpnAppFilterMode(mode);
    const QStringList packages = co_await _prefs->getVpnBypassPackagesForMode(mode);
    if (!alive || !mounted())
        co_return;
    // Mode and list change in one step. With the new mode beside the old list, the next tick would
    // store the wrong packages under that mode.
    setState([&] {
        settings._vpnAppFilterMode = mode;
        settings._vpnBypassPackages = packages;
    });
    _warnVpnBypassReconnect();
}

QCoro::Task<void> MainShellState::_setVpnBypassShowSystemApps(bool show)
{
    const QPointer<MainShellState> alive(this);
    co_await _prefs->setVpnBypassShowSystemApps(show);
    if (!alive || !mounted())
        co_return;
    setState([&] { settings._vpnBypassShowSystemApps = show; });
    // Starting a new load also raises the generation, so a load begun before the switch cannot
    // deliver its answer afterwards.
    co_await _loadVpnBypassAppsList();
}

// ---- About ----

QString MainShellState::_xrayCoreVersionForDisplay(const std::optional<QString> &text)
{
    // A missing version and one made of spaces both end up as an empty string.
    const QString trimmed = text.value_or(QString()).trimmed();
    const QString lower = trimmed.toLower();
    // A placeholder anywhere in the text, in either language and in any case, counts as no
    // version: "No data" gives an empty string. The lowered copy serves the search only, and a
    // real version is returned with its letters unchanged.
    if (lower.contains(QStringLiteral("нет данных")) || lower.contains(QStringLiteral("no data")))
        return {};
    return trimmed;
}

void MainShellState::_openAboutAppPage()
{
    if (_pushShellRoute)
        _pushShellRoute(QStringLiteral("about"));
}

} // namespace mirvo
