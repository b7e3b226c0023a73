#pragma once

// Handing a web address or a local file to the desktop: the browser, or the application the
// desktop associates with the file's type, through xdg-open, with the environment the user
// started the program with (not the variables the program set for itself). The opener runs
// without holding up the window and is judged by how it ends. A program running as root (started
// through pkexec or sudo) does not open them as root: it runs xdg-open as the user who started
// it, with that user's groups and a small environment of their own, and without a shell in
// between; a local file handed over that way becomes that user's own.
// Tests put a launcher of their own in place (tests/support/fake_desktop_launcher.h).

#include <QCoroTask>
#include <QProcessEnvironment>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <sys/types.h>

class QProcess;

namespace mirvo {

class DesktopLauncher {
public:
    virtual ~DesktopLauncher() = default;
    // Opens a web address or a file URL and answers once the opener has ended, however long that
    // takes (xdg-open may stay until the application it started ends): true when it ended well,
    // false when the target is not a URL with a scheme, the opener could not start or it ended
    // with a failure (no application for it, nothing to open with). Nothing is waited for on the
    // spot: callers go on and act on the answer when it comes.
    virtual QCoro::Task<bool> open(QUrl target) = 0;
    QCoro::Task<bool> openFile(const QString &path) { return open(QUrl::fromLocalFile(path)); }
};

// The user a root process opens things as: the numeric PKEXEC_UID, else SUDO_UID, of a user other
// than root. None when the process is not root or no such user is named: it opens them itself.
std::optional<uid_t> desktopLaunchUserId(uid_t effectiveUid, const QProcessEnvironment &environment);

class SystemDesktopLauncher final : public DesktopLauncher {
public:
    // `xdgOpen` is the opener (tests give one of their own).
    explicit SystemDesktopLauncher(QString xdgOpen = QStringLiteral("xdg-open"));
    // Nothing of this object is used once the opener runs: a launcher made for one call may go.
    QCoro::Task<bool> open(QUrl target) override;

private:
    // The opener set up to run as `uid` (as this process's own user when none); none when that
    // user is unknown or no opener is found.
    std::unique_ptr<QProcess> opener(const QUrl &target, std::optional<uid_t> uid) const;

    QString m_xdgOpen;
};

} // namespace mirvo
