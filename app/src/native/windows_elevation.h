#pragma once

// Creating the tunnel adapter needs administrator rights: whether this process has them, and a
// relaunch of the program that asks for them.

namespace mirvo {

// True for root, or for a process whose effective capabilities hold CAP_NET_ADMIN (an installed
// binary may be given it); false when it has neither or anything cannot be read.
bool windowsProcessIsElevated();
// Asks the system's authentication agent to start this program again as root, without the
// arguments of this instance; true once that program runs, false when the user refused or
// nothing answered. The caller ends this instance after true.
bool windowsTryRelaunchElevated();

} // namespace mirvo
