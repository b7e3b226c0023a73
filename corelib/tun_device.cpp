/*
 * Opens the TUN device and turns a refusal into an exception that explains it. On failure
 * openTunDevice gathers this process's identity and the device's stat facts, and
 * tunOpenFailureCode weighs both against errno. The two judging functions make no system calls, so
 * their results depend only on their arguments.
 */
#include "tun_device.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace mirvo::corelib {

namespace {

TunOpener thisProcess()
{
    TunOpener opener;
    opener.uid = geteuid();
    opener.groups.push_back(getegid());
    // The first call only asks for the count. The second can fail or return fewer, so only the
    // entries it filled are copied.
    const int count = getgroups(0, nullptr);
    if (count > 0) {
        std::vector<gid_t> more(std::size_t(count), 0);
        const int read = getgroups(count, more.data());
        if (read > 0)
            opener.groups.insert(opener.groups.end(), more.begin(), more.begin() + read);
    }
    return opener;
}

std::string octal(mode_t mode)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04o", unsigned(mode & 07777));
    return text;
}

} // namespace

bool tunModeKeepsOut(const TunDeviceAccess &device, const TunOpener &opener)
{
    if (opener.uid == 0)
        return false;
    // Exactly one class applies: an owner facing mode 0060 is kept out even if its group could
    // read and write.
    mode_t readWrite = S_IROTH | S_IWOTH;
    if (opener.uid == device.owner)
        readWrite = S_IRUSR | S_IWUSR;
    else if (std::ranges::find(opener.groups, device.group) != opener.groups.end())
        readWrite = S_IRGRP | S_IWGRP;
    return (device.mode & readWrite) != readWrite;
}

CoreErrorCode tunOpenFailureCode(int error, const TunDeviceAccess *device, const TunOpener &opener)
{
    // For an ordinary user, root's device at mode 0600 gives TunDeviceRestricted; at 0666 the same
    // EACCES gives TunDenied.
    if (error == EACCES && device && tunModeKeepsOut(*device, opener))
        return CoreErrorCode::TunDeviceRestricted;
    if (error == EACCES || error == EPERM)
        return CoreErrorCode::TunDenied;
    if (error == ENOENT || error == ENODEV)
        return CoreErrorCode::TunDeviceMissing;
    return CoreErrorCode::TunSetupFailed;
}

int openTunDevice(const char *path)
{
    const int fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd >= 0)
        return fd;
    // Saved at once, since the calls below may overwrite errno.
    const int error = errno;
    const TunOpener opener = thisProcess();
    std::string words = std::string("open ") + path;
    struct stat facts {};
    TunDeviceAccess device;
    const bool known = stat(path, &facts) == 0;
    if (known) {
        device = {.mode = mode_t(facts.st_mode & 07777), .owner = facts.st_uid, .group = facts.st_gid};
        words += " (mode " + octal(device.mode) + ", owner " + std::to_string(device.owner) + ":"
            + std::to_string(device.group) + "; this process runs as user " + std::to_string(opener.uid) + ")";
    }
    throw TunOpenError(error, words, tunOpenFailureCode(error, known ? &device : nullptr, opener));
}

} // namespace mirvo::corelib
