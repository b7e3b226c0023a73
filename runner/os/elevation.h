#pragma once

#include <sys/types.h>

#include "engine/elevated_relaunch.h"

#include <QtGlobal>


namespace mirvo {

// What the process may do to the network: the TUN adapter and the host routes need either root
// or the CAP_NET_ADMIN capability (which an installed binary can be given with setcap).
struct ProcessPrivileges {
    uid_t effectiveUid = 0;
    quint64 effectiveCapabilities = 0; // bit n = capability n
};

bool hasNetworkAdminRights(const ProcessPrivileges &privileges);
ProcessPrivileges currentProcessPrivileges();
bool isProcessElevated();

// True when the kernel started this program with more rights than its caller has: capabilities
// from the program's file (setcap) or a set-user-id bit.
bool startedWithGrantedRights();

// Removes, before Qt starts, every environment variable that would make Qt, QML or a library
// they load read code or plugins from a folder of the caller's choosing, and the Qt options that
// do the same on the command line (`argc` and `argv` are updated). For a program holding rights
// its caller lacks, so the caller cannot run their own code with those rights.
void scrubCodeLoadingEnvironment(int &argc, char **argv);

} // namespace mirvo
