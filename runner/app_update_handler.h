#pragma once

#include "engine/method_channel.h"

#include <QStringList>

#include <memory>

class QProcess;

namespace mirvo {

// Answers the app's calls on "mirvo/app_update": installing a downloaded update. Only a regular
// file inside the program's own update folder, whose SHA-256 is the one the app read from the
// update manifest and whose Ed25519 signature verifies against the publisher key installed with
// the program, is handed on, so that no password is asked for a package that would be refused.
// What installs it is the privileged step, mirvo_update_install beside this program, started
// through /usr/bin/pkexec: it checks its own root-owned copy of the package again before the
// package manager sees it, since this file stays the user's to replace. The answer comes once
// that step has ended, so the app closes only after a real install and can say why one did not
// happen.
class AppUpdateHandler {
public:
    static constexpr char kChannelName[] = "mirvo/app_update";

    struct Options {
        // Where the app downloads packages: "app_updates" in the application-support folder.
        QString updateFolder = defaultUpdateFolder();
        // The privileged step and what starts it; the package's path, digest, signature, version
        // and build are added last.
        QStringList installCommand = defaultInstallCommand();
        // The publisher's Ed25519 public key, base64; without one nothing is installed.
        QString publicKey = {};
        // What starts the installed program once this one has closed.
        QStringList restartCommand = defaultRestartCommand();
    };

    explicit AppUpdateHandler(BinaryMessenger &messenger, Options options);
    ~AppUpdateHandler();

    static QString defaultUpdateFolder();
    // "/usr/bin/pkexec <this program's folder>/mirvo_update_install": both by absolute path, so
    // that nothing the user's environment names runs as root.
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
    struct Package {
        QString path;
        QString sha256;
        QString signature;
        QString version;
        int build = 0;
    };
    void install(const Package &package, const std::shared_ptr<MethodResult> &result);
    // The canonical path of `path` when it is a regular file inside the update folder.
    QString placeInFolder(const QString &path) const;

    MethodChannel channel_;
    Options options_;
    std::unique_ptr<QProcess> process_;
    bool installed_ = false;
};

} // namespace mirvo
