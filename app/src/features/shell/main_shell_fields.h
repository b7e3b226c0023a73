#pragma once

// The shell controller's state, one struct per concern. Every field is touched on the UI thread
// only; flows that outlive a wait compare a generation or an in-flight flag afterwards.
// Text-field controllers are created by the controller itself (they are QObjects it parents).

#include "core/client_identity.h"
#include "core/json.h"
#include "corelib/core_error_code.h"
#include "data/app_preferences.h"
#include "domain/app_setting_enums.h"
#include "domain/app_user_banner_style.h"
#include "domain/auto41_profile.h"
#include "domain/auto41_protocol.h"
#include "domain/auto41_state.h"
#include "domain/auto_mode_pools.h"
#include "domain/ping_sweep_abort.h"
#include "domain/subscription_device.h"
#include "domain/subscription_entry.h"
#include "domain/tap_haptics_mode.h"
#include "domain/tspu_probe_models.h"
#include "domain/windows_vpn_app_filter.h"
#include "domain/xray_mux_policy.h"
#include "features/sharing/shared_subscription.h"
#include "features/shell/shell_timer.h"
#include "features/shell/vpn_status_captions.h"
#include "features/v41/server_row_status41.h"
#include "features/v41/servers/auto41_node_tags.h"
#include "features/v41/shell/home_log41.h"
#include "native/net_probe_channel.h"
#include "native/xray/dial_pinning.h"
#include "native/xray/tunnel_traffic_session.h"

#include <QCoroTask>
#include <QDateTime>
#include <QFuture>
#include <QMap>
#include <QMetaObject>
#include <QPromise>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace mirvo {

class TextFieldController;
class CodeVerification41;
class WindowsProxyPingPool;

// Start-up, lifecycle, window and tray.
struct ShellStartupFields {
    bool _bootstrapDone = false; // links are processed at once from now on
    std::optional<QString> _pendingDeepLink; // parked while bootstrap runs; links are kept as text
    bool _startDeepLinkTaken = false; // the start link is handled once, by its retries or the flush
    bool _linkDeliveredWhileListening = false; // the engine's latest link is then no start link
    QMetaObject::Connection _linkSubscription;
    bool _exitHandled = false; // the exit handler stopped the tunnel; a detached state does not again
    bool _wasBackgrounded = false;
    bool _windowsExitOnClose = false;
    bool _windowsAutostartRegistered = false;
    bool _windowsAutostartBusy = false;
    bool _windowAlwaysOnTop = false;
    bool _trayShowUptime = true;
    bool _trayShowServer = true;
    QStringList _trayServerRaws; // raws last sent to the tray menu, by menu index
    ShellTimer _uiBusyWatchdogTimer;
    std::optional<QDateTime> _uiBusyBlinkSince;
    std::optional<QDateTime> _uiBusyPingSince;
    bool _updatePromptBusy = false;
    bool _manualUpdateCheckRunning = false;
    std::optional<PackageInfo> _packageInfo;
    QMap<QString, QString> _nativeVersionInfo; // "xrayCoreVersion" and others
    // The secret store refused this run (a locked keyring): Home says so.
    bool _secureStorageUnavailable = false;
};

// Account and sign-in.
struct ShellAccountFields {
    std::optional<QString> _jwt; // none or empty while signed out
    bool _accountSessionEnding = false;
    int _accountSessionGeneration = 0; // bumped when the account session ends
    std::optional<Json> _accountProfile;
    std::optional<Json> _accountSubscriptionInfo;
    bool _accountSubscriptionMissing = false;
    bool _accountAutoRenewBusy = false;
    bool _profileSubRefreshing = false;
    TextFieldController *_loginEmailController = nullptr;
    TextFieldController *_loginPasswordController = nullptr;
    TextFieldController *_appLoginCodeController = nullptr; // at most six digits
    CodeVerification41 *_codeVerification = nullptr; // the app-code tiles' checking
    bool _appLoginCodeMode = false;
    QList<SubscriptionDevice> _devices;
    bool _devicesLoading = false;
    std::optional<QString> _devicesError;
    std::optional<QString> _deletingDeviceHwid;
    int _devicesTotal = 0;
    bool _devicesLoaded = false;
    bool _supportUnread = false;
    std::optional<QString> _loginError; // the last sign-in attempt's message
    // A tariff picked before signing in; nothing records one yet, so it stays unset.
    std::optional<QString> _pendingTariff;
};

