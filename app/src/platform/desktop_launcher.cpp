#include "platform/desktop_launcher.h"

#include "core/process_wait.h"
#include "engine/start_environment.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>

namespace mirvo {

namespace {

constexpr std::chrono::seconds kStartLimit {10};

} // namespace

SystemDesktopLauncher::SystemDesktopLauncher(QString xdgOpen, std::chrono::milliseconds judgedWithin)
    : m_xdgOpen(std::move(xdgOpen)), m_judgedWithin(judgedWithin)
{ }

QCoro::Task<bool> SystemDesktopLauncher::open(QUrl target)
{
    if (!target.isValid() || target.scheme().isEmpty())
        co_return false;
    std::unique_ptr<QProcess> process = opener(target);
    if (!process)
        co_return false;
    process->start();
    const bool started = co_await processStarted(*process, kStartLimit);
    if (!started)
        co_return false;
    // xdg-open answers within a moment whether the desktop took the target, except on a desktop
    // it does not know, where it stays until the application it started ends: one still running
    // after its first seconds has found something to open with.
    const bool ended = co_await processFinished(*process, m_judgedWithin);
    if (!ended) {
        // Deleting the process object would end the application with it: it goes once it ends.
        QProcess *running = process.release();
        QObject::connect(running, &QProcess::finished, running, &QObject::deleteLater);
        co_return true;
    }
    const bool succeeded = process->exitStatus() == QProcess::NormalExit && process->exitCode() == 0;
    co_return succeeded;
}

std::unique_ptr<QProcess> SystemDesktopLauncher::opener(const QUrl &target) const
{
    const QString program = QDir::isAbsolutePath(m_xdgOpen) ? m_xdgOpen : QStandardPaths::findExecutable(m_xdgOpen);
    if (program.isEmpty())
        return nullptr;
    auto process = std::make_unique<QProcess>();
    process->setProgram(program);
    // The address is one argument of its own; a scheme-less text never gets here, so it cannot
    // pass for an option.
    process->setArguments({QString::fromUtf8(target.toEncoded())});
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    process->setProcessEnvironment(startEnvironment());
    return process;
}

} // namespace mirvo
