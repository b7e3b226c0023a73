#pragma once

#include "engine/method_channel.h"

#include <QStringList>

#include <memory>

class QProcess;

namespace mirvo {

// Answers the app's calls on "mirvo/app_update": installing a downloaded update. Only a regular
// file inside the program's own update folder, whose SHA-256 is the one the app read from the
// update manifest and whose Ed25519 signature verifies against the publisher key installed with
// the program, is handed to the package manager: the channel must not become a way to install
// or run any file at all. The answer comes once the package manager has ended, so the app
// closes only after a real install and can say why one did not happen.
class AppUpdateHandler {
public:
    static constexpr char kChannelName[] = "mirvo/app_update";

    struct Options {
        // Where the app downloads packages: "app_updates" in the application-support folder.
        QString updateFolder = defaultUpdateFolder();
        // The package manager and its arguments, the package's path added last.
        QStringList installCommand = defaultInstallCommand();
        // The publisher's Ed25519 public key, base64; without one nothing is installed.
        QString publicKey = {};
        // What starts the installed program once this one has closed.
        QStringList restartCommand = defaultRestartCommand();
    };

    explicit AppUpdateHandler(BinaryMessenger &messenger, Options options);
    ~AppUpdateHandler();

    static QString defaultUpdateFolder();
    // "pkexec apt-get install --yes --reinstall": the package manager, with the user's consent.
    static QStringList defaultInstallCommand();
    // This program's own file, as it was when it started: the package replaces it in place.
    static QStringList defaultRestartCommand();

    // An install ended well: the program closes and the new version starts.
    bool installed() const { return installed_; }
    // After an install, once this program has let go of its single instance: starts the
    // installed program, detached. False when nothing was installed or it could not start.
    bool startInstalledProgram() const;

    // The line of the package manager's output that says what went wrong: its last "E: " line,
    // else its last line that is not blank.
    static QString lastErrorLine(const QByteArray &output);

private:
    void handle(const MethodCall &call, const std::shared_ptr<MethodResult> &result);
    void install(const QString &path, const QString &sha256, const QString &signature, const std::shared_ptr<MethodResult> &result);
    // The canonical path of `path` when it is a regular file inside the folder with that digest.
    QString verifiedPlace(const QString &path, const QString &sha256) const;

    MethodChannel channel_;
    Options options_;
    std::unique_ptr<QProcess> process_;
    bool installed_ = false;
};

} // namespace mirvo
