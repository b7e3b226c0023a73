#include "engine/elevated_relaunch.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <fstream>
#include <sstream>
#include <string_view>
#include <thread>

extern char **environ;

namespace mirvo {

namespace {

constexpr char kEnv[] = "/usr/bin/env";

// What the elevated program needs of the user's session: the display, the session bus (the tray
// icon is exported over it on most desktops), the desktop's name and the language of the texts.
constexpr std::array kKeptVariables {"DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM",
    "DBUS_SESSION_BUS_ADDRESS", "XDG_CURRENT_DESKTOP", "XDG_SESSION_TYPE", "LANG", "LANGUAGE", "LC_ALL",
    "LC_MESSAGES"};

// pkexec ends with these when it could not or was not allowed to run the program.
constexpr int kPkexecNotAuthorised = 126;
constexpr int kPkexecFailed = 127;

std::string valueOf(const std::map<std::string, std::string> &environment, const char *name)
{
    const auto it = environment.find(name);
    return it == environment.end() ? std::string() : it->second;
}

// The X authority file root must read to reach the user's display: the user's default one when
// the session names none.
std::string xauthorityOf(const std::map<std::string, std::string> &environment)
{
    const std::string set = valueOf(environment, "XAUTHORITY");
    if (!set.empty() || valueOf(environment, "HOME").empty())
        return set;
    return valueOf(environment, "HOME") + "/.Xauthority";
}

// pkexec's own environment: ours, with the X authority file named (pkexec keeps DISPLAY and
// XAUTHORITY for an action that allows a display, and nothing else of the session).
std::vector<std::string> pkexecEnvironment()
{
    std::map<std::string, std::string> environment = currentEnvironment();
    const std::string xauthority = xauthorityOf(environment);
    if (!xauthority.empty())
        environment["XAUTHORITY"] = xauthority;
    std::vector<std::string> entries;
    for (const auto &[name, value] : environment)
        entries.push_back(name + '=' + value);
    return entries;
}

pid_t spawn(const std::vector<std::string> &command)
{
    if (command.empty())
        return -1;
    std::vector<char *> argv;
    for (const std::string &word : command)
        argv.push_back(const_cast<char *>(word.c_str()));
    argv.push_back(nullptr);
    const std::vector<std::string> environment = pkexecEnvironment();
    std::vector<char *> envp;
    for (const std::string &entry : environment)
        envp.push_back(const_cast<char *>(entry.c_str()));
    envp.push_back(nullptr);
    pid_t child = -1;
    if (posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0)
        return -1;
    return child;
}

bool refusedOrFailed(int status)
{
    return !WIFEXITED(status) || WEXITSTATUS(status) == kPkexecNotAuthorised || WEXITSTATUS(status) == kPkexecFailed;
}

// pkexec replaces itself with the program once authorised, as root: the process then runs
// under another name with a real user id of 0.
bool runsAuthorised(pid_t pid)
{
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    if (!std::getline(comm, name) || name == "pkexec")
        return false;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Uid:", 0) != 0)
            continue;
        std::istringstream ids(line.substr(4));
        long realUid = -1;
        ids >> realUid;
        return realUid == 0;
    }
    return false;
}

} // namespace

bool polkitActionNamesProgram(const std::string &executable, const std::string &actionsFolder)
{
    std::ifstream policy(actionsFolder + '/' + kPolkitActionId + ".policy");
    if (!policy)
        return false;
    std::stringstream text;
    text << policy.rdbuf();
    return text.str().find("\"org.freedesktop.policykit.exec.path\">" + executable + "</annotate>")
        != std::string::npos;
}

std::vector<std::string> buildRelaunchCommand(const std::string &executable, const std::vector<std::string> &arguments,
    const std::map<std::string, std::string> &environment, const RelaunchOptions &options)
{
    // env(1) reads every leading word with '=' as an assignment, so such a path would not run.
    if (executable.empty() || executable.front() != '/' || executable.find('=') != std::string::npos)
        return {};

    std::vector<std::string> command {options.pkexec};
    if (!options.polkitAction) {
        command.emplace_back(kEnv);
        for (const char *name : kKeptVariables) {
            std::string value = valueOf(environment, name);
            if (std::string_view(name) == "XAUTHORITY")
                value = xauthorityOf(environment);
            if (std::string_view(name) == "WAYLAND_DISPLAY" && !value.empty() && value.front() != '/') {
                const std::string runtime = valueOf(environment, "XDG_RUNTIME_DIR");
                if (!runtime.empty())
                    value = runtime + '/' + value;
            }
            if (!value.empty())
                command.push_back(std::string(name) + '=' + value);
        }
    }
    command.push_back(executable);
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}

RelaunchOutcome relaunchElevated(const std::vector<std::string> &command)
{
    const pid_t child = spawn(command);
    if (child < 0)
        return RelaunchOutcome::Failed;
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return RelaunchOutcome::Failed;
    }
    return refusedOrFailed(status) ? RelaunchOutcome::Failed : RelaunchOutcome::Handed;
}

bool startElevatedProgram(const std::vector<std::string> &command, std::chrono::milliseconds patience)
{
    const pid_t child = spawn(command);
    if (child < 0)
        return false;
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < deadline) {
        // posix_spawn returns while the child is still inside execve, before the kernel gives it
        // its new name: looked at at once, it would still read as this program, running as root.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        int status = 0;
        const pid_t ended = waitpid(child, &status, WNOHANG);
        if (ended == child)
            return !refusedOrFailed(status) && WEXITSTATUS(status) == 0;
        if (ended < 0 && errno != EINTR)
            return false;
        if (runsAuthorised(child))
            return true;
    }
    // Nobody answered the authentication dialog in time: no program will run on this request.
    kill(child, SIGTERM);
    waitpid(child, nullptr, 0);
    return false;
}

std::string currentExecutablePath()
{
    std::array<char, PATH_MAX> buffer {};
    const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (length <= 0 || length >= ssize_t(buffer.size() - 1))
        return {};
    return std::string(buffer.data(), size_t(length));
}

std::map<std::string, std::string> currentEnvironment()
{
    std::map<std::string, std::string> environment;
    for (char **entry = environ; entry && *entry; ++entry) {
        const std::string_view text(*entry);
        const size_t equals = text.find('=');
        if (equals != std::string_view::npos)
            environment.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
    }
    return environment;
}

} // namespace mirvo
