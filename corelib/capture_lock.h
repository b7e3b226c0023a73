// The one capture of a machine. Its TUN, table, rules and routes have fixed names, so two captures
// in one network namespace would take each other down; the owner of one holds a TUN interface of
// its own, kInterfaceName, for as long as it stands. Only a process holding CAP_NET_ADMIN in the
// namespace can make an interface, so no other account can take the lock to keep everyone from
// connecting; the kernel keeps interfaces per network namespace, as a capture is, and removes a
// TUN that was not made persistent when its owner's process ends, however it ends. The interface's
// owner, set when it is made, says whose capture it is.
#pragma once

#include "base/capture_links.h"

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>

namespace mirvo::corelib {

class CaptureLock {
public:
    static constexpr const char *kInterfaceName = mirvo::kCaptureLockName;
    static constexpr const char *kOtherUsersCapture = "another user's VPN is connected on this computer";
    static constexpr const char *kOtherUsersLeftCapture
        = "another user's VPN ended without turning off and blocks this computer's traffic until that user connects "
          "or turns it off again";
    static constexpr uid_t kUnknownHolder = uid_t(-1);

    struct Attempt {
        std::unique_ptr<CaptureLock> lock; // set when taken
        // Another capture's owner holds the lock. Neither taken nor held: this process may not make
        // interfaces (no capability, no /dev/net/tun), and can make no capture either.
        bool held = false;
        uid_t holder = 0; // the user that capture belongs to, when held; kUnknownHolder if unsaid
    };
    // Never throws.
    static Attempt take();

    ~CaptureLock();
    CaptureLock(const CaptureLock &) = delete;
    CaptureLock &operator=(const CaptureLock &) = delete;

private:
    explicit CaptureLock(int fd) : fd_(fd) { }
    int fd_ = -1;
};

} // namespace mirvo::corelib
