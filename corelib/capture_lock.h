// The one capture of a machine. Its TUN, table, rules and routes have fixed names, so two captures
// in one network namespace would take each other down; the owner of one holds an abstract unix
// socket name for as long as it stands. The kernel keeps such names per network namespace, as a
// capture is, and lets go of the name when the owner's process ends however it ends. Whoever finds
// the name taken connects to it and learns from the kernel (SO_PEERCRED) who holds it.
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace mirvo::corelib {

class CaptureLock {
public:
    static constexpr const char *kName = "mirvo_core capture";
    static constexpr const char *kOtherUsersCapture = "another user's VPN is connected on this computer";

    struct Attempt {
        std::unique_ptr<CaptureLock> lock; // set when taken
        // Another capture's owner holds the lock (else, without the lock, the name is held by a
        // process that cannot own a capture: no capture stands behind it).
        bool held = false;
        uid_t holder = 0; // the user that capture belongs to, when held
    };
    // Never throws. Without the lock and not `held` (the name held by a process that cannot
    // capture, or no socket to be had), a start goes on as it did before there was a lock.
    static Attempt take();

    // The user this process's captures belong to: its own, or, for a root process started through
    // pkexec or sudo, the user who started it.
    static uid_t ownerUid();

    ~CaptureLock();
    CaptureLock(const CaptureLock &) = delete;
    CaptureLock &operator=(const CaptureLock &) = delete;

private:
    CaptureLock(int fd, const int wake[2]);
    void answerLoop();
    int fd_ = -1;
    int wake_[2] = {-1, -1};
    std::thread answering_;
};

// Whether the process (its /proc folder) holds CAP_NET_ADMIN in its effective set; nothing when
// its status cannot be read.
std::optional<bool> processHasNetAdmin(const std::string &procDir);

} // namespace mirvo::corelib
