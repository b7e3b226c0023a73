#pragma once

// Handing a web address or a local file to the desktop: the browser, or the application the
// desktop associates with the file's type, through xdg-open, with the environment the user
// started the program with (not the variables the program set for itself), as the user the
// window runs as, and without a shell in between. The opener runs without holding up the window
// and is judged by its first seconds.
// Tests put a launcher of their own in place (tests/support/fake_desktop_launcher.h).

#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>

class QProcess;

namespace mirvo {

class DesktopLauncher {
public:
    virtual ~DesktopLauncher() = default;
    // Opens a web address or a file URL and answers within the opener's first seconds: false when
    // the target is not a URL with a scheme, the opener could not start or it ended with a failure
    // (no application for it, nothing to open with); true when it ended well, or still runs (on a
    // desktop xdg-open does not know it stays until the application it started ends, hours
    // later). Nothing is waited for on the spot: callers go on and act on the answer when it comes.
    virtual QCoro::Task<bool> open(QUrl target) = 0;
    QCoro::Task<bool> openFile(const QString &path) { return open(QUrl::fromLocalFile(path)); }
};

class SystemDesktopLauncher final : public DesktopLauncher {
public:
    // How long an opener has to fail before it counts as having opened the target.
    static constexpr std::chrono::seconds kJudgedWithin {8};

    // `xdgOpen` is the opener (tests give one of their own).
    explicit SystemDesktopLauncher(
        QString xdgOpen = QStringLiteral("xdg-open"), std::chrono::milliseconds judgedWithin = kJudgedWithin);
    // Nothing of this object is used once the opener runs: a launcher made for one call may go.
    // An opener still running when the answer is given runs on, and is reaped when it ends.
    QCoro::Task<bool> open(QUrl target) override;

private:
    // The opener set up for `target`; none when no opener is found.
    std::unique_ptr<QProcess> opener(const QUrl &target) const;

    QString m_xdgOpen;
    std::chrono::milliseconds m_judgedWithin;
};

} // namespace mirvo
