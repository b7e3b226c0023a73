#pragma once

// The typed front of the settings store: every setting, saved choice and one-time migration
// marker of the program, each with its default, clamp and stored form. It holds no state, so
// any number of instances may exist; all of them see the one store.

#include "core/errors.h"
#include "domain/app_setting_enums.h"
#include "domain/app_user_banner_style.h"
#include "domain/lamp_config.h"
#include "domain/tap_haptics_mode.h"
#include "domain/windows_vpn_app_filter.h"
#include "domain/xray_mux_policy.h"

#include <QCoroTask>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>

#include <optional>

namespace mirvo {

// A setter whose caller must know that the value did not reach the disk.
class SettingsWriteError : public AppError {
public:
    using AppError::AppError;
};

// Where the selected server was: its subscription, line, stable key and host id.
struct SelectedServerSlot {
    std::optional<QString> subscriptionId;
    std::optional<int> index;
    std::optional<QString> stableKey;
    std::optional<int> hostId;
    bool operator==(const SelectedServerSlot &) const = default;
};

struct SelectedServerSlotFields {
    std::optional<int> index;
    std::optional<QString> stableKey;
    std::optional<int> hostId;
};

// One built-in address range that can be kept out of the tunnel.
struct TunnelExcludePreset {
    QString id;
    QString range; // canonical, as the exclusion applies it
    QString noteEn; // what the range is, shown after it; none for the broadcast address
    QString noteRu;

    // "10.0.0.0/8 (LAN)" / "10.0.0.0/8 (локальная сеть)".
    QString label(bool russian) const;
};

// Preset id to enabled flag, in preset order.
using TunnelExcludePresetFlags = QList<QPair<QString, bool>>;

class AppPreferences {
public:
    // The connectivity-check URL used when none is set (a build setting).
    static QString defaultHttpPingProbeUrl();

    // Connection checks and server ping.
    QCoro::Task<int> getPingMaxConcurrency();
    QCoro::Task<void> setPingMaxConcurrency(int value);
    QCoro::Task<int> getPingProbesPerServer();
    QCoro::Task<void> setPingProbesPerServer(int value);
    QCoro::Task<int> getPingTimeoutSeconds();
    QCoro::Task<void> setPingTimeoutSeconds(int value);
    QCoro::Task<int> getVpnConnectionCheckIntervalSec();
    QCoro::Task<void> setVpnConnectionCheckIntervalSec(int value);
    QCoro::Task<QString> getHttpPingProbeUrl();
    // False when the text is not a usable http(s) URL; nothing is stored then.
    QCoro::Task<bool> setHttpPingProbeUrl(QString text);
    static std::optional<QString> normalizeHttpPingProbeUrl(const QString &text);
    QCoro::Task<int> getLogsLiveRefreshSec();
    QCoro::Task<void> setLogsLiveRefreshSec(int value);
    static int sanitizeLogsLiveRefreshSec(int seconds);
    QCoro::Task<void> setServerPingMode(ServerPingMode mode = ServerPingMode::proxy);
    QCoro::Task<void> setVpnAfterStartHealthcheckSec(int value);

    // Core tuning.
    QCoro::Task<int> getXrayGoMemLimitMb();
    QCoro::Task<void> setXrayGoMemLimitMb(int value);
    QCoro::Task<int> getXrayGoGcPercent();
    QCoro::Task<void> setXrayGoGcPercent(int value);
    QCoro::Task<int> getXrayGcTickerSec();
    QCoro::Task<void> setXrayGcTickerSec(int value);
    QCoro::Task<int> getXrayTcpMaxInFlight();
    QCoro::Task<void> setXrayTcpMaxInFlight(); // stores the default 96 and the migration marker
    QCoro::Task<int> getXrayUdpMaxConns();
    QCoro::Task<void> setXrayUdpMaxConns(); // stores the default 192 and both markers
    QCoro::Task<int> getXrayTunConnIdleSec();
    QCoro::Task<void> setXrayTunConnIdleSec(); // stores the default 180 and both markers
    QCoro::Task<int> getMemoryProtectionMarginPercent();
    QCoro::Task<void> setMemoryProtectionMarginPercent(int value);
    QCoro::Task<XrayMuxPolicy> getXrayMuxPolicy();
    QCoro::Task<void> setXrayMuxPolicy(XrayMuxPolicy policy);
    QCoro::Task<QString> getXrayMuxConfigJson();
    QCoro::Task<void> setXrayMuxConfigJson(QString json);

