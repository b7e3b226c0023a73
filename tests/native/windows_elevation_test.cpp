// Whether a core library loaded into this process (a test's double, not the network helper) may
// create the tunnel adapter, asked in a process that is not root: one holding CAP_NET_ADMIN and
// one without. With the helper, the helper is asked (core_helper_binding_test.cpp).
#include "native/windows_elevation.h"

#include "native/core_double_fixture.h"

#include <grp.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace mirvo;

namespace {

constexpr uid_t kNobody = 65534;

// The answer of a child that became "nobody" in a network namespace of its own, keeping
// CAP_NET_ADMIN (permitted, effective and ambient) when `keepNetworkAdmin`; 0/1 for the answer,
// anything else when the child could not be set up.
int answerOfUnprivilegedChild(bool keepNetworkAdmin)
{
    const pid_t child = fork();
    if (child == 0) {
        if (unshare(CLONE_NEWNET) != 0 || prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0 || setgroups(0, nullptr) != 0
            || setresgid(kNobody, kNobody, kNobody) != 0 || setresuid(kNobody, kNobody, kNobody) != 0)
            _exit(10);
        __user_cap_header_struct header {_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] {};
        const unsigned bit = keepNetworkAdmin ? 1U << CAP_NET_ADMIN : 0;
        data[0].permitted = data[0].effective = data[0].inheritable = bit;
        if (syscall(SYS_capset, &header, data) != 0)
            _exit(11);
        if (keepNetworkAdmin && prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, CAP_NET_ADMIN, 0, 0) != 0)
            _exit(12);
        _exit(windowsProcessIsElevated() ? 1 : 0);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

class WindowsElevationTest : public test::CoreLibraryFixture { };

TEST_F(WindowsElevationTest, ANonRootProcessIsElevatedExactlyWhileItHoldsTheNetworkCapability)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to start a child as another user with a chosen capability";
    EXPECT_TRUE(windowsProcessIsElevated()); // root
    EXPECT_EQ(answerOfUnprivilegedChild(true), 1);
    EXPECT_EQ(answerOfUnprivilegedChild(false), 0);
}

} // namespace
