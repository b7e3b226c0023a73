#pragma once

// Starts, restarts and stops the core inside this process and keeps the one piece of truth about
// it: whether a core runs. Before a start the leftovers of an earlier core (a TUN adapter that was
// not removed) are cleared and the new core's loopback metrics port is waited for; a start is
// tried up to three times when it failed for a reason a teardown can cure; it counts only once
// the TUN data plane is up. A stop runs on a worker thread under a 10 s guard, and a core that
// does not come back from its stop blocks every later start until it does.
//
// All state lives on the main thread. Every notable step is one line of the tunnel diagnostic log.

#include "native/net_probe_channel.h"
#include "native/xray/tunnel_traffic_session.h"
#include "native/xray/windows_xray_lib_bindings.h"

#include <QCoroTask>
#include <QFuture>
#include <QObject>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace mirvo {

// The physical network as the core's automatic mode knows it.
struct WindowsCoreUplink {
    QString kind; // "wired", "wifi", "other" or "none"
    QString id;
    static WindowsCoreUplink none() { return {QStringLiteral("none"), QStringLiteral("none")}; }
    bool operator==(const WindowsCoreUplink &) const = default;
    QString toString() const { return QStringLiteral("WindowsCoreUplink(") + kind + QStringLiteral(", ") + id + u')'; }
};
WindowsCoreUplink windowsCoreUplinkFor(const std::optional<WindowsPhysicalUplink> &uplink);

class WindowsXrayLibTunnel : public QObject {
    Q_OBJECT

public:
    static constexpr int kAttempts = 3;
    static constexpr int kStopGuardMs = 10000;
    static constexpr int kPortWaitMs = 3000;
    static constexpr int kPortPollMs = 150;
    static constexpr int kInFlightStopGiveUpMs = 45000;
    static constexpr int kInFlightStopPollMs = 250;
    static const QString kMapCacheFileName; // "xray_geodata.mph.cache"

    explicit WindowsXrayLibTunnel(QObject *parent = nullptr);
    ~WindowsXrayLibTunnel() override;

    bool isRunning() const { return m_isRunning; }
    bool stopStuck() const { return m_stopStuck; }
    // The port of the running core's metrics listener, new at every start.
    const std::optional<int> &metricsPort() const { return m_metricsPort; }
    // The TUN adapter's IPv4 address after a confirmed start.
    const std::optional<QString> &bindIpv4() const { return m_bindIpv4; }

    // Starts the complete core configuration; with `reload` and a running core, restarts it with
    // the new configuration. Raises StateError("missing_libxray_dll"),
    // StateError("libxray_stop_stuck_restart_required"), StateError("wintun_dataplane_missing")
    // or the core's own refusal.
    QCoro::Task<void> start(QString config, bool reload = false);
    // There is no reload in place: applying a configuration is always a full restart.
    QCoro::Task<void> reloadConfig(QString config);
    // Completes once the core stopped, or once its stop was declared stuck. A start under way is
    // stopped too: it fails with StateError("stopped while it started").
    QCoro::Task<void> stop();
    // The program quits: every start from now on fails as stopped.
    void refuseStarts() { m_startsRefused = true; }
    // Whether the core library can be bound.
    bool prepare() const;
    // Clears the running state when the running core's metrics port was found free (the core is gone).
    void reconcileStillRunning();

    // The last start failure, trimmed and sanitised; nothing when none is recorded.
    std::optional<QString> peekStartupError() const;
    std::optional<QString> consumeStartupError();
    void clearStartupErrorRecord() { m_startupError.reset(); }

    // True when the in-flight stop finished; false when it is or became stuck or 45 s passed.
    static QCoro::Task<bool> waitForInFlightStop(QFuture<void> stop, std::function<bool()> stuck);
    // The port of the configuration's metrics listener on 127.0.0.1 (each start has its own).
    static std::optional<int> _metricsPortOf(const QString &configuration);
    // Whether a listening socket on 127.0.0.1:`port` can be opened now (then closed again).
    static bool _tryBindLoopback(int port);
    // The text form of a failure as the start-up record keeps it ("Bad state: " + message for a
    // state error).
    static QString failureText(const std::exception_ptr &failure);

    // --- Traffic totals of the current connection -------------------------------------------
    static constexpr int kStatsWaitMs = 2000;
    void beginTrafficSession();
    // The session's totals after folding in the running core's counters (read on a worker, at
    // most 2 s); the last totals when no core runs or the read fails.
    QCoro::Task<TunnelTrafficStats> readTrafficTotals();
    const TunnelTrafficSession &trafficSession() const { return m_trafficSession; }
    // (upload, download) of the running core, bound on the calling (worker) thread.
    static std::optional<std::pair<qint64, qint64>> _queryOutboundCumulative(int metricsPort);

    // --- Automatic mode: uplink reports, check URLs, state and route checks -------------------
    static constexpr int kCheckRouteWaitMs = 20000;
    bool autoApiAvailable() const;
    // The core's answer (empty: accepted); nothing when no binding can be had.
    std::optional<QString> setUplink(QString kind, const QString &id);
    QCoro::Task<bool> startUplinkWatch();
    QCoro::Task<void> stopUplinkWatch();
    bool uplinkWatchActive() const { return bool(m_uplinkSubscription); }
    const std::optional<WindowsCoreUplink> &lastReportedUplink() const { return m_lastReportedUplink; }
    // Kept, and resent at every core start.
    std::optional<QString> setCheckUrl(const QString &primary, const QString &fallbacks);
    std::optional<Json> autoState();
    // The core's account of its engine and capture (see CGoMirvoCaptureState), read on a worker;
    // nothing when the core cannot say.
    QCoro::Task<std::optional<Json>> captureState();
    // Never fails: a refusal or failure is {"v":1,"verdict":"unknown","detail":…}.
    QCoro::Task<Json> checkRoute(QString mode, Json body);
    static Json _routeUnknown(const QString &detail);
    QCoro::Task<void> _reportUplinkBeforeStart();
    QCoro::Task<void> _reportUplink(WindowsCoreUplink uplink);
    QCoro::Task<void> _resyncUplink();

