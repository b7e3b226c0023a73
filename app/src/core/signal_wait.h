#pragma once

// Waits for a Qt signal with a time limit.
//
// QCoro's own timed wait, `qCoro(sender, &Sender::signal, limit)`, connects the signal with a
// queued call whose receiver is the sender and resumes directly on a time-out. When the signal
// comes just as the limit runs out, the queued call is already posted; the waiter goes on, ends
// and frees its frame, and the posted call then resumes that freed frame. Here every connection,
// the timer and the resumption itself belong to a receiver that lives in the waiting frame, so
// whatever is still posted when the wait ends is dropped with it.

#include <QCoroTask>
#include <QMetaObject>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <coroutine>

namespace mirvo {

class SignalWait {
public:
    explicit SignalWait(std::chrono::milliseconds limit);
    SignalWait(const SignalWait &) = delete;
    SignalWait &operator=(const SignalWait &) = delete;

    // Listens to one signal of `sender`; its arguments are not kept.
    template<typename Sender, typename Signal> void listen(const Sender *sender, Signal signal)
    {
        m_connection = QObject::connect(sender, signal, &m_receiver, [this] { finish(true); });
    }

    // The end of the wait: true when the signal came, false when the limit passed first.
    struct End {
        SignalWait *wait; // a plain pointer: g++ 12 destroys non-trivial temporaries of co_await twice
        bool await_ready() const noexcept { return wait->m_finished; }
        void await_suspend(std::coroutine_handle<> waiter) { wait->start(waiter); }
        bool await_resume() const noexcept { return wait->m_arrived; }
    };
    End end() { return End {this}; }

private:
    void start(std::coroutine_handle<> waiter);
    void finish(bool arrived);

    QObject m_receiver;
    QTimer m_timer;
    QMetaObject::Connection m_connection;
    std::coroutine_handle<> m_waiter;
    bool m_finished = false;
    bool m_arrived = false;
};

// True when `sender` emitted `signal` within `limit`, false when the limit passed first (or the
// sender is already gone). The resumption always comes from the event loop, never from inside the
// sender's emission, so the waiter may delete the sender.
template<typename Sender, typename Signal>
QCoro::Task<bool> waitForSignal(const Sender *sender, Signal signal, std::chrono::milliseconds limit)
{
    if (!sender)
        co_return false;
    SignalWait wait(limit);
    wait.listen(sender, signal);
    const bool arrived = co_await wait.end();
    co_return arrived;
}

} // namespace mirvo
