#pragma once

// Starting asynchronous work that nobody waits for. The work runs on the calling thread's event
// loop as any coroutine does; an error it raises is written to the debug output under `what`,
// redacted as every log text is, instead of vanishing with the dropped task.

#include <QCoroTask>

namespace mirvo {

void runDetached(QCoro::Task<void> task, const char *what);

// How many detached tasks of the whole process have not ended yet. What a step set off has
// finished once this is back to zero, which is how tests wait for it.
int runningDetachedTasks();

// How many detached tasks the process has started so far; with runningDetachedTasksSince, a
// caller counts only the tasks started after it looked, not those of whoever came before.
quint64 detachedTasksStarted();
// How many of the tasks started after `started` tasks (an answer of detachedTasksStarted)
// have not ended yet.
int runningDetachedTasksSince(quint64 started);

} // namespace mirvo