// Subscriptions and the selected server.
struct ShellSubscriptionFields {
    QList<SubscriptionEntry> _subscriptions; // display order
    std::optional<QString> _selectedServerRaw; // share link or outbound JSON
    std::optional<QString> _currentSubscriptionId;
    std::map<QString, std::unique_ptr<ShellTimer>> _subAutoUpdateTimers; // one-shot, per id
    QMap<QString, bool> _subCardExpanded;
    QSet<QString> _subRefreshInFlight;
    QMap<QString, QDateTime> _subRefreshStartedAt;
    QMap<QString, int> _subRefreshAttempt;
    QMap<QString, QDateTime> _subRefreshLastFailureAt;
    QMap<QString, int> _subRefreshFailures;
    bool _loading = false; // a refresh or account action runs
    TextFieldController *_subscriptionUrlController = nullptr;
    // Limits of the refresh and account flows; tests shorten them.
    std::chrono::milliseconds _subRefreshHardTimeout = std::chrono::seconds(90);
    std::chrono::milliseconds _subRefreshStaleAfter = std::chrono::seconds(180);
    std::chrono::milliseconds _originalSubRetryDelay = std::chrono::seconds(3);
    std::chrono::milliseconds _liveApplyIdleWait = std::chrono::seconds(90);
    // The subscription the v4.1 power flow makes current at its next press (setting
    // "ui41_pending_current_sub_v1"); none when nothing waits.
    std::optional<QString> _ui41PendingSubId;
    bool _ui41MakeCurrentRunning = false; // while set, a selection keeps the pending id
    // Ids whose last refresh failed or was rejected while their stored data stays usable.
    QSet<QString> _ui41KeptSubIds;
};

// The connection and its monitoring.
struct ShellConnectionFields {
    bool _vpnConnected = false; // the tunnel is up as far as the screens know
    // The engine died and its capture refuses all traffic (the kill switch): Home says so, with
    // Reconnect and Turn off, until a start or a stop.
    bool _vpnKillSwitchBlocked = false;
    // Another user's program left its capture, which refuses this user's traffic too: Home says
    // whose it is and what lifts it, until the core no longer reports it.
    bool _vpnOthersCaptureBlocked = false;
    // Another user's VPN is connected: its capture carries this user's traffic through that
    // user's VPN, and Home says so until the core no longer reports it.
    bool _vpnOthersCaptureLive = false;
    bool _vpnUserWants = false;
    bool _vpnConnecting = false; // blinks
    bool _vpnDisconnecting = false;
    bool _vpnCancelling = false;
    bool _vpnStartInFlight = false;
    bool _vpnStopInFlight = false;
    bool _serverChangeCycleInFlight = false;
    int _tunnelLifecycleGeneration = 0; // bumped by stop and abort
    std::optional<QFuture<void>> _startTunnelFuture; // the running start; a second caller joins it
    bool _connectAbortRequested = false;
    bool _vpnBlinkOn = false;
    ShellTimer _vpnBlinkTimer; // 500 ms
    std::optional<QDateTime> _vpnConnectedSince; // uptime start
    ShellTimer _vpnUptimeTicker; // 1 s
    std::optional<QString> _tunnelStartError;
    corelib::CoreErrorCode _tunnelStartCode = corelib::CoreErrorCode::Unspecified; // the core's, of that error
    std::optional<QString> _lastError;
    // How `_lastError` is said in either language, and the core's refusal behind it, for as long
    // as `_lastError` holds these words (in the language of the moment it was said): the screens
    // say it in the language in force when they show it, and the refusal picks the ways out.
    struct ErrorWords {
        std::function<QString(bool russian)> say;
        corelib::CoreErrorCode code = corelib::CoreErrorCode::Unspecified;
    };
    std::optional<ErrorWords> _lastErrorWords;
    // The notice that the program list of the Apps page is left out was shown in this run.
    bool _appRulesLeftOutShown = false;
    ShellTimer _tunnelWatchdogTimer; // 30 s
    std::optional<QDateTime> _watchdogNativeDownLoggedAt;
    ShellTimer _vpnConnectionProbeTimer;
    bool _vpnConnectionProbeRunning = false;
    int _connProbeFailStreak = 0;
    std::optional<QDateTime> _connProbeLastAt;
    QMap<QString, std::optional<QString>> _connProbeTextByRaw;
    QMap<QString, bool> _connProbeOkByRaw;
    QMap<QString, std::optional<QString>> _connProbeLastOkTextByRaw;
    std::optional<QString> _vpnExitCountryCode;
    std::optional<QString> _vpnExitNodeLabel;
    std::optional<QString> _vpnExitIp;
    int _vpnExitLookupGeneration = 0;
    ShellTimer _tunnelRamTimer; // 3 s memory and traffic
    std::optional<QString> _tunnelRamHeapText;
    std::optional<QString> _tunnelRamWorkingSetText;
    bool _tunnelTrafficShown = false;
    TunnelTrafficStats _tunnelTraffic;
    bool _applyToRunningInFlight = false;
    std::optional<QDateTime> _lastApplyToRunningAt;
};

