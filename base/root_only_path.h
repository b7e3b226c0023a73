#pragma once

// Whether only root can change a file: the network helper holding CAP_NET_ADMIN loads its core
// library only then, and the window asks the same before it offers the administrator's password
// that would start such a helper, since the password cannot help where the helper refuses.

#include <string>

namespace mirvo {

// Why code at `path` must not run with the capability, or empty when only root can change it:
// the file and every folder above it belong to root and nobody else may write there (a folder
// with the sticky bit, /tmp, keeps others from renaming what root put in it). A hard link of the
// helper in a folder of the user's own would otherwise load the user's library with it.
std::string whyOthersThanRootMayChange(const std::string &path);

} // namespace mirvo
