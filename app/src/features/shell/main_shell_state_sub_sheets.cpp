/*
 * Opens the sheets and dialogs for subscriptions and carries out what the user picked in them.
 * Each sheet answers with a short word such as "refresh" or "delete", or with nothing, and the
 * method that opened it maps the word to an action. The manage sheet leads on to the about sheet,
 * which leads on to the QR sheet, and both deletes pass through one confirmation. Since a sheet
 * can stay open for long, the methods that act on an answer first check that the controller is
 * alive and mounted.
 */
#include "features/shell/main_shell_state.h"

#include "core/detached_task.h"
#include "features/shell/subscription_sheets.h"
#include "features/v41/shell/shell41_nav.h"
#include "l10n/app_l10n.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>

namespace mirvo {

QCoro::Task<std::optional<QString>> MainShellState::_openSheet(ShellSheet sheet)
{
    // Without a sheet host the answer is the same as for a dismissed sheet, so callers do nothing.
    if (!_sheets)
        co_return std::nullopt;
    // A local copy keeps the callable alive for the whole wait, even if the member is replaced or
    // the controller goes.
    const auto open = _sheets;
    co_return co_await open(std::move(sheet));
}

QCoro::Task<void> MainShellState::_showHomeAddSubscriptionSheet()
{
    const QPointer<MainShellState> alive(this);
    // The earlier screens have no transfer page to type a link into.
    const bool linkField = _shell41Nav && _ui41Active();
    const std::optional<QString> word = co_await _openSheet(addSubscriptionSheet(_l10n()->isRussian(), linkField));
    if (!alive || !m_mounted || !word)
        co_return;
    if (*word == u"clipboard")
        co_await _handleAddFromClipboard();
    else if (*word == u"qr")
        co_await _handleAddFromQr();
    else if (*word == u"link" && _shell41Nav)
        _shell41Nav->openLinkField();
}

// Works on a copy of the entry taken when the sheet opened; refresh, ping and delete pass on only
// its id.
QCoro::Task<void> MainShellState::_showSubscriptionManageSheet(SubscriptionEntry entry)
{
    const QPointer<MainShellState> alive(this);
    const std::optional<QString> word = co_await _openSheet(subscriptionManageSheet(entry, _l10n()->isRussian()));
    if (!alive || !m_mounted || !word)
        co_return;
    if (*word == u"about") {
        co_await _showSubscriptionAboutSheet(entry);
    } else if (*word == u"refresh") {
        // Only a running ping is explained to the user; for the other blocking states the tap has
        // no visible effect.
        if (!_homeSubPullRefreshBlocked())
            co_await _refreshSubscription(entry.id);
        else if (_anySubPingRunning())
            _showBanner(AppUserMessageKind::warning,
                _tr(QStringLiteral("Cannot refresh subscription while ping is in progress."),
                    QStringLiteral("Нельзя обновить подписку, пока идёт пинг.")));
    } else if (*word == u"ping") {
        if (!_homeSubPullRefreshBlocked() && !pings._subPingRunning.value(entry.id))
            runDetached(_runServerPingSweep(entry.id), "the subscription ping");
    } else if (*word == u"delete") {
        co_await _deleteSubscriptionAfterConfirm(entry);
    }
}

// The title is only for the question; the deletion goes by id. Declining or losing the controller
// ends it here.
QCoro::Task<void> MainShellState::_deleteSubscriptionAfterConfirm(SubscriptionEntry entry)
{
    const QPointer<MainShellState> alive(this);
    const bool confirmed = co_await _confirmDeleteSubscription(entry.displayTitle());
    if (confirmed && alive && m_mounted)
        co_await _deleteSubscription(entry.id);
}

QCoro::Task<void> MainShellState::_showSubscriptionAboutSheet(SubscriptionEntry entry)
{
    const QPointer<MainShellState> alive(this);
    const bool russian = _l10n()->isRussian();
    QList<AboutSubGroup> groups = buildAboutSubGroups(entry,
        {.now = QDateTime::currentDateTimeUtc(), .selectedRaw = subs._selectedServerRaw,
            .nextAutoUpdate = _subAutoUpdateNextAt(entry), .russian = russian});
    const std::optional<QString> word = co_await _openSheet(subscriptionAboutSheet(entry, std::move(groups), russian));
    if (!alive || !m_mounted || !word)
        co_return;
    // A subscription added from a pasted body has an empty URL, so copy, open and QR do nothing
    // for it.
    const QString link = entry.url.trimmed();
    if (*word == u"copy" && !link.isEmpty()) {
        if (QGuiApplication::clipboard())
            QGuiApplication::clipboard()->setText(link);
        if (alive && m_mounted)
            _showBanner(AppUserMessageKind::success,
                _tr(QStringLiteral("Subscription link copied"), QStringLiteral("Ссылка подписки скопирована")));
    } else if (*word == u"open" && !link.isEmpty()) {
        co_await _openUrl(QUrl(link));
    } else if (*word == u"qr" && !link.isEmpty()) {
        co_await _showSubscriptionQrSheet(entry, link);
    } else if (*word == u"refresh") {
        co_await _refreshSubscription(entry.id);
    } else if (*word == u"delete" && !entry.isOriginal) {
        co_await _deleteSubscriptionAfterConfirm(entry);
    }
}

QCoro::Task<bool> MainShellState::_confirmDeleteSubscription(QString title)
{
    // With no dialog host the question cannot be put, and the answer is no, so nothing is deleted
    // unasked.
    if (!_dialogs.show)
        co_return false;
    const auto show = _dialogs.show;
    co_return co_await show(deleteSubscriptionDialog(title, _l10n()->isRussian()));
}

QCoro::Task<void> MainShellState::_showSubscriptionQrSheet(SubscriptionEntry entry, QString link)
{
    // This sheet only displays the code, so its answer is ignored.
    co_await _openSheet(subscriptionQrSheet(entry, link, _l10n()->isRussian()));
}

} // namespace mirvo
