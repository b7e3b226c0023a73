/*
 * Follows the kernel's link to the running binary and, for the folder, cuts off the last
 * component.
 */
#include "base/executable_path.h"

#include <unistd.h>

#include <array>
#include <climits>

namespace mirvo {

std::string currentExecutablePath()
{
    std::array<char, PATH_MAX> buffer {};
    const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    // readlink shortens a long target without an error, so a result that fills the buffer counts
    // as unknown.
    if (length <= 0 || length >= ssize_t(buffer.size() - 1))
        return {};
    return std::string(buffer.data(), size_t(length));
}

std::string currentExecutableFolder()
{
    const std::string file = currentExecutablePath();
    return file.substr(0, file.empty() ? 0 : file.rfind('/'));
}

} // namespace mirvo
