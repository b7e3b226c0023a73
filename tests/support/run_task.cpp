#include "support/run_task.h"

#include "core/detached_task.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <vector>

namespace mirvo::test {

void detail::parkAbandonedTask(QCoro::Task<void> task)
{
    static std::vector<QCoro::Task<void>> parked;
    parked.push_back(std::move(task));
}

void detail::spinUntil(const bool &done, std::chrono::milliseconds timeout)
{
    QDeadlineTimer deadline(timeout);
    while (!done && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

void spinEventLoop(std::chrono::milliseconds duration)
{
    QDeadlineTimer deadline(duration);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

bool waitUntil(const std::function<bool()> &condition, std::chrono::milliseconds timeout)
{
    QDeadlineTimer deadline(timeout);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

DetachedWork::DetachedWork()
    : m_before(runningDetachedTasks())
{ }

void DetachedWork::settle() const
{
    QCoreApplication::processEvents(); // a step may start its work from a queued call
    EXPECT_TRUE(waitUntil([this] { return runningDetachedTasks() <= m_before; }))
        << runningDetachedTasks() - m_before << " detached tasks still running";
}

} // namespace mirvo::test
