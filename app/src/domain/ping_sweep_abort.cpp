#include "domain/ping_sweep_abort.h"

#include <QTimer>

namespace mirvo {

namespace {

class QtPingTimers final : public PingTimers {
public:
    std::unique_ptr<QObject> start(std::chrono::milliseconds delay, std::function<void()> fire) override
    {
        auto timer = std::make_unique<QTimer>();
        timer->setSingleShot(true);
        QObject::connect(timer.get(), &QTimer::timeout, timer.get(), std::move(fire));
        timer->start(delay);
        return timer;
    }
};

} // namespace

PingTimers &PingTimers::system()
{
    static QtPingTimers timers;
    return timers;
}

} // namespace mirvo
