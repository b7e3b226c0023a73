#pragma once

// The one object through which the shell prepares, starts, stops and queries the tunnel, and
// reads the core's versions, logs, traffic and memory. Its heart is the start pipeline: the
// proxy and control-plane hosts get host routes outside the tunnel before the core starts (and
// again once its adapter exists), and the configuration is assembled from the server link and
// the subscription's routing with the desktop parts added in a fixed order. Any failure of a
// start becomes one TunnelStartException.
//
// Only the shell controller's instance starts a core, and the screens that read the tunnel's state
// and logs (diagnostics, the support archive) are handed that one: another instance knows of no
// running core. Clearing every log makes one of its own, so the shell's start-up error stays.

#include "base/capture_links.h"
#include "core/json.h"
#include "domain/windows_vpn_app_filter.h"
#include "domain/xray_mux_policy.h"
#include "native/host_resolver.h"
#include "native/xray/tunnel_head_probe.h"
#include "native/xray/dial_pinning.h"
#include "native/xray/windows_mem_protect.h"
#include "native/xray/windows_xray_lib_tunnel.h"
#include "native/xray/windows_xray_logs.h"

#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <optional>

namespace mirvo {

// What a failed start tells the user; `code` "tunnel_windows_wintun_admin" when creating the
// adapter failed for want of rights.
class TunnelStartException : public std::exception {
public:
    static constexpr char kWintunAdminCode[] = "tunnel_windows_wintun_admin";
    TunnelStartException(QString message, std::optional<QString> code = std::nullopt,
        corelib::CoreErrorCode coreCode = corelib::CoreErrorCode::Unspecified);
    const QString &message() const { return m_message; }
    const std::optional<QString> &code() const { return m_code; }
    // The code of the core's refusal the start failed on (tunnelFailureText says it in words).
    corelib::CoreErrorCode coreCode() const { return m_coreCode; }
    const char *what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    std::optional<QString> m_code;
    corelib::CoreErrorCode m_coreCode;
    QByteArray m_utf8;
};

// Everything the shell hands to a start, in the order the shell gathers it.
struct TunnelStartParams {
    std::optional<QString> balancerFallbackTag;
    QStringList controlPlaneHosts;
    std::optional<QString> dnsJson;
    std::optional<QString> geoIpPath;
    bool geoPreSliced = false;
    std::optional<QString> geoSitePath;
    std::optional<QString> muxConfigJson;
    XrayMuxPolicy muxPolicy = XrayMuxPolicy::fromProfile;
    std::optional<QString> profileContextJson;
    std::optional<QString> routingJson;
    QString serverLabel; // shown by the shell only
    QString raw; // share link or outbound JSON
    QString xrayLogLevel = QStringLiteral("warning");
    // A configuration for the core that already runs: the app filter and traffic totals of the
    // running connection are kept.
    bool applyToRunningCore = false;
};

class TunnelChannel {
public:
    static constexpr const char *kTunInterfaceName = kCaptureInterfaceName;

    // The system resolver looks the proxy and control-plane hosts up unless one is given.
    explicit TunnelChannel(std::shared_ptr<HostResolver> resolver = {});
    virtual ~TunnelChannel() = default;

    // Completes when the core runs; raises TunnelStartException.
    virtual QCoro::Task<void> start(TunnelStartParams params);
    // Removes the proxy host routes, stops the core and the uplink watch; always true.
    virtual QCoro::Task<bool> stop();
    // The program quits: the stop, a start under way included, and no start after it.
    QCoro::Task<bool> stopForExit();
    // Whether a core runs.
    virtual QCoro::Task<bool> status();
    // How long a request through the running tunnel takes; "no_reply" without a request when no
    // core runs or its adapter is not ready. The time-out is clamped to 1..30 s. Never raises.
    QCoro::Task<ConnectivityLatencyResult> tunnelHeadProbeLatency(QString url, int timeoutSeconds);
    virtual bool prepare() const { return m_xray.prepare(); }
    bool windowsStopStuck() const { return m_xray.stopStuck(); }

    // Host → pinned IPv4 of the last configuration: the pool pins with the selected server's on
    // top, and the selected server's alone.
    DialPinMap currentDialPins() const;
    const DialPinMap &currentPrimaryDialPins() const { return m_primaryDialPins; }
    // The addresses the runner routes around the tunnel for the running core (its proxy servers
    // and the control plane); empty while no core runs.
    const QStringList &proxyBypassHosts() const { return m_proxyBypassHosts; }

    // {"xrayCoreVersion": …} when the core library answers, else empty.
    virtual QCoro::Task<QMap<QString, QString>> getVersionInfo();
    // Nothing when no core runs or the read fails.
    QCoro::Task<std::optional<TunnelTrafficStats>> getTunnelTrafficTotals();

