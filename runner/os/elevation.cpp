#include "runner/os/elevation.h"

#include <linux/capability.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>

extern char **environ;

namespace mirvo {

namespace {

constexpr char kPkexec[] = "/usr/bin/pkexec";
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

} // namespace

bool hasNetworkAdminRights(const ProcessPrivileges &privileges)
{
    return privileges.effectiveUid == 0 || (privileges.effectiveCapabilities & (quint64(1) << CAP_NET_ADMIN)) != 0;
}

ProcessPrivileges currentProcessPrivileges()
{
    ProcessPrivileges privileges;
    privileges.effectiveUid = geteuid();
    __user_cap_header_struct header {};
    header.version = _LINUX_CAPABILITY_VERSION_3;
    header.pid = 0;
    std::array<__user_cap_data_struct, _LINUX_CAPABILITY_U32S_3> data {};
    if (syscall(SYS_capget, &header, data.data()) == 0)
        privileges.effectiveCapabilities = quint64(data[0].effective) | (quint64(data[1].effective) << 32);
    return privileges;
}

bool isProcessElevated()
{
    return hasNetworkAdminRights(currentProcessPrivileges());
}

std::vector<std::string> buildRelaunchCommand(const std::string &executable, const std::vector<std::string> &arguments,
    const std::map<std::string, std::string> &environment)
{
    // env(1) reads every leading word with '=' as an assignment, so such a path would not run.
    if (executable.empty() || executable.front() != '/' || executable.find('=') != std::string::npos)
        return {};

    std::vector<std::string> command {kPkexec, kEnv};
    for (const char *name : kKeptVariables) {
        std::string value = valueOf(environment, name);
        if (std::string_view(name) == "XAUTHORITY" && value.empty() && !valueOf(environment, "HOME").empty())
            value = valueOf(environment, "HOME") + "/.Xauthority";
        if (std::string_view(name) == "WAYLAND_DISPLAY" && !value.empty() && value.front() != '/') {
            const std::string runtime = valueOf(environment, "XDG_RUNTIME_DIR");
            if (!runtime.empty())
                value = runtime + '/' + value;
        }
        if (!value.empty())
            command.push_back(std::string(name) + '=' + value);
    }
    command.push_back(executable);
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}

RelaunchOutcome relaunchElevated(const std::vector<std::string> &command)
{
    if (command.empty())
        return RelaunchOutcome::Failed;
    std::vector<char *> argv;
    for (const std::string &word : command)
        argv.push_back(const_cast<char *>(word.c_str()));
    argv.push_back(nullptr);

    pid_t child = -1;
    if (posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return RelaunchOutcome::Failed;
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return RelaunchOutcome::Failed;
    }
    if (WIFEXITED(status)
        && (WEXITSTATUS(status) == kPkexecNotAuthorised || WEXITSTATUS(status) == kPkexecFailed))
        return RelaunchOutcome::Failed;
    return RelaunchOutcome::Handed;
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
