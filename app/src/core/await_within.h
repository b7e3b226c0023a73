#pragma once

// Waits for a task with a deadline. The task is never cancelled: when the deadline passes first
// the wait ends and the task goes on in the background, its result and errors dropped. Use it for
// a task; a signal is waited for with waitForSignal (core/signal_wait.h), which this waits through.

#include "core/signal_wait.h"
#include "core/wake_signal.h"

#include <QCoroTask>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

namespace mirvo {

// Where a task left its value or error; `finished` wakes when it ends.
template<typename T> struct TaskOutcome {
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
    WakeSignal finished;
};

template<> struct TaskOutcome<void> {
    std::exception_ptr error;
    bool done = false;
    WakeSignal finished;
};

// Runs the task to its end and records how it ended; never throws.
template<typename T> QCoro::Task<void> settleInto(QCoro::Task<T> task, std::shared_ptr<TaskOutcome<T>> outcome)
{
    try {
        if constexpr (std::is_void_v<T>)
            co_await std::move(task);
        else
            outcome->value.emplace(co_await std::move(task));
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->done = true;
    outcome->finished.wake();
}

namespace await_within_detail {

// Starts the task and waits until it ends or `limit` passes; true when it ended.
template<typename T>
QCoro::Task<bool> settleWithin(QCoro::Task<T> task, std::shared_ptr<TaskOutcome<T>> outcome, std::chrono::milliseconds limit)
{
    // Not awaited on purpose: the frame finishes (and frees itself) whenever the task ends.
    { auto settling = settleInto(std::move(task), outcome); }
    if (!outcome->done) {
        co_await waitForSignal(&outcome->finished, &WakeSignal::woken, limit);
    }
    if (outcome->done && outcome->error)
        std::rethrow_exception(outcome->error);
    const bool done = outcome->done;
    co_return done;
}

} // namespace await_within_detail

// The task's value, or nothing when `limit` passed first; an error of the task reaches the caller.
template<typename T>
QCoro::Task<std::optional<T>> awaitWithin(QCoro::Task<T> task, std::chrono::milliseconds limit)
    requires(!std::is_void_v<T>)
{
    auto outcome = std::make_shared<TaskOutcome<T>>();
    auto settling = await_within_detail::settleWithin(std::move(task), outcome, limit);
    if (!co_await std::move(settling))
        co_return std::nullopt;
    std::optional<T> value = std::move(outcome->value);
    co_return value;
}

// True when the task finished within `limit`, false when the limit passed first; an error of
// the task reaches the caller.
inline QCoro::Task<bool> awaitWithin(QCoro::Task<void> task, std::chrono::milliseconds limit)
{
    auto outcome = std::make_shared<TaskOutcome<void>>();
    auto settling = await_within_detail::settleWithin(std::move(task), outcome, limit);
    co_return co_await std::move(settling);
}

} // namespace mirvo