    // Automatic mode of the core.
    virtual bool windowsAutoApiAvailable() const;
    // Blank URLs dropped; the first is the primary one. Nothing is sent when none is left.
    void setCheckUrls(const QStringList &urls);
    void setCheckUrl(const QString &primary, const QString &fallbacks);
    const std::optional<QString> &checkUrlPrimary() const { return m_checkUrlPrimary; }
    const QString &checkUrlFallbacks() const { return m_checkUrlFallbacks; }
    virtual std::optional<QString> mirvoAutoState();
    // The core's account of its engine and capture as JSON text (CGoMirvoCaptureState); nothing
    // when the core cannot say.
    virtual QCoro::Task<std::optional<QString>> mirvoCaptureState();
    QCoro::Task<std::optional<QString>> mirvoCheckRoute(QString requestJson);

    // Memory of the core.
    virtual QCoro::Task<TunnelMemoryStats> getTunnelMemoryStats();
    QCoro::Task<WindowsMemProtectAction> tickWindowsMemProtect();
    // The value is clamped to 28..60 MiB, but the core is told to run without a limit.
    bool applyLiveGoMemLimitMb(int megabytes);
    // What the next core start hands the core's runtime (GOMEMLIMIT, GOGC).
    void setRuntimeEnv(GoRuntimeEnv env) { m_xray.setRuntimeEnv(env); }
    const GoRuntimeEnv &runtimeEnv() const { return m_xray.runtimeEnv(); }
    // {"ok": …, "bytes": …} or {"ok": false, "error": …}.
    QCoro::Task<QVariantMap> debugCoreHeapProfile();
    const WindowsMemProtect &memProtect() const { return m_memProtect; }

    // The core's logs, sanitised: "tunnel", "xray_access", then always "startup" (the start-up
    // error, formatted for the user).
    virtual QCoro::Task<QList<TunnelLogEntry>> readTunnelDebugLogs();
    // One of them by id (blanks around it ignored); an unknown id gives an empty text.
    virtual QCoro::Task<TunnelLogEntry> readTunnelDebugLog(QString id);
    // Each entry not yet sanitised passes the sanitiser (long texts on a worker), order kept.
    static QCoro::Task<QList<TunnelLogEntry>> sanitizeTunnelLogEntries(QList<TunnelLogEntry> entries);
    // "mirvo_tunnel_exclude.json" of the application-support folder, or nothing when absent.
    virtual QCoro::Task<std::optional<QString>> readTunnelExcludeConfigJson();
    // Empties the logs folder and forgets this facade's start-up error; false on failure.
    virtual QCoro::Task<bool> clearTunnelDebugLogs();
    // The last start failure as the user reads it; consuming it forgets it.
    virtual std::optional<QString> peekStartupError() const;
    virtual std::optional<QString> consumeStartupError();
    bool clearStartupError();

    // Facilities of the mobile builds; this desktop client has none to report.
    QList<QString> readTunnelConfigSnapshots() const { return {}; }
    QString readAndroidDiagnostics() const { return {}; }
    std::optional<QString> readLastNeDisconnectDiagnostic() const { return std::nullopt; }
    std::optional<QString> readAppleNeRunningConfigJson() const { return std::nullopt; }
    std::optional<Json> readAppleNeRunningVpnBaseline() const { return std::nullopt; }
    // The installed launcher applications of the mobile builds: none here, answered at once.
    virtual QCoro::Task<QStringList> listLauncherApps() { co_return QStringList(); }

    // TUN routes for the exclusion settings; nothing when the whole IPv4 space goes through the
    // tunnel (no explicit routes) or anything fails.
    static QCoro::Task<std::optional<QStringList>> _computeTunIpv4IncludedRoutes();

protected:
    // The in-process core this facade drives.
    WindowsXrayTunnel &xray() { return m_xray; }
    const WindowsXrayTunnel &xray() const { return m_xray; }

private:
    QList<TunnelLogEntry> _mergeStartupLogEntry(const QList<TunnelLogEntry> &entries) const;
    QCoro::Task<void> _runStartPipeline(TunnelStartParams params, bool &routesSet);
    [[noreturn]] void _raiseStartFailure(std::exception_ptr failure);
    void _rememberDialPin(const TunnelProxyServerBypassResolve &server);
    QCoro::Task<QString> _pinPoolDialHosts(QString configuration);
    QCoro::Task<void> _windowsUplinkWatch(bool on);

    std::shared_ptr<HostResolver> m_resolver;
    WindowsXrayTunnel m_xray;
    std::optional<WindowsVpnAppFilter> m_appFilter;
    WindowsMemProtect m_memProtect;
    DialPinMap m_primaryDialPins;
    QStringList m_proxyBypassHosts;
    DialPinMap m_poolDialPins;
    std::optional<QString> m_checkUrlPrimary;
    QString m_checkUrlFallbacks;
};

// Whether the connectivity probe's failures mean the machine is offline: a positive interval, at
// least two failures in a row, and the last probe no longer ago than max(120 s, 3 × interval).
bool connProbeSaysOffline(int intervalSeconds, int failureStreak, const std::optional<QDateTime> &lastProbeAt,
    const QDateTime &now);

} // namespace mirvo
