/*
 * Both waits check the process state first, since a signal emitted earlier would not come again,
 * and only then listen through a SignalWait.
 */
#include "core/process_wait.h"

#include "core/signal_wait.h"

namespace mirvo {

QCoro::Task<bool> processStarted(QProcess &process, std::chrono::milliseconds limit)
{
    if (process.state() != QProcess::Starting) {
        const bool running = process.state() == QProcess::Running;
        co_return running;
    }
    bool started = false;
    SignalWait wait(limit);
    wait.listen(&process, &QProcess::started, [&started] { started = true; });
    // An error also ends the wait as arrived, so the answer is `started`, which only the started
    // signal sets, and not the wait's result.
    wait.listen(&process, &QProcess::errorOccurred);
    co_await wait.end();
    co_return started;
}

QCoro::Task<bool> processFinished(QProcess &process, std::optional<std::chrono::milliseconds> limit)
{
    if (process.state() == QProcess::NotRunning)
        co_return true;
    SignalWait wait(limit);
    wait.listen(&process, &QProcess::finished);
    const bool ended = co_await wait.end();
    co_return ended;
}

} // namespace mirvo
