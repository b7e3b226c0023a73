// Opening the TUN device, and telling apart why the system refused it: a device whose own
// permissions keep this account out (a container that leaves it 0600 to root) is mended by its
// administrator, not by giving this program a capability again.
#pragma once

#include "core_error_code.h"

#include <sys/types.h>

#include <string>
#include <system_error>
#include <vector>

namespace mirvo::corelib {

// Who may open the device, as its own file says.
struct TunDeviceAccess {
    mode_t mode = 0; // the permission bits
    uid_t owner = 0;
    gid_t group = 0;
};

// Who asks: the effective user and every group it acts with.
struct TunOpener {
    uid_t uid = 0;
    std::vector<gid_t> groups;
};

// Whether the device's permission bits alone keep the opener from reading and writing it: the
// bits of the opener's class (owner, else group, else others) lack one of the two. Root passes
// permission bits, so they never keep it out.
bool tunModeKeepsOut(const TunDeviceAccess &device, const TunOpener &opener);

// The code of a refused open of the device (errno `error`), given what its file said, when it
// could be read. Only EACCES comes from the permission bits: EPERM is a device list's refusal
// (a container's), which the bits do not show.
CoreErrorCode tunOpenFailureCode(int error, const TunDeviceAccess *device, const TunOpener &opener);

// A refused open, with its code and, in its words, the device's mode and owner beside this
// process's user, for the System log.
class TunOpenError : public std::system_error {
public:
    TunOpenError(int error, const std::string &words, CoreErrorCode failure)
        : std::system_error(error, std::generic_category(), words), failure_(failure)
    {
    }
    CoreErrorCode failure() const { return failure_; }

private:
    CoreErrorCode failure_;
};

inline constexpr const char *kTunDevicePath = "/dev/net/tun";

// Opens `path` for reading and writing (close-on-exec), or throws TunOpenError.
int openTunDevice(const char *path = kTunDevicePath);

} // namespace mirvo::corelib
