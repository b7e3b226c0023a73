#pragma once

// The one way a coroutine here waits for a Qt signal with a time limit: waitForSignal and
// nextSignal below, with a limit or without. WakeSignal::next (core/wake_signal.h) and
// awaitWithin (core/await_within.h) wait through them too. Never await QCoro's timed signal
// waits, `qCoro(sender, &Sender::signal, limit)`, nor its timed waits of a process or socket
// (`qCoro(process).waitForFinished(limit)`), nor an untimed wait on `this`:
// scripts/check_coroutine_pitfalls.sh refuses them. An untimed `qCoro(sender, &Sender::signal)`
// on an object the waiting frame owns and outlives stays allowed: app/src/data/http_client.cpp
// waits for its reply's finished() so, its own timers ending the reply, which then emits it.
//
// QCoro's waits connect the signal with a queued call whose receiver is the sender, and resume
// directly on a time-out. When the signal comes just as the limit runs out, the queued call is
// already posted; the waiter goes on, ends and frees its frame, and the posted call then resumes
// that freed frame. And when the sender goes, or emits its last signal from its destructor, the
// posted call goes with it and the waiter is never resumed. Here every connection, the timer and
// the resumption itself belong to a receiver that lives in the waiting frame, so whatever is
// still posted when the wait ends is dropped with it, and the sender's end ends the wait.

#include <QCoroTask>
#include <QMetaObject>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <coroutine>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace mirvo {

class SignalWait {
public:
    // Without a limit the wait ends only with a signal listened to, or with its sender's end.
    explicit SignalWait(std::optional<std::chrono::milliseconds> limit = std::nullopt);
    SignalWait(const SignalWait &) = delete;
    SignalWait &operator=(const SignalWait &) = delete;

    // Listens to one signal of `sender`, and to its end: the first signal listened to ends the
    // wait as arrived, the end of a sender as not arrived. `keep` receives the signal's arguments
    // before the wait ends.
    template<typename Sender, typename Signal, typename Keep>
    void listen(const Sender *sender, Signal signal, Keep keep)
    {
        m_connections.push_back(QObject::connect(sender, signal, &m_receiver, [this, keep](const auto &...values) {
            if (m_finished)
                return;
            // A signal's private tag (QPrivateSignal) comes along as a last argument.
            if constexpr (std::is_invocable_v<const Keep &, decltype(values)...>)
                keep(values...);
            else
                keep();
            finish(true);
        }));
        m_connections.push_back(QObject::connect(sender, &QObject::destroyed, &m_receiver, [this] { finish(false); }));
    }
    template<typename Sender, typename Signal> void listen(const Sender *sender, Signal signal)
    {
        listen(sender, signal, [](const auto &...) {});
    }

    // The end of the wait: true when a signal came, false when the limit passed first or a
    // sender went.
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
    std::optional<std::chrono::milliseconds> m_limit;
    std::vector<QMetaObject::Connection> m_connections;
    std::coroutine_handle<> m_waiter;
    bool m_finished = false;
    bool m_arrived = false;
};

// True when `sender` emitted `signal` within `limit`, false when the limit passed first or the
// sender is gone. The resumption always comes from the event loop, never from inside the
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

// Without a limit: true when the signal came, false when the sender went first (a destructor
// that emits the signal still counts as the signal).
template<typename Sender, typename Signal> QCoro::Task<bool> waitForSignal(const Sender *sender, Signal signal)
{
    if (!sender)
        co_return false;
    SignalWait wait;
    wait.listen(sender, signal);
    const bool arrived = co_await wait.end();
    co_return arrived;
}

// The arguments of the next emission of `signal`, nothing when the sender went first or `limit`
// (when given) passed.
template<typename Sender, typename Owner, typename... Args>
QCoro::Task<std::optional<std::tuple<std::decay_t<Args>...>>> nextSignal(
    const Sender *sender, void (Owner::*signal)(Args...), std::optional<std::chrono::milliseconds> limit = std::nullopt)
{
    std::optional<std::tuple<std::decay_t<Args>...>> values;
    if (!sender)
        co_return values;
    SignalWait wait(limit);
    wait.listen(sender, signal, [&values](const auto &...arguments) { values.emplace(arguments...); });
    co_await wait.end();
    co_return values;
}

} // namespace mirvo
