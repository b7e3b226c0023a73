#pragma once

// A set of asynchronous workers started together and awaited together: the ping pipeline's TCP
// and proxy workers, the balancer extras and the TSPU workers. The first error of a worker is
// raised by wait() once all of them have ended.

#include "core/wake_signal.h"

#include <QCoroTask>

#include <exception>
#include <memory>

namespace mirvo {

class PingTaskGroup {
public:
    PingTaskGroup();
    // Starts at once; the group counts it until it ends.
    void start(QCoro::Task<void> task);
    // Until every started task has ended.
    QCoro::Task<void> wait();
    int pending() const { return m_state->pending; }

private:
    struct State {
        int pending = 0;
        std::exception_ptr error;
        WakeSignal ended;
    };
    static QCoro::Task<void> runCounted(std::shared_ptr<State> state, QCoro::Task<void> task);

    std::shared_ptr<State> m_state;
};

} // namespace mirvo
