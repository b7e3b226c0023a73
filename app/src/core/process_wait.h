#pragma once

// Waiting for an outside program without holding up the thread: QProcess's own waitFor… block
// it, and QCoro's timed waits of a process are the trap core/signal_wait.h describes. Both waits
// go through SignalWait, and both end, as not arrived, when the process object goes.

#include <QCoroTask>
#include <QProcess>

#include <chrono>
#include <optional>

namespace mirvo {

// True once `process` (started with start()) runs, false when it could not start, `limit` passed
// first or the process object went.
QCoro::Task<bool> processStarted(QProcess &process, std::chrono::milliseconds limit);

// True once `process` has ended, however (an exit or a crash); false when `limit` (when given)
// passed first or the process object went. A process that is not running has ended.
QCoro::Task<bool> processFinished(QProcess &process, std::optional<std::chrono::milliseconds> limit);

} // namespace mirvo
