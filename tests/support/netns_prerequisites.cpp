#include "support/netns_prerequisites.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace mirvo::test {

std::string netnsUnavailableReason(bool tun)
{
    if (geteuid() != 0)
        return "network namespaces need root; the namespace tests run as root in CI";
    // A namespace of a thread of its own, gone with that thread: the test program stays where it is.
    int unshareError = 0;
    std::thread([&unshareError] { unshareError = unshare(CLONE_NEWNET) == 0 ? 0 : errno; }).join();
    if (unshareError != 0)
        return std::string("network namespaces cannot be made here: ") + std::strerror(unshareError);
    if (tun) {
        const int fd = open("/dev/net/tun", O_RDWR | O_CLOEXEC);
        if (fd < 0)
            return std::string("no TUN device here: /dev/net/tun: ") + std::strerror(errno);
        close(fd);
    }
    return {};
}

} // namespace mirvo::test
