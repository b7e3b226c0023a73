#include "capture_lock.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <optional>

namespace mirvo::corelib {

namespace {

constexpr int kOwnerAnswerMs = 1000;

// The name without a terminator after a leading zero byte: an abstract name, which no file
// stands for and which the kernel drops with its last socket.
sockaddr_un lockAddress(socklen_t *length)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const size_t size = std::strlen(CaptureLock::kName);
    std::memcpy(address.sun_path + 1, CaptureLock::kName, size);
    *length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + size);
    return address;
}

std::optional<uid_t> uidText(const char *text)
{
    if (!text || !*text)
        return std::nullopt;
    char *end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text, &end, 10);
    if (errno != 0 || *end != '\0' || value >= UINT32_MAX)
        return std::nullopt;
    return uid_t(value);
}

// Who holds the name: nothing when it was let go meanwhile.
std::optional<CaptureLock::Attempt> askHolder(const sockaddr_un &address, socklen_t length)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    CaptureLock::Attempt held;
    held.held = true;
    held.holder = uid_t(-1); // not known
    if (fd < 0)
        return held;
    if (connect(fd, reinterpret_cast<const sockaddr *>(&address), length) != 0) {
        const int error = errno;
        close(fd);
        if (error == ECONNREFUSED || error == ENOENT)
            return std::nullopt;
        return held;
    }
    ucred peer {};
    socklen_t size = sizeof peer;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) {
        close(fd);
        return held;
    }
    // A name anyone may bind: held by a process that cannot make a capture, it stands for none,
    // and must not keep every user of the machine from connecting.
    const std::optional<bool> netAdmin = peer.pid > 0 && peer.uid != 0
        ? processHasNetAdmin("/proc/" + std::to_string(peer.pid))
        : std::optional<bool>(true);
    if (netAdmin == false) {
        close(fd);
        return CaptureLock::Attempt {};
    }
    held.holder = peer.uid;
    // Root holds captures for the user who started it, and says so; any other holder is the
    // user the kernel names.
    if (peer.uid == 0) {
        pollfd p {fd, POLLIN, 0};
        char text[16] = {};
        if (poll(&p, 1, kOwnerAnswerMs) == 1) {
            const ssize_t n = read(fd, text, sizeof text - 1);
            std::string line(text, size_t(std::max<ssize_t>(n, 0)));
            if (const auto end = line.find('\n'); end != std::string::npos)
                held.holder = uidText(line.substr(0, end).c_str()).value_or(held.holder);
        }
    }
    close(fd);
    return held;
}

} // namespace

std::optional<bool> processHasNetAdmin(const std::string &procDir)
{
    std::ifstream status(procDir + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("CapEff:", 0) == 0)
            return ((std::stoull(line.substr(7), nullptr, 16) >> CAP_NET_ADMIN) & 1) != 0;
    }
    return std::nullopt;
}

uid_t CaptureLock::ownerUid()
{
    if (const uid_t own = getuid(); own != 0)
        return own;
    for (const char *variable : {"PKEXEC_UID", "SUDO_UID"}) {
        if (const auto uid = uidText(std::getenv(variable)))
            return *uid;
    }
    return 0;
}

CaptureLock::Attempt CaptureLock::take()
{
    socklen_t length = 0;
    const sockaddr_un address = lockAddress(&length);
    // The holder may let go between a refused bind and the question who holds it.
    for (int attempt = 0; attempt < 5; ++attempt) {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        int wake[2] = {-1, -1};
        if (fd >= 0 && bind(fd, reinterpret_cast<const sockaddr *>(&address), length) == 0) {
            // The name is ours; without a way to answer questions it is let go again, and the
            // start goes on as without the lock.
            if (listen(fd, 64) != 0 || pipe2(wake, O_CLOEXEC) != 0) {
                close(fd);
                return {};
            }
            Attempt taken;
            try {
                taken.lock.reset(new CaptureLock(fd, wake));
            } catch (const std::exception &) { // no thread to be had
                for (int descriptor : {fd, wake[0], wake[1]})
                    close(descriptor);
                return {};
            }
            return taken;
        }
        const bool inUse = fd >= 0 && errno == EADDRINUSE;
        if (fd >= 0)
            close(fd);
        if (!inUse)
            return {};
        if (auto holder = askHolder(address, length))
            return std::move(*holder);
    }
    Attempt busy;
    busy.held = true;
    busy.holder = uid_t(-1);
    return busy;
}

CaptureLock::CaptureLock(int fd, const int wake[2]) : fd_(fd), wake_ {wake[0], wake[1]}
{
    answering_ = std::thread([this] { answerLoop(); });
}

CaptureLock::~CaptureLock()
{
    const char stop = 1;
    [[maybe_unused]] const ssize_t written = write(wake_[1], &stop, 1);
    answering_.join();
    close(fd_);
    close(wake_[0]);
    close(wake_[1]);
}

// Accepts each question and answers it with the owner's user id: a connection left waiting would
// fill the queue, and then nobody could ask.
void CaptureLock::answerLoop()
{
    const std::string owner = std::to_string(ownerUid()) + "\n";
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    for (;;) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents)
            return;
        const int asker = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (asker < 0)
            continue;
        [[maybe_unused]] const ssize_t sent = send(asker, owner.data(), owner.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        close(asker);
    }
}

} // namespace mirvo::corelib
