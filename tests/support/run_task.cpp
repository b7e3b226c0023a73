#include "support/run_task.h"

#include "core/detached_task.h"

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace mirvo::test {

namespace {

// How often a wait looks again at a condition that no event announces (a flag a worker thread
// sets): short enough not to slow a test, long enough that a waiting test costs no core.
constexpr std::chrono::milliseconds kLookAgain(10);

// Runs what the event loop has and sleeps in it until something arrives, `kLookAgain` passes
// or the deadline comes. processEvents(flags, maxTime) never sleeps: it returns at once when
// nothing is pending, which made every wait a loop that kept a core busy.
void sleepInEventLoop(const QDeadlineTimer &deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline.remainingTimeAsDuration());
    QTimer wake;
    wake.setSingleShot(true);
    wake.setTimerType(Qt::PreciseTimer);
    wake.start(std::clamp(left, std::chrono::milliseconds(0), kLookAgain));
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    // Objects a finished step let go of with deleteLater go now, as the test's own loop would
    // let them.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

void detail::parkAbandonedTask(QCoro::Task<void> task)
{
    static std::vector<QCoro::Task<void>> parked;
    parked.push_back(std::move(task));
}

void detail::spinUntil(const bool &done, std::chrono::milliseconds timeout)
{
    const QDeadlineTimer deadline(timeout, Qt::PreciseTimer);
    while (!done && !deadline.hasExpired())
        sleepInEventLoop(deadline);
}

void spinEventLoop(std::chrono::milliseconds duration)
{
    const QDeadlineTimer deadline(duration, Qt::PreciseTimer);
    // Whatever is already due runs even for a zero duration.
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    while (!deadline.hasExpired())
        sleepInEventLoop(deadline);
}

bool waitUntil(const std::function<bool()> &condition, std::chrono::milliseconds timeout)
{
    const QDeadlineTimer deadline(timeout, Qt::PreciseTimer);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        sleepInEventLoop(deadline);
    }
    return true;
}

DetachedWork::DetachedWork()
    : m_started(detachedTasksStarted())
{ }

void DetachedWork::settle() const
{
    QCoreApplication::processEvents(); // a step may start its work from a queued call
    EXPECT_TRUE(waitUntil([this] { return runningDetachedTasksSince(m_started) == 0; }))
        << runningDetachedTasksSince(m_started) << " detached tasks still running";
}

} // namespace mirvo::test
