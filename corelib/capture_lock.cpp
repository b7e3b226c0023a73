#include "capture_lock.h"

#include "kernel_net.h"

#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>

namespace mirvo::corelib {

namespace {

// The owner of the lock's interface; nothing when there is none (let go meanwhile).
std::optional<uid_t> lockHolder()
{
    const CaptureJudgement captures = judgeCapture(readLinkFacts());
    if (captures.unreadable)
        return CaptureLock::kUnknownHolder;
    for (const CaptureLink &link : captures.links)
        if (link.role == CaptureLink::Role::Lock)
            return link.owner;
    return std::nullopt;
}

} // namespace

CaptureLock::Attempt CaptureLock::take()
{
    // The holder may let go between a refused interface and the question who holds it.
    for (int attempt = 0; attempt < 5; ++attempt) {
        const int fd = open("/dev/net/tun", O_RDWR | O_CLOEXEC);
        if (fd < 0)
            return {};
        ifreq request {};
        // Exclusive: an interface of that name that stands already refuses, whoever holds it.
        request.ifr_flags = IFF_TUN | IFF_NO_PI | IFF_TUN_EXCL;
        std::strncpy(request.ifr_name, kInterfaceName, IFNAMSIZ - 1);
        if (ioctl(fd, TUNSETIFF, &request) == 0) {
            if (ioctl(fd, TUNSETOWNER, static_cast<unsigned long>(getuid())) != 0) {
                close(fd); // a lock that cannot say whose it is would refuse its own owner
                return {};
            }
            Attempt taken;
            taken.lock.reset(new CaptureLock(fd));
            return taken;
        }
        const int error = errno;
        close(fd);
        if (error != EBUSY && error != EEXIST)
            return {};
        if (const std::optional<uid_t> holder = lockHolder()) {
            Attempt busy;
            busy.held = true;
            busy.holder = *holder;
            return busy;
        }
    }
    Attempt busy;
    busy.held = true;
    busy.holder = kUnknownHolder;
    return busy;
}

CaptureLock::~CaptureLock()
{
    close(fd_);
}

} // namespace mirvo::corelib
