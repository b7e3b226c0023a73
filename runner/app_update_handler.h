#pragma once

#include "engine/method_channel.h"

namespace mirvo {

// Answers the app's calls on "mirvo/app_update": starting a downloaded update. Only a regular
// file inside the program's own update folder is started: the runner runs as root, and the
// channel must not become a way to run any file at all.
class AppUpdateHandler {
public:
    static constexpr char kChannelName[] = "mirvo/app_update";

    // `updateFolder` defaults to "app_updates" in the application-support folder, where the app
    // downloads installers.
    explicit AppUpdateHandler(BinaryMessenger &messenger, QString updateFolder = defaultUpdateFolder());

    static QString defaultUpdateFolder();

    // Starts the installer at `path` when it is a regular file inside the update folder: an
    // executable runs on its own, anything else opens with the desktop's handler for its type.
    // True when it was started.
    bool install(const QString &path) const;

private:
    void handle(const MethodCall &call, const std::shared_ptr<MethodResult> &result);

    MethodChannel channel_;
    QString updateFolder_;
};

} // namespace mirvo
