#pragma once

// Starting the program again as root through pkexec: the runner's fallback at start-up when the
// program holds neither root nor the network capability, and the app's relaunch before a tunnel
// start. Shared by both, so both hand the user's session over alike.

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace mirvo {

// The polkit action `make install` ships for the installed program: the authentication dialog
// names the program itself, and pkexec keeps the display for it (allow_gui).
inline constexpr char kPolkitActionId[] = "org.mirvovpn.run";
inline constexpr char kPolkitActionsFolder[] = "/usr/share/polkit-1/actions";

// Whether the installed polkit action names `executable` as the program it runs.
bool polkitActionNamesProgram(const std::string &executable, const std::string &actionsFolder = kPolkitActionsFolder);

struct RelaunchOptions {
    std::string pkexec = "/usr/bin/pkexec";
    // A polkit action names the program: pkexec runs it directly.
    bool polkitAction = false;
};

// The command that starts `executable` again as root through pkexec, with `arguments` passed on
// byte for byte. Through the polkit action, pkexec runs the program itself and keeps its display
// and language. Without one (a program that was not installed), pkexec clears the environment,
// so the variables the program needs to reach the user's display, session bus and language are
// handed over explicitly through env(1); a relative Wayland socket name is made absolute because
// root has another runtime folder. Empty when the executable cannot be passed on safely (a
// relative path, or one containing '=').
std::vector<std::string> buildRelaunchCommand(const std::string &executable, const std::vector<std::string> &arguments,
    const std::map<std::string, std::string> &environment, const RelaunchOptions &options = {});

enum class RelaunchOutcome {
    Handed, // the elevated program ran (pkexec authorised it)
    Failed, // pkexec is missing, the user refused, or no authentication agent answered
};

// Runs the relaunch command and waits for it. pkexec becomes the elevated program once the user
// agreed, so this waits for that program's whole run; a refusal ends pkexec with 126 or 127.
RelaunchOutcome relaunchElevated(const std::vector<std::string> &command);

// Runs the relaunch command and returns once the elevated program runs (true), or once pkexec
// ended without running it or `patience` ran out (false). The program keeps running after.
bool startElevatedProgram(const std::vector<std::string> &command, std::chrono::milliseconds patience);

// The running program's own path (the target of /proc/self/exe); empty when unknown.
std::string currentExecutablePath();

// This process's environment as a map.
std::map<std::string, std::string> currentEnvironment();

} // namespace mirvo
