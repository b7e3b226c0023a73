/*
 * Puts waits on ping work under a guard, so that a hang or an abort releases the caller.
 * guardPingRow gives one row a time limit and reports how it ended to the shared PingSweepAbort,
 * whose run of timed-out rows can end the sweep. runSweepGuarded sets no time limit, so the wait
 * ends with the work or an abort.
 */
#include "domain/ping_sweep_abort.h"

#include <QTimer>

#include <algorithm>

namespace mirvo {

namespace {

class QtPingTimers final : public PingTimers {
public:
    std::unique_ptr<QObject> start(std::chrono::milliseconds delay, std::function<void()> fire) override
    {
        auto timer = std::make_unique<QTimer>();
        timer->setSingleShot(true);
        // The timer is also the context object, so destroying it drops the connection and `fire`
        // can no longer run.
        QObject::connect(timer.get(), &QTimer::timeout, timer.get(), std::move(fire));
        timer->start(delay);
        return timer;
    }
};

} // namespace

PingTimers &PingTimers::system()
{
    static QtPingTimers timers;
    return timers;
}

std::chrono::milliseconds pingRowHardTimeout(std::chrono::milliseconds rowTimeout, int attempts)
{
    // Two attempts of 5 s give 25 s; a count of 0 or less is taken as one attempt.
    return rowTimeout * std::max(attempts, 1) + std::chrono::seconds(15);
}

QCoro::Task<std::optional<int>> guardPingRow(PingSweepAbort &abort,
    std::function<void(std::chrono::milliseconds limit)> onHardTimeout, std::chrono::milliseconds rowTimeout,
    int attempts, std::function<QCoro::Task<std::optional<int>>()> work)
{
    const std::chrono::milliseconds limit = pingRowHardTimeout(rowTimeout, attempts);
    auto guarding = abort.guard<std::optional<int>>(std::move(work), limit);
    const PingGuarded<std::optional<int>> guarded = co_await std::move(guarding);
    if (guarded.timedOut) {
        if (onHardTimeout)
            onHardTimeout(limit);
        abort.noteRowHardTimeout();
        co_return std::nullopt;
    }
    if (guarded.aborted)
        co_return std::nullopt;
    abort.noteRowFinished();
    co_return guarded.value.value_or(std::nullopt);
}

namespace {

QCoro::Task<bool> runToTrue(std::function<QCoro::Task<void>()> work)
{
    // `work` is a by-value parameter, so the coroutine frame keeps the closure alive even after
    // the guard has stopped waiting.
    co_await work();
    co_return true;
}

} // namespace

QCoro::Task<void> runSweepGuarded(PingSweepAbort &abort, std::function<QCoro::Task<void>()> work)
{
    std::function<QCoro::Task<bool>()> wrapped = [work = std::move(work)] { return runToTrue(work); };
    auto guarding = abort.guard<bool>(std::move(wrapped));
    co_await std::move(guarding);
}

} // namespace mirvo
