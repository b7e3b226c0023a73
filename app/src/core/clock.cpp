#include "core/clock.h"

#include "core/wake_signal.h"

#include <QTimer>

namespace mirvo {

namespace {

class SystemClock final : public Clock {
public:
    QDateTime nowUtc() const override { return QDateTime::currentDateTimeUtc(); }
    std::unique_ptr<ClockTimer> makeTimer() override { return std::make_unique<QtClockTimer>(); }
};

} // namespace

QCoro::Task<void> Clock::sleep(std::chrono::milliseconds delay)
{
    WakeSignal wake;
    bool due = false;
    const std::unique_ptr<ClockTimer> timer = makeTimer();
    timer->start(delay, [&due, &wake] {
        due = true;
        wake.wake();
    });
    while (!due)
        co_await wake.next();
}

const std::shared_ptr<Clock> &Clock::system()
{
    static const std::shared_ptr<Clock> clock = std::make_shared<SystemClock>();
    return clock;
}

QtClockTimer::~QtClockTimer()
{
    cancel();
}

void QtClockTimer::start(std::chrono::milliseconds delay, std::function<void()> callback)
{
    arm(delay, false, std::move(callback));
}

void QtClockTimer::startPeriodic(std::chrono::milliseconds interval, std::function<void()> callback)
{
    arm(interval, true, std::move(callback));
}

void QtClockTimer::cancel()
{
    if (!m_timer)
        return;
    // The callback may be the one cancelling: the QTimer goes once control is back in the loop.
    m_timer->stop();
    m_timer->disconnect();
    m_timer->deleteLater();
    m_timer = nullptr;
}

bool QtClockTimer::isActive() const
{
    return m_timer && m_timer->isActive();
}

void QtClockTimer::arm(std::chrono::milliseconds interval, bool periodic, std::function<void()> callback)
{
    cancel();
    auto *timer = new QTimer;
    timer->setSingleShot(!periodic);
    timer->setInterval(interval);
    m_timer = timer;
    QObject::connect(timer, &QTimer::timeout, timer, [this, timer, periodic, callback = std::move(callback)] {
        if (periodic || m_timer != timer) {
            callback();
            return;
        }
        // A one-shot timer is spent before its callback runs, so the callback may start it again;
        // the callback is copied out first because cancelling lets go of this connection.
        const std::function<void()> run = callback;
        cancel();
        run();
    });
    timer->start();
}

} // namespace mirvo
