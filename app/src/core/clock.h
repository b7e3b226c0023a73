#pragma once

// The time of day and the timers that flows wait on, behind one seam: the program runs on the
// system clock and Qt's timers, tests on a clock they move by hand (tests/support/fake_clock.h),
// so a poll every 15 s or a quote that expires in ten minutes is tested without waiting for it.

#include <QCoroTask>
#include <QDateTime>

#include <chrono>
#include <functional>
#include <memory>

class QTimer;

namespace mirvo {

// A timer: not running until started, cancelled by its owner, and safe to cancel or restart from
// inside its own callback. A cancelled or destroyed timer's callback never runs, so a late tick
// cannot touch state that was torn down.
class ClockTimer {
public:
    virtual ~ClockTimer() = default;
    // Each replaces whatever ran before.
    virtual void start(std::chrono::milliseconds delay, std::function<void()> callback) = 0;
    virtual void startPeriodic(std::chrono::milliseconds interval, std::function<void()> callback) = 0;
    virtual void cancel() = 0;
    virtual bool isActive() const = 0;
};

class Clock {
public:
    virtual ~Clock() = default;
    virtual QDateTime nowUtc() const = 0;
    virtual std::unique_ptr<ClockTimer> makeTimer() = 0;
    // Completes once `delay` has passed on this clock. Dropping the task drops the wait.
    QCoro::Task<void> sleep(std::chrono::milliseconds delay);

    // The system's clock, shared by everything that was handed no other.
    static const std::shared_ptr<Clock> &system();
};

// A ClockTimer on a QTimer of the calling thread's event loop.
class QtClockTimer : public ClockTimer {
public:
    QtClockTimer() = default;
    ~QtClockTimer() override;
    QtClockTimer(const QtClockTimer &) = delete;
    QtClockTimer &operator=(const QtClockTimer &) = delete;

    void start(std::chrono::milliseconds delay, std::function<void()> callback) override;
    void startPeriodic(std::chrono::milliseconds interval, std::function<void()> callback) override;
    void cancel() override;
    bool isActive() const override;

private:
    void arm(std::chrono::milliseconds interval, bool periodic, std::function<void()> callback);

    QTimer *m_timer = nullptr;
};

} // namespace mirvo
