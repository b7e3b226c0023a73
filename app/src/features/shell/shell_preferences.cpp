/*
 * Fills one struct with the stored settings, awaiting each read before the next begins, and hands
 * it over only after the last one. The getters, some of which also write, therefore run in the
 * order written here and never side by side. Fields that are not read keep their defaults.
 */
#include "features/shell/shell_preferences.h"

#include "data/app_preferences.h"

namespace mirvo {

// The default address comes from AppPreferences, so the struct does not keep a second copy of it
// that could drift apart from the store's.
ShellPreferences::ShellPreferences() : httpPingProbeUrl(AppPreferences::defaultHttpPingProbeUrl()) { }

// The store is held by reference across every suspension, so it must outlive the returned task;
// the options are copied into the coroutine and may be a temporary.
QCoro::Task<ShellPreferences> readShellPreferences(AppPreferences &prefs, ShellPreferencesReadOptions options)
{
    ShellPreferences p;
    p.pingMaxConcurrency = co_await prefs.getPingMaxConcurrency();
    p.pingProbesPerServer = co_await prefs.getPingProbesPerServer();
    p.pingTimeoutSec = co_await prefs.getPingTimeoutSeconds();
    p.vpnConnectionCheckIntervalSec = co_await prefs.getVpnConnectionCheckIntervalSec();
    p.httpPingProbeUrl = co_await prefs.getHttpPingProbeUrl();
    p.xrayGoMemLimitMb = co_await prefs.getXrayGoMemLimitMb();
    p.xrayGoGcPercent = co_await prefs.getXrayGoGcPercent();
    p.xrayGcTickerSec = co_await prefs.getXrayGcTickerSec();
    // Read for their one-time migrations of stored values; the shell keeps none of them.
    co_await prefs.getXrayTcpMaxInFlight();
    co_await prefs.getXrayUdpMaxConns();
    co_await prefs.getXrayTunConnIdleSec();
    p.devExtendedServerInfo = co_await prefs.getDevExtendedServerInfoEnabled();
    p.devShowProtocolInfo = co_await prefs.getDevShowProtocolInfoEnabled();
    p.devUserAgentOverride = co_await prefs.getDevUserAgentOverride();
    p.appUserBannerStyle = co_await prefs.getAppUserBannerStyle();
    p.lampConfig = co_await prefs.getLampConfig();
    p.memoryProtectionMarginPercent = co_await prefs.getMemoryProtectionMarginPercent();
    p.showTunnelRam = co_await prefs.getShowTunnelRam();
    p.xrayMuxPolicy = co_await prefs.getXrayMuxPolicy();
    p.muxConfigJson = co_await prefs.getXrayMuxConfigJson();
    p.vpnConnectEffect = co_await prefs.getVpnConnectEffect();
    p.tapHapticsMode = co_await prefs.getButtonTapEffect();
    p.supportMessageEffect = co_await prefs.getSupportMessageEffect();
    p.smartVpnButtonMode = co_await prefs.getSmartVpnButtonMode();
    p.vpnButtonStyle = co_await prefs.getVpnButtonStyle();
    p.appLocale = co_await prefs.getAppLocale();
    p.vpnToggleFrac = co_await prefs.getVpnToggleTrackFraction();
    p.vpnAppFilterMode = co_await prefs.getVpnAppFilterMode();
    // The list is kept per filter mode, so this read needs the mode from the line before; moved
    // above it, it would fetch the list of the default mode.
    p.vpnBypassPackages = co_await prefs.getVpnBypassPackagesForMode(p.vpnAppFilterMode);
    p.vpnBypassShowSystemApps = co_await prefs.getVpnBypassShowSystemApps();
    p.iosDirectAppleServices = co_await prefs.getIosDirectAppleServices();
    p.iosAppleViaVpnInWhitelist = co_await prefs.getIosAppleViaVpnInWhitelist();
    p.tunnelExcludeEnabled = co_await prefs.getTunnelExcludeEnabled();
    p.ui41EnabledPref = co_await prefs.getUi41Enabled();
    p.ui41PendingSubId = co_await prefs.getUi41PendingCurrentSub();
    p.homeServerLayout = co_await prefs.getHomeServerLayoutWindows();
    co_await prefs.getHomeServerLayoutMobile();
    p.windowAlwaysOnTop = co_await prefs.getWindowAlwaysOnTop();
    // With windowFlags off, these three fields hold the struct's defaults (false, true, true) and
    // not the stored values, so a caller that skips them must not copy them over its own.
    if (options.windowFlags) {
        p.windowsExitOnClose = co_await prefs.getWindowsExitOnClose();
        p.trayShowUptime = co_await prefs.getWindowsTrayShowUptime();
        p.trayShowServer = co_await prefs.getWindowsTrayShowServer();
    }
    // A read that throws ends the coroutine before this point, so the caller gets the exception
    // and no half-filled struct.
    co_return p;
}

} // namespace mirvo
