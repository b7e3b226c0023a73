#pragma once

// Runs a coroutine to completion inside a test by running the event loop, which sleeps while
// nothing happens. The task's exception is rethrown here (QCoro::waitFor would spin forever on
// a throwing task).

#include "core/await_within.h"

#include <QCoroTask>
#include <QDeadlineTimer>
#include <QEventLoop>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace mirvo::test {

// How long a test waits for something that will happen: ten times what it takes beside a full
// load with sanitizers. A wait that ends costs nothing, so the figure only matters when it fails.
inline constexpr std::chrono::milliseconds kPatience = std::chrono::seconds(60);
inline constexpr int kPatienceMs = int(kPatience.count());

namespace detail {

// Keeps a timed-out task's frame alive: destroying a suspended coroutine whose awaiters may
// still resume it would be worse than the leak.
void parkAbandonedTask(QCoro::Task<void> task);

void spinUntil(const bool &done, std::chrono::milliseconds timeout);

} // namespace detail

// Runs the event loop until the task completes; fails the test by throwing when it takes
// longer than `timeout`.
template<typename T> T runTask(QCoro::Task<T> task, std::chrono::milliseconds timeout = kPatience)
{
    auto outcome = std::make_shared<TaskOutcome<T>>();
    auto runner = settleInto(std::move(task), outcome);
    detail::spinUntil(outcome->done, timeout);
    if (!outcome->done) {
        detail::parkAbandonedTask(std::move(runner));
        throw std::runtime_error("runTask: the task did not finish in time");
    }
    if (outcome->error)
        std::rethrow_exception(outcome->error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*outcome->value);
}

// Runs the event loop for a while (lets queued deliveries and timers run), sleeping in it
// while nothing is due.
void spinEventLoop(std::chrono::milliseconds duration);

// Runs the event loop until `condition` holds or `timeout` passes; answers the condition. The
// condition is looked at after every batch of events and at least every 10 ms; meanwhile the
// test sleeps.
bool waitUntil(const std::function<bool()> &condition, std::chrono::milliseconds timeout = kPatience);

// The detached work (runDetached) a test's steps set off. Made when the test begins, it counts
// only the tasks started from then on: one an earlier test left running (waiting forever, or
// ending just now) is not the test's own, and its end says nothing of the test's.
class DetachedWork {
public:
    DetachedWork();
    // Runs the event loop until every task started since this was made has ended; fails the
    // test if that takes longer than the patience.
    void settle() const;

private:
    quint64 m_started;
};

} // namespace mirvo::test
