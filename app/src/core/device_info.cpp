/*
 * Collects host, system and build facts, and lets a fixed set stand in for them. The override
 * lives in one function-local optional that current() consults before its own cached reading, so
 * setting or resetting it takes effect at the next call.
 */
#include "core/device_info.h"

#include "base/build_version.h"

#include <QRegularExpression>
#include <QSysInfo>

#include <optional>

namespace mirvo {

namespace {

std::optional<DeviceFacts> &overriddenFacts()
{
    static std::optional<DeviceFacts> facts;
    return facts;
}

QString osDisplayName()
{
    const QString type = QSysInfo::kernelType(); // "linux", "winnt", "darwin"
    if (type == u"linux")
        return QStringLiteral("Linux");
    if (type == u"winnt")
        return QStringLiteral("Windows");
    if (type == u"darwin")
        return QStringLiteral("macOS");
    return type.isEmpty() ? QStringLiteral("Unknown") : type;
}

} // namespace

DeviceFacts DeviceInfo::systemFacts()
{
    DeviceFacts f;
    f.computerName = QSysInfo::machineHostName();
    f.osName = osDisplayName();
    // Kernel version "6.1.0-18-amd64" gives 6, 1, 0.
    static const QRegularExpression digits(QStringLiteral(R"(^(\d+)(?:\.(\d+))?(?:\.(\d+))?)"));
    // An absent second or third group captures as empty text, which toInt() reads as 0: "6.1"
    // gives 6, 1, 0.
    const auto m = digits.match(QSysInfo::kernelVersion());
    if (m.hasMatch()) {
        f.osMajor = m.captured(1).toInt();
        f.osMinor = m.captured(2).toInt();
        f.osBuild = m.captured(3).toInt();
    }
    f.packageVersion = QString::fromLatin1(kAppVersion);
    f.buildNumber = QString::number(kBuildNumber);
    return f;
}

DeviceFacts DeviceInfo::current()
{
    if (overriddenFacts())
        return *overriddenFacts();
    // Read once per process; callers get copies, so changing one leaves the cached facts alone.
    static const DeviceFacts system = systemFacts();
    return system;
}

void DeviceInfo::overrideFacts(const DeviceFacts &facts)
{
    overriddenFacts() = facts;
}

void DeviceInfo::resetOverride()
{
    overriddenFacts().reset();
}

} // namespace mirvo
