#pragma once

// Runs asynchronous jobs one after another per key: a job queued under a key starts only when
// the job queued before it under the same key has finished (successfully or not). Jobs under
// different keys do not wait for each other.

#include <QCoroTask>
#include <QHash>
#include <QString>

#include <coroutine>
#include <functional>
#include <memory>
#include <vector>

namespace mirvo {

class KeyedSerializer {
public:
    KeyedSerializer();

    template<typename T> QCoro::Task<T> run(QString key, std::function<QCoro::Task<T>()> job)
    {
        auto state = m_state;
        std::shared_ptr<Gate> mine = std::make_shared<Gate>();
        std::shared_ptr<Gate> previous = enqueue(*state, key, mine);
        co_await Wait {previous.get()};
        Release release {state, key, mine};
        co_return co_await job();
    }

    // Keys with a job queued or running; for tests.
    int pendingKeys() const { return int(m_state->last.size()); }

    // The completion signal of one job.
    struct Gate {
        bool done = false;
        std::vector<std::coroutine_handle<>> waiters;
        void complete();
    };

private:
    struct State {
        QHash<QString, std::shared_ptr<Gate>> last;
    };

    struct Wait {
        Gate *gate; // a plain pointer: g++ 12 destroys non-trivial temporaries of co_await twice
        bool await_ready() const noexcept { return !gate || gate->done; }
        void await_suspend(std::coroutine_handle<> h) { gate->waiters.push_back(h); }
        void await_resume() const noexcept { }
    };

    // Completes the job's gate when the job's frame unwinds, whatever the outcome.
    struct Release {
        std::shared_ptr<State> state;
        QString key;
        std::shared_ptr<Gate> gate;
        ~Release() { finish(*state, key, gate); }
    };

    // Makes `mine` the key's last gate; answers the gate it replaces (none when the key was idle).
    static std::shared_ptr<Gate> enqueue(State &state, const QString &key, const std::shared_ptr<Gate> &mine);
    static void finish(State &state, const QString &key, const std::shared_ptr<Gate> &gate);

    std::shared_ptr<State> m_state;
};

} // namespace mirvo
