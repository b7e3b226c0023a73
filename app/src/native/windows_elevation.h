#pragma once

// Creating the tunnel adapter needs CAP_NET_ADMIN, which only the network helper holds (the
// window never does): whether the core the app binds can create it, and asking for the
// administrator password to start the helper with it. Nothing here raises the window's own
// rights or starts the window again: "elevated" is the helper holding the capability, and
// "relaunch" is starting that helper through pkexec.

#include "native/xray/windows_xray_lib_bindings.h"

#include <QString>

#include <optional>

namespace mirvo {

// True when the core runs where it may create the adapter: in the network helper holding
// CAP_NET_ADMIN (given by its file, or kept when pkexec started it as root and it became the user
// again). For a core library loaded into this process instead (a test's double), whether this
// process is root or holds the capability. False when nothing can be asked.
bool windowsProcessIsElevated();
// Asks the system's authentication agent for the administrator password and starts the network
// helper through pkexec, the window staying as it is; true once that helper answers holding
// CAP_NET_ADMIN, false when the user refused, nothing answered or the core runs in this process.
// Blocks until then: call it off the main thread. Asks for nothing where
// networkHelperElevationBlocked answers.
bool windowsTryRelaunchElevated();
// Why the administrator's password cannot start a network helper holding CAP_NET_ADMIN here, in
// the helper client's English words and a code (tunnelFailureText says it): the core library
// beside the helper is one others than root may change (a build folder), which a helper started
// with the password refuses to load (CoreLibraryRefused); or pkexec or the system bus it asks
// polkit over is missing (ElevationUnavailable). Nothing when the password may help, or no
// helper client is bound. Reads files only: asks nobody, starts nothing.
std::optional<CoreRefusal> networkHelperElevationBlocked();
// Why the last windowsTryRelaunchElevated failed, in the same form; nothing after a success, a
// dismissed password dialog (the next Connect asks again), or when no helper client is bound.
std::optional<CoreRefusal> networkHelperElevationFailure();
// Ends a running network helper that refused this account only because nobody answered
// polkit's password dialog in time, so the next call to the core starts one that asks again.
void networkHelperAskAgainAfterUnanswered();
// Why the running network helper refused this account (polkit's answer, in the helper's English
// words and its code; tunnelFailureText says it in the user's language); nothing when it serves
// this account or none runs. Starts nothing and never waits.
std::optional<CoreRefusal> networkHelperRefusal();
// Why the running network helper hosts no core library, in its words (the loader's error, or its
// refusal of a library others than root may change, with CoreLibraryRefused); nothing when it
// hosts one or none runs. Starts nothing and never waits.
std::optional<CoreRefusal> networkHelperCoreLoadFailure();

} // namespace mirvo
