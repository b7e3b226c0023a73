#pragma once

#include "engine/method_channel.h"

#include <QStringList>

namespace mirvo {

// Answers the app's calls on "mirvo/app_update": installing a downloaded update. Only a regular
// file inside the program's own update folder whose SHA-256 is the one the app read from the
// update manifest is handed to the package installer: the channel must not become a way to
// install or run any file at all.
class AppUpdateHandler {
public:
    static constexpr char kChannelName[] = "mirvo/app_update";

    // `updateFolder` defaults to "app_updates" in the application-support folder, where the app
    // downloads installers; `installCommand` is the program and its arguments, the package's
    // path added last.
    explicit AppUpdateHandler(BinaryMessenger &messenger, QString updateFolder = defaultUpdateFolder(),
        QStringList installCommand = defaultInstallCommand());

    static QString defaultUpdateFolder();
    // "pkexec apt-get install --yes --reinstall": the package manager, with the user's consent.
    static QStringList defaultInstallCommand();

    // Starts the install command, detached and without a shell, for the package at `path` when
    // it is a regular file inside the update folder and its SHA-256 is `sha256`. True when the
    // command was started.
    bool install(const QString &path, const QString &sha256) const;

private:
    void handle(const MethodCall &call, const std::shared_ptr<MethodResult> &result);

    MethodChannel channel_;
    QString updateFolder_;
    QStringList installCommand_;
};

} // namespace mirvo
