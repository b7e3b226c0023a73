#pragma once

// Asks the runner, over "mirvo/app_update", to start a downloaded installer. The runner checks
// the file's place and its SHA-256 again before it starts anything.

#include "engine/method_channel.h"

#include <QCoroTask>
#include <QString>

namespace mirvo {

class AppUpdateInstaller {
public:
    static constexpr char kChannelName[] = "mirvo/app_update";

    // True only when the runner answered true; a blank path answers false without a call, and
    // any failure of the call answers false.
    static QCoro::Task<bool> install(QString path, QString sha256, BinaryMessenger &messenger = BinaryMessenger::app());
};

} // namespace mirvo
