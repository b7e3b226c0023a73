// Why the TUN device could not be opened: its own permissions, which only its administrator can
// change, told apart from a right the program lacks.

#include "tun_device.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

namespace mirvo::test {
namespace {

using corelib::CoreErrorCode;
using corelib::TunDeviceAccess;
using corelib::TunOpener;

TEST(TunDevice, ARefusedOpenIsToldByTheDeviceModeItsOwnerAndTheOpener)
{
    constexpr uid_t kUser = 1000;
    constexpr gid_t kUsers = 100;
    constexpr gid_t kNetdev = 108;
    const struct {
        const char *name;
        int error;
        mode_t mode;
        uid_t owner;
        gid_t group;
        TunOpener opener;
        CoreErrorCode code;
    } cases[] = {
        // A container's device: root's alone.
        {"0600 to root, a user", EACCES, 0600, 0, 0, {kUser, {kUsers}}, CoreErrorCode::TunDeviceRestricted},
        {"0660 to root's group, a user outside it", EACCES, 0660, 0, kNetdev, {kUser, {kUsers}},
            CoreErrorCode::TunDeviceRestricted},
        {"0640 to a group the user is in: no writing", EACCES, 0640, 0, kNetdev, {kUser, {kUsers, kNetdev}},
            CoreErrorCode::TunDeviceRestricted},
        {"0604 to root: others may only read", EACCES, 0604, 0, 0, {kUser, {kUsers}},
            CoreErrorCode::TunDeviceRestricted},
        // The bits let the user in, so something else refused: a device list, a security module.
        {"0666, the usual", EACCES, 0666, 0, 0, {kUser, {kUsers}}, CoreErrorCode::TunDenied},
        {"0660 to a group the user is in", EACCES, 0660, 0, kNetdev, {kUser, {kUsers, kNetdev}},
            CoreErrorCode::TunDenied},
        {"0600 to the user itself", EACCES, 0600, kUser, 0, {kUser, {kUsers}}, CoreErrorCode::TunDenied},
        {"0600 to root, root itself", EACCES, 0600, 0, 0, {0, {0}}, CoreErrorCode::TunDenied},
        // A container's device list answers EPERM whatever the bits say.
        {"0600 to root, a user, EPERM", EPERM, 0600, 0, 0, {kUser, {kUsers}}, CoreErrorCode::TunDenied},
        {"no device", ENOENT, 0600, 0, 0, {kUser, {kUsers}}, CoreErrorCode::TunDeviceMissing},
        {"no driver", ENODEV, 0666, 0, 0, {kUser, {kUsers}}, CoreErrorCode::TunDeviceMissing},
        {"anything else", EMFILE, 0600, 0, 0, {kUser, {kUsers}}, CoreErrorCode::TunSetupFailed},
    };
    for (const auto &c : cases) {
        const TunDeviceAccess device {.mode = c.mode, .owner = c.owner, .group = c.group};
        EXPECT_EQ(corelib::tunOpenFailureCode(c.error, &device, c.opener), c.code) << c.name;
    }
    // A device whose file could not be read says nothing of its bits.
    EXPECT_EQ(corelib::tunOpenFailureCode(EACCES, nullptr, {kUser, {kUsers}}), CoreErrorCode::TunDenied);
}

// Runs `work` on a thread of its own that acts as nobody (the kernel keeps credentials per thread;
// raw system calls change only the caller's, where the C library would change every thread's).
void asNobody(const std::function<void()> &work)
{
    std::thread thread([&] {
        constexpr unsigned kNobody = 65534;
        ASSERT_EQ(syscall(SYS_setgroups, 0, nullptr), 0) << std::strerror(errno);
        ASSERT_EQ(syscall(SYS_setresgid, kNobody, kNobody, kNobody), 0) << std::strerror(errno);
        ASSERT_EQ(syscall(SYS_setresuid, kNobody, kNobody, kNobody), 0) << std::strerror(errno);
        work();
    });
    thread.join();
}

// Real files stand for the device: a 0600 one of root's refuses another user, with the mode in its
// words for the System log; a 0666 one opens; a missing one is no device.
TEST(TunDevice, AnotherUsersOpenOfARootOnlyFileSaysItsMode)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make a file of root's and to act as another user";
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    ASSERT_EQ(chmod(folder.path().toLocal8Bit().constData(), 0711), 0) << "others may reach the files";
    const auto device = [&](const char *name, mode_t mode) {
        const std::string path = (folder.path() + u'/' + QLatin1String(name)).toStdString();
        const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        EXPECT_GE(fd, 0) << path;
        close(fd);
        EXPECT_EQ(chmod(path.c_str(), mode), 0) << path;
        return path;
    };
    const std::string restricted = device("restricted", 0600);
    const std::string usual = device("usual", 0666);
    const std::string missing = (folder.path() + QStringLiteral("/missing")).toStdString();

    asNobody([&] {
        try {
            corelib::openTunDevice(restricted.c_str());
            ADD_FAILURE() << "opened a 0600 file of root's";
        } catch (const corelib::TunOpenError &e) {
            EXPECT_EQ(e.failure(), CoreErrorCode::TunDeviceRestricted);
            EXPECT_EQ(e.code(), std::errc::permission_denied);
            EXPECT_EQ(std::string(e.what()),
                "open " + restricted + " (mode 0600, owner 0:0; this process runs as user 65534): "
                    + std::strerror(EACCES));
        }
        const int fd = corelib::openTunDevice(usual.c_str());
        EXPECT_GE(fd, 0);
        close(fd);
        try {
            corelib::openTunDevice(missing.c_str());
            ADD_FAILURE() << "opened a missing file";
        } catch (const corelib::TunOpenError &e) {
            EXPECT_EQ(e.failure(), CoreErrorCode::TunDeviceMissing);
            EXPECT_EQ(std::string(e.what()), "open " + missing + ": " + std::strerror(ENOENT));
        }
    });
}

} // namespace
} // namespace mirvo::test
