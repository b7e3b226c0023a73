/*
 * Asks the user about a reset and then carries it out: preferences, caches or everything the app
 * has stored. The preference and full resets stop the tunnel, rewrite storage, clear the matching
 * state in memory and finally load the preferences back from disk. That order matters, because
 * loading before storage is reset would bring the old values back. The controller may disappear
 * during a wait, so the runs hold a QPointer to test it, and check mounted() before they change
 * what the screens show.
 */
#include "features/shell/main_shell_state.h"

#include "core/detached_task.h"
#include "data/app_device_id.h"
#include "data/app_preferences.h"
#include "data/auth_storage.h"
#include "data/mirvo_secure_storage.h"
#include "data/multi_subscription_cache.h"
#include "features/shell/text_field_controller.h"
#include "l10n/app_l10n.h"
#include "services/app_data_cleanup.h"

#include <QPointer>

namespace mirvo {

// Builds the question without showing it. The full reset leaves the switch and uses the return at
// the end, so every kind gets a dialog; it is also the one marked destructive.
ShellDialog resetConfirmationDialog(ShellResetKind kind, bool russian)
{
    const QString cancel = russian ? QStringLiteral("Отмена") : QStringLiteral("Cancel");
    const QString reset = russian ? QStringLiteral("Сбросить") : QStringLiteral("Reset");
    switch (kind) {
    case ShellResetKind::userPreferences:
        return {.title = russian ? QStringLiteral("Сбросить пользовательские настройки?")
                                 : QStringLiteral("Reset user preferences?"),
            .text = russian
                ? QStringLiteral("Все параметры из раздела «Настройки» вернутся к значениям по умолчанию: тема, язык, "
                                 "режим пинга, проверка соединения VPN, положение кнопки VPN на главной, блок "
                                 "«Приложения» (режим и список) и развёрнутость карточек подписок. Активный VPN будет "
                                 "остановлен, выбранный сервер сброшен; подписки и вход в профиль сохранятся.\n\n"
                                 "Продолжить?")
                : QStringLiteral("All settings from this screen will return to defaults: theme, language, ping mode, "
                                 "VPN connection check, VPN button position on Home, Apps block (mode and list), and "
                                 "expanded subscription cards. The active VPN will stop and the selected server will "
                                 "be cleared; subscriptions and your profile login remain.\n\nContinue?"),
            .confirmLabel = reset,
            .cancelLabel = cancel};
    case ShellResetKind::clearCache:
        return {.title = russian ? QStringLiteral("Сбросить кэш?") : QStringLiteral("Clear cache?"),
            .text = russian ? QStringLiteral("Будут удалены кэш гео подписок и временные файлы диагностики. Настройки, "
                                             "подписки и вход в профиль сохранятся.\n\nПродолжить?")
                            : QStringLiteral("Subscription geo cache and temporary diagnostic files will be removed. "
                                             "Settings, subscriptions, and sign-in stay unchanged.\n\nContinue?"),
            .confirmLabel = reset,
            .cancelLabel = cancel};
    case ShellResetKind::fullReset:
        break;
    }
    return {.title = russian ? QStringLiteral("Удалить все данные приложения?") : QStringLiteral("Erase all app data?"),
        .text = russian ? QStringLiteral("Будут удалены подписки, сохранённые конфигурации, вход в аккаунт и все "
                                         "настройки — как после новой установки. VPN будет отключён.\n\nЭто действие "
                                         "необратимо. Продолжить?")
                        : QStringLiteral("This will remove subscriptions, saved configs, account login, and every "
                                         "setting — the same as reinstalling the app. The VPN connection will stop.\n\n"
                                         "This cannot be undone. Continue?"),
        .confirmLabel = russian ? QStringLiteral("Удалить всё") : QStringLiteral("Erase everything"),
        .cancelLabel = cancel,
        .destructive = true};
}

namespace {

// True when the user confirmed the reset and the controller is still there to run it.
QCoro::Task<bool> resetConfirmed(MainShellState &shell, ShellResetKind kind)
{
    // With no way to ask, the answer is no, so nothing is erased unconfirmed.
    if (!shell._dialogs.show)
        co_return false;
    const QPointer<MainShellState> self(&shell);
    // The copy in this frame keeps the callable alive while its dialog is open, even if the shell
    // that owned it goes away.
    const auto show = shell._dialogs.show;
    QCoro::Task<bool> asking = show(resetConfirmationDialog(kind, shell._l10n()->isRussian()));
    const bool confirmed = co_await std::move(asking);
    // The order counts: self is tested after the wait and before mounted() is called through it.
    co_return confirmed && self && self->mounted();
}

} // namespace

QCoro::Task<void> MainShellState::_confirmResetUserPreferences()
{
    QCoro::Task<bool> asking = resetConfirmed(*this, ShellResetKind::userPreferences);
    if (co_await std::move(asking))
        co_await _executeUserPreferencesReset();
}

// The one reset that leaves the tunnel and the state in memory alone. The files are cleared even
// if the screens close meanwhile; just the banner is then dropped.
QCoro::Task<void> MainShellState::_confirmResetClearCache()
{
    QCoro::Task<bool> asking = resetConfirmed(*this, ShellResetKind::clearCache);
    if (!co_await std::move(asking))
        co_return;
    const QPointer<MainShellState> self(this);
    co_await clearApplicationDataCaches();
    if (self && mounted())
        _showBanner(AppUserMessageKind::success, _tr(QStringLiteral("Cache cleared."), QStringLiteral("Кэш очищен.")));
}

QCoro::Task<void> MainShellState::_confirmFullAppReset()
{
    QCoro::Task<bool> asking = resetConfirmed(*this, ShellResetKind::fullReset);
    if (co_await std::move(asking))
        co_await _executeFullAppReset();
}

// Puts the settings back to defaults and forgets the chosen server, while subscriptions and
// sign-in stay. The first half works on storage and runs without a mounted screen; the rest, from
// the state change on, needs one.
QCoro::Task<void> MainShellState::_executeUserPreferencesReset()
{
    const QPointer<MainShellState> self(this);
    // The tunnel goes down first, while the settings and selected server it was started with are
    // still in place.
    co_await _stopTunnel();
    if (!self)
        co_return;
    co_await _prefs->resetUserPreferencesToDefaults();
    co_await _forgetStoredSelectedServerRaw();
    if (!self)
        co_return;
    // Theme and language follow the system at once, also when the screens are already gone.
    if (root.onThemeModeChanged)
        root.onThemeModeChanged(ThemeMode::system);
    _changeAppLocale(std::nullopt);
    if (!mounted())
        co_return;
    // Drops what memory still holds from before, such as the selection, the app list, errors and
    // ping results; otherwise the screens would go on showing it after storage was reset.
    setState([this] {
        subs._selectedServerRaw.reset();
        legacy._installedApps.reset();
        legacy._installedAppsError.reset();
        conn._lastError.reset();
        conn._tunnelStartError.reset();
        legacy._resetSectionExpanded = false;
        pings._pingMsByRaw.clear();
        pings._pingPendingRaws.clear();
        pings._subPingCancelRequested.clear();
        pings._subPingRunning.clear();
        pings._subPingProgress.clear();
    });
    // Storage holds the defaults by now, so this read brings them into the settings in memory.
    co_await _reloadUiPreferencesFromDisk();
    if (!self || !mounted())
        co_return;
    // Comes after the selection was cleared and the settings reloaded, so it works from the new
    // state and not the old choice.
    co_await _reconcileSelectedServerWithList(false, false);
    if (!self)
        co_return;
    // The probe may have been scheduled under the old settings, so it is set up again from the
    // reloaded ones.
    _rescheduleVpnConnectionProbe();
    _showBanner(AppUserMessageKind::success,
        _tr(QStringLiteral("User preferences reset."), QStringLiteral("Пользовательские настройки сброшены.")));
}

// Erases storage first and memory second. Subscriptions, account, errors, ping results and
// settings all return to their starting values, and the app carries on without a restart.
QCoro::Task<void> MainShellState::_executeFullAppReset()
{
    const QPointer<MainShellState> self(this);
    // Cleared before the first wait, so no automatic update can fire halfway and store
    // subscriptions again.
    subs._subAutoUpdateTimers.clear(); // each timer is cancelled as it goes
    co_await _stopTunnel();
    if (!self)
        co_return;
    // Takes the session from the API client, so it no longer holds the account whose stored data
    // is about to go.
    if (_api)
        _api->setSession(std::nullopt);
    co_await _prefs->wipeAllStoredKeys();
    co_await _authStorage->wipeAllSecureUserData();
    co_await AppDeviceId::wipeInstallId();
    co_await _subsCache->clear();
    co_await clearEphemeralSupportFiles();
    // Has to follow the wipe of the install id: the app keeps running and needs its device id set
    // up again.
    co_await AppDeviceId::ensureInitialized();
    if (!self || !mounted())
        co_return;

    // The text fields keep their own contents, apart from the state cleared below, so typed URLs
    // and login details have to be emptied one by one.
    subs._subscriptionUrlController->setText(QString());
    account._loginEmailController->setText(QString());
    account._loginPasswordController->setText(QString());
    // A code check still running drops its answer.
    _clearAppLoginDigits();
    if (root.onThemeModeChanged)
        root.onThemeModeChanged(ThemeMode::system);
    _changeAppLocale(std::nullopt);
    setState([this] {
        account._jwt.reset();
        account._accountProfile.reset();
        account._accountSubscriptionInfo.reset();
        subs._selectedServerRaw.reset();
        account._devicesError.reset();
        account._deletingDeviceHwid.reset();
        legacy._installedApps.reset();
        legacy._installedAppsError.reset();
        conn._lastError.reset();
        legacy._crypt4DiagText.reset();
        // An empty array and not a null value, so the tariffs stay a list.
        legacy._devTariffs = Json::array();
        subs._subscriptions.clear();
        account._devices.clear();
        account._accountSubscriptionMissing = false;
        conn._vpnConnected = false;
        legacy._resetSectionExpanded = false;
        account._devicesLoading = false;
        account._devicesLoaded = false;
        subs._loading = false;
        account._devicesTotal = 0;
        subs._subCardExpanded.clear();
        pings._subPingRunning.clear();
        pings._subPingProgress.clear();
        pings._subPingCancelRequested.clear();
        pings._pingPendingRaws.clear();
        pings._pingMsByRaw.clear();
        // Applies a default-built set at once, so the screens don't show the old settings while
        // the disk read below is under way.
        _applyShellPreferences(ShellPreferences());
        settings._serverPingMode = ServerPingMode::proxy;
    });
    // Replaces the built-in defaults with what the wiped storage now yields, and marks the
    // preferences as loaded.
    co_await _reloadUiPreferencesFromDisk();
    if (!self)
        co_return;
    _rescheduleVpnConnectionProbe();
    _clearVpnUptime();
    // Just the banner needs a screen; the probe and uptime above are reset even when none is
    // mounted.
    if (mounted())
        _showBanner(AppUserMessageKind::success,
            _tr(QStringLiteral("All app data erased."), QStringLiteral("Все данные приложения удалены.")));
}

// Shared last step of the preference and full resets. It reads one set of preferences and applies
// it in two parts: what takes effect at once, then what the screens show.
QCoro::Task<void> MainShellState::_reloadUiPreferencesFromDisk()
{
    const QPointer<MainShellState> self(this);
    // Written before the read, so the stored ping mode is settled by the time the preferences are
    // loaded.
    co_await _prefs->setServerPingMode();
    // Leaves the window flags out of the read, which is why the always-on-top state at the end
    // comes from startup and not from read.
    const ShellPreferencesReadOptions withoutWindowFlags {.windowFlags = false};
    const ShellPreferences read = co_await readShellPreferences(*_prefs, withoutWindowFlags);
    if (!self)
        co_return;
    // Placed ahead of the mounted() check, so these settings take effect even when the screens are
    // gone.
    _applyImmediateShellPreferences(read, false);
    if (!mounted())
        co_return;
    setState([&] {
        _applyShellPreferences(read);
        // Set by hand after the preferences are applied, so proxy mode holds whatever that step
        // did.
        settings._serverPingMode = ServerPingMode::proxy;
        settings._uiPrefsLoaded = true;
    });
    // Runs once the preferences count as loaded, so the mode step sees the fresh values and not
    // those from before the reset.
    co_await _ui41MigrateMode();
    if (!self)
        co_return;
    co_await _applyWindowAlwaysOnTop(startup._windowAlwaysOnTop);
}

} // namespace mirvo
