#pragma once

// Asks the runner, over "mirvo/app_update", to install a downloaded package. The runner checks
// the file's place, its SHA-256 and the publisher's signature again, has the privileged step
// check its own copy (and that it is this program's package at the entry's version, newer than
// the installed one) and install it, and answers once that has ended.

#include "domain/app_update_manifest.h"
#include "engine/method_channel.h"

#include <QCoroTask>
#include <QString>

namespace mirvo {

struct AppUpdateInstallOutcome {
    bool installed = false;
    // Why not: "install_failed", "install_refused" (the administrator password was not given),
    // or a refusal of the package by the runner's or the privileged step's checks (a signature
    // code, "checksum_mismatch", "package_mismatch", "package_not_newer",
    // "package_wrong_architecture"), or the step's other ends ("installed_version_unknown",
    // "update_changes_other_packages"; update_install/update_install_exit.h).
    QString error = {};
    // The package manager's last error line, when it said one.
    QString detail = {};
};

class AppUpdateInstaller {
public:
    static constexpr char kChannelName[] = "mirvo/app_update";

    // The package at `path` as the entry publishes it (digest, signature, version and build).
    // Installed only when the runner answered true; a blank path fails without a call, a call
    // that fails without a code of the runner's fails with "install_failed".
    static QCoro::Task<AppUpdateInstallOutcome> install(
        QString path, AppUpdatePlatformEntry entry, BinaryMessenger &messenger = BinaryMessenger::app());

    // A refusal of the package itself: it is not this update's package and must not be kept.
    static bool refusedPackage(const QString &error);
    // A refusal of the published package, signed and intact, as such (another program's, another
    // version, another architecture, not newer): its entry must not be offered again.
    static bool refusedRelease(const QString &error);
};

} // namespace mirvo
