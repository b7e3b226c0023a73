/*
 * Saves one variable, then replaces the whole environment with a fixed PATH.
 */
#include "base/privileged_environment.h"

#include <cstdlib>

namespace mirvo {

std::optional<std::string> clearInheritedEnvironment()
{
    const char *pkexecUid = std::getenv("PKEXEC_UID");
    std::optional<std::string> caller;
    // Copied before clearenv, which may invalidate getenv's pointer.
    if (pkexecUid)
        caller = pkexecUid;
    ::clearenv();
    ::setenv("PATH", kPrivilegedSearchPath, 1);
    return caller;
}

} // namespace mirvo
