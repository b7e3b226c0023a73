#include "base/network_admin.h"

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace mirvo {

namespace {

// Asked of the kernel rather than read from /proc/self/status: that file reports a size of 0,
// so a reader that stops at its apparent end never sees a line of it.
bool readCapabilities(__user_cap_data_struct (&data)[_LINUX_CAPABILITY_U32S_3])
{
    __user_cap_header_struct header {_LINUX_CAPABILITY_VERSION_3, 0};
    return syscall(SYS_capget, &header, data) == 0;
}

constexpr unsigned kNetworkAdminBit = 1U << CAP_NET_ADMIN;

} // namespace

bool holdsNetworkAdmin()
{
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] {};
    return readCapabilities(data) && (data[0].effective & kNetworkAdminBit) != 0;
}

bool raiseAmbientNetworkAdmin()
{
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] {};
    if (!readCapabilities(data) || (data[0].permitted & kNetworkAdminBit) == 0)
        return false;
    data[0].inheritable |= kNetworkAdminBit;
    __user_cap_header_struct header {_LINUX_CAPABILITY_VERSION_3, 0};
    return syscall(SYS_capset, &header, data) == 0
        && prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, CAP_NET_ADMIN, 0, 0) == 0;
}

} // namespace mirvo
