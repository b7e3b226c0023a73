#include "runner/os/teardown_limit.h"

#include <chrono>
#include <thread>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace mirvo;
using namespace std::chrono_literals;

// A teardown that never finishes, as one waiting on a resolver that drops every query: the
// process still ends, with the status its event loop returned.
TEST(TeardownLimit, AStuckTeardownEndsWithTheLoopsStatus)
{
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        limitTeardown(50ms, 7);
        for (;;)
            pause();
    }
    int status = 0;
    pid_t ended = 0;
    // Only whether it ends counts; the wait is long enough for any load.
    for (int i = 0; i < 600 && ended == 0; ++i) {
        ended = waitpid(child, &status, WNOHANG);
        if (ended == 0)
            std::this_thread::sleep_for(100ms);
    }
    if (ended == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        FAIL() << "the stuck teardown was not ended";
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
}
