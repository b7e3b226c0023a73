#include "runner/os/teardown_limit.h"

#include <thread>

#include <unistd.h>

namespace mirvo {

void limitTeardown(std::chrono::milliseconds limit, int status)
{
    // Detached: a teardown that finishes in time ends the process, and the thread with it.
    std::thread([limit, status] {
        std::this_thread::sleep_for(limit);
        ::_exit(status);
    }).detach();
}

} // namespace mirvo
