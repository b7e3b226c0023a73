/*
 * Offers an app update in two ways: an automatic check that stays silent unless there is a build
 * to show, and a manual one that reports its outcome in a dialog. Both end in showUpdatePrompt and
 * then record the build as prompted, which the automatic path passes to its gate next time. The
 * flags in startup keep the runs apart and are raised before the first suspension. The shell may
 * be destroyed while a check or dialog is pending, so its members are reached afterwards only
 * through a QPointer test.
 */
#include "features/shell/main_shell_state.h"

#include "core/detached_task.h"
#include "features/shell/shell_update_prompt_gate.h"
#include "services/app_update_service.h"
#include "ui/app_update_download_status.h"

#include <QPointer>

namespace mirvo {

namespace {

// Completes when the prompt's own task completes, so callers can treat the return as the end of
// the dialog. Without an updatePrompt callback it returns at once.
QCoro::Task<void> showUpdatePrompt(const ShellDialogs &dialogs, AppUpdatePlatformEntry entry)
{
    if (!dialogs.updatePrompt)
        co_return;
    AppUpdateService &service = AppUpdateService::instance();
    // Copied into the coroutine frame because dialogs refers to a member of the shell, which may
    // be gone before the prompt ends.
    const auto prompt = dialogs.updatePrompt;
    // Both callbacks reach only the service singleton, not the shell, so pressing a button does
    // not depend on the shell still existing.
    std::function<void()> dismiss = [&service] { service.dismissUntilRestart(); };
    std::function<void()> openPage = [&service] {
        // The service is a parameter, not a capture: captures live in the temporary closure, which
        // dies at the end of this statement, while parameters are kept in the coroutine frame.
        runDetached([](AppUpdateService &s) -> QCoro::Task<void> { co_await s.openUpdatePage(); }(service), "update page");
    };
    co_await prompt(std::move(entry), std::move(dismiss), std::move(openPage));
}

} // namespace

QCoro::Task<void> MainShellState::_tryShowAppUpdatePrompt()
{
    AppUpdateService &service = AppUpdateService::instance();
    // A lambda, so that the conditions are read afresh after the network wait. The second reading
    // has promptBusy true, because this coroutine raised the flag itself.
    const auto gate = [&] {
        return UpdatePromptGate {.mounted = mounted(),
            .foreground = _appForegroundForVpnProbe(),
            .promptBusy = startup._updatePromptBusy,
            .dismissed = service.dismissed()};
    };
    if (!updatePromptMayCheck(gate()))
        co_return;
    const QPointer<MainShellState> self(this);
    // Raised before the first co_await; a call arriving during the check then finds it set, and
    // the manual check's gate reads it too.
    startup._updatePromptBusy = true;
    try {
        const std::optional<AppUpdatePlatformEntry> entry = co_await service.checkForUpdate();
        // The busy flag is not lowered here, since that would write through the destroyed shell.
        if (!self)
            co_return;
        const std::optional<int> build = entry ? std::optional<int>(entry->build) : std::nullopt;
        // An absent entry reaches the gate as an absent build. The dereference of entry below
        // relies on the gate refusing that case.
        if (updatePromptMayShow(gate(), build, service.lastPromptedBuild())) {
            co_await showUpdatePrompt(_dialogs, *entry);
            if (!self)
                co_return;
            // Recorded after the prompt has ended, so a prompt that throws leaves the build
            // unrecorded.
            if (mounted())
                service.setLastPromptedBuild(entry->build);
        }
    } catch (...) {
        if (self)
            startup._updatePromptBusy = false;
        throw;
    }
    startup._updatePromptBusy = false;
}

QCoro::Task<void> MainShellState::_checkAppUpdateFromSettings()
{
    if (!manualUpdateCheckMayStart(mounted(), startup._manualUpdateCheckRunning, startup._updatePromptBusy))
        co_return;
    setState([this] { startup._manualUpdateCheckRunning = true; });
    AppUpdateService &service = AppUpdateService::instance();
    // Paired with releasePeriodicCheckHold below. Every exception in between is caught and kept,
    // so the release also runs after a failure or once the shell is gone.
    service.holdPeriodicCheck();
    const QPointer<MainShellState> self(this);
    std::exception_ptr failure;
    try {
        const AppUpdateManualCheck check = co_await service.checkForUpdateManual();
        if (self && mounted()) {
            // This coroutine's captures live in the closure, so notice must outlive each task it
            // starts; each case therefore awaits its task inside this block. Shell members are
            // read before the dialog is awaited, not after.
            const auto notice = [&](QString title, QString text) -> QCoro::Task<void> {
                if (!_dialogs.show)
                    co_return;
                const auto show = _dialogs.show;
                // Named first: g++ 12 destroys an aggregate temporary inside a co_await twice.
                ShellDialog dialog {.title = title, .text = text, .confirmLabel = _tr(QStringLiteral("Close"), QStringLiteral("Закрыть"))};
                co_await show(std::move(dialog));
            };
            switch (check.result) {
            case AppUpdateManualCheckResult::failed: {
                QCoro::Task<void> shown = notice(_tr(QStringLiteral("Check failed"), QStringLiteral("Ошибка проверки")),
                    _tr(QStringLiteral("Could not check for updates. Check your connection and try again."),
                        QStringLiteral("Не удалось проверить обновления. Проверьте интернет и попробуйте снова.")));
                co_await std::move(shown);
                break;
            }
            case AppUpdateManualCheckResult::notConfigured: {
                QCoro::Task<void> shown = notice(_tr(QStringLiteral("No updates"), QStringLiteral("Обновлений нет")),
                    _tr(QStringLiteral("Updates are not configured in this build."),
                        QStringLiteral("Обновления в этой сборке не настроены.")));
                co_await std::move(shown);
                break;
            }
            case AppUpdateManualCheckResult::upToDate: {
                QCoro::Task<void> shown = notice(_tr(QStringLiteral("No updates"), QStringLiteral("Обновлений нет")),
                    _tr(QStringLiteral("You have the latest version."), QStringLiteral("Установлена последняя версия.")));
                co_await std::move(shown);
                break;
            }
            case AppUpdateManualCheckResult::unverifiable: {
                QCoro::Task<void> shown = notice(
                    _tr(QStringLiteral("Update not offered"), QStringLiteral("Обновление не предлагается")),
                    _tr(QStringLiteral("A newer version is published, but it cannot be verified: it has no publisher "
                                       "signature. It is not offered; try again later."),
                        QStringLiteral("Опубликована новая версия, но её нельзя проверить: у неё нет подписи "
                                       "издателя. Она не предлагается; попробуйте позже.")));
                co_await std::move(shown);
                break;
            }
            case AppUpdateManualCheckResult::invalidManifest: {
                // Fetched, so not the connection: what the server published does not read.
                QCoro::Task<void> shown = notice(_tr(QStringLiteral("Check failed"), QStringLiteral("Ошибка проверки")),
                    _tr(QStringLiteral("The update server's description of the update cannot be read by this version. "
                                       "Try again later."),
                        QStringLiteral("Эта версия не может прочитать описание обновления с сервера обновлений. "
                                       "Попробуйте позже.")));
                co_await std::move(shown);
                break;
            }
            case AppUpdateManualCheckResult::refused: {
                // Without an entry the version is an empty string, and the notice is still shown.
                const QString version = check.entry ? check.entry->version : QString();
                QCoro::Task<void> shown = notice(
                    _tr(QStringLiteral("Update not offered"), QStringLiteral("Обновление не предлагается")),
                    _tr(QStringLiteral("Version %1 was refused at its installation: %2 It is offered again once a new "
                                       "update is published.")
                            .arg(version, appUpdateFailureInWords(check.refusal, false)),
                        QStringLiteral("Версия %1 была отклонена при установке: %2 Обновление будет предложено, когда "
                                       "выйдет новое.")
                            .arg(version, appUpdateFailureInWords(check.refusal, true))));
                co_await std::move(shown);
                break;
            }
            // The dismissal and the last prompted build are not consulted here: a user who asks
            // sees the prompt again even for a build already offered.
            case AppUpdateManualCheckResult::updateAvailable:
                if (check.entry) {
                    co_await showUpdatePrompt(_dialogs, *check.entry);
                    if (self && mounted())
                        service.setLastPromptedBuild(check.entry->build);
                }
                break;
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Goes through the service reference rather than self, so it needs no living shell.
    service.releasePeriodicCheckHold();
    if (self && mounted())
        setState([this] { startup._manualUpdateCheckRunning = false; });
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace mirvo
