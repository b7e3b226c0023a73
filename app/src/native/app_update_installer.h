#pragma once

// Asks the runner, over "mirvo/app_update", to install a downloaded package. The runner checks
// the file's place, its SHA-256 and the publisher's signature again, runs the package manager
// and answers once it has ended.

#include "engine/method_channel.h"

#include <QCoroTask>
#include <QString>

namespace mirvo {

struct AppUpdateInstallOutcome {
    bool installed = false;
    // Why not: "install_failed", "install_refused" (the administrator password was not given),
    // or a signature code of the runner's check.
    QString error = {};
    // The package manager's last error line, when it said one.
    QString detail = {};
};

class AppUpdateInstaller {
public:
    static constexpr char kChannelName[] = "mirvo/app_update";

    // Installed only when the runner answered true; a blank path fails without a call, a call
    // that fails without a code of the runner's fails with "install_failed".
    static QCoro::Task<AppUpdateInstallOutcome> install(
        QString path, QString sha256, QString signature, BinaryMessenger &messenger = BinaryMessenger::app());
};

} // namespace mirvo