// Settings mirrored in fields: read from the store at start and after a reset.
struct ShellSettingsMirror {
    ServerPingMode _serverPingMode = ServerPingMode::proxy;
    SmartVpnButtonMode _smartVpnButtonMode = SmartVpnButtonMode::semiAuto;
    int _pingMaxConcurrency = 10;
    int _pingProbesPerServer = 3;
    int _pingTimeoutSec = 5;
    int _vpnConnectionCheckIntervalSec = 5; // 0 = off
    QString _httpPingProbeUrl = AppPreferences::defaultHttpPingProbeUrl();
    TextFieldController *_httpPingProbeUrlController = nullptr;
    // Replaced by the stored values (defaults 40 and 20) before first use.
    int _xrayGoMemLimitMb = 30;
    int _xrayGoGcPercent = 10;
    int _xrayGcTickerSec = 30;
    bool _devExtendedServerInfo = false;
    bool _devShowProtocolInfo = false;
    AppUserBannerStyle _appUserBannerStyle = AppUserBannerStyle::topStrip;
    int _memoryProtectionMarginPercent = 5;
    bool _showTunnelRam = true;
    XrayMuxPolicy _xrayMuxPolicy = XrayMuxPolicy::fromProfile;
    TextFieldController *_muxConfigController = nullptr;
    bool _vpnConnectEffect = true;
    TapHapticsMode _tapHapticsMode = TapHapticsMode::buttons;
    bool _supportMessageEffect = true;
    VpnButtonStyle _vpnButtonStyle = VpnButtonStyle::dashboard;
    double _vpnToggleFrac = 0.0;
    QStringList _vpnBypassPackages;
    VpnAppFilterMode _vpnAppFilterMode = VpnAppFilterMode::excludeSelectedFromVpn;
    bool _vpnBypassShowSystemApps = false;
    bool _iosDirectAppleServices = true;
    bool _iosAppleViaVpnInWhitelist = true;
    bool _liveActivitySupported = true; // false once the settings are read
    bool _liveActivityEnabled = true;
    bool _tunnelExcludeEnabled = true;
    HomeServerLayoutMode _homeServerLayout = HomeServerLayoutMode::list;
    std::optional<QString> _appLocale; // none = the system's
    std::optional<bool> _ui41EnabledPref;
    bool _uiPrefsLoaded = false;
};

