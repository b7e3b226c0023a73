/*
 * Resolves every link in the path first, then checks owner and mode from the file upwards,
 * stopping at the first failure.
 */
#include "base/root_only_path.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>

namespace mirvo {

std::string whyOthersThanRootMayChange(const std::string &path)
{
    char resolved[PATH_MAX];
    if (!realpath(path.c_str(), resolved))
        return "cannot find " + path;
    // /usr/lib/a.so is followed by /usr/lib, /usr and an empty string, which ends the loop, so "/"
    // needs its own check below.
    for (std::string at = resolved; !at.empty(); at = at.substr(0, at.rfind('/'))) {
        struct stat st { };
        if (stat(at.c_str(), &st) != 0)
            return "cannot read " + at;
        const bool othersWrite = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
        // The sticky bit excuses folders only.
        if (st.st_uid != 0 || (othersWrite && !(S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX))))
            return at + " may be changed by others than root";
    }
    struct stat root { };
    if (stat("/", &root) != 0 || root.st_uid != 0 || (root.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return "/ may be changed by others than root";
    return {};
}

} // namespace mirvo