    // Appearance and window behaviour.
    QCoro::Task<ThemeMode> getThemeMode();
    QCoro::Task<void> setThemeMode(ThemeMode mode);
    QCoro::Task<std::optional<QString>> getAppLocale();
    QCoro::Task<void> setAppLocale(std::optional<QString> code);
    QCoro::Task<HomeServerLayoutMode> getHomeServerLayoutWindows();
    QCoro::Task<void> setHomeServerLayoutWindows(HomeServerLayoutMode mode);
    QCoro::Task<HomeServerLayoutMode> getHomeServerLayoutMobile();
    QCoro::Task<void> setHomeServerLayoutMobile(); // stores "list"
    QCoro::Task<bool> getWindowsExitOnClose();
    QCoro::Task<void> setWindowsExitOnClose(bool value);
    QCoro::Task<bool> getWindowsTrayShowUptime();
    QCoro::Task<void> setWindowsTrayShowUptime(); // stores true
    QCoro::Task<bool> getWindowsTrayShowServer();
    QCoro::Task<void> setWindowsTrayShowServer(); // stores true
    QCoro::Task<bool> getWindowAlwaysOnTop();
    QCoro::Task<void> setWindowAlwaysOnTop(bool value);
    QCoro::Task<TapHapticsMode> getButtonTapEffect();
    QCoro::Task<void> setButtonTapEffect(TapHapticsMode mode);
    QCoro::Task<bool> getVpnConnectEffect();
    QCoro::Task<void> setVpnConnectEffect(bool value);
    QCoro::Task<bool> getSupportMessageEffect();
    QCoro::Task<void> setSupportMessageEffect(bool value);
    QCoro::Task<bool> getShowTunnelRam();
    QCoro::Task<void> setShowTunnelRam(bool value);
    QCoro::Task<AppUserBannerStyle> getAppUserBannerStyle();
    QCoro::Task<void> setAppUserBannerStyle(AppUserBannerStyle style);
    QCoro::Task<SmartVpnButtonMode> getSmartVpnButtonMode();
    QCoro::Task<void> setSmartVpnButtonMode(SmartVpnButtonMode mode);
    QCoro::Task<VpnButtonStyle> getVpnButtonStyle(); // always dashboard
    QCoro::Task<void> setVpnButtonStyle(); // stores "dashboard"
    QCoro::Task<double> getVpnToggleTrackFraction();
    QCoro::Task<void> setVpnToggleTrackFraction(double value);
    QCoro::Task<LampConfig> getLampConfig();
    QCoro::Task<void> setLampConfig(LampConfig config);

    // Server selection and screen state.
    QCoro::Task<SelectedServerSlot> getSelectedServerSlot();
    QCoro::Task<void> setSelectedServerSlot(
        std::optional<QString> subscriptionId, SelectedServerSlotFields fields = {});
    QCoro::Task<QMap<QString, QString>> getAuto41LastWorking(); // "REG" and "LTE"
    QCoro::Task<void> setAuto41LastWorking(QString pool, QString key);
    QCoro::Task<std::optional<QString>> getUi41PendingCurrentSub();
    QCoro::Task<void> setUi41PendingCurrentSub(std::optional<QString> subscriptionId);
    QCoro::Task<std::optional<bool>> getUi41Enabled();
    QCoro::Task<void> setUi41Enabled(bool value);
    QCoro::Task<bool> getUi41ModeMigrated();
    QCoro::Task<void> setUi41ModeMigrated();
    QCoro::Task<QMap<QString, bool>> getSubscriptionCardExpandedMap();
    QCoro::Task<void> setSubscriptionCardExpandedMap(QMap<QString, bool> map);
    QCoro::Task<void> putSubscriptionCardExpanded(QString subscriptionId, bool expanded);
    QCoro::Task<void> removeSubscriptionCardExpanded(QString subscriptionId);
    QCoro::Task<bool> isGeoDegradedForSubscription(QString subscriptionId);
    QCoro::Task<void> setGeoDegradedForSubscription(QString subscriptionId);

