#pragma once

#include <string>

namespace mirvo {

// The running program's own file, the target of /proc/self/exe: never a name its caller chose
// (argv[0], a link). Empty when unknown.
std::string currentExecutablePath();

// The folder of that file, where a program finds what was installed beside it; empty when unknown.
std::string currentExecutableFolder();

} // namespace mirvo
