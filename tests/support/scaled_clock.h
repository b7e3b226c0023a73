#pragma once

// A real clock that runs faster: its time moves `factor` times as fast as the machine's and its
// timers fire that much sooner, so a flow that waits seconds on its clock runs in milliseconds
// against real servers (whose own time-outs stay real).

#include "core/clock.h"

#include <QDateTime>
#include <QElapsedTimer>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>

namespace mirvo::test {

class ScaledClock final : public Clock {
public:
    explicit ScaledClock(int factor) : m_factor(std::max(1, factor)) { m_elapsed.start(); }

    QDateTime nowUtc() const override { return m_base.addMSecs(m_elapsed.elapsed() * m_factor); }
    std::unique_ptr<ClockTimer> makeTimer() override { return std::make_unique<Timer>(m_factor); }

private:
    struct Timer final : ClockTimer {
        explicit Timer(int factor) : factor(factor) { }
        void start(std::chrono::milliseconds delay, std::function<void()> callback) override { inner.start(scaled(delay), std::move(callback)); }
        void startPeriodic(std::chrono::milliseconds interval, std::function<void()> callback) override
        {
            inner.startPeriodic(scaled(interval), std::move(callback));
        }
        void cancel() override { inner.cancel(); }
        bool isActive() const override { return inner.isActive(); }
        std::chrono::milliseconds scaled(std::chrono::milliseconds span) const
        {
            return std::max(std::chrono::milliseconds(1), span / factor);
        }

        int factor;
        QtClockTimer inner;
    };

    int m_factor;
    QDateTime m_base = QDateTime::currentDateTimeUtc();
    QElapsedTimer m_elapsed;
};

} // namespace mirvo::test
