#pragma once

// Handing a web address or a local file to the desktop: the browser, or the application the
// desktop associates with the file's type, through xdg-open. A program running as root (started
// through pkexec or sudo) does not open them as root: it runs xdg-open as the user who started
// it, with that user's groups and a small environment of their own, and without a shell in
// between; a local file handed over that way becomes that user's own.
// Tests put a launcher of their own in place (tests/support/fake_desktop_launcher.h).

#include <QProcessEnvironment>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>
#include <sys/types.h>

class QProcess;

namespace mirvo {

class DesktopLauncher {
public:
    virtual ~DesktopLauncher() = default;
    // Opens a web address or a file URL; false when it is not a URL with a scheme, or the opener
    // could not start or ended with a failure (no application for it, nothing to open with).
    virtual bool open(const QUrl &target) = 0;
    bool openFile(const QString &path) { return open(QUrl::fromLocalFile(path)); }
};

// The user a root process opens things as: the numeric PKEXEC_UID, else SUDO_UID, of a user other
// than root. None when the process is not root or no such user is named: it opens them itself.
std::optional<uid_t> desktopLaunchUserId(uid_t effectiveUid, const QProcessEnvironment &environment);

class SystemDesktopLauncher final : public DesktopLauncher {
public:
    // `xdgOpen` is the opener (tests give one of their own).
    explicit SystemDesktopLauncher(QString xdgOpen = QStringLiteral("xdg-open"));
    bool open(const QUrl &target) override;

private:
    bool openAs(uid_t uid, const QUrl &target);
    bool runOpener(const QUrl &target, const std::function<void(QProcess &)> &asUser);

    QString m_xdgOpen;
};

} // namespace mirvo