// Pings, the TSPU check and smart connect.
struct ShellPingFields {
    SmartConnectPhase _smartConnectPhase = SmartConnectPhase::idle;
    bool _smartConnectCancelled = false;
    ShellTimer _smartConnectTimeoutTimer;
    // The limit of one smart-connect run, consent page and tunnel start included; tests shorten it.
    std::chrono::milliseconds _smartConnectLimit = std::chrono::seconds(120);
    ShellTimer _smartConnectDepartTimer; // 800 ms
    double _smartConnectProgress = 0.0;
    QSet<QString> _smartConnectRaws;
    QSet<QString> _smartConnectDoneRaws;
    int _smartConnectGeneration = 0;
    QMap<QString, bool> _subPingRunning;
    QMap<QString, QSet<QString>> _subPingProgress;
    QMap<QString, bool> _subPingCancelRequested;
    std::map<QString, std::shared_ptr<PingSweepAbort>> _subPingAborts;
    std::optional<QDateTime> _pingStartedAt;
    ShellTimer _pingElapsedTicker; // 1 s
    int _pingElapsedSec = 0;
    QSet<QString> _pingPendingRaws;
    QMap<QString, std::optional<int>> _pingMsByRaw;
    QMap<QString, TspuCheck> _tspuChecks;
    std::optional<QString> _tspuSweepSubId;
    QMap<QString, int> _pingRowTicks; // per-row repaint counters
    bool _pingSweepMode = false; // a ping sweep holds the tunnel state
    bool _pingViaOffPath = false;
    bool _offPathRestoreDone = false; // the restore started, or the off-path was abandoned
    std::optional<int> _offPathGeneration;
    std::optional<qint64> _pingOffPathSavedUptimeMs; // uptime start (UTC ms) when the VPN was taken off
    bool _holdNePoll = false; // tunnel-state polling held during a proxy ping
    std::shared_ptr<WindowsProxyPingPool> _windowsProxyPingPool; // the running pipeline's pool
};

// Automatic mode.
struct ShellAutoModeFields {
    QString _autoModePoolsKey;
    // The pools of the active subscription as last built, and the report last logged for them.
    std::optional<AutoModePools> _autoModePools;
    QString _autoPoolsReport;
    bool _autoModeShapeRunning = false; // the running tunnel carries an auto-mode profile
    std::optional<QString> _autoModeProfileError; // why the last start profile was not built
    // The tier machine of the older auto mode.
    AutoTierState _autoTierState;
    bool _autoTierSwitching = false;
    std::optional<UplinkKind> _autoTierUplinkKind; // as read at the previous step
    bool _autoTierProbeNoted = false; // "no working servers" was reported for this exhaustion
    std::optional<QDateTime> _autoTierRetryAt;
    bool _auto41SupportKnown = false; // decided once per shell (and again after a screens switch)
    bool _auto41Supported = false;
    // The last version read got no answer (the network helper died, was killed, never answered or
    // could not be started): support stays undecided and the next need asks again.
    bool _auto41VersionUnanswered = false;
    bool _auto41ProfileBuilt = false; // the last start profile was a 4.1 profile
    bool _auto41OwnProfile = false; // the session runs the profile built here (not an attached one)
    bool _auto41SessionActive = false;
    std::optional<QString> _auto41RunningConfigJson; // the configuration read at an attach
    std::optional<DialPinMap> _auto41DialPins;
    bool _auto41TargetIgnored = false;
    std::optional<QString> _auto41TapIgnoreLogged; // the read-only reason last logged for a tap
    bool _auto41PickUnsupportedLogged = false;
    std::optional<QString> _auto41StartNodeKey;
    std::shared_ptr<QPromise<bool>> _auto41AttachFuture; // the attach that runs; later callers share it
    std::optional<Auto41Message> _auto41Message; // set by a check, shown on the line for 15 s
    // The node the core holds ("host:port") and its country, looked up in the background; a
    // lookup finishing under another generation is dropped.
    std::optional<QString> _ui41CoreNodeKey;
    std::optional<QString> _ui41CoreNodeIso;
    int _ui41CoreNodeGeneration = 0;
    std::optional<Auto41Profile> _auto41Profile;
    QMap<QString, QString> _auto41LastWorking; // per pool: "REG", "LTE"
    std::optional<QDateTime> _auto41StateAt;
    std::optional<QDateTime> _auto41MessageAt;
    ShellTimer _auto41MessageTimer;
    ShellTimer _auto41PollTimer; // 5 s
    std::chrono::milliseconds _auto41PollPeriod = std::chrono::seconds(5); // tests shorten it
    std::optional<QDateTime> _auto41LastCheckAt; // the start of the last foreground route check
    std::optional<QDateTime> _auto41LastCheckOkAt; // the last check, heal or switch that worked
    bool _auto41CheckBusy = false; // a route check, heal or switch is in flight
    // The tags of the running configuration for one list of rows, kept while both stay the same.
    struct TagsCache {
        QString configJson;
        QList<SubscriptionServer> rows;
        std::optional<Auto41NodeTags> tags;
    };
    std::optional<TagsCache> _auto41TagsCache;
    bool _auto41BalancerRepaired = false;
    bool _auto41BalancerRepairRunning = false;
    std::optional<QString> _auto41LastSkipReason;
    std::optional<Auto41State> _auto41State; // the core's last reported auto state
    // The renew page was opened once because auto mode found no working server while the
    // primary subscription has expired; cleared when the tunnel stops.
    bool _ui41AutoMessageSeen = false;
};

