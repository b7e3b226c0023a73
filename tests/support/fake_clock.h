#pragma once

// A clock that moves only when the test moves it. advance() fires every timer that falls due on
// the way, in the order of their due times (periodic ones as often as they fall due), with the
// clock standing at each one's due time while its callback runs.

#include "core/clock.h"

#include <QCoreApplication>
#include <QDateTime>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace mirvo::test {

class FakeClock final : public Clock {
public:
    explicit FakeClock(const QDateTime &start = QDateTime(QDate(2025, 3, 5), QTime(9, 0), Qt::UTC))
    {
        m_state->now = start.toUTC();
    }

    QDateTime nowUtc() const override { return m_state->now; }
    std::unique_ptr<ClockTimer> makeTimer() override { return std::make_unique<Timer>(m_state); }

    void setNow(const QDateTime &now) { m_state->now = now.toUTC(); }
    // Moves the clock on, firing what falls due; then lets the event loop run the coroutines the
    // callbacks woke (a sleep resumes on the next turn of the loop).
    void advance(std::chrono::milliseconds by)
    {
        const QDateTime end = m_state->now.addMSecs(by.count());
        for (;;) {
            Timer *next = nullptr;
            for (Timer *timer : m_state->timers)
                if (timer->due && *timer->due <= end && (!next || *timer->due < *next->due))
                    next = timer;
            if (!next)
                break;
            m_state->now = *next->due;
            std::function<void()> callback = next->callback;
            if (next->interval)
                next->due = m_state->now.addMSecs(std::max<qint64>(1, next->interval->count()));
            else
                next->reset();
            callback();
        }
        m_state->now = end;
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
    // Timers that are running now.
    int activeTimers() const
    {
        return int(std::count_if(m_state->timers.begin(), m_state->timers.end(), [](Timer *t) { return t->isActive(); }));
    }

private:
    struct Timer;
    struct State {
        QDateTime now;
        std::vector<Timer *> timers;
    };
    struct Timer final : ClockTimer {
        explicit Timer(std::shared_ptr<State> state) : state(std::move(state)) { this->state->timers.push_back(this); }
        ~Timer() override { std::erase(state->timers, this); }
        void start(std::chrono::milliseconds delay, std::function<void()> run) override { arm(delay, std::nullopt, std::move(run)); }
        void startPeriodic(std::chrono::milliseconds interval, std::function<void()> run) override
        {
            arm(interval, interval, std::move(run));
        }
        void cancel() override { reset(); }
        bool isActive() const override { return due.has_value(); }
        void reset()
        {
            due.reset();
            interval.reset();
            callback = {};
        }
        void arm(std::chrono::milliseconds delay, std::optional<std::chrono::milliseconds> every, std::function<void()> run)
        {
            due = state->now.addMSecs(delay.count());
            interval = every;
            callback = std::move(run);
        }

        std::shared_ptr<State> state;
        std::optional<QDateTime> due;
        std::optional<std::chrono::milliseconds> interval;
        std::function<void()> callback;
    };

    std::shared_ptr<State> m_state = std::make_shared<State>();
};

} // namespace mirvo::test
