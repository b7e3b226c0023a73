/*
 * Finds a loopback port by letting the system choose one, and keeps a process-wide set of leased
 * numbers so that simultaneous leases differ.
 */
#include "native/xray/loopback_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <set>

namespace mirvo {

namespace {

std::mutex leaseMutex;
std::set<int> leased;

constexpr int kLeaseTries = 20;

} // namespace

int pickFreeLoopbackPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port was left at zero, so bind picks a free one and getsockname writes it back into
    // address.
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0;
    ::close(fd);
    return bound ? ntohs(address.sin_port) : 0;
}

LoopbackPortLease::LoopbackPortLease()
{
    std::lock_guard lock(leaseMutex);
    for (int i = 0; i < kLeaseTries && m_port == 0; ++i) {
        const int port = pickFreeLoopbackPort();
        // A failed insert means another lease holds the number, so the next try asks again; after
        // the last one the port stays 0.
        if (port > 0 && leased.insert(port).second)
            m_port = port;
    }
}

LoopbackPortLease::~LoopbackPortLease()
{
    std::lock_guard lock(leaseMutex);
    // A failed lease erases 0, which is never in the set.
    leased.erase(m_port);
}

} // namespace mirvo
