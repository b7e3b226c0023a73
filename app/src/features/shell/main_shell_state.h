#pragma once

// The shell controller: it creates and owns every service the screens use, holds the whole shell
// state (session, subscriptions, selected server, connection, pings, automatic mode, mirrored
// settings, screen state), registers the app with the platform and tears everything down again.
// One class, as the flows share nearly every field; its fields live in per-concern structs
// (main_shell_fields.h) and its methods in one file per family (main_shell_state_<family>.cpp).
//
// Everything runs on the UI thread. Field changes that screens show go through setState, which
// is skipped once the controller is no longer mounted.

#include "data/api_client.h"
#include "domain/mirvo_deeplink.h"
#include "features/shell/main_shell_fields.h"
#include "features/shell/shell_dialogs.h"
#include "features/shell/shell_preferences.h"
#include "l10n/app_locale.h"
#include "ui/app_user_banner.h"

#include <QCoroTask>
#include <QObject>
#include <QUrl>

#include <functional>
#include <memory>

namespace mirvo {

class AppL10n;
class AppPreferences;
class AuthStorage;
class HttpClient;
class MultiSubscriptionCache;
class NetProbeTcpConnectProber;
class PingLateRestore;
class ServerHostProbeService;
class ServerPingService;
class SubscriptionDownloadService;
class SubscriptionGeoService;
class SubscriptionParser;
class SystemHostResolver;
class TunnelChannel;
class TunnelLogLevelResolver;
class VpnExitCountryService;

class MainShellState : public QObject, public ApiAccountCallbacks {
    Q_OBJECT
public:
    // Creates the services; touches no platform facility.
    explicit MainShellState(QObject *parent = nullptr);
    ~MainShellState() override;

    bool mounted() const { return m_mounted; }
    // Runs the change and tells the screens, while mounted; afterwards the change is skipped.
    void setState(const std::function<void()> &change);

    // Shared small operations.
    std::shared_ptr<const AppL10n> _l10n() const;
    // The shell's texts are written at the call site in both languages; Russian exactly when the
    // active catalogue is the Russian one.
    QString _tr(const QString &english, const QString &russian) const;
    // A banner of the shell, shown only while mounted.
    void _showBanner(AppUserMessageKind kind, const QString &text, int visibleMs = kBannerDefaultVisibleMs);
    // Opens a link with the system's handler; an error banner when that fails.
    QCoro::Task<void> _openUrl(QUrl url);
    QCoro::Task<void> _refreshNativeVersionInfo();
    bool _signedIn() const { return account._jwt && !account._jwt->isEmpty(); }
    // The selected legacy tab while it exists (4 tabs signed in, 3 signed out), else 1.
    int _bottomNavSelectedIndex() const;
    int _developerNavIndex() const { return _signedIn() ? 4 : 3; }

    // Account session callbacks of the panel API client.
    void _onApiTokensRefreshed(const QString &accessToken, const QString &refreshToken) override;
    void _onApiSessionExpired() override;
    // True while mounted, not signing out, and `generation` is still the session's.
    bool _isCurrentAccountSession(int generation) const;
    // Ends the signed-in session: a new generation, tokens forgotten, the account state cleared.
    QCoro::Task<void> _endAccountSession();

    // Services, created in this order and owned for the life of the window. `_api` is made in
    // initState, with the session callbacks.
    std::unique_ptr<ApiClient> _api;
    std::unique_ptr<SubscriptionDownloadService> _downloadService;
    std::unique_ptr<AuthStorage> _authStorage;
    std::unique_ptr<MultiSubscriptionCache> _subsCache;
    std::unique_ptr<SubscriptionParser> _parser;
    std::unique_ptr<TunnelChannel> _tunnel;
    std::unique_ptr<AppPreferences> _prefs;
    std::unique_ptr<TunnelLogLevelResolver> _tunnelLogLevelResolver;
    std::unique_ptr<NetProbeTcpConnectProber> _tcpConnectProber;
    std::unique_ptr<ServerPingService> _pingService;
    std::unique_ptr<VpnExitCountryService> _exitCountryService;
    std::unique_ptr<NetProbeTcpConnectProber> _hostProbeTcpConnectProber;
    std::unique_ptr<SystemHostResolver> _hostProbeResolver;
    std::unique_ptr<ServerHostProbeService> _hostProbeService;
    std::unique_ptr<HttpClient> _geoHttp;
    std::unique_ptr<SubscriptionGeoService> _geoService;
    std::unique_ptr<PingLateRestore> _pingLateRestore;

    ShellStartupFields startup;
    ShellAccountFields account;
    ShellSubscriptionFields subs;
    ShellConnectionFields conn;
    ShellSettingsMirror settings;
    ShellPingFields pings;
    ShellAutoModeFields autoMode;
    ShellUi41Fields ui41;
    ShellLegacyFields legacy;

