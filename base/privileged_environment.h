#pragma once

// What a privileged program (the network helper, the update installer) keeps of the environment
// it was started with: nothing but pkexec's word on who asked for it. A search path, a locale, a
// configuration for a library it loads: none of the caller's reaches it or what it starts.

#include <optional>
#include <string>

namespace mirvo {

// The search path a privileged program and everything it starts run with: the system's own folders.
inline constexpr char kPrivilegedSearchPathVariable[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
inline constexpr const char *kPrivilegedSearchPath = kPrivilegedSearchPathVariable + 5;

// The whole environment of a system tool a privileged program runs for an answer (polkit's
// pkcheck): that search path and the C locale, as execve takes it.
inline constexpr const char *kSystemToolEnvironment[] = {kPrivilegedSearchPathVariable, "LC_ALL=C", nullptr};

// Run first, while the program has one thread: empties the environment and sets PATH to
// kPrivilegedSearchPath. The value PKEXEC_UID had (pkexec's caller); none when it was not set.
// What else the program needs (a locale, its home) it sets itself afterwards.
std::optional<std::string> clearInheritedEnvironment();

} // namespace mirvo