    // Account, consent and developer keys.
    QCoro::Task<bool> getAccountExplicitLogout();
    QCoro::Task<void> setAccountExplicitLogout(bool value);
    QCoro::Task<bool> getVpnProminentDisclosureAccepted();
    QCoro::Task<void> setVpnProminentDisclosureAccepted();
    QCoro::Task<std::optional<QString>> getDevUserAgentOverride();
    QCoro::Task<void> setDevUserAgentOverride(std::optional<QString> value);
    QCoro::Task<bool> getDevShowProtocolInfoEnabled();
    QCoro::Task<void> setDevShowProtocolInfoEnabled(bool value);
    QCoro::Task<bool> getDevExtendedServerInfoEnabled();
    QCoro::Task<void> setDevExtendedServerInfoEnabled(bool value);

    // Per-application routing of the desktop tunnel.
    // Without a mode, the stored mode; the list is the one kept for that mode, normalised by the
    // rule (the platform's own unless a test names another).
    QCoro::Task<WindowsVpnAppFilter> getWindowsVpnAppFilter(
        std::optional<VpnAppFilterMode> mode = std::nullopt, AppPathRule rule = AppPathRule::hostRule());
    // Both fail with SettingsWriteError when the store could not keep the value.
    QCoro::Task<void> setWindowsVpnAppPaths(WindowsVpnAppFilter filter);
    QCoro::Task<void> setWindowsVpnAppMode(VpnAppFilterMode mode);

    // Per-application routing of the phone editions (read into the shell at start).
    QCoro::Task<VpnAppFilterMode> getVpnAppFilterMode();
    QCoro::Task<void> setVpnAppFilterMode(VpnAppFilterMode mode);
    QCoro::Task<QStringList> getVpnBypassPackagesForMode(VpnAppFilterMode mode);
    QCoro::Task<void> setVpnBypassPackagesForMode(VpnAppFilterMode mode, QStringList packages);
    QCoro::Task<bool> getVpnBypassShowSystemApps();
    QCoro::Task<void> setVpnBypassShowSystemApps(bool value);
    QCoro::Task<bool> getIosDirectAppleServices();
    QCoro::Task<void> setIosDirectAppleServices(bool value);
    QCoro::Task<bool> getIosAppleViaVpnInWhitelist();
    QCoro::Task<void> setIosAppleViaVpnInWhitelist(bool value);
    QCoro::Task<void> setIosLiveActivityEnabled(bool value);
    QCoro::Task<void> setIosProxyPingTunnelRestorePending(); // removes the key

    // Tunnel exclusions.
    static const QList<TunnelExcludePreset> &tunnelExcludePresets();
    QCoro::Task<bool> getTunnelExcludeEnabled();
    QCoro::Task<void> setTunnelExcludeEnabled(bool value);
    // Every preset in order; a missing or null entry counts as enabled.
    QCoro::Task<TunnelExcludePresetFlags> getTunnelExcludePresetEnabled();
    QCoro::Task<void> setTunnelExcludePresetEnabled(TunnelExcludePresetFlags flags);
    QCoro::Task<QStringList> getTunnelExcludeCustomCidrs();
    // Stores the canonical, de-duplicated ranges of /8 or narrower, at most 64.
    QCoro::Task<void> setTunnelExcludeCustomCidrs(QStringList cidrs);
    // The ranges to keep out of the tunnel, sorted as text; empty when exclusions are off.
    QCoro::Task<QStringList> collectActiveExcludeCidrs();

    // Settings reset and wipe.
    QCoro::Task<void> wipeAllStoredKeys();
    // Writes the user-facing settings back to their defaults; keeps account, consent and
    // developer keys.
    QCoro::Task<void> resetUserPreferencesToDefaults();
    // The keys the full wipe removes, in removal order.
    static const QStringList &wipedKeys();
};

} // namespace mirvo
