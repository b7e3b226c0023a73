#pragma once

#include <QString>

namespace mirvo {

// Facts about this device and this build that the program reports to the panel and writes into
// diagnostics. Real answers come from the system; tests fix them.
struct DeviceFacts {
    QString computerName; // host name as the system reports it
    QString osName; // "Linux", "Windows", …: the real operating system
    int osMajor = 0; // version digits of the running kernel/system
    int osMinor = 0;
    int osBuild = 0;
    QString packageVersion; // the program's version, e.g. "1.0.0"
    QString buildNumber; // the build's number, e.g. "1"
    QString appName = QStringLiteral("MirvoVPN"); // the product's name as packaged
    QString packageName = QStringLiteral("mirvo_vpn"); // the program's package (file) name
};

class DeviceInfo {
public:
    static DeviceFacts current();

    // Replaces the answers of current() until reset; for tests.
    static void overrideFacts(const DeviceFacts &facts);
    static void resetOverride();

    static DeviceFacts systemFacts();
};

} // namespace mirvo
