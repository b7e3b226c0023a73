#pragma once

// The settings the shell mirrors in its fields, read from the store in one go: at start-up and
// again after a reset. Default-constructed, the values are the defaults the shell shows after
// a full reset.

#include "domain/app_setting_enums.h"
#include "domain/app_user_banner_style.h"
#include "domain/lamp_config.h"
#include "domain/tap_haptics_mode.h"
#include "domain/windows_vpn_app_filter.h"
#include "domain/xray_mux_policy.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <optional>

namespace mirvo {

class AppPreferences;

struct ShellPreferences {
    int pingMaxConcurrency = 10;
    int pingProbesPerServer = 3;
    int pingTimeoutSec = 5;
    int vpnConnectionCheckIntervalSec = 5;
    QString httpPingProbeUrl;
    int xrayGoMemLimitMb = 40;
    int xrayGoGcPercent = 20;
    int xrayGcTickerSec = 30;
    bool devExtendedServerInfo = false;
    bool devShowProtocolInfo = false;
    std::optional<QString> devUserAgentOverride;
    AppUserBannerStyle appUserBannerStyle = AppUserBannerStyle::topStrip;
    int memoryProtectionMarginPercent = 5;
    bool showTunnelRam = true;
    XrayMuxPolicy xrayMuxPolicy = XrayMuxPolicy::fromProfile;
    QString muxConfigJson;
    bool vpnConnectEffect = true;
    TapHapticsMode tapHapticsMode = TapHapticsMode::buttons;
    bool supportMessageEffect = true;
    SmartVpnButtonMode smartVpnButtonMode = SmartVpnButtonMode::semiAuto;
    VpnButtonStyle vpnButtonStyle = VpnButtonStyle::dashboard;
    std::optional<QString> appLocale;
    double vpnToggleFrac = 0.0;
    VpnAppFilterMode vpnAppFilterMode = VpnAppFilterMode::excludeSelectedFromVpn;
    QStringList vpnBypassPackages;
    bool vpnBypassShowSystemApps = false;
    bool iosDirectAppleServices = true;
    bool iosAppleViaVpnInWhitelist = true;
    bool tunnelExcludeEnabled = true;
    std::optional<bool> ui41EnabledPref;
    std::optional<QString> ui41PendingSubId;
    HomeServerLayoutMode homeServerLayout = HomeServerLayoutMode::list;
    bool windowAlwaysOnTop = false;
    // Read at start-up only; a reload leaves the window's exit and tray flags alone.
    bool windowsExitOnClose = false;
    bool trayShowUptime = true;
    bool trayShowServer = true;
    // The home lamp's tuning, held process-wide once read.
    LampConfig lampConfig;

    ShellPreferences();
    bool operator==(const ShellPreferences &) const = default;
};

struct ShellPreferencesReadOptions {
    bool windowFlags = true; // exit on close and the two tray flags
};

// Reads the settings in the store's order. Some readers rewrite an outdated stored value once
// (the 3 s connection check, the core's old connection limits), so this may write too.
QCoro::Task<ShellPreferences> readShellPreferences(AppPreferences &prefs, ShellPreferencesReadOptions options = {});

} // namespace mirvo
