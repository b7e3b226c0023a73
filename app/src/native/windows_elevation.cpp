#include "native/windows_elevation.h"

#include "engine/elevated_relaunch.h"

#include <QFile>
#include <QStandardPaths>

#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace mirvo {

namespace {

constexpr int kCapNetAdmin = 12;
// How long the authentication dialog may stay unanswered.
constexpr std::chrono::minutes kAuthenticationPatience {5};

bool effectiveCapabilityHeld(int capability)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    while (!status.atEnd()) {
        const QByteArray line = status.readLine();
        if (!line.startsWith("CapEff:"))
            continue;
        bool ok = false;
        const quint64 mask = line.mid(7).trimmed().toULongLong(&ok, 16);
        return ok && (mask >> capability) & 1u;
    }
    return false;
}

} // namespace

bool windowsProcessIsElevated()
{
    return geteuid() == 0 || effectiveCapabilityHeld(kCapNetAdmin);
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
