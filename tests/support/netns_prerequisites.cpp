#include "support/netns_prerequisites.h"

#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <sched.h>
#include <sys/ioctl.h>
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

int openTun(const char *name)
{
    const int fd = open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return -1;
    ifreq request {};
    request.ifr_flags = IFF_TUN | IFF_NO_PI;
    std::strncpy(request.ifr_name, name, IFNAMSIZ - 1);
    if (ioctl(fd, TUNSETIFF, &request) != 0) {
        const int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

} // namespace mirvo::test
