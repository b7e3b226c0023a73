// What the namespace tests need of the machine besides the packages scripts/setup.sh installs:
// root, network namespaces and, for a tunnel, the TUN device. A machine without one (a container,
// an account without root) skips those tests with the reason instead of failing them.
#pragma once

#include <string>

namespace mirvo::test {

// Empty when this process may make network namespaces and, with `tun`, open the TUN device; else
// why it cannot.
std::string netnsUnavailableReason(bool tun);

// A TUN interface named `name` (made unless it stands) held open by this process, as a running
// capture holds its own: the descriptor, or -1 with errno.
int openTun(const char *name);

} // namespace mirvo::test
