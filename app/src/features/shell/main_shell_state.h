#pragma once

// The shell controller: it creates and owns every service the screens use, holds the whole shell
// state (session, subscriptions, selected server, connection, pings, automatic mode, mirrored
// settings, screen state), registers the app with the platform and tears everything down again.
// One class, as the flows share nearly every field; its fields live in per-concern structs
// (main_shell_fields.h) and its methods in one file per family (main_shell_state_<family>.cpp).
//
// Everything runs on the UI thread. Field changes that screens show go through setState, which
// is skipped once the controller is no longer mounted.

#include "core/clock.h"
#include "data/api_client.h"
#include "data/geodata/geodata_store.h"
#include "data/http_client.h"
#include "diagnostics/proxy_ping_probe_log.h"
#include "domain/mirvo_deeplink.h"
#include "domain/subscription_vpn_refresh_analysis.h"
#include "features/shell/app_lifecycle_listener.h"
#include "features/shell/auto_mode_start_rules.h"
#include "features/shell/lifecycle_source.h"
#include "features/shell/main_shell_fields.h"
#include "features/shell/profile_tab.h"
#include "features/shell/shell_dialogs.h"
#include "features/shell/shell_preferences.h"
#include "features/shell/shell_prompts.h"
#include "features/shell/subscription_lifecycle_rules.h"
#include "features/shell/subscription_sheets.h"
#include "features/shell/tunnel_start_rules.h"
#include "features/shell/vpn_capture_rules.h"
#include "features/account/account41_content.h"
#include "features/account/devices41_content.h"
#include "features/shell/vpn_status_captions.h"
#include "features/sharing/shared_subscription.h"
#include "features/v41/servers/auto41_node_tags.h"
#include "features/v41/shell/home41_state.h"
#include "features/v41/shell/shell41_model.h"
#include "features/v41/shell/sub41_rules.h"
#include "features/v41/speedtest41_controller/speedtest41_vpn.h"
#include "features/v41/switch_server41.h"
#include "l10n/app_locale.h"
#include "native/tunnel_channel.h"
#include "native/xray/tunnel_head_probe.h"
#include "platform/desktop_file_save.h"
#include "platform/desktop_launcher.h"
#include "ui/app_user_banner.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace mirvo {

