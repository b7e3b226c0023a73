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
#include "features/shell/main_shell_fields.h"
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

    // ---- Connection, monitoring, start parameters, selection ----

    // ---- Subscriptions: add, refresh, account subscription, delete, live apply ----

    // ---- Bootstrap, deep links, resets, update prompt ----

signals:
    // A field the screens show changed.
    void changed();

private:
    TextFieldController *makeTextField(const QString &text = {});

    bool m_mounted = false;
};

} // namespace mirvo
