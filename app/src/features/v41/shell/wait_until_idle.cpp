/*
 * Asks `busy` in a coroutine that sleeps between questions without blocking the event loop; it
 * asks before checking the limit, so at least once.
 */
#include "features/v41/shell/wait_until_idle.h"

#include <QCoroTimer>
#include <QElapsedTimer>

namespace mirvo {

QCoro::Task<bool> waitUntilIdle(std::function<bool()> busy, std::chrono::milliseconds limit)
{
    QElapsedTimer stopwatch;
    stopwatch.start();
    while (busy()) {
        if (std::chrono::nanoseconds(stopwatch.nsecsElapsed()) >= limit)
            co_return false;
        co_await QCoro::sleepFor(std::chrono::milliseconds(100));
    }
    co_return true;
}

} // namespace mirvo
