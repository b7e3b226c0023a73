// The runner's tray and window: registration, the tray contents, the tray's choices, and the
// window settings (exit on close, always on top, autostart).
#include "features/shell/main_shell_state.h"

#include "core/detached_task.h"
#include "features/shell/shell_tray_rules.h"
#include "l10n/app_l10n.h"
#include "native/windows_shell.h"
#include "ui/pal41.h"
#include "ui/theme41.h"

#include <QPointer>

namespace mirvo {

// Ties the shell's state to the native window and tray. Start-up reads the stored choices,
// registers one callback with the runner and then sends the first tray contents, so a menu is on
// offer only once its choices can be received. Later updates go out through _syncWindowsTray, and
// a choice comes back as text that is parsed into a server change, a VPN toggle or an exit. Both
// directions share startup._trayServerRaws, which gives a menu index its meaning. The autostart
// methods ask the system for the real registration and show that, not the value requested.
QCoro::Task<void> MainShellState::_initWindowsShell()
{
    // The controller may go while the runner answers: every step after a wait checks first.
    const QPointer<MainShellState> alive(this);
    startup._windowsExitOnClose = co_await _prefs->getWindowsExitOnClose();
    startup._trayShowUptime = co_await _prefs->getWindowsTrayShowUptime();
    startup._trayShowServer = co_await _prefs->getWindowsTrayShowServer();
    WindowsShell &shell = WindowsShell::instance();
    // The shell is a process-wide instance, so the callback holds the guarded pointer and not
    // this: an action that arrives after the controller is gone does nothing.
    WindowsShell::TrayActionCallback onTrayAction = [alive](QString action) -> QCoro::Task<void> {
        if (alive)
            co_await alive->_onWindowsTrayAction(std::move(action));
    };
    co_await shell.registerShell(onTrayAction);
    if (!alive)
        co_return;
    co_await shell.setExitOnClose(startup._windowsExitOnClose);
    if (!alive)
        co_return;
    startup._windowAlwaysOnTop = co_await _prefs->getWindowAlwaysOnTop();
    co_await _applyWindowAlwaysOnTop(startup._windowAlwaysOnTop);
    if (!alive)
        co_return;
    co_await _syncWindowsTray();
    if (alive)
        runDetached(_refreshWindowsAutostart(), "autostart state");
}

QCoro::Task<void> MainShellState::_syncPlatformShellTray()
{
    co_await _syncWindowsTray();
}

QCoro::Task<void> MainShellState::_syncWindowsTray()
{
    // The entry is a local copy, and currentServers below points into it, so it has to live until
    // trayContentsFor returns. With the VPN off there is no entry, the pointer is null and the
    // server label is empty.
    const std::optional<SubscriptionEntry> entry = conn._vpnConnected ? _currentSubscriptionEntry() : std::nullopt;
    TrayContents contents = trayContentsFor({.vpnConnected = conn._vpnConnected,
        .selectedServerRaw = subs._selectedServerRaw.value_or(QString()),
        .currentServers = entry ? &entry->parsed.servers : nullptr,
        .selectedServerLabel = conn._vpnConnected ? _selectedServerLabel() : QString(),
        .uptimeLabel = _vpnUptimeLabel(),
        .accentColor = AppColorScheme::of(Theme41::instance().dark()).primary,
        .showUptime = startup._trayShowUptime,
        .showServer = startup._trayShowServer,
        .russian = _l10n()->isRussian()});
    // Kept before the call: an index the runner sends refers to the menu sent last.
    startup._trayServerRaws = contents.serverRaws;
    co_await WindowsShell::instance().updateTray(std::move(contents.state));
}

void MainShellState::_changeAppLocale(std::optional<AppLocale> locale)
{
    // The locale goes first because the tray texts are built from _l10n(). The callback may also
    // take this controller off the screen, hence the mounted test after it.
    if (root.onLocaleChange)
        root.onLocaleChange(std::move(locale));
    if (mounted())
        runDetached(_syncPlatformShellTray(), "the tray menu in the new language");
}

QCoro::Task<void> MainShellState::_onWindowsTrayAction(QString action)
{
    // The parser gets the size of the list sent last, since at() below needs an index under it:
    // with three servers only 0 to 2 will do.
    const TrayAction choice = parseTrayAction(action, startup._trayServerRaws.size());
    if (const auto *select = std::get_if<TraySelectServer>(&choice)) {
        const QString raw = startup._trayServerRaws.at(select->index);
        if (raw == subs._selectedServerRaw || !mounted())
            co_return;
        // A running ping of any subscription blocks the change, not just one of the current
        // subscription. The TSPU check sets the same running flag, so it blocks the change too.
        if (pings._subPingRunning.values().contains(true) || pings._pingSweepMode) {
            _showBanner(AppUserMessageKind::warning,
                _tr(QStringLiteral("Cannot change server while ping is in progress."),
                    QStringLiteral("Нельзя сменить сервер, пока идёт пинг.")));
            co_return;
        }
        co_await _selectServer(raw);
    } else if (std::holds_alternative<TrayToggleVpn>(choice)) {
        if (mounted())
            co_await _toggleVpn();
    } else if (std::holds_alternative<TrayExit>(choice)) {
        co_await _exitApplicationFromTray();
    }
}

QCoro::Task<void> MainShellState::_exitApplicationFromTray()
{
    WindowsShell &shell = WindowsShell::instance();
    // For this run only: the stored choice stays as the user set it.
    const QPointer<MainShellState> alive(this);
    co_await shell.setExitOnClose(true);
    if (alive) {
        startup._windowsExitOnClose = true;
        co_await _handleAppExitRequested();
    }
    // Outside the alive test on purpose: the application still exits when the controller went away
    // during one of the waits above.
    co_await shell.requestExit();
}

QCoro::Task<void> MainShellState::_applyWindowAlwaysOnTop(bool on)
{
    co_await WindowsShell::instance().setAlwaysOnTop(on);
}

QCoro::Task<void> MainShellState::_refreshWindowsAutostart()
{
    const QPointer<MainShellState> alive(this);
    const bool registered = co_await WindowsShell::instance().isAutostartRegistered();
    // An unchanged answer causes no rebuild.
    if (alive && mounted() && registered != startup._windowsAutostartRegistered)
        setState([&] { startup._windowsAutostartRegistered = registered; });
}

QCoro::Task<void> MainShellState::_setWindowsAutostart(bool enable)
{
    // One change at a time: a second request made while the first waits for the system is dropped,
    // not queued.
    if (startup._windowsAutostartBusy)
        co_return;
    const QPointer<MainShellState> alive(this);
    startup._windowsAutostartBusy = true;
    setState([] { });
    std::exception_ptr failure;
    try {
        WindowsShell &shell = WindowsShell::instance();
        if (enable)
            co_await shell.registerAutostart();
        else
            co_await shell.unregisterAutostart();
        const bool registered = co_await shell.isAutostartRegistered();
        if (!alive)
            co_return;
        if (mounted()) {
            setState([&] { startup._windowsAutostartRegistered = registered; });
            // The call may return without an error and still leave the setting as it was: asked to
            // enable and reading back false, the switch shows false and the banner explains it.
            if (registered != enable)
                _showBanner(AppUserMessageKind::error,
                    _tr(QStringLiteral("Could not change autostart"), QStringLiteral("Не удалось изменить автозапуск")));
        }
    } catch (...) {
        // Kept and rethrown at the end, so that the busy flag is cleared first; otherwise one
        // failure would block later changes.
        failure = std::current_exception();
    }
    if (alive) {
        startup._windowsAutostartBusy = false;
        setState([] { });
    }
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace mirvo
