#include "features/shell/shell_timer.h"

#include <QTimer>

namespace mirvo {

ShellTimer::~ShellTimer()
{
    cancel();
}

void ShellTimer::start(std::chrono::milliseconds delay, std::function<void()> callback)
{
    arm(delay, false, std::move(callback));
}

void ShellTimer::startPeriodic(std::chrono::milliseconds interval, std::function<void()> callback)
{
    arm(interval, true, std::move(callback));
}

void ShellTimer::cancel()
{
    if (!m_timer)
        return;
    // The callback may be the one cancelling: the QTimer goes once control is back in the loop.
    m_timer->stop();
    m_timer->disconnect();
    m_timer->deleteLater();
    m_timer = nullptr;
}

bool ShellTimer::isActive() const
{
    return m_timer && m_timer->isActive();
}

void ShellTimer::arm(std::chrono::milliseconds interval, bool periodic, std::function<void()> callback)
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
