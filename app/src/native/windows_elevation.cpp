#include "native/windows_elevation.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <unistd.h>

namespace mirvo {

namespace {

constexpr int kCapNetAdmin = 12;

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
    const QString program = QCoreApplication::applicationFilePath();
    if (agent.isEmpty() || program.isEmpty())
        return false;
    return QProcess::startDetached(agent, {program}, QFileInfo(program).absolutePath());
}

} // namespace mirvo
