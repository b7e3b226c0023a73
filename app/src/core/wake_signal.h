#pragma once

// A one-shot "something changed" signal that a coroutine can wait on with a deadline: waiters
// poll their own condition after each wake-up, so a wake-up that comes early or twice is harmless.
// Wait with next(), not on woken(): a wait on the signal itself is resumed through a queued call
// per emission, and a second wake-up in the same turn would then reach a waiter that is gone.

#include <QMetaObject>
#include <QObject>

#include <coroutine>
#include <utility>
#include <vector>

namespace mirvo {

class WakeSignal : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Resumes every coroutine waiting in next() on a later turn of the event loop, then emits
    // woken() for plain listeners.
    void wake()
    {
        for (const std::coroutine_handle<> waiter : std::exchange(m_waiters, {}))
            QMetaObject::invokeMethod(this, [waiter] { waiter.resume(); }, Qt::QueuedConnection);
        emit woken();
    }

    // Waits for the next wake(); any number of wake-ups before the waiter runs again count as one.
    // The signal must outlive the wait.
    struct NextWake {
        WakeSignal *signal; // a plain pointer: g++ 12 destroys non-trivial temporaries of co_await twice
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> waiter) { signal->m_waiters.push_back(waiter); }
        void await_resume() const noexcept { }
    };
    NextWake next() { return NextWake {this}; }

signals:
    void woken();

private:
    std::vector<std::coroutine_handle<>> m_waiters;
};

} // namespace mirvo
