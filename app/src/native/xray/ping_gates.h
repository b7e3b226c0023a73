#pragma once

// Small pieces of latency measurement around a sweep: the gate that takes the tunnel off the
// ping path exactly once per sweep without hanging on a stuck core stop, the restore of the VPN
// after such a sweep, and the one-at-a-time proxy ping of the server information dialog.

#include "core/wake_signal.h"
#include "domain/ping_sweep_abort.h"
#include "domain/subscription_models.h"
#include "domain/xray_mux_policy.h"

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace mirvo {

class HostResolver;
class WindowsProxyPingPool;

class PingOffPathGate {
public:
    static constexpr std::chrono::seconds kGuardTimeout {20};
    static constexpr int kMaxRounds = 4;

    struct Hooks {
        std::function<QCoro::Task<bool>()> begin;
        std::function<bool()> isStopStuck;
        std::function<void()> onStuck;
        std::function<void()> onBeginFailed;
    };

    // The abort object must outlive the gate.
    PingOffPathGate(PingSweepAbort &abort, Hooks hooks) : m_abort(abort), m_hooks(std::move(hooks)) { }

    // True when the tunnel is off the ping path and the sweep may go on. The gate must outlive
    // the call.
    QCoro::Task<bool> ensure();

    bool started() const { return m_run != nullptr; }
    bool done() const { return m_run && m_run->done; }
    // The answer of the one begin step (false when it never started); outlives the gate, so a
    // begin still running when its sweep ends can be followed to its end.
    std::function<QCoro::Task<bool>()> beginOutcome() const;
    bool offPath() const { return m_run && m_run->done && m_run->value; }

private:
    // The one run of `begin`; it may outlive the gate, so it keeps what it needs.
    struct Run {
        Hooks hooks;
        PingSweepAbort *abort = nullptr;
        bool done = false;
        bool value = false;
        std::exception_ptr error;
        WakeSignal signal;
    };
    static QCoro::Task<bool> _run(std::shared_ptr<Run> run);
    static QCoro::Task<bool> _awaitRun(std::shared_ptr<Run> run);
    static QCoro::Task<void> _runInto(std::shared_ptr<Run> run);

    PingSweepAbort &m_abort;
    Hooks m_hooks;
    std::shared_ptr<Run> m_run;
};

class PingLateRestore {
public:
    // Callers do not wait for the answer; errors of either step never leave it.
    QCoro::Task<void> schedule(std::function<QCoro::Task<bool>()> decision, std::function<QCoro::Task<void>()> restore);
    int pendingRestores() const { return m_pendingRestores; }

private:
    int m_pendingRestores = 0;
};

class ServerInfoProxyPinger {
public:
    ServerInfoProxyPinger(QString probeUrl, std::chrono::milliseconds timeout, XrayMuxPolicy muxPolicy,
        std::optional<QString> muxConfigJson, HostResolver *resolver = nullptr);
    ~ServerInfoProxyPinger();

    QCoro::Task<std::optional<qint64>> measureOnce(SubscriptionServer server);
    QCoro::Task<void> dispose();
    bool hasPool() const { return m_pool != nullptr; }

private:
    QString m_probeUrl;
    std::chrono::milliseconds m_timeout;
    XrayMuxPolicy m_muxPolicy;
    std::optional<QString> m_muxConfigJson;
    HostResolver *m_resolver;
    std::shared_ptr<WindowsProxyPingPool> m_pool;
    std::shared_ptr<bool> m_disposed = std::make_shared<bool>(false);
};

} // namespace mirvo
