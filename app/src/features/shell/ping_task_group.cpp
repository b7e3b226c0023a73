#include "features/shell/ping_task_group.h"


namespace mirvo {

PingTaskGroup::PingTaskGroup() : m_state(std::make_shared<State>()) { }

QCoro::Task<void> PingTaskGroup::runCounted(std::shared_ptr<State> state, QCoro::Task<void> task)
{
    try {
        co_await std::move(task);
    } catch (...) {
        if (!state->error)
            state->error = std::current_exception();
    }
    --state->pending;
    state->ended.wake();
}

void PingTaskGroup::start(QCoro::Task<void> task)
{
    ++m_state->pending;
    // A dropped QCoro task keeps running and frees itself when it ends; runCounted catches all.
    runCounted(m_state, std::move(task));
}

QCoro::Task<void> PingTaskGroup::wait()
{
    const std::shared_ptr<State> state = m_state;
    while (state->pending > 0)
        co_await state->ended.next();
    if (state->error)
        std::rethrow_exception(state->error);
}

} // namespace mirvo
