#include "platform/alert_sound.h"

#include <QApplication>
#include <QGuiApplication>
#include <QThread>

#include <utility>

namespace mirvo {

namespace {

std::function<void()> &player()
{
    static std::function<void()> current;
    return current;
}

void ringDesktopBell()
{
    // The bell belongs to the window system, which only a GUI application on its own thread has.
    auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    if (!app || QThread::currentThread() != app->thread())
        return;
    QApplication::beep();
}

} // namespace

void playAlertSound() noexcept
{
    try {
        if (player())
            player()();
        else
            ringDesktopBell();
    } catch (...) {
        // A sound that cannot be played is no failure of whatever asked for it.
    }
}

std::function<void()> setAlertSoundPlayer(std::function<void()> next)
{
    return std::exchange(player(), std::move(next));
}

} // namespace mirvo
