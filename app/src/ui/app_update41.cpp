/*
 * Exposes the update download to QML as one shared object. Download state is not copied: the
 * getters read it from the download service at each call, and only the language, the dialog flag
 * and the exit function live here. The service's change signal is passed on as this object's own,
 * which makes bindings read the properties again. Actions that have to wait run as detached tasks,
 * so their outcome shows up through that signal and not as a return value. The download flow opens
 * the dialog and then sleeps until closeDialog wakes it.
 */
#include "ui/app_update41.h"

#include "core/detached_task.h"
#include "core/signal_wait.h"
#include "native/app_update_installer.h"
#include "native/protected_data_channel.h"
#include "native/windows_shell.h"
#include "services/app_update_download_service.h"
#include "services/app_update_service.h"
#include "ui/app_update_download_status.h"

#include <QQmlEngine>

#include <algorithm>

namespace mirvo {

namespace {

AppUpdateDownloadService &updateDownloads()
{
    return AppUpdateDownloadService::instance();
}

AppUpdateDownloadView downloadView()
{
    return AppUpdateDownloadView::of(updateDownloads());
}

} // namespace

AppUpdate41 &AppUpdate41::instance()
{
    static AppUpdate41 model;
    return model;
}

AppUpdate41 *AppUpdate41::create(QQmlEngine *, QJSEngine *)
{
    // The object is a function-local static, so the QML engine must not take ownership and delete
    // it.
    QQmlEngine::setObjectOwnership(&instance(), QQmlEngine::CppOwnership);
    return &instance();
}

AppUpdate41::AppUpdate41()
{
    connect(&updateDownloads(), &AppUpdateDownloadService::changed, this, &AppUpdate41::changed);
    m_requestExit = [] { return WindowsShell::instance().requestExit(); };
}

void AppUpdate41::setRequestExitForTests(std::function<QCoro::Task<void>()> requestExit)
{
    // An empty function restores the real exit, so m_requestExit can always be called.
    m_requestExit = requestExit ? std::move(requestExit) : [] { return WindowsShell::instance().requestExit(); };
}

void AppUpdate41::setRussian(bool russian)
{
    if (russian == m_russian)
        return;
    m_russian = russian;
    emit changed();
}

QString AppUpdate41::phase() const
{
    switch (updateDownloads().phase()) {
    case AppUpdateDownloadPhase::idle:
        return QStringLiteral("idle");
    case AppUpdateDownloadPhase::downloading:
        return QStringLiteral("downloading");
    case AppUpdateDownloadPhase::paused:
        return QStringLiteral("paused");
    case AppUpdateDownloadPhase::completed:
        return QStringLiteral("completed");
    case AppUpdateDownloadPhase::failed:
        return QStringLiteral("failed");
    case AppUpdateDownloadPhase::cancelled:
        return QStringLiteral("cancelled");
    }
    return QStringLiteral("idle");
}

// A cancelled download hides the bar just as an idle one does; completed and failed keep it, since
// they still have something to show or offer.
bool AppUpdate41::barVisible() const
{
    const AppUpdateDownloadPhase p = updateDownloads().phase();
    return p != AppUpdateDownloadPhase::idle && p != AppUpdateDownloadPhase::cancelled;
}

QString AppUpdate41::barText() const
{
    return appUpdateStatusLine(downloadView(), AppUpdateStatusPlace::bar, m_russian);
}

QString AppUpdate41::dialogTitle() const
{
    return appUpdateDialogTitle(downloadView(), m_russian);
}

QString AppUpdate41::dialogText() const
{
    return appUpdateStatusLine(downloadView(), AppUpdateStatusPlace::dialog, m_russian);
}

bool AppUpdate41::showProgress() const
{
    const AppUpdateDownloadPhase p = updateDownloads().phase();
    return p == AppUpdateDownloadPhase::downloading || p == AppUpdateDownloadPhase::paused;
}

bool AppUpdate41::determinate() const
{
    return downloadView().determinate();
}

double AppUpdate41::progress() const
{
    // Keeps the value within the range of a progress bar: 1.02 becomes 1.0.
    return std::clamp(updateDownloads().progress(), 0.0, 1.0);
}

bool AppUpdate41::installing() const
{
    return updateDownloads().installing();
}

bool AppUpdate41::canRetry() const
{
    // With the package still there, Install tries again; Retry would download it once more. A
    // package the installer refused as such would be refused again: nothing to retry.
    const AppUpdateDownloadService &downloads = updateDownloads();
    // The error text is consulted only if the failure came from installing; a missing text is
    // passed as an empty string.
    const bool refusedRelease = downloads.failedInstalling()
        && AppUpdateInstaller::refusedRelease(downloads.error().value_or(QString()));
    // An entry is required because retry hands it back to the download service.
    return downloads.phase() == AppUpdateDownloadPhase::failed && downloads.entry().has_value()
        && !downloads.canInstall() && !refusedRelease;
}

bool AppUpdate41::canInstall() const
{
    return updateDownloads().canInstall();
}

QString AppUpdate41::installLabel() const
{
    return installing() ? appUpdateText(m_russian, "Installing…", "Установка…") : appUpdateText(m_russian, "Install update", "Установить");
}

QStringList AppUpdate41::labels() const
{
    return {appUpdateText(m_russian, "Pause", "Пауза"), appUpdateText(m_russian, "Resume", "Продолжить"), appUpdateText(m_russian, "Cancel", "Отмена"),
        appUpdateText(m_russian, "Retry", "Повторить"), appUpdateText(m_russian, "Dismiss", "Скрыть")};
}

// Opens the dialog and completes once it is closed. A call made while the dialog is already open
// returns at once without waiting for it.
QCoro::Task<void> AppUpdate41::beginDownloadFlow(AppUpdatePlatformEntry entry)
{
    // The dialog flag and the phase are read only after this wait, because another call may have
    // changed them meanwhile.
    const bool available = co_await ProtectedDataChannel::waitAvailable();
    // Reopened while a download runs or is paused, or with a verified package: it shows that
    // one and starts nothing.
    if (!available || m_dialogOpen)
        co_return;
    const AppUpdateDownloadPhase p = updateDownloads().phase();
    // The download is detached, not awaited, so the dialog can open and follow it while it runs.
    if (p != AppUpdateDownloadPhase::downloading && p != AppUpdateDownloadPhase::paused
        && !updateDownloads().canInstall())
        runDetached(updateDownloads().start(entry), "update download");
    // Paired with the release in closeDialog; the dialog flag ensures one release for each hold.
    AppUpdateService::instance().holdPeriodicCheck();
    m_dialogOpen = true;
    // A slot connected to `changed` may close the dialog during this emit. The flag is therefore
    // tested again below: dialogClosed would already have been sent, and waiting for it would not
    // end.
    emit changed();
    // A signal of its own, sent once: `changed` comes with every piece of the download.
    if (m_dialogOpen)
        co_await waitForSignal(this, &AppUpdate41::dialogClosed);
}

void AppUpdate41::closeDialog()
{
    if (!m_dialogOpen)
        return;
    // Cleared before the signals go out, so a slot that calls back into closeDialog returns early
    // and the periodic check is released only once.
    m_dialogOpen = false;
    emit changed();
    emit dialogClosed();
    AppUpdateService::instance().releasePeriodicCheckHold();
}

void AppUpdate41::pause()
{
    updateDownloads().pause();
}

void AppUpdate41::resume()
{
    runDetached(updateDownloads().resume(), "update resume");
}

void AppUpdate41::cancel()
{
    // The object is passed as a parameter because a coroutine copies its parameters into its
    // frame; a capture would belong to the temporary lambda, which is gone after this statement
    // while the task may still be waiting. The dialog closes only after the cancel has finished.
    runDetached(
        [](AppUpdate41 *self) -> QCoro::Task<void> {
            co_await updateDownloads().cancel();
            self->closeDialog();
        }(this),
        "update cancel");
}

void AppUpdate41::retry()
{
    runDetached(
        []() -> QCoro::Task<void> {
            const bool available = co_await ProtectedDataChannel::waitAvailable();
            // Read after the wait and copied, so the restart uses the entry that is current at
            // that moment; without one nothing happens.
            const std::optional<AppUpdatePlatformEntry> entry = updateDownloads().entry();
            if (available && entry)
                co_await updateDownloads().start(*entry);
        }(),
        "update retry");
}

void AppUpdate41::install()
{
    runDetached(installAndExit(), "update install");
}

QCoro::Task<void> AppUpdate41::installAndExit()
{
    // False leaves the program running, with the service's state still there for the screens to
    // show.
    const bool started = co_await updateDownloads().installDownloaded();
    if (!started)
        co_return;
    // Calling a local copy keeps the function alive across the wait even if m_requestExit is
    // replaced in the meantime.
    const auto requestExit = m_requestExit;
    co_await requestExit();
}

} // namespace mirvo
