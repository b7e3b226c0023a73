#pragma once

// The abort object of one ping sweep, and the guarded wait that lets a sweep give up on work
// that hangs (a time-out) or that the sweep no longer wants (an abort). A run of rows that each
// hit their hard limit means the probes themselves are wedged (a core that no longer answers),
// so enough of them in a row abort the whole sweep. Timers come from a small seam so that the
// long guards can be tested on a fake clock.

#include "core/wake_signal.h"

#include <QCoroTask>
#include <QObject>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace mirvo {

enum class PingAbortReason { userCancel, stopStuck, rowsWedged };

class PingTimers {
public:
    virtual ~PingTimers() = default;
    // Calls `fire` once after `delay`; destroying the answer first cancels it.
    virtual std::unique_ptr<QObject> start(std::chrono::milliseconds delay, std::function<void()> fire) = 0;
    // Qt's timers.
    static PingTimers &system();
};

template<typename T> struct PingGuarded {
    std::optional<T> value;
    bool timedOut = false;
    bool aborted = false;
};

class PingSweepAbort {
public:
    // `wedgedThreshold`: consecutive hard-limited rows that abort the sweep.
    explicit PingSweepAbort(int wedgedThreshold = 3, PingTimers &timers = PingTimers::system())
        : m_wedgedThreshold(wedgedThreshold), m_timers(timers)
    {
    }
    explicit PingSweepAbort(PingTimers &timers) : PingSweepAbort(3, timers) { }

    int wedgedThreshold() const { return m_wedgedThreshold; }
    int hardTimeouts() const { return m_hardTimeouts; }
    // A row ended in time (with or without a result): the run of hard-limited rows is broken.
    void noteRowFinished() { m_hardTimeouts = 0; }
    void noteRowHardTimeout()
    {
        if (++m_hardTimeouts >= m_wedgedThreshold)
            abort(PingAbortReason::rowsWedged);
    }

    bool isAborted() const { return m_reason.has_value(); }
    const std::optional<PingAbortReason> &reason() const { return m_reason; }
    // The first reason stays; later calls change nothing.
    void abort(PingAbortReason reason)
    {
        if (m_reason)
            return;
        m_reason = reason;
        m_signal.wake();
    }

    // Starts the operation and answers the first of: its value, the time-out, the abort. The
    // operation's error is raised. The operation itself is not stopped. The abort object must
    // outlive the wait.
    template<typename T>
    QCoro::Task<PingGuarded<T>> guard(
        std::function<QCoro::Task<T>()> operation, std::optional<std::chrono::milliseconds> timeout = std::nullopt)
    {
        if (isAborted())
            co_return PingGuarded<T> {std::nullopt, false, true};
        auto state = std::make_shared<Outcome<T>>();
        runInto(std::move(operation), state);
        WakeSignal local;
        QObject::connect(&state->signal, &WakeSignal::woken, &local, [&local] { local.wake(); });
        QObject::connect(&m_signal, &WakeSignal::woken, &local, [&local] { local.wake(); });
        bool timedOut = false;
        std::unique_ptr<QObject> timer;
        if (timeout) {
            timer = m_timers.start(*timeout, [&timedOut, &local] {
                timedOut = true;
                local.wake();
            });
        }
        while (true) {
            if (state->done) {
                if (state->error)
                    std::rethrow_exception(state->error);
                co_return PingGuarded<T> {std::move(state->value), false, false};
            }
            if (isAborted())
                co_return PingGuarded<T> {std::nullopt, false, true};
            if (timedOut)
                co_return PingGuarded<T> {std::nullopt, true, false};
            co_await local.next();
        }
    }

private:
    template<typename T> struct Outcome {
        std::optional<T> value;
        std::exception_ptr error;
        bool done = false;
        WakeSignal signal;
    };

    template<typename T>
    static QCoro::Task<void> runInto(std::function<QCoro::Task<T>()> operation, std::shared_ptr<Outcome<T>> state)
    {
        try {
            state->value = co_await operation();
        } catch (...) {
            state->error = std::current_exception();
        }
        state->done = true;
        state->signal.wake();
    }

    int m_wedgedThreshold;
    int m_hardTimeouts = 0;
    PingTimers &m_timers;
    std::optional<PingAbortReason> m_reason;
    WakeSignal m_signal;
};

// The hard limit of one row: the row time-out for each attempt (at least one), plus 15 s for the
// core's own start and stop around them.
std::chrono::milliseconds pingRowHardTimeout(std::chrono::milliseconds rowTimeout, int attempts);

// One row's work under its hard limit. A row over its limit answers nothing, is reported to
// `onHardTimeout` and counts toward the wedged rows; a row that ends in time breaks that run.
// The work's error reaches the caller. `abort` must outlive the call.
QCoro::Task<std::optional<int>> guardPingRow(PingSweepAbort &abort,
    std::function<void(std::chrono::milliseconds limit)> onHardTimeout, std::chrono::milliseconds rowTimeout,
    int attempts, std::function<QCoro::Task<std::optional<int>>()> work);

// Waits for the sweep's work or its abort, whichever comes first; the caller reads the abort's
// reason. The work is not stopped. `abort` must outlive the call.
QCoro::Task<void> runSweepGuarded(PingSweepAbort &abort, std::function<QCoro::Task<void>()> work);

} // namespace mirvo
