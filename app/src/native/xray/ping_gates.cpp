/*
 * Holds the asynchronous steps around pinging: a gate that performs its begin step once and shares
 * the outcome, a restore that waits for a decision, and a pinger for single measurements. Shared
 * state sits behind shared pointers, so coroutines still suspended can finish with it. In the
 * gate, ensure starts the run, _runInto stores its result, and _awaitRun delivers that to each
 * waiter.
 */
#include "native/xray/ping_gates.h"

#include "core/text_util.h"
#include "native/xray/windows_proxy_ping_pool.h"


namespace mirvo {

// Nobody awaits this task, so exceptions are stored in the run. done must be set before the wake,
// because waiters test it again when they resume.
QCoro::Task<void> PingOffPathGate::_runInto(std::shared_ptr<Run> run)
{
    try {
        auto running = _run(run);
        run->value = co_await std::move(running);
    } catch (...) {
        run->error = std::current_exception();
    }
    run->done = true;
    run->signal.wake();
}

QCoro::Task<bool> PingOffPathGate::_awaitRun(std::shared_ptr<Run> run)
{
    // Testing done first lets a late waiter return at once instead of waiting for a signal that
    // has already passed.
    while (!run->done)
        co_await run->signal.next();
    if (run->error)
        std::rethrow_exception(run->error);
    const bool value = run->value; // every waiter of the run reads it
    co_return value;
}

QCoro::Task<bool> PingOffPathGate::_run(std::shared_ptr<Run> run)
{
    auto beginning = run->hooks.begin();
    const bool offPath = co_await std::move(beginning);
    if (!offPath) {
        // The abort comes before onBeginFailed, so that hook already sees the aborted state.
        if (run->hooks.isStopStuck && run->hooks.isStopStuck())
            run->abort->abort(PingAbortReason::stopStuck);
        if (run->hooks.onBeginFailed)
            run->hooks.onBeginFailed();
    }
    co_return offPath;
}

QCoro::Task<bool> PingOffPathGate::ensure()
{
    if (m_abort.isAborted())
        co_return false;
    if (!m_run) {
        m_run = std::make_shared<Run>();
        m_run->hooks = m_hooks;
        // A plain pointer: the abort object must outlive the run.
        m_run->abort = &m_abort;
        _runInto(m_run);
    }
    const std::shared_ptr<Run> run = m_run;
    const std::function<QCoro::Task<bool>()> awaitRun = [run] { return _awaitRun(run); };
    // A timeout does not cancel the run; the next round waits for the same one again. Waiting ends
    // early if the stop is reported stuck, otherwise after kMaxRounds.
    for (int round = 1;; ++round) {
        auto guarding = m_abort.guard<bool>(awaitRun, kGuardTimeout);
        const PingGuarded<bool> guarded = co_await std::move(guarding);
        if (guarded.aborted)
            co_return false;
        if (!guarded.timedOut)
            co_return guarded.value.value_or(false);
        if ((m_hooks.isStopStuck && m_hooks.isStopStuck()) || round == kMaxRounds) {
            if (m_hooks.onStuck)
                m_hooks.onStuck();
            m_abort.abort(PingAbortReason::stopStuck);
            co_return false;
        }
    }
}

std::function<QCoro::Task<bool>()> PingOffPathGate::beginOutcome() const
{
    // Captures the run as it is now: if none has started, the outcome is false even when ensure is
    // called later.
    const std::shared_ptr<Run> run = m_run;
    return [run]() -> QCoro::Task<bool> {
        if (!run)
            return []() -> QCoro::Task<bool> { co_return false; }();
        return _awaitRun(run);
    };
}

QCoro::Task<void> PingLateRestore::schedule(
    std::function<QCoro::Task<bool>()> decision, std::function<QCoro::Task<void>()> restore)
{
    // Raised before the first suspension, so the restore counts as pending while the decision is
    // still open.
    ++m_pendingRestores;
    bool wanted = false;
    try {
        wanted = co_await decision();
    } catch (...) {
        // A decision that fails counts as no, and nothing is restored.
        wanted = false;
    }
    if (wanted) {
        try {
            co_await restore();
        } catch (...) {
            // The restore reports its own failure; the counter must still come down.
        }
    }
    --m_pendingRestores;
}

ServerInfoProxyPinger::ServerInfoProxyPinger(QString probeUrl, std::chrono::milliseconds timeout,
    XrayMuxPolicy muxPolicy, std::optional<QString> muxConfigJson, HostResolver *resolver)
    : m_probeUrl(std::move(probeUrl)), m_timeout(timeout), m_muxPolicy(muxPolicy),
      m_muxConfigJson(std::move(muxConfigJson)), m_resolver(resolver)
{
}

ServerInfoProxyPinger::~ServerInfoProxyPinger()
{
    *m_disposed = true;
}

QCoro::Task<std::optional<qint64>> ServerInfoProxyPinger::measureOnce(SubscriptionServer server)
{
    if (*m_disposed || trimText(server.raw).isEmpty())
        co_return std::nullopt;
    if (!m_pool)
        m_pool = std::make_shared<WindowsProxyPingPool>(1, m_resolver);
    // The pool and the flag stay alive for this measurement even when the dialog goes away.
    const std::shared_ptr<WindowsProxyPingPool> pool = m_pool;
    const std::shared_ptr<bool> disposed = m_disposed;
    // Captures the shared flag rather than this, so it can still be asked after the pinger is
    // destroyed.
    IsCancelled isDisposed = [disposed] { return *disposed; };
    auto measuring = pool->measure(std::move(isDisposed), m_muxConfigJson, m_muxPolicy, m_timeout, m_probeUrl,
        std::move(server));
    co_return co_await std::move(measuring);
}

QCoro::Task<void> ServerInfoProxyPinger::dispose()
{
    *m_disposed = true;
    // Emptied before the await, so a second dispose finds no pool and does not stop it again.
    const std::shared_ptr<WindowsProxyPingPool> pool = std::exchange(m_pool, nullptr);
    if (pool) {
        try {
            co_await pool->stopAll();
        } catch (...) {
        }
    }
}

} // namespace mirvo
