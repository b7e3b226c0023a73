#include "runner/os/net_private_files.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mirvo {

namespace {

// The folder opened without following a link at its last step and checked on the open
// descriptor, so it cannot be swapped between the check and the use.
int openPrivateFolder(const std::string &folder)
{
    if (folder.empty())
        return -1;
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return -1;
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st { };
    if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 022) != 0) {
        close(fd);
        return -1;
    }
    // A folder of ours that others may read is narrowed; one that others may write is refused
    // above, as their files could already be in it.
    if ((st.st_mode & 077) != 0)
        fchmod(fd, 0700);
    return fd;
}

} // namespace

bool ensurePrivateFolder(const std::string &folder)
{
    const int fd = openPrivateFolder(folder);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

int openPrivateFile(const std::string &folder, const std::string &name, int flags)
{
    const int dir = openPrivateFolder(folder);
    if (dir < 0)
        return -1;
    // Non-blocking so a FIFO planted under the name cannot hang the open; it is refused below.
    const int fd = openat(dir, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    close(dir);
    if (fd < 0)
        return -1;
    struct stat st { };
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return -1;
    }
    return fd;
}

bool appendPrivateFile(const std::string &folder, const std::string &name, const std::string &bytes)
{
    const int fd = openPrivateFile(folder, name, O_WRONLY | O_APPEND | O_CREAT);
    if (fd < 0)
        return false;
    const ssize_t written = write(fd, bytes.data(), bytes.size());
    close(fd);
    return written == ssize_t(bytes.size());
}

void removePrivateFile(const std::string &folder, const std::string &name)
{
    const int dir = openPrivateFolder(folder);
    if (dir < 0)
        return;
    unlinkat(dir, name.c_str(), 0);
    close(dir);
}

} // namespace mirvo
