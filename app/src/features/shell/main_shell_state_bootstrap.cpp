#include "features/shell/main_shell_state.h"

#include "core/app_paths.h"
#include "core/client_identity.h"
#include "core/data_folder.h"
#include "core/detached_task.h"
#include "core/device_info.h"
#include "core/json.h"
#include "data/app_device_id.h"
#include "data/app_preferences.h"
#include "data/auth_storage.h"
#include "data/mirvo_secure_storage.h"
#include "data/tunnel_exclude_config_service.h"
#include "diagnostics/vpn_system_log.h"
#include "domain/lamp_config.h"
#include "features/shell/text_field_controller.h"
#include "native/protected_data_channel.h"
#include "native/tunnel_channel.h"
#include "native/windows_shell.h"
#include "services/app_update_service.h"
#include "ui/app_user_banners.h"
#include "ui/tap_haptics.h"

#include <QDebug>
#include <QPointer>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>

namespace mirvo {

QCoro::Task<void> MainShellState::_bootstrap()
{
    // The controller may be destroyed while a step waits (the window closed during start-up);
    // nothing of it is touched after that.
    const QPointer<MainShellState> self(this);
    co_await ProtectedDataChannel::waitAvailable();
    if (!self)
        co_return;
    // A run killed in the middle of a save leaves its unfinished copy beside the file (a large
    // subscription's is tens of megabytes); nothing else would ever remove it. Beside the start,
    // which waits for none of it.
    runDetached(
        []() -> QCoro::Task<void> {
            QFuture<int> swept = QtConcurrent::run([] {
                const std::optional<DataFolder> support = DataFolder::open(AppPaths::applicationSupport(), false);
                return support ? support->removeStaleTemporaries() : 0;
            });
            if (const int removed = co_await swept; removed > 0)
                VpnSystemLog::instance().append(
                    QStringLiteral("Removed %1 unfinished file(s) an earlier run left while saving").arg(removed));
        }(),
        "removing unfinished files");
    // Nothing of the start-up waits on the secret store beyond its first refusal: the rest of the
    // reads are skipped, and Home says what was not loaded.
    try {
        co_await AppDeviceId::ensureInitialized();
    } catch (const SecureStorageUnavailable &error) {
        if (self)
            _noteSecureStorageUnavailable(error);
    } catch (const std::exception &error) {
        qDebug().noquote() << QStringLiteral("bootstrap: device id unavailable: ") + QString::fromUtf8(error.what());
    }
    if (!self)
        co_return;

    std::optional<QString> token = co_await _readSecretAtStart(AuthStorage::kClientJwt);
    if (!self)
        co_return;
    // After an explicit sign-out nothing of the account may come back, even when the tokens
    // are still stored (a crash between sign-out and the wipe). The flag itself stays.
    const bool explicitLogout = co_await _prefs->getAccountExplicitLogout();
    if (explicitLogout) {
        co_await _authStorage->wipeAllSecureUserData();
        token.reset();
    }
    if (!self)
        co_return;
    if (token && token->isEmpty())
        token.reset();
    if (token) {
        const std::optional<QString> refresh = co_await _readSecretAtStart(AuthStorage::kClientRefreshJwt);
        if (!self)
            co_return;
        _api->setSession(token, refresh);
    } else {
        _api->setSession(std::nullopt);
    }
    const std::optional<QString> subscriptionUrl = co_await _readSecretAtStart(AuthStorage::kSubscriptionUrl);
    const std::optional<QString> storedRaw = co_await _readSecretAtStart(AuthStorage::kSelectedServerRaw);

    if (!self || !mounted())
        co_return;
    setState([&] {
        account._jwt = token;
        subs._selectedServerRaw = storedRaw;
        if (subscriptionUrl)
            subs._subscriptionUrlController->setText(*subscriptionUrl);
    });

    if (token) {
        const std::optional<QString> profile = co_await _readSecretAtStart(AuthStorage::kAccountProfileJson);
        if (!self)
            co_return;
        // A profile that is not a JSON object is left out; the start goes on without it.
        if (profile && mounted()) {
            if (std::optional<Json> object = parseJsonObject(*profile))
                setState([&] { account._accountProfile = std::move(*object); });
        }
    }

    const QStringList fetchAgain = co_await _restoreSubscriptionsFromCache(explicitLogout);
    if (!self)
        co_return;

    const SelectedServerSlot slot = co_await _prefs->getSelectedServerSlot();
    if (!self)
        co_return;
    subs._currentSubscriptionId = slot.subscriptionId;
    // A selection stored before the slot existed: find it again in the restored list.
    if (!slot.subscriptionId && storedRaw && !storedRaw->isEmpty() && !subs._subscriptions.isEmpty()) {
        const SelectedServerSlot found = _findSelectionSlotForRaw(storedRaw);
        if (found.subscriptionId && found.index) {
            // Named first: g++ 12 destroys an aggregate temporary inside a co_await twice.
            const SelectedServerSlotFields fields {.index = found.index, .stableKey = found.stableKey, .hostId = found.hostId};
            co_await _prefs->setSelectedServerSlot(found.subscriptionId, fields);
        }
    }

    if (!self)
        co_return;
    co_await _prefs->setServerPingMode();
    const ShellPreferences read = co_await readShellPreferences(*_prefs);
    if (!self)
        co_return;
    _applyImmediateShellPreferences(read, true);
    co_await WindowsShell::instance().setExitOnClose(startup._windowsExitOnClose);

    if (!self || !mounted())
        co_return;
    setState([&] {
        _applyShellPreferences(read);
        settings._serverPingMode = ServerPingMode::proxy;
        // Two values of the phone editions, without effect here.
        settings._liveActivitySupported = false;
        settings._liveActivityEnabled = true;
        settings._uiPrefsLoaded = true;
    });

    // The core's own account of its engine and capture, after the settings, on a worker. Until a
    // call needs the network helper the window reads the links itself and starts none. A capture
    // that a killed run left refuses all traffic, and Home says so from the start.
    const VpnTunnelTruth truth = co_await _readTunnelTruth();
    if (!self || !mounted())
        co_return;
    const bool tunnelUp = truth == VpnTunnelTruth::connected;
    // A tap on the button while start-up read the tunnel is newer than what it read.
    const bool userActed = conn._vpnUserWants || conn._vpnConnected || conn._vpnConnecting || conn._vpnStartInFlight;
    if (!userActed) {
        setState([&] {
            conn._vpnConnected = tunnelUp;
            conn._vpnUserWants = tunnelUp;
        });
        if (truth == VpnTunnelTruth::blockedByKillSwitch)
            _showTunnelDown(true);
        _noteOthersCapture(truth);
    }

    co_await _ui41MigrateMode();
    if (!self)
        co_return;
    runDetached(_syncPlatformShellTray(), "tray after start-up");
    runDetached(_writeTunnelAdvancedConfig(), "tunnel runtime settings");
    runDetached(_writeTunnelExcludeConfig(), "tunnel exclusion file");

    // A subscription the cache found damaged lacks servers until it is fetched again: the
    // user's choice waits for that fetch, which finds it again, instead of being moved or
    // forgotten now.
    const bool choiceWaits = !fetchAgain.isEmpty() && !subs._selectedServerRaw.value_or(QString()).isEmpty();
    if (mounted() && !choiceWaits)
        co_await _reconcileSelectedServerWithList(true, tunnelUp);
    if (!self)
        co_return;
    for (const QString &id : fetchAgain)
        runDetached(_refreshSubscription(id, false, false), "fetching a damaged subscription again");
    // The core outlived an earlier run of the program: carry on with it instead of starting anew.
    // A connect the user made meanwhile keeps its own uptime.
    if (!userActed) {
        if (tunnelUp)
            _beginVpnUptime();
        else
            _clearVpnUptime();
    }
    if (!userActed && tunnelUp) {
        const bool attached = co_await _auto41AttachRunning();
        if (!self)
            co_return;
        if (attached) {
            co_await _auto41MaybeCheckRoute();
            if (!self)
                co_return;
            co_await _auto41PollOnce();
            if (!self)
                co_return;
        }
    }
    _rescheduleVpnConnectionProbe();

    if (token) {
        // With nothing cached the first screen waits for the account's subscription.
        QCoro::Task<void> fetch = _fetchAndApplyOriginalSubscriptionWithRetry(*token, QStringLiteral("bootstrap"), false);
        if (subs._subscriptions.isEmpty()) {
            co_await std::move(fetch);
            if (!self)
                co_return;
        } else
            runDetached(std::move(fetch), "account subscription after start-up");
    }

    const DeviceFacts facts = DeviceInfo::current();
    const PackageInfo package {.version = facts.packageVersion, .buildNumber = facts.buildNumber};
    // The core's version starts the network helper: read here only for a core already running,
    // otherwise when Settings (and About) open or automatic mode asks.
    QMap<QString, QString> versions;
    if (tunnelUp)
        versions = co_await _tunnel->getVersionInfo();
    if (!self)
        co_return;
    if (mounted()) {
        setState([&] {
            startup._packageInfo = package;
            if (!versions.isEmpty())
                startup._nativeVersionInfo = std::move(versions);
        });
    }

    if (mounted()) {
        QTimer::singleShot(600, this, [this] { runDetached(_tryShowAppUpdatePrompt(), "update prompt"); });
        // The service outlives this controller; a tick after it is gone does nothing.
        AppUpdateService::instance().startPeriodicCheck([self = QPointer<MainShellState>(this)] {
            if (self)
                runDetached(self->_tryShowAppUpdatePrompt(), "update prompt");
        });
    }

    if (mounted() && _ui41Active())
        runDetached(_ui41LaunchRecheck(), "subscription recheck after start-up");
    startup._bootstrapDone = true;
    if (mounted())
        runDetached(_flushPendingDeepLink(), "deep link after start-up");
}

QCoro::Task<std::optional<QString>> MainShellState::_readSecretAtStart(QString key)
{
    if (startup._secureStorageUnavailable)
        co_return std::nullopt;
    const QPointer<MainShellState> self(this);
    std::optional<SecureStorageUnavailable> refused;
    std::optional<QString> value;
    try {
        value = co_await MirvoSecureStorage::read(key);
    } catch (const SecureStorageUnavailable &error) {
        refused.emplace(error);
    }
    if (refused && self)
        _noteSecureStorageUnavailable(*refused);
    co_return value;
}

QCoro::Task<void> MainShellState::_storeSelectedServerRaw(QString raw)
{
    const QPointer<MainShellState> self(this);
    std::optional<SecureStorageUnavailable> refused;
    try {
        co_await MirvoSecureStorage::write(AuthStorage::kSelectedServerRaw, raw);
    } catch (const SecureStorageUnavailable &error) {
        refused.emplace(error);
    }
    if (refused && self)
        _noteSecureStorageUnavailable(*refused);
}

QCoro::Task<void> MainShellState::_forgetStoredSelectedServerRaw()
{
    const QPointer<MainShellState> self(this);
    std::optional<SecureStorageUnavailable> refused;
    try {
        co_await MirvoSecureStorage::delete_(AuthStorage::kSelectedServerRaw);
    } catch (const SecureStorageUnavailable &error) {
        refused.emplace(error);
    }
    if (refused && self)
        _noteSecureStorageUnavailable(*refused);
}

void MainShellState::_noteSecureStorageUnavailable(const SecureStorageUnavailable &error)
{
    if (startup._secureStorageUnavailable)
        return;
    VpnSystemLog::instance().append(QStringLiteral("The secure storage is unavailable: ") + error.causeText());
    if (mounted())
        setState([this] { startup._secureStorageUnavailable = true; });
    else
        startup._secureStorageUnavailable = true;
}

void MainShellState::_applyImmediateShellPreferences(const ShellPreferences &read, bool withWindowFlags)
{
    ClientIdentity::applyDevUserAgentOverride(read.devUserAgentOverride);
    legacy._devUserAgentController->setText(read.devUserAgentOverride.value_or(QString()));
    AppUserBanners::instance().setBannerStyle(read.appUserBannerStyle);
    LampConfigStore::setCurrent(read.lampConfig);
    subs._ui41PendingSubId = read.ui41PendingSubId;
    if (withWindowFlags) {
        startup._windowsExitOnClose = read.windowsExitOnClose;
        startup._trayShowUptime = read.trayShowUptime;
        startup._trayShowServer = read.trayShowServer;
    }
}

void MainShellState::_applyShellPreferences(const ShellPreferences &read)
{
    ShellSettingsMirror &s = settings;
    s._pingMaxConcurrency = read.pingMaxConcurrency;
    s._pingProbesPerServer = read.pingProbesPerServer;
    s._pingTimeoutSec = read.pingTimeoutSec;
    s._vpnConnectionCheckIntervalSec = read.vpnConnectionCheckIntervalSec;
    s._httpPingProbeUrl = read.httpPingProbeUrl;
    s._httpPingProbeUrlController->setText(read.httpPingProbeUrl);
    s._xrayGoMemLimitMb = read.xrayGoMemLimitMb;
    s._xrayGoGcPercent = read.xrayGoGcPercent;
    s._xrayGcTickerSec = read.xrayGcTickerSec;
    s._devExtendedServerInfo = read.devExtendedServerInfo;
    s._devShowProtocolInfo = read.devShowProtocolInfo;
    s._appUserBannerStyle = read.appUserBannerStyle;
    AppUserBanners::instance().setBannerStyle(read.appUserBannerStyle);
    s._memoryProtectionMarginPercent = read.memoryProtectionMarginPercent;
    s._showTunnelRam = read.showTunnelRam;
    s._xrayMuxPolicy = read.xrayMuxPolicy;
    s._muxConfigController->setText(read.muxConfigJson);
    s._vpnConnectEffect = read.vpnConnectEffect;
    s._tapHapticsMode = read.tapHapticsMode;
    TapHaptics::mode().setValue(read.tapHapticsMode);
    s._supportMessageEffect = read.supportMessageEffect;
    s._smartVpnButtonMode = read.smartVpnButtonMode;
    s._vpnButtonStyle = read.vpnButtonStyle;
    s._appLocale = read.appLocale;
    s._vpnToggleFrac = read.vpnToggleFrac;
    s._vpnAppFilterMode = read.vpnAppFilterMode;
    s._vpnBypassPackages = read.vpnBypassPackages;
    s._vpnBypassShowSystemApps = read.vpnBypassShowSystemApps;
    s._iosDirectAppleServices = read.iosDirectAppleServices;
    s._iosAppleViaVpnInWhitelist = read.iosAppleViaVpnInWhitelist;
    s._tunnelExcludeEnabled = read.tunnelExcludeEnabled;
    s._ui41EnabledPref = read.ui41EnabledPref;
    s._homeServerLayout = read.homeServerLayout;
    subs._ui41PendingSubId = read.ui41PendingSubId;
    startup._windowAlwaysOnTop = read.windowAlwaysOnTop;
}

QCoro::Task<void> MainShellState::_writeTunnelAdvancedConfig()
{
    _tunnel->setRuntimeEnv({.memoryLimitMb = settings._xrayGoMemLimitMb, .gcPercent = settings._xrayGoGcPercent});
    co_return;
}

QCoro::Task<void> MainShellState::_writeTunnelExcludeConfig()
{
    try {
        TunnelExcludeConfigService service(*_prefs);
        co_await service.persistFromPrefs();
    } catch (const std::exception &error) {
        qDebug().noquote() << "tunnel exclusion file not written:" << error.what();
    }
}

} // namespace mirvo