class AppL10n;
class AppPreferences;
class AuthStorage;
class HostResolver;
class HttpClient;
class LinkWatch;
class MultiSubscriptionCache;
class NetProbeTcpConnectProber;
class PingLateRestore;
class SecureStorageUnavailable;
class ServerHostProbeService;
class ServerInfoDialogContent;
class ServerPingService;
class SubscriptionDownloadService;
class SubscriptionGeoService;
class SubscriptionParser;
class SystemHostResolver;
class TunnelChannel;
class TunnelLogLevelResolver;
class VpnExitCountryService;
class Shell41Nav;
class SubscriptionEntry41State;
class SupportTabState;
struct Auto41LteGuardInputs;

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
    // Ends the signed-in session, `expired` when the panel refused it, else as the user's
    // sign-out: a new generation, tokens and secure data gone, the account state cleared, and the
    // sign-out mark set either way. A second end while one runs is dropped.
    QCoro::Task<void> _endAccountSession(bool expired);
    QCoro::Task<void> _endAccountSessionBody(bool expired);

    // Services, created in this order and owned for the life of the window. `_api` is made in
    // initState, with the session callbacks, for the panel at `_apiBaseUrl` (empty: the built-in
    // address).
    QString _apiBaseUrl;
    // The time and timers of the account flows and the pages they open, and the desktop's
    // browser and file handler; tests put their own in place before initState.
    std::shared_ptr<Clock> _clock = Clock::system();
    std::shared_ptr<DesktopLauncher> _desktopLauncher = std::make_shared<SystemDesktopLauncher>();
    std::unique_ptr<ApiClient> _api;
    std::unique_ptr<SubscriptionDownloadService> _downloadService;
    std::unique_ptr<AuthStorage> _authStorage;
    std::unique_ptr<MultiSubscriptionCache> _subsCache;
    std::unique_ptr<SubscriptionParser> _parser;
    // The one tunnel of the window: the pages that read its state, logs and versions (the
    // diagnostics page, the support archive) are handed this one.
    std::shared_ptr<TunnelChannel> _tunnel;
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
    // Where the v4.1 screens are; lives as long as the controller and is never reset.
    Shell41Nav *_shell41Nav = nullptr;

    // ---- Lifecycle, program start, tray and window ----
    // Mounts the controller and starts its platform registrations.
    void initState();
    // Cancels every timer and subscription; the tunnel is left as it is.
    void dispose();
    // What the root app hands the shell: its theme mode and the two callbacks that change theme
    // and language at run time. Storing a choice is the caller's business.
    struct RootApp {
        ThemeMode themeMode = ThemeMode::system;
        std::function<void(ThemeMode)> onThemeModeChanged = {};
        std::function<void(std::optional<AppLocale>)> onLocaleChange = {}; // none: the system's
    };
    RootApp root;
    // The main window whose visibility the lifecycle follows; none without a window (tests).
    QPointer<QWindow> hostWindow;

    // Lifecycle and exit. The listener exists from initState (its first read) until dispose.
    AppLifecycleListener &_appLifecycle();
    // The lifecycle as the pages that poll follow it; lives as long as the controller.
    LifecycleSource &_lifecycleSource();
    void didChangeAppLifecycleState(AppLifecycleState state);
    void _logLifecycleAndVpnState(AppLifecycleState state);
    // Always answers exit. Once, when a capture may stand (connected, wanted, starting, blocked),
    // the tunnel is stopped for good, a start under way included, waiting for it at most 2.5 s: a
    // quit ends within 3 s.
    QCoro::Task<AppExitResponse> _handleAppExitRequested();
    static constexpr std::chrono::milliseconds kExitStopLimit {2500};
    // Resumed or inactive, or nothing reported yet.
    bool _appForegroundForVpnProbe() const;
    void _tickUiBusyWatchdog();
    void _tickUiBusyWatchdogAt(const QDateTime &now);
    void _reportUiBusyWatchdog(const QString &kind, const QString &detail);
    QCoro::Task<void> _cleanupStalePingBypassRoutes();

    // Tray and window, through the runner's shell channel.
    QCoro::Task<void> _initWindowsShell();
    QCoro::Task<void> _syncPlatformShellTray();
    QCoro::Task<void> _syncWindowsTray();
    // Hands the language to the root app and rebuilds the tray menu in it at once: the runner's
    // menu is no screen, so nothing else would redraw it before the next change of the VPN.
    void _changeAppLocale(std::optional<AppLocale> locale);
    QCoro::Task<void> _onWindowsTrayAction(QString action);
    QCoro::Task<void> _exitApplicationFromTray();
    QCoro::Task<void> _applyWindowAlwaysOnTop(bool on);
    QCoro::Task<void> _refreshWindowsAutostart();
    // Errors of the runner's calls reach the caller after the busy flag is cleared.
    QCoro::Task<void> _setWindowsAutostart(bool enable);

    AppLifecycleListener *m_appLifecycle = nullptr; // owned (child); read through _appLifecycle()
    AppLifecycleSource *m_lifecycleSource = nullptr; // owned (child); read through _lifecycleSource()

    // ---- Connection, monitoring, start parameters, selection ----
    // The questions the connection flow asks (disclosure, missing geo files, elevation); the
    // window's screens attach them. With none attached nobody can be asked.
    std::shared_ptr<ShellPrompts> _prompts;

    // The power button: toggle, abort, blinks and the diagnostic trace.
    bool _vpnUiTreatAsConnected() const;
    QCoro::Task<void> _islandPrimaryAction(bool forceManual = false);
    QCoro::Task<void> _toggleVpn(bool forceManual = false);
    QCoro::Task<void> _abortVpnConnectInProgress(bool userCancel = true);
    void _startVpnConnectingBlink();
    void _startVpnDisconnectingBlink();
    void _startVpnCancellingBlink();
    void _stopVpnConnectingBlink();
    // Marks the blinking state and runs the one 500 ms blink timer the three states share; each
    // tick inverts the phase.
    void _startVpnBlink(const std::function<void()> &markState);
    // The shared end of a manual and a smart connect: a start already running is aborted instead;
    // otherwise consent and the start run under the connecting blink. False when no start was made.
    QCoro::Task<bool> _startWithConnectingBlink();
    // The stop of a tap on "off" (also of a server change): a second tap is ignored meanwhile and
    // the disconnecting blink ends with it, whatever the outcome.
    QCoro::Task<void> _stopTunnelByUser();
    // The user turns the VPN off (a tap on "on", or Home's "Turn off" after the engine died): the
    // wish goes, the disconnecting blink runs, and the stop removes the capture.
    QCoro::Task<void> _turnVpnOffByUser();
    // Home's "Turn off" while the kill switch blocks traffic; nothing in any other state.
    QCoro::Task<void> _turnOffBlockedVpn();
    void _bumpTunnelLifecycleGeneration() { ++conn._tunnelLifecycleGeneration; }
    // Whether the core library can be loaded.
    QCoro::Task<bool> _ensureVpnNativePrepared();
    // The core cannot be loaded: Home's error and a banner say so.
    void _showVpnCoreMissing();
    QCoro::Task<bool> _ensureVpnConsentAndPermission();
    ProxyPingProbeLog::Words _vpnUiControlSnapshot() const;
    void _logVpnUiControlState(const QString &name, const ProxyPingProbeLog::Words &extra = {}, const QString &note = {});

    // Tunnel start (single flight) and stop.
    QCoro::Task<void> _startTunnel(bool silent = false, std::optional<QString> silentReason = std::nullopt);
    QCoro::Task<void> _startTunnelBody(bool silent, std::optional<QString> silentReason);
    QCoro::Task<void> _abortSupersededTunnelStart(int generation);
    // Offers to start the network helper with the administrator password (the window stays as it
    // is); true once a helper holding CAP_NET_ADMIN answers.
    QCoro::Task<bool> _runElevationDialog();
    void _showElevationFailure(const CoreRefusal &failure);
    static QString _wintunAdminErrorText(bool russian);
    QCoro::Task<void> _stopTunnel();
    void _clearVpnUptime();
    void _clearConnDisplayCaches();
    void _clearVpnExitCountry();

    // Connected-state monitoring.
    void _startTunnelWatchdogIfNeeded();
    void _stopTunnelWatchdog();
    QCoro::Task<void> _tickTunnelWatchdog();
    // The tunnel's state with the core's account of its capture (see vpn_capture_rules.h).
    QCoro::Task<VpnTunnelTruth> _readTunnelTruth();
    // Reads it and shows a core that no longer carries traffic as blocked by the kill switch or
    // as not connected; true while the tunnel carries traffic.
    QCoro::Task<bool> _syncTunnelTruth();
    void _showTunnelDown(bool killSwitchBlocked);
    // Whether what the core reported is a capture another user's program left: Home then says so
    // (and stops saying so once it is gone).
    void _noteOthersCapture(VpnTunnelTruth truth);
    // A start refused because of that capture said a fact that is gone with it.
    void _forgetOthersCaptureRefusal();
    QCoro::Task<void> _tickWindowsMemProtect();
    QCoro::Task<void> _reconcileWindowsVpnOnForeground();
    // The machine's links as the window follows them, so that another account's capture coming or
    // going shows on Home within seconds without a press; the program hands its subscription in
    // after initState (none: the capture is read at start-up, on presses and while connected).
    void _followLinks(std::unique_ptr<LinkWatch> watch);
    QCoro::Task<void> _rereadCaptureAfterLinkNews();
    std::unique_ptr<LinkWatch> _linkWatch;
    QCoro::Task<bool> _tunnelEffectiveRunning();
    void _rescheduleVpnConnectionProbe();
    QCoro::Task<void> _runVpnConnectionProbeOnce();
    QCoro::Task<ConnectivityLatencyResult> _vpnProbeTunnelConnectivity();
    QString _vpnConnectivityHuman(const ConnectivityLatencyResult &result) const;
    QString _vpnConnectivityErrorL10n(const QString &code) const;
    QCoro::Task<void> _refreshVpnExitCountry();
    void _syncTunnelRamPolling();
    QCoro::Task<void> _refreshTunnelRamDisplay();
    void _resetTunnelSessionTraffic();
    // Memory texts gone and the session traffic at zero, in one rebuild unless already so.
    void _clearTunnelFigures();
    void _beginVpnUptime();
    void _applyVpnUptimeStart(const QDateTime &start);
    void _ensureVpnUptimeTickerRunning();
    std::optional<QString> _vpnUptimeLabel() const;
    // No native connect time exists on this platform.
    std::optional<qint64> _nativeVpnConnectedAtUtcMs() const { return std::nullopt; }

    // What a start runs; none when it must not start (the reason was reported).
    QCoro::Task<std::optional<ShellTunnelStartParams>> _resolveTunnelStartParamsForSelectedServer(
        bool silent, bool applyToRunning = false, bool repairPanelBalancer = false);
    // What the tunnel facade is handed for these parameters and the selected server.
    TunnelStartParams _tunnelStartRequest(const ShellTunnelStartParams &params) const;
    std::optional<QString> _balancerFallbackTagForRaw(const QString &raw) const;
    QStringList _controlPlaneBypassHosts() const;
    QCoro::Task<std::optional<GeodataPaths>> _prepareGeodataForSubscription(std::optional<QString> dnsJson,
        std::optional<QString> profileContextJson, std::optional<QString> routingJson, QString raw);
    QCoro::Task<std::optional<GeoVpnStartChoice>> _promptGeoUnavailableDialog(QString subscriptionId);

    // The selected server: memory, the secure key "selected_server_raw" and the slot.
    QList<SubscriptionServer> _allServers() const;
    bool _hasSubscriptions() const { return !subs._subscriptions.isEmpty(); }
    SelectedServerSlot _findSelectionSlotForRaw(const std::optional<QString> &raw) const;
    QCoro::Task<void> _persistServerSlotForRaw(std::optional<QString> raw);
    QCoro::Task<std::optional<QString>> _preferredRawFromStoredSlot(QList<SubscriptionEntry> list);
    bool _isSelectableRaw(const QString &raw, const QList<SubscriptionServer> &servers) const;
    std::optional<QString> _firstSelectableServerRaw(const QList<SubscriptionServer> &servers) const;
    std::optional<QString> _remapSelectedRaw(const std::optional<QString> &raw, const QList<SubscriptionServer> &servers) const;
    QCoro::Task<std::optional<QString>> _resolveSelectedRawAfterSubscriptionRefresh(
        QList<SubscriptionEntry> list, QString refreshedId, bool tunnelRunning);
    QCoro::Task<void> _reconcileSelectedServerWithList(bool pickFirst, bool tunnelRunning);
    QCoro::Task<void> _selectSmartCurrentSubscription(QString subscriptionId);
    std::optional<SubscriptionEntry> _subscriptionEntryForSelectedRaw(const std::optional<QString> &raw) const;
    std::optional<SubscriptionEntry> _currentSubscriptionEntry() const;
    std::optional<QString> _effectiveCurrentSubscriptionId() const;
    QString _selectedServerLabel() const;
    std::optional<SubscriptionServer> _serverForRaw(const std::optional<QString> &raw) const;
    // The server's name as the screens show it, and its second line (server_display_names.h).
    QString _serverTitleForDisplay(const SubscriptionServer &server) const;
    QString _serverSecondLine(const SubscriptionServer &server) const;
    bool _isConnectableServer(const std::optional<SubscriptionServer> &server) const;
    bool _isSelectedServerConnectable() const;

    // ---- Smart connect (main_shell_state_smart_connect.cpp) ----
    void _resetSmartConnectProgress();
    // Pings the current subscription's servers through the proxy, selects the fastest and starts
    // it; in automatic mode starts the mode's profile instead.
    QCoro::Task<void> _smartConnectAndStartTunnel();
    // The automatic-mode start of smart connect; false when the legacy screens go on with a pick.
    QCoro::Task<bool> _smartConnectAutoMode();
    // From the pick to the started tunnel; `startReached` tells the end steps a start was made.
    QCoro::Task<void> _smartConnectBody(
        bool skipMobile, QList<SubscriptionServer> candidates, QString subscriptionId, bool *startReached);
    // The row key of the fastest candidate, or none (no answer, or a sweep of it already runs).
    QCoro::Task<std::optional<QString>> _smartPickFastestProxyRaw(
        bool preferRegular, QList<SubscriptionServer> candidates, QString subscriptionId);
    QCoro::Task<void> _applyPingSweepSelection(QString raw);
    // True unless the physical uplink is cellular.
    QCoro::Task<bool> _smartConnectSkipMobileNamedServers();
    void _failSmartConnectNotFound(const QString &logText);
    void _armSmartConnectDepartWatchdog();
    void _onSmartConnectJourneyDeparted();
    void _refreshSmartConnectProgress();

    // ---- Automatic mode: pools, tiers, start profile, attach (main_shell_state_auto_mode.cpp) ----
    // The power button's mode is AUTO (or semi-automatic on the v4.1 screens).
    bool _autoModeActive() const;
    // The current subscription's servers (else the first stored subscription's).
    QList<SubscriptionServer> _activeEntryServersForAutoPools() const;
    // Builds and stores the pools while automatic mode is active; a new report is logged.
    std::optional<AutoModePools> _ensureAutoPools();
    // One step of the older auto mode's tier machine, after a finished connectivity probe.
    QCoro::Task<void> _maybeSwitchAutoTier();
    QString _autoTierLabel(AutoTier tier) const;
    // (pool size, tier) the screens name; pools not built yet are built here without being kept.
    std::optional<std::pair<int, AutoTier>> _auto41DisplayPool() const;
    // "AUTO • regular (12)" in place of the server's label while automatic mode is on.
    std::optional<QString> _autoModeLabel() const;
    // Whether a start runs an auto-mode profile: the running tunnel's shape while connected.
    bool _autoModeShapeForStart() const;
    // What an automatic-mode start runs; none (with `_autoModeProfileError` set) when it cannot.
    std::optional<AutoModeStartProfile> _autoModeStartProfile(bool forceAutoShape = false);
    std::optional<AutoModeStartProfile> _autoModeStartProfile41(const AutoModePools &pools);
    std::optional<QString> _autoModeFallbackTag(const AutoModePool &pool) const;
    Auto41LatencyByKey _auto41PingByHostPort() const;
    // Decides once whether the core holds the two pools itself (auto 4.1).
    QCoro::Task<void> _ensureAuto41Ready();
    void _auto41PrepareCheckUrl();
    // Attaches to an auto 4.1 session the core already runs; true when attached (now).
    QCoro::Task<bool> _auto41AttachRunning(bool tunnelKnownUp = false);
    QCoro::Task<bool> _auto41AttachRunningBody(bool tunnelKnownUp);
    // Makes the node the core holds its pool's initial node before a configuration is re-applied.
    void _auto41RememberLiveNode();
    QCoro::Task<void> _auto41RepairPanelBalancerIfNeeded();
    // A start that did not push its auto 4.1 configuration: logged once per reason, shown unless silent.
    void _auto41ReportPushSkipped(const QString &reason, bool applyToRunning, bool silent);
    void _auto41SetCheckMessage(std::optional<Auto41Message> message);
    QString _auto41MessageText(Auto41Message message) const;

    // ---- Automatic mode 4.1: watching the core (main_shell_state_auto41_watch.cpp) ----
    // The core's state is read every 5 s while a screen that shows it is in front; after a resume
    // or a cold start one foreground route check runs (a heal when it fails).
    void _auto41StartPolling();
    void _auto41RestartPollTimer();
    void _auto41PausePollTimer();
    // At the tunnel stop: timers, the stored state and the message cleared.
    void _auto41StopPolling();
    QCoro::Task<void> _auto41PollOnce();
    // Stores a state read (none too), remembers the node held per pool, announces the mobile pool.
    void _auto41ApplyState(std::optional<Auto41State> state);
    std::optional<Auto41Message> _auto41LineMessage() const;
    QCoro::Task<void> _auto41MaybeCheckRoute();
    // After the window came back: the foreground reconcile, then attach, check and one poll.
    QCoro::Task<void> _auto41AfterResume(QCoro::Task<void> reconcile);
    // The core's state as the shell reads it now; none when it cannot be read.
    std::optional<Auto41State> _auto41ReadState();
    // The v4.1 screens' side: the message set and shown as a warning; a stale notice cleared.
    void _ui41AutoBlocked(Auto41Message message, const QString &reason);
    // AUTO's support is still undecided after its retries: the helper's silence when that is
    // why, else the check not being ready.
    void _ui41AutoSupportUndecided();
    void _ui41ClearNoSessionNotice();

    // ---- Server selection: ping sweeps (main_shell_state_ping_sweep.cpp) ----
    // Every per-server state of the pings is keyed by the server's raw text, trimmed.
    static QString _pingKey(const SubscriptionServer &server) { return server.raw.trimmed(); }
    // Measures the servers of one subscription (only `onlyServers` when given, matched by row
    // key) and ends with a summary banner. A second sweep of the same subscription does nothing.
    QCoro::Task<void> _runServerPingSweep(
        QString subscriptionId, std::optional<QList<SubscriptionServer>> onlyServers = std::nullopt);
    void _requestPingCancel(const QString &subscriptionId);
    void _cancelAllActivePings();
    bool _anySubPingRunning() const;
    // A sweep that is Home's business: one of the current subscription (the one Home shows and a
    // connection runs on), or one that took the tunnel off for measuring. A sweep of another
    // subscription shows in its own rows and leaves Home, its power button and the tunnel alone.
    bool _homePingRunning() const;
    bool _serverChangeBlockedWhileVpnOnPing() const { return _anySubPingRunning() || pings._pingSweepMode; }
    // Called by every sweep (ping, smart connect, TSPU) at its start and after its clean-up.
    void _onPingSweepStarted();
    void _onPingSweepStopped();
    void _startPingElapsedTicker();
    void _stopPingElapsedTicker();
    // One row's result (none: no answer); `smartGeneration` is the smart-connect run it belongs to.
    void _enqueuePingUiUpdate(const QString &key, std::optional<int> ms, std::optional<int> smartGeneration);
    // The per-row change counter; each change of a row's ping state adds 1.
    int _pingRowTick(const QString &key) const { return pings._pingRowTicks.value(key); }
    void _bumpPingRow(const QString &key);
    void _bumpPingRows(const QSet<QString> &keys);
    // The row's ping tap, or none when the row offers none (a selection-locked server).
    std::function<void()> _serverRowPingTap(const SubscriptionServer &server, const QString &subscriptionId);
    QCoro::Task<void> _handleServerRowPing(SubscriptionServer server, QString subscriptionId);
    bool _serverRowSinglePingBusy(const SubscriptionServer &server, const QString &subscriptionId) const;
    QCoro::Task<void> _runDueSubAutoUpdatesWhenProbeIdle();
    // The smart-connect run a result belongs to: the current one while it is searching.
    std::optional<int> _smartConnectRunForPings() const;
    QString _pingProbeUrl() const;
    // The stored mux configuration when the policy is on, else none.
    QCoro::Task<std::optional<QString>> _pingMuxConfigJson();
    HostResolver &_pingHostResolver() const;

    // ---- Server selection: the proxy ping pipeline (main_shell_state_ping_pipeline.cpp) ----
    using PingCancelled = std::function<bool()>;
    using PingReady = std::function<QCoro::Task<bool>()>;
    using PingServerProbe = std::function<QCoro::Task<std::optional<int>>(SubscriptionServer server)>;
    using PingCandidateProbe = std::function<QCoro::Task<std::optional<int>>(QString raw)>;
    using PingRowResult = std::function<void(const QString &key, std::optional<int> ms)>;
    struct PingBypassRoutes {
        bool routed = false; // the probes go around the tunnel
        QSet<QString> unresolvedRaws; // with `routed`: servers whose host has no address
    };
    QCoro::Task<void> _runProxyPingSweepForServers(PingCancelled isCancelled, int concurrency, PingReady ensureOffPath,
        std::chrono::seconds timeout, QString probeUrl, QList<SubscriptionServer> servers, QString subscriptionId,
        std::shared_ptr<PingSweepAbort> abort);
    QCoro::Task<void> _runWindowsProxyPingSweep(PingCancelled isCancelled, int concurrency, PingReady ensureOffPath,
        std::chrono::seconds timeout, QString probeUrl, QList<SubscriptionServer> servers, QString subscriptionId,
        std::shared_ptr<PingSweepAbort> abort);
    QCoro::Task<void> _runTcpThenProxyPipeline(PingCancelled isCancelled, int concurrency, PingServerProbe proxyProbe,
        QList<SubscriptionServer> servers, QString subscriptionId, PingRowResult onRowResult = {});
    QCoro::Task<std::optional<int>> _tcpPingOnceForServer(SubscriptionServer server, PingCancelled isCancelled);
    QCoro::Task<std::optional<int>> _guardWindowsPingRow(std::shared_ptr<PingSweepAbort> abort,
        std::chrono::seconds timeout, int attempts, std::function<QCoro::Task<std::optional<int>>()> work);
    int _pingProbesFor(bool balancerCandidate) const;
    // Routes the servers' proxy hosts around the tunnel. `partial`: the hosts that resolve get
    // their routes and the rest are answered as unresolved (a sweep that must not take the
    // tunnel down); otherwise routes are set only when every host resolves, else none is left.
    QCoro::Task<PingBypassRoutes> _addWindowsPingBypassRoutes(QList<SubscriptionServer> servers, bool partial);
    // Balancer rows take their time from their candidate nodes (main_shell_state_ping_pipeline.cpp).
    QCoro::Task<void> _runPipelineWithBalancerCascade(PingCancelled isCancelled, int concurrency,
        PingCandidateProbe candidateProbe, PingServerProbe serverProbe, QList<SubscriptionServer> servers,
        QString subscriptionId);
    // Where the pings resolve and pin their hosts; none: the shell's system resolver.
    HostResolver *_pingResolver = nullptr;

    // ---- Server selection: pinging with the VPN on (main_shell_state_ping_off_path.cpp) ----
    QCoro::Task<bool> _beginVpnOnPingViaOffPath(QString subscriptionId);
    QCoro::Task<void> _restoreVpnAfterPingViaOffPath(QString reason);
    void _abandonOffPathAfterStuckStop();
    void _holdVpnTunnelStatePollingForNeProxyPing();
    void _releaseVpnTunnelStatePollingAfterNeProxyPing();
    QCoro::Task<void> _waitForTunnelDisconnectedPingSweep();
    QCoro::Task<bool> _waitTunnelConnectedPingSweep();
    // Limits of the waits around an off-path sweep (a test shortens the first).
    std::chrono::milliseconds _pingDisconnectWaitLimit = std::chrono::seconds(30);
    int _pingReconnectPolls = 30;

    // ---- Server selection: the TSPU check (main_shell_state_tspu.cpp) ----
    QCoro::Task<void> _runTspuSweep(QString subscriptionId);

    // ---- Subscriptions: add, refresh, account subscription, delete, live apply ----

    // Adding (main_shell_state_subscriptions.cpp).
    QCoro::Task<void> _addSubscriptionFromUrl(QString text);
    QCoro::Task<std::optional<QString>> _resolveSubscriptionFetchUrl(QString text, bool showBanners = true);
    // Downloads and parses (the parse runs on a worker); errors reach the caller.
    // The body comes back as UTF-8 (normalizedUtf8), as entries keep it.
    QCoro::Task<std::pair<QByteArray, ParsedSubscription>> _downloadParsedSubscriptionAtUrl(QString url);
    // Errors of the parse reach the caller.
    QCoro::Task<void> _addSubscriptionFromRaw(QString text);
    // Appends a new entry, selects its first server when nothing is selected, saves and reports.
    QCoro::Task<void> _storeAddedSubscription(SubscriptionEntry entry);
    void _showShareQrHint();
    // `clipboardText` is what the clipboard held (none: read it now).
    QCoro::Task<void> _handleAddFromClipboard(std::optional<QString> clipboardText = std::nullopt);
    // A share QR's text gets the hint, a link or a body is added, anything else is refused with
    // `notASubscription`.
    QCoro::Task<void> _addSubscriptionFromText(QString text, QString notASubscription);
    QCoro::Task<void> _runCrypt4Diagnostic();
    QCoro::Task<void> _copySubscriptionHappBase64(SubscriptionEntry entry);

    // Refresh and auto-update (main_shell_state_sub_refresh.cpp).
    QCoro::Task<void> _refreshSubscription(
        QString id, std::optional<bool> setLoading = std::nullopt, bool showBanners = true);
    void _runDueSubAutoUpdates();
    QCoro::Task<void> _runDueSubAutoUpdatesAsync();
    void _setupSubAutoUpdate(const SubscriptionEntry &entry);
    std::optional<QDateTime> _subAutoUpdateNextAt(const SubscriptionEntry &entry) const;
    bool _subscriptionCanAutoRefresh(const SubscriptionEntry &entry) const;
    void _pruneStaleSubRefresh();
    bool _isSubRefreshBusy(const QString &id);
    bool _homeSubPullRefreshBlocked() const;
    SubActionsBusyState _subActionsBusyState() const;
    std::optional<QString> _subActionsBusySummary();
    QCoro::Task<HttpResponse> _runSubRefreshDownload(QString url, bool fastStart, bool preferDirect);
    QCoro::Task<HttpResponse> _downloadSubscriptionBodyAdaptive(QString url, bool fastStart, bool preferDirect = false);
    QCoro::Task<void> _writeSubscriptionFetchDump(QByteArray body, ParsedSubscription parsed, HttpResponse response, QString url);
    void _cancelSubAutoUpdate(const QString &id);

    // The account's own subscription (main_shell_state_account_sub.cpp).
    QCoro::Task<void> _fetchAndApplyOriginalSubscriptionWithRetry(QString token, QString source, bool showBanners);
    QCoro::Task<void> _fetchAndApplyOriginalSubscription(QString token, int attempt, QString source, bool showBanners);
    void _logOriginalSubSystem(const QString &text);
    QCoro::Task<void> _writeApiSubscriptionDump(Json answer);
    // Answers the restored subscriptions that the cache found damaged and that are to be
    // fetched again from their URL.
    QCoro::Task<QStringList> _restoreSubscriptionsFromCache(bool excludeOriginal = false);
    QCoro::Task<void> _runProfileSubscriptionRefresh();

    // Deleting and short error texts (main_shell_state_sub_delete.cpp).
    QCoro::Task<void> _deleteSubscription(QString id, bool accountSignOut = false);
    QCoro::Task<void> _stopVpnForDelete();
    QString _shortErr(const std::exception_ptr &error) const;

    // Live reconfiguration, server change and the refreshed subscription against the running
    // tunnel (main_shell_state_live_apply.cpp).
    QCoro::Task<bool> _applyConfigToRunningTunnel(
        QString reason, std::function<void()> onApplyStart = {}, bool repairPanelBalancer = false);
    QCoro::Task<bool> _waitForTunnelIdleForApply(QString reason);
    QCoro::Task<void> _applyIfDialPinDnsDrifted();
    QCoro::Task<void> _selectServer(QString raw);
    QCoro::Task<void> _reconnectTunnelAfterServerChange();
    QCoro::Task<void> _cycleVpnOffServerOnForServerChange(QString raw);
    QCoro::Task<void> _attachAutoSessionBeforeStopCheck();
    QString _refreshBlockedReason(const QString &subscriptionId) const;
    QCoro::Task<bool> _isActiveSubscriptionId(QString id);
    QCoro::Task<std::optional<qint64>> _currentSelectedHostId();
    QCoro::Task<SubscriptionVpnRefreshAnalysis> _analyzeRefreshForActiveTunnel(
        ParsedSubscription fresh, ParsedSubscription previous, QString id, std::optional<QString> previousSelection);
    QCoro::Task<std::optional<QString>> _applyMatchedRawIfActiveSubscription(
        SubscriptionVpnRefreshAnalysis analysis, QString id, std::optional<QString> selection);
    QCoro::Task<bool> _stopVpnIfActiveSubNoConnectable(ParsedSubscription parsed, QString id, bool showBanners = true);
    bool _isVpnServableAfterRefresh();
    QCoro::Task<void> _runSubRefreshTunnelReloadAfterUpdate(
        ParsedSubscription parsed, SubscriptionVpnRefreshAnalysis analysis, std::optional<QString> previousSelection);
    void _showSubscriptionParamsChangeBanner(bool applied);
    QString _emptySubscriptionBannerMessage(const ParsedSubscription &parsed) const;
    QCoro::Task<void> _syncSubscriptionGeoAfterFetch(ParsedSubscription parsed, bool warn, QString id);
    // The start arguments of the selected server for a configuration applied to the running core;
    // none when there is no connectable selection.
    QCoro::Task<std::optional<TunnelStartParams>> _tunnelStartParamsForRunningCore(bool repairPanelBalancer);
    // One line of the system log (which sanitises it).
    void _logSubscriptionSystem(const QString &text);

    // ---- Status captions shared by every status display (main_shell_state_status_captions.cpp) ----
    VpnStatusInput _vpnStatusInput() const;
    VpnStatusCaption _vpnStatusCardCopy() const;
    QString _desktopChromeVpnStatus() const;
    bool _vpnButtonShowsConnectivityLatency() const;
    QString _vpnButtonConnectivityLatencyLabel() const;
    std::optional<QString> _selectedServerIsoFromName() const;
    std::optional<QString> _vpnDisplayFlagIso() const;
    std::optional<QString> _islandFlagIso() const;
    // The power control offers finding a server and connecting the selected one side by side:
    // semi-automatic mode, off and idle.
    bool _vpnSplitToggleActive() const;

    // ---- The v4.1 screens: view model (main_shell_state_ui41_model.cpp) ----
    // The v4.1 screens are on unless the setting turned them off.
    bool _ui41Active() const { return settings._ui41EnabledPref.value_or(true); }
    // A new snapshot for the screens; while shown connected it also tells the speed test so.
    Shell41Model _ui41Model();
    Home41Derived _ui41Derived() const;
    QList<Sub41Candidate> _ui41Candidates() const;
    std::optional<SubscriptionEntry> _ui41PrimaryEntry() const;
    // The subscription Home's card describes: the one holding the server in use (the server
    // chosen by hand, while AUTO does not apply), else the primary one.
    std::optional<SubscriptionEntry> _ui41CardEntry() const;
    bool _ui41IsExpired() const;
    // The error shown is the core refusing what the selected server needs: its words ask for
    // another server.
    bool _ui41ErrorAsksOtherServer() const;
    // The words of an error shown before the server or the mode was changed no longer apply.
    void _clearStaleStartError();
    // Sets `_lastError` to words said again in the language in force at each showing; call it
    // inside setState.
    void _setLastError(
        std::function<QString(bool russian)> say, corelib::CoreErrorCode code = corelib::CoreErrorCode::Unspecified);
    // `_lastError` in the language in force: said again from its words while it holds them.
    std::optional<QString> _lastErrorShown() const;
    // The error shown is the network helper refusing this account, or unable to ask polkit about
    // it: only the computer's administrator can change that, neither a retry nor another server.
    bool _ui41ErrorAsksAdministrator() const;

    // ---- The v4.1 screens: actions and the power flow (main_shell_state_ui41_power.cpp) ----
    void _ui41PowerManual();
    // Starts the power flow and returns at once; taps during a flow are ignored.
    void _ui41Power();
    QCoro::Task<void> _ui41PowerFlow(Home41Derived derived);
    QCoro::Task<void> _ui41PowerAfterSelection(Home41Derived derived);
    // Whether the refresh of `id` left newer, accepted data.
    QCoro::Task<bool> _ui41RefreshForPower(QString id, PreciseTime before);
    // The running refresh of `id` no longer counts: its late result is dropped.
    void _ui41RetireRefresh(const QString &id);
    // Makes `id` current now, or leaves it pending for the next press while that cannot be.
    QCoro::Task<void> _ui41MakeCurrent(QString id);
    void _ui41SetPending(std::optional<QString> id);
    // Opens the renew page (ui41RenewRequested).
    void _ui41OpenRenew();
    QCoro::Task<void> _ui41SetServerMode(ServerMode41 mode);
    // The refresh's acceptance on the v4.1 screens: new data that is no longer usable while the
    // stored data is, is refused and the stored data kept (its fetch time moved to now).
    bool _ui41AcceptRefresh(const QString &id, const ParsedSubscription &stored, const ParsedSubscription &fresh);
    QCoro::Task<void> _ui41KeepSaved(QString id);
    void _ui41NoteUpdateFailed(const QString &id);
    void _ui41OnTunnelStopped();
    // The settings of the v4.1 settings page.
    QCoro::Task<void> _ui41SetThemeMode(ThemeMode mode);
    QCoro::Task<void> _ui41SetAlwaysOnTop(bool on);
    QCoro::Task<void> _ui41SetExitOnClose(bool on);
    // Pages and flows that arrive later hook in here; until then these do nothing.
    // The server layout and the language, each chosen from a list; the log page.
    void _ui41PickServerLayout();
    void _ui41OpenDiagnostics();
    // "Excluded from VPN"; when the page closes, the shell takes the stored switch again.
    void _openTunnelExcludeSettingsPage();
    QCoro::Task<void> _tunnelExcludeSettingsClosed();
    void _pickIosLocale();
    QCoro::Task<void> _pickAppLocale();
    QCoro::Task<void> _pickServerLayout();
    // The subscription sheets (main_shell_state_sub_sheets.cpp): each acts on its answer only
    // while the shell is still mounted.
    QCoro::Task<void> _showHomeAddSubscriptionSheet();
    QCoro::Task<void> _showSubscriptionManageSheet(SubscriptionEntry entry);
    QCoro::Task<void> _showSubscriptionAboutSheet(SubscriptionEntry entry);
    // True only when the user chose "Delete".
    QCoro::Task<bool> _confirmDeleteSubscription(QString title);
    QCoro::Task<void> _showSubscriptionQrSheet(SubscriptionEntry entry, QString link);
    QCoro::Task<void> _deleteSubscriptionAfterConfirm(SubscriptionEntry entry);
    // The word the sheet answered; none when it was dismissed or no screen shows sheets.
    QCoro::Task<std::optional<QString>> _openSheet(ShellSheet sheet);
    // Shows a sheet and answers its word; the window attaches it.
    std::function<QCoro::Task<std::optional<QString>>(ShellSheet sheet)> _sheets;
    // The QR scanner's text, added as a pasted one.
    QCoro::Task<void> _handleAddFromQr();
    // Lets a speed test waiting for the power flow go on.
    void _speedtest41Wake();

    // ---- The settings tab and its pages (main_shell_state_settings.cpp) ----
    // The connection check's interval as the slider shows it: "Off", "1 minute" or "17 s".
    QString _connCheckLabel(int seconds) const;
    // The power button's mode chosen in the settings: stored, logged, the pools rebuilt; a
    // smart connect under way is aborted when the choice is the regular button.
    QCoro::Task<void> _setSmartVpnButtonModeFromSettings(SmartVpnButtonMode mode);
    // A slider being dragged moves the shell's copy only; its drag end stores the value.
    void _dragVpnConnectionCheckInterval(int seconds);
    QCoro::Task<void> _storeVpnConnectionCheckInterval(int seconds);
    // Sets the server list's layout and stores it.
    QCoro::Task<void> _setHomeServerLayout(HomeServerLayoutMode mode);
    QCoro::Task<void> _pickThemeMode();
    // The advanced page; closing it stores the mux JSON editor's text.
    void _openAdvancedSettingsPage();
    void _dragXrayGcTicker(int seconds);
    QCoro::Task<void> _storeXrayGcTicker(int seconds);
    QCoro::Task<void> _setXrayMuxPolicyFromSettings(XrayMuxPolicy policy);
    QCoro::Task<void> _storeXrayMuxConfigJson();
    QCoro::Task<void> _setShowTunnelRamFromSettings(bool on);
    // The ping page: the probe URL editor is filled when it opens and its text stored when it
    // closes.
    enum class PingSetting { maxConcurrency, probesPerServer, timeoutSeconds };
    void _openPingSettingsPage();
    void _dragPingSetting(PingSetting setting, int value);
    QCoro::Task<void> _storePingSetting(PingSetting setting, int value);
    // True when the text was stored (a blank one clears the setting); false, with an error
    // banner, when it is no http or https address with a host.
    QCoro::Task<bool> _persistHttpPingProbeUrl(QString text);
    QCoro::Task<void> _pingSettingsClosed();
    // The platform-neutral list of application packages and its mode (the TV page's); the
    // tunnel here does not read it.
    static constexpr int kVpnBypassPackageLimit = 48;
    QCoro::Task<void> _loadVpnBypassAppsList();
    QCoro::Task<void> _setVpnBypassPackageChecked(QString packageName, bool selected);
    QCoro::Task<void> _removeVpnBypassPackage(QString packageName);
    QCoro::Task<void> _persistVpnAppFilterMode(VpnAppFilterMode mode);
    QCoro::Task<void> _setVpnBypassShowSystemApps(bool show);
    void _warnVpnBypassReconnect();
    // The about page; the core's version as it shows it ("" for none or "no data").
    void _openAboutAppPage();
    static QString _xrayCoreVersionForDisplay(const std::optional<QString> &text);

    // ---- The v4.1 screens: the speed test's hooks (main_shell_state_ui41_speedtest.cpp) ----
    // Hooks bound to this controller; after it is gone every hook answers as refused.
    Speedtest41FnVpn _ui41SpeedtestVpn();
    QCoro::Task<bool> _ui41SpeedtestPause();
    QCoro::Task<bool> _ui41SpeedtestRestore();
    QCoro::Task<void> _ui41SpeedtestFreezeNode(QString nodeKey);
    QCoro::Task<std::optional<QString>> _ui41SpeedtestForceNode(QString nodeKey);
    // True once `test` accepts the derived home state, false after `limit` or once unmounted.
    QCoro::Task<bool> _ui41SpeedtestWait(std::function<bool(const Home41Derived &)> test, std::chrono::milliseconds limit);
    // The node ("host:port") the tunnel runs on, its display name, and the outbound tag a speed
    // test run by the core goes through.
    std::optional<QString> _ui41SpeedtestNode();
    std::optional<QString> _ui41SpeedtestNodeName(const QString &nodeKey);
    std::optional<QString> _ui41SpeedtestTag();
    // The rows of the current subscription and the row of a node.
    QList<SubscriptionServer> _ui41SpeedtestRows();
    std::optional<SubscriptionServer> _ui41SpeedtestRow(const QString &nodeKey);
    bool _ui41SpeedtestManualNode() const;

    // ---- The v4.1 screens: server switching and the core node's country
    // (main_shell_state_ui41_switch.cpp) ----
    // The change-server action: the server list in manual mode, a switch by the core in AUTO.
    QCoro::Task<void> _ui41ChangeServer();
    QCoro::Task<void> _ui41CoreSwitch();
    QCoro::Task<void> _ui41AutoNoSession();
    // The effects of a switch through this shell's core; `stale` ends the polling.
    Switch41Effects _auto41SwitchEffects(std::function<bool()> stale, std::function<void(const Auto41RouteResult &)> onResult);
    // Shows the note for 4 s, or clears it.
    void _ui41SetSwitchNote(std::optional<Switch41Note> note);
    std::optional<QString> _ui41CountryName(const std::optional<QString> &code) const;
    // What the screens know of the nodes: the profile's nodes, the rows' texts and the dial pins.
    Auto41NodeResolver _ui41NodeResolver() const;
    void _ui41SyncCoreNodeCountry(const std::optional<Auto41State> &state);
    void _ui41ResetCoreNodeCountry();
    // Opens the renew page once per connection when AUTO finds no working node on an expired plan.
    void _ui41OnAutoMessage();

    // ---- The v4.1 screens: the rows of the automatic list (main_shell_state_ui41_auto_nodes.cpp) ----
    // The outbound tag of each row in the running session; none when unknown.
    std::optional<Auto41NodeTags> _auto41Tags(const QList<SubscriptionServer> &rows);
    // The row drawn as the node in use; -1 for none.
    int _auto41MarkedIndex(const QList<SubscriptionServer> &rows);
    // A regular row while the core runs on its mobile nodes over a cellular uplink.
    bool _auto41NodeUnavailable(const SubscriptionServer &row, const std::optional<Auto41State> &state = std::nullopt) const;
    // What that depends on besides the row, read once for a whole list (the state's age reads
    // the clock).
    Auto41LteGuardInputs _auto41LteGuard(const std::optional<Auto41State> &state = std::nullopt) const;
    bool _auto41PickNoteVisible();
    bool _auto41TargetSupported() const;
    // A tap on a row of the automatic list: the start node before connecting, a switch by the
    // core to that node while connected (from core build 89 on), else nothing.
    QCoro::Task<void> _ui41TapAutoNode(SubscriptionServer row);

    // ---- The developer page (main_shell_state_developer.cpp) ----
    // Pushes the developer page, and from it the lamp tuning page (only on the v4.1 screens).
    void _openDeveloperSettingsPage();
    void _openLampDevPage();
    // Stores the choice of the v4.1 screens; the automatic mode's support is then decided anew.
    QCoro::Task<void> _setUi41EnabledFromDeveloper(bool on);
    // The banners' style from now on, stored; choosing the style in force does nothing.
    QCoro::Task<void> _selectAppUserBannerStyle(AppUserBannerStyle style);
    // One banner of each kind in turn: success, error, warning, info.
    void _previewAppUserBannerStyle();
    // Adds the subscription at `url` (none: the developer page's field), or refreshes the stored
    // one with that address; never fails.
    QCoro::Task<void> _downloadAndParse(std::optional<QString> url = std::nullopt);
    // The core's memory knobs: a drag moves the shell's copy (memory to the whole MiB, GC to steps
    // of 5); its end stores the value and hands both to the tunnel for its next start; the memory
    // limit also goes to a running core.
    void _dragXrayGoMemLimit(double position);
    QCoro::Task<void> _storeXrayGoMemLimit(double position);
    void _dragXrayGoGcPercent(double position);
    QCoro::Task<void> _storeXrayGoGcPercent(double position);

    // ---- The earlier screens' Developer tab (main_shell_state_developer_tab.cpp) ----
    // The account's subscription link from the panel, put in the import field and downloaded.
    QCoro::Task<void> _loadSubscriptionFromApi();
    // The override field's text as the User-Agent of every later request (blank: the default);
    // "Reset" also empties the field.
    QCoro::Task<void> _applyDevUserAgentOverride();
    QCoro::Task<void> _resetDevUserAgentOverride();
    // A heap profile of the running core, reported by a banner and a system-log line.
    QCoro::Task<void> _runCoreDebugHeapProfile();
    QCoro::Task<void> _setDevShowProtocolInfo(bool on);
    // The last subscription response saved into a folder the user picks, redacted as the logs
    // are: the response holds node credentials and cookies.
    QCoro::Task<void> _shareLastSubscriptionDump(DirectoryPicker picker);

    // ---- Server information (main_shell_state_server_info.cpp) ----
    // The developer option that lets a long press on a server row open its information.
    QCoro::Task<void> _setDevExtendedServerInfo(bool on);
    // Opens the server's information while the developer option is on and the VPN off (a
    // warning says why not otherwise); completes when the dialog is closed.
    QCoro::Task<void> _showServerExtendedHostInfo(SubscriptionServer server);
    // Shows the dialog with this content and completes when it was closed; the window attaches it.
    std::function<QCoro::Task<void>(ServerInfoDialogContent *content)> _showServerInfoDialog;

    // ---- The v4.1 screens: the transfer page's link check, sharing and receiving
    // (main_shell_state_ui41_sub_check.cpp) ----
    // Downloads the pasted link and, when the v4.1 screens can use it, stores it and makes it
    // current; a failure is shown on the link card. One check at a time, none during smart connect.
    QCoro::Task<void> _ui41CheckSubscription(QString text);
    QCoro::Task<void> _ui41SaveValid(QString link, ParsedSubscription parsed, QByteArray body);
    QString _ui41ValidityError(Sub41Validity validity) const;
    // Opens the send page with the subscriptions that have a link.
    QCoro::Task<void> _ui41ShareSubscription();
    // The text of a QR code read from a picture the user picks; none when nothing was read.
    QCoro::Task<std::optional<QString>> _ui41ScanQrText();
    QCoro::Task<void> _ui41ReceiveSubscription();
    // Adds a received subscription like a typed link; an unsafe link adds nothing (false).
    QCoro::Task<bool> _ui41AcceptSharedSubscription(SharedSubscription shared);
    // The window's QR page: the decoded text of the picture chosen there; attached by the window.
    std::function<QCoro::Task<std::optional<QString>>()> _scanQrImage;

    // ---- The v4.1 screens' duties outside any page (main_shell_state_ui41_duties.cpp) ----
    // Writes the home status to the system log when its wording changed, after the frame.
    void _ui41LogStatusText(const Shell41Model &model);
    void _ui41LogModeToggle(SmartVpnButtonMode from, SmartVpnButtonMode to, const QString &source);
    // Follows the v4.1 screens with the process-wide mux flag; on their first start turns the
    // server mode to auto once (and `semiAuto` always).
    QCoro::Task<void> _ui41MigrateMode();
    // End of start-up: brings back a VPN a speed test left off, re-downloads the primary
    // subscription (or the first one with a link).
    QCoro::Task<void> _ui41LaunchRecheck();
    QCoro::Task<void> _ui41SpeedtestRecover();
    std::chrono::milliseconds _ui41SpeedtestRecoverDelay = std::chrono::seconds(2); // tests shorten it

    // ---- The v4.1 account page (main_shell_state_ui41_account.cpp) ----
    Account41Content _buildAccount41Content() const;
    Devices41Content _buildDevices41Content() const;
    // Asks, then switches the panel's auto-renewal; one change at a time, dropped when the
    // account changed meanwhile.
    QCoro::Task<void> _ui41ChangeAccountAutoRenew(bool wanted);
    // Installs the tokens a sign-in obtained ({"token", "refreshToken"}) and loads the account.
    QCoro::Task<void> _ui41AcceptEmailAuth(Json tokens);
    // Every sign-in ends here: the tokens stored (an absent refresh token deletes the stored one)
    // and handed to the panel client, the explicit sign-out mark removed, the account loaded.
    QCoro::Task<void> _installSignInTokens(QString access, std::optional<QString> refresh);

    // ---- Sign-in by e-mail and password or app code (main_shell_state_sign_in.cpp) ----
    // The form's e-mail and password, with a second factor when the account asks for one.
    // Callers start it only while no sign-in runs.
    QCoro::Task<void> _login();
    // The six-digit app code of the form; ignored while a sign-in runs.
    QCoro::Task<void> _loginWithAppCode();
    QString _emailLoginErrorMessage(const std::exception_ptr &error) const;
    QString _appLoginErrorMessage(const std::exception_ptr &error) const;
    // One line on the debug console: status, address, kind, message and body; never a header.
    void _logAppLoginApiFailure(const std::exception_ptr &error) const;
    // Keeps the code field to its first six digits, the cursor at the end.
    void _setAppLoginCode(const QString &text);
    bool _appLoginCodeReady() const;
    QCoro::Task<void> _afterAuthSubscriptionSync(QString token);
    QCoro::Task<void> _loadSubscriptionDevices();
    // An ended session's own text, else the panel's "message", else the short error.
    QString _apiPreferredErrorMessage(const std::exception_ptr &error) const;
    // The user's sign-out: marked as such, the session ended, the account's own subscription gone.
    QCoro::Task<void> _logout();
    // Asks, then unlinks the device from the subscription and reloads the list; one at a time.
    QCoro::Task<void> _confirmDeleteSubscriptionDevice(SubscriptionDevice device);
    // A device's title: its name, else "model (platform)", else either, else "Device".
    QString _profileDevicePrimaryLine(const SubscriptionDevice &device) const;
    // Local "dd.MM.yyyy hh:mm"; "—" without a time.
    static QString _profileDeviceDateLine(const std::optional<QDateTime> &time);
    static QString _profileDeviceCreatedLine(const SubscriptionDevice &device);
    // A header text that may come as "base64:" and UTF-8; kept as it is when either fails to
    // decode, and "" for none.
    static QString _decodeHeaderString(const std::optional<QString> &value);
    // Ends the code check and empties the app-code field.
    void _clearAppLoginDigits();

    // ---- The earlier screens' Profile and Developer tabs (main_shell_state_profile.cpp) ----
    // The Profile tab's account view from the profile and the account's own subscription.
    ProfileTabContent _profileTabContent() const;
    // The account's own stored subscription; none when it is not among the stored ones.
    const SubscriptionEntry *_originalSubscription() const;
    // A destination of the earlier bar: the tab, the clipboard watch, and what the tab needs
    // loaded (the versions for Settings, the devices for Profile).
    void _selectLegacyTab(int index);
    // The window frame's title of the tab shown.
    QString _desktopChromePageTitle() const;
    // The Developer tab's test payment for the tariff id of its field, and the partner tariff
    // list for the key of its field; both report on the status line `_lastError`.
    QCoro::Task<void> _createPayment();
    QCoro::Task<void> _loadTariffs();

    // ---- The support tab (main_shell_state_support.cpp) ----
    // The support tab while signed in, with this rebuild's inputs (the token, whether the support
    // screen shows, the language); signed out there is none. One tab serves the whole session.
    SupportTabState *_buildSupportTab();
    // The support screen shows: on the v4.1 screens the Support tab without a sub-route or the
    // older support route on top, else the older bar's Support tab.
    bool _supportScreenVisible() const;
    // The list's account-wide unread count becomes the tab bar's dot.
    void _onSupportUnreadChanged(qint64 count);
    QPointer<SupportTabState> _supportTabKey;
    // The sign-in wizard while nobody is signed in (main_shell_state_sign_in_wizard.cpp); null
    // while signed in.
    SubscriptionEntry41State *_buildSubscriptionEntry41();
    // The subscription a guest bought: added, and Home shown when it is there.
    QCoro::Task<bool> _ui41ConnectBoughtSubscription(QString url);
    QPointer<SubscriptionEntry41State> _subscriptionEntryKey;

    // ---- Bootstrap, deep links, resets, update prompt ----
    // Start-up: the session, the stored subscriptions and selection, the mirrored settings and
    // a tunnel that is already running; then the link that arrived meanwhile. Runs once.
    QCoro::Task<void> _bootstrap();
    // A start-up read of the secret store: nothing, and the store noted as unavailable, when it
    // refuses (a locked keyring); once noted, the store is not asked again in this start-up.
    QCoro::Task<std::optional<QString>> _readSecretAtStart(QString key);
    // Stores the selection in the secret store; a store that refuses is noted and the selection
    // stays in memory and in the settings' slot.
    QCoro::Task<void> _storeSelectedServerRaw(QString raw);
    QCoro::Task<void> _forgetStoredSelectedServerRaw();
    void _noteSecureStorageUnavailable(const SecureStorageUnavailable &error);
    // The core's memory limit and GC percentage for the next starts; errors are swallowed.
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
    // The start link, at most once over the controller's life.
    std::optional<QString> _takeStartDeepLink();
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

    // ---- v4.1 navigation (main_shell_state_ui41_nav.cpp) ----
    // Every change of the navigation: the sign-in's first offer, the clipboard watch, the device
    // list while the account or devices page shows, the versions on the Settings tab.
    void _ui41OnNav();
    // A navigation link's old tab number on the v4.1 tabs.
    void _ui41OpenLegacyTab(int oldTab);
    // Stops the clipboard watch of the app-code sign-in (the sign-in page starts none here).
    void _syncAppLoginClipboardPoll();
    // Shows a whole page over the screens by its name ("vpnLogs"); the window attaches it.
    std::function<void(const QString &page)> _pushShellRoute;
    // Offers a list (title, labels, the current one) and answers the chosen index, none when
    // dismissed; the window attaches it.
    std::function<QCoro::Task<std::optional<int>>(QString title, QStringList options, int selected)> _pickIosOption;

signals:
    // A field the screens show changed.
    void changed();
    // The v4.1 screens are to show the renew page.
    void ui41RenewRequested();
    // One server row's ping state changed (its key is the trimmed raw text); only that row redraws.
    void pingRowChanged(const QString &key);

private:
    TextFieldController *makeTextField(const QString &text = {});

    bool m_mounted = false;
};

} // namespace mirvo
