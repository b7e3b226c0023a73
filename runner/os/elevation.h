#pragma once

#include <sys/types.h>

#include <QtGlobal>

#include <map>
#include <string>
#include <vector>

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

// The command that starts `executable` again as root through pkexec, with `arguments` passed on
// byte for byte. pkexec clears the environment, so the variables the program needs to reach the
// user's display, session bus and language are handed over explicitly through env(1); a relative
// Wayland socket name is made absolute because root has another runtime folder. Empty when the
// executable cannot be passed through env(1) safely (a relative path, or one containing '=').
std::vector<std::string> buildRelaunchCommand(const std::string &executable, const std::vector<std::string> &arguments,
    const std::map<std::string, std::string> &environment);

enum class RelaunchOutcome {
    Handed, // the elevated program ran (pkexec authorised it)
    Failed, // pkexec is missing, the user refused, or no authentication agent answered
};

// Runs the relaunch command and waits for it. pkexec becomes the elevated program once the user
// agreed, so this waits for that program's whole run; a refusal ends pkexec with 126 or 127.
RelaunchOutcome relaunchElevated(const std::vector<std::string> &command);

// The running program's own path (the target of /proc/self/exe); empty when unknown.
std::string currentExecutablePath();

// This process's environment as a map.
std::map<std::string, std::string> currentEnvironment();

} // namespace mirvo