// What the last finished server switch left to say for a few seconds.
struct Switch41Note {
    std::optional<QString> country; // the new node's country, in the screens' language
    QString line;
};

// State of the v4.1 screens.
struct ShellUi41Fields {
    bool _ui41SubCheckRunning = false; // a link check of the transfer page runs
    bool _ui41PowerChecking = false; // the power flow refreshes the expired primary subscription
    bool _ui41Switching = false; // a server switch runs
    std::optional<Switch41Note> _ui41SwitchNote;
    ShellTimer _ui41SwitchNoteTimer;
    bool _ui41SwitchSearching = false; // the running switch waits for the core to find a node
    // How often a running switch reads the core's state; tests shorten it.
    std::chrono::milliseconds _ui41SwitchPollInterval = std::chrono::seconds(1);
    int _ui41SwitchGeneration = 0;
    bool _ui41PowerRunning = false; // further power taps are ignored
    // How long a press waits for the refresh of an expired subscription, and for a refresh of it
    // already running; tests shorten them.
    std::chrono::milliseconds _ui41PowerRefreshLimit = std::chrono::seconds(5);
    std::chrono::milliseconds _ui41RefreshIdleWait = std::chrono::seconds(5);
    std::optional<QString> _ui41SubCheckError;
    // The server row being switched to, or whose switch just failed.
    ServerRowSwitchFeedback41 _auto41RowSwitch;
    bool _appLoginCodeModeDefaulted = false;
    // Whether the sign-in offers the app code: only with an app secret configured, read when the
    // sign-in first shows (without one the code login can only fail).
    bool _appCodeSignInOffered = false;

    // The speed test's hooks. How long they wait on the power button; tests shorten them.
    struct SpeedtestLimits {
        std::chrono::milliseconds pauseOff = std::chrono::seconds(15);
        std::chrono::milliseconds restoreIdle = std::chrono::seconds(20);
        std::chrono::milliseconds restoreSettled = std::chrono::seconds(15);
        std::chrono::milliseconds restoreIdleAgain = std::chrono::seconds(10);
        std::chrono::milliseconds restoreConnected = std::chrono::seconds(40);
        std::chrono::milliseconds forceNodeKnown = std::chrono::seconds(5);
    };
    SpeedtestLimits _ui41SpeedtestLimits;
    int _ui41SpeedtestWaits = 0; // waits running: a lifecycle change wakes them
    // The rows of the current subscription's list as last computed, with the list they came from
    // (held, so that its identity cannot be taken by another list).
    struct SpeedtestRowsCache {
        QList<SubscriptionServer> servers;
        QList<SubscriptionServer> rows;
    };
    std::optional<SpeedtestRowsCache> _ui41SpeedtestRowsCache;
    // The rows of the automatic list as the server list last showed them.
    QList<SubscriptionServer> _auto41ServerRows;
    // What the send page offers: the primary subscription first, then the others with a link.
    QList<ShareableSubscription> _ui41ShareCandidates;
    // The home status last written to the system log, for the shell's whole life.
    Home41StatusLogGate _homeStatusLogGate;
};

// The legacy screens and the developer tab.
struct ShellLegacyFields {
    int _legacyTabIndex = 0;
    bool _subRouteOpen = false;
    bool _resetSectionExpanded = false;
    bool _serversCenterCurrent = false;
    bool _serversCenterClaimed = false;
    TextFieldController *_devTariffsController = nullptr;
    TextFieldController *_devPaymentController = nullptr;
    TextFieldController *_devCrypt4Controller = nullptr;
    TextFieldController *_devUserAgentController = nullptr;
    std::optional<QString> _crypt4DiagText;
    Json _devTariffs = Json::array(); // the last partner tariff list
    int _bannerPreviewIndex = 0;
    bool _vpnTogglePressed = false;
    std::optional<QStringList> _installedApps;
    bool _installedAppsLoading = false;
    std::optional<QString> _installedAppsError;
    int _installedAppsGeneration = 0;
};

} // namespace mirvo
