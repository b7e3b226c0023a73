#pragma once

#include <string>

namespace mirvo {

// The running program's own path (the target of /proc/self/exe); empty when unknown.
std::string currentExecutablePath();

} // namespace mirvo