    // ---- Lifecycle, program start, tray and window ----
    // Mounts the controller and starts its platform registrations.
    void initState();
    // Cancels every timer and subscription; the tunnel is left as it is.
    void dispose();
    // Declared for the bootstrap family before this family lands; minimal bodies in
    // main_shell_state_lifecycle_minimal_for_bootstrap.cpp.
    struct RootApp {
        ThemeMode themeMode = ThemeMode::system;
        std::function<void(ThemeMode)> onThemeModeChanged = {};
        std::function<void(std::optional<AppLocale>)> onLocaleChange = {}; // none: the system's
    };
    RootApp root;
    bool _appForegroundForVpnProbe() const;
    QCoro::Task<void> _syncPlatformShellTray();
    QCoro::Task<void> _applyWindowAlwaysOnTop(bool on);

    // ---- Connection, monitoring, start parameters, selection ----
    // Declared for the bootstrap family before this family lands; minimal bodies in
    // main_shell_state_connection_minimal_for_bootstrap.cpp.
    QCoro::Task<void> _stopTunnel();
    void _clearVpnUptime();
    void _beginVpnUptime();
    void _rescheduleVpnConnectionProbe();
    SelectedServerSlot _findSelectionSlotForRaw(const std::optional<QString> &raw) const;
    QCoro::Task<void> _reconcileSelectedServerWithList(bool pickFirst, bool tunnelRunning);
    QCoro::Task<void> _smartConnectAndStartTunnel();

    // ---- Subscriptions: add, refresh, account subscription, delete, live apply ----
    // Declared for the bootstrap family before this family lands; minimal bodies in
    // main_shell_state_subscriptions_minimal_for_bootstrap.cpp.
    QCoro::Task<void> _addSubscriptionFromUrl(QString text);
    QCoro::Task<void> _addSubscriptionFromRaw(QString text);
    void _showShareQrHint();
    QCoro::Task<void> _fetchAndApplyOriginalSubscriptionWithRetry(QString token, QString source, bool showBanners);
    QCoro::Task<void> _restoreSubscriptionsFromCache(bool excludeOriginal = false);

    // ---- Bootstrap, deep links, resets, update prompt ----
    // Start-up: the session, the stored subscriptions and selection, the mirrored settings and
    // a tunnel that is already running; then the link that arrived meanwhile. Runs once.
    QCoro::Task<void> _bootstrap();
    // The core's memory limit for the next starts; errors are swallowed.
    QCoro::Task<void> _writeTunnelAdvancedConfig();
    // The exclusion file from the stored settings; errors are swallowed.
    QCoro::Task<void> _writeTunnelExcludeConfig();
    // What takes effect as soon as the settings are read: the developer user agent, the banner
    // style, the pending v4.1 subscription and (at start-up) the window's exit and tray flags.
    void _applyImmediateShellPreferences(const ShellPreferences &read, bool withWindowFlags);
    // The settings read from the store into their mirrors (the window's exit and tray flags
    // aside); the caller makes it one rebuild.
    void _applyShellPreferences(const ShellPreferences &read);

    // Links of the app's scheme (and plain web links), from start-up, a second start or the
    // desktop: parked until bootstrap is done, then routed.
    void _listenLinks();
    QCoro::Task<void> _resolveInitialDeepLink();
    std::optional<QString> _peekPlatformDeepLinkUri() const;
    std::optional<QString> _windowsArgvDeepLinkUri() const;
    void _handleDeepLink(const QString &link);
    QCoro::Task<void> _flushPendingDeepLink();
    QCoro::Task<void> _processDeepLinkUri(QString link);
    QCoro::Task<void> _importSubscriptionFromDetected(SubscriptionInput detected);

    // The three resets of the settings page, each after the user confirmed it.
    QCoro::Task<void> _confirmResetUserPreferences();
    QCoro::Task<void> _confirmResetClearCache();
    QCoro::Task<void> _confirmFullAppReset();
    QCoro::Task<void> _executeUserPreferencesReset();
    QCoro::Task<void> _executeFullAppReset();
    QCoro::Task<void> _reloadUiPreferencesFromDisk();

    // The update prompt: after start-up and on each periodic check, in the foreground only and
    // once per build per run; and the user's own check from the settings.
    QCoro::Task<void> _tryShowAppUpdatePrompt();
    QCoro::Task<void> _checkAppUpdateFromSettings();

    // The dialogs the window's screens attach; with none attached nothing is confirmed.
    ShellDialogs _dialogs;

signals:
    // A field the screens show changed.
    void changed();

private:
    TextFieldController *makeTextField(const QString &text = {});

    bool m_mounted = false;
};

} // namespace mirvo