    // --- Memory -------------------------------------------------------------------------------
    // The value for "no limit" handed to the core.
    static constexpr qint64 kNoMemoryLimitMb = 8796093022207;
    // Handed to the next core with its start, for its engine's GOMEMLIMIT and GOGC; a value not
    // given leaves the runtime's own.
    void setRuntimeEnv(GoRuntimeEnv env) { m_runtimeEnv = env; }
    const GoRuntimeEnv &runtimeEnv() const { return m_runtimeEnv; }
    bool forceGc();
    // Nothing on success, else the reason.
    std::optional<QString> writeHeapProfile(const QString &path);
    void _applyGoMemLimitAfterStart(const WindowsXrayLibBindings &binding);
    // The binding of a running core; null when none runs or none can be had.
    std::shared_ptr<const WindowsXrayLibBindings> runningBinding() const;

private:
    QCoro::Task<bool> _startUplinkWatch();
    // Tells the core; an accepted uplink is remembered and noted with `note`.
    void _sendUplink(const WindowsCoreUplink &uplink, const QString &note);
    std::shared_ptr<const WindowsXrayLibBindings> heldOrLoaded() const;

    QCoro::Task<void> _startOnce(QString config);
    QCoro::Task<void> _runCore(std::shared_ptr<const WindowsXrayLibBindings> binding, QString config);
    QCoro::Task<void> _waitLoopbackPortFree(int port, QString reason);
    QCoro::Task<void> _prepareWintunForStart(QString reason);
    // After a failed attempt: stops the core (errors ignored), lets go of it and clears its adapter.
    QCoro::Task<void> releaseFailedCore(std::shared_ptr<const WindowsXrayLibBindings> binding);
    void onStuckStopFinished();
    void _diag(const QString &message) const;

    std::shared_ptr<const WindowsXrayLibBindings> m_bindings;
    std::optional<QString> m_startupError;
    bool m_isRunning = false;
    std::optional<QFuture<void>> m_stopInFlight;
    // The core's start, on a worker so that a stop reaches it; counted stops tell whether one came
    // while it ran.
    std::optional<QFuture<std::exception_ptr>> m_startInFlight;
    quint64 m_stopsAsked = 0;
    bool m_startsRefused = false;
    bool m_stopStuck = false;
    std::optional<int> m_metricsPort; // of the running core's metrics listener
    std::optional<QString> m_bindIpv4;

    TunnelTrafficSession m_trafficSession;
    GoRuntimeEnv m_runtimeEnv;
    NetProbeChannel m_netProbe;
    std::optional<QMetaObject::Connection> m_uplinkSubscription;
    std::optional<WindowsCoreUplink> m_lastReportedUplink;
    std::optional<QFuture<bool>> m_uplinkWatchStarting;
    QString m_checkUrlPrimary;
    QString m_checkUrlFallbacks;
    std::shared_ptr<bool> m_checkRouteBusy = std::make_shared<bool>(false);
};

// The owner object the tunnel facade holds; forwards to one WindowsXrayLibTunnel.
class WindowsXrayTunnel {
public:
    // A configuration is applied to the running core only when one runs; otherwise it is a start.
    QCoro::Task<void> start(QString config, bool applyToRunning = false);
    QCoro::Task<void> stop() { return m_lib.stop(); }
    bool prepare() const { return m_lib.prepare(); }
    void reconcileStillRunning() { m_lib.reconcileStillRunning(); }
    bool isRunning() const { return m_lib.isRunning(); }
    bool stopStuck() const { return m_lib.stopStuck(); }
    std::optional<QString> setCheckUrl(const QString &primary, const QString &fallbacks)
    {
        return m_lib.setCheckUrl(primary, fallbacks);
    }
    std::optional<Json> autoState() { return m_lib.autoState(); }
    QCoro::Task<std::optional<Json>> captureState() { return m_lib.captureState(); }
    QCoro::Task<Json> checkRoute(QString mode, Json body) { return m_lib.checkRoute(std::move(mode), std::move(body)); }
    QCoro::Task<bool> startUplinkWatch() { return m_lib.startUplinkWatch(); }
    QCoro::Task<void> stopUplinkWatch() { return m_lib.stopUplinkWatch(); }
    void beginTrafficSession() { m_lib.beginTrafficSession(); }
    QCoro::Task<TunnelTrafficStats> readTrafficTotals() { return m_lib.readTrafficTotals(); }
    void setRuntimeEnv(GoRuntimeEnv env) { m_lib.setRuntimeEnv(env); }
    const GoRuntimeEnv &runtimeEnv() const { return m_lib.runtimeEnv(); }
    bool forceGc() { return m_lib.forceGc(); }
    std::optional<QString> writeHeapProfile(const QString &path) { return m_lib.writeHeapProfile(path); }
    std::optional<QString> peekStartupError() const { return m_lib.peekStartupError(); }
    std::optional<QString> consumeStartupError() { return m_lib.consumeStartupError(); }
    void clearStartupErrorRecord() { m_lib.clearStartupErrorRecord(); }

    WindowsXrayLibTunnel &lib() { return m_lib; }

private:
    WindowsXrayLibTunnel m_lib;
};

} // namespace mirvo
