#include "native/windows_elevation.h"

#include "engine/elevated_relaunch.h"

#include <QStandardPaths>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <string>
#include <vector>

namespace mirvo {

namespace {

// How long the authentication dialog may stay unanswered.
constexpr std::chrono::minutes kAuthenticationPatience {5};

// Asked of the kernel rather than read from /proc/self/status: that file reports a size of 0,
// so a reader that stops at its apparent end never sees a line of it.
bool effectiveCapabilityHeld(int capability)
{
    __user_cap_header_struct header {_LINUX_CAPABILITY_VERSION_3, 0};
    std::array<__user_cap_data_struct, _LINUX_CAPABILITY_U32S_3> data {};
    if (syscall(SYS_capget, &header, data.data()) != 0)
        return false;
    const quint64 effective = quint64(data[0].effective) | (quint64(data[1].effective) << 32);
    return (effective >> capability) & 1u;
}

} // namespace

bool windowsProcessIsElevated()
{
    return geteuid() == 0 || effectiveCapabilityHeld(CAP_NET_ADMIN);
}

bool windowsTryRelaunchElevated()
{
    const QString agent = QStandardPaths::findExecutable(QStringLiteral("pkexec"));
    const std::string program = currentExecutablePath();
    if (agent.isEmpty() || program.empty())
        return false;
    // The same hand-over of the session as the runner's, and a yes only once the program runs
    // as root: the caller ends this process right after it.
    const std::vector<std::string> command = buildRelaunchCommand(program, {}, currentEnvironment(),
        {.pkexec = agent.toStdString(), .polkitAction = polkitActionNamesProgram(program)});
    return startElevatedProgram(command, kAuthenticationPatience);
}

} // namespace mirvo
