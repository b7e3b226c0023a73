#pragma once

// Starting asynchronous work that nobody waits for. The work runs on the calling thread's event
// loop as any coroutine does; an error it raises is written to the debug output under `what`,
// redacted as every log text is, instead of vanishing with the dropped task.

#include <QCoroTask>

namespace mirvo {

void runDetached(QCoro::Task<void> task, const char *what);

} // namespace mirvo
