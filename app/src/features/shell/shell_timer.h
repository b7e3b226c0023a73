#pragma once

// A timer a controller field can hold: not running until started, cancelled by the owner, and
// safe to cancel or restart from inside its own callback. A cancelled timer's callback never runs,
// so a late tick cannot touch state that was torn down.

#include <QObject>

#include <chrono>
#include <functional>
#include <memory>

class QTimer;

namespace mirvo {

class ShellTimer {
public:
    ShellTimer() = default;
    ~ShellTimer();
    ShellTimer(const ShellTimer &) = delete;
    ShellTimer &operator=(const ShellTimer &) = delete;

    // Replaces whatever ran before.
    void start(std::chrono::milliseconds delay, std::function<void()> callback);
    void startPeriodic(std::chrono::milliseconds interval, std::function<void()> callback);
    void cancel();
    bool isActive() const;

private:
    void arm(std::chrono::milliseconds interval, bool periodic, std::function<void()> callback);

    QTimer *m_timer = nullptr;
};

} // namespace mirvo
