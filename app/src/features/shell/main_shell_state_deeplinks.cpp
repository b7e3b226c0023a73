#include "features/shell/main_shell_state.h"

#include "core/clock.h"
#include "core/detached_task.h"
#include "diagnostics/vpn_system_log.h"
#include "engine/deep_links.h"
#include "features/shell/shell_deep_link_route.h"
#include "features/shell/shell_dialogs.h"
#include "l10n/app_l10n.h"
#include "features/shell/text_field_controller.h"
#include "services/app_update_service.h"

#include <QPointer>
#include <QUrl>

#include <chrono>

namespace mirvo {

namespace {

// The question put before a subscription from a link that came from outside the program.
ShellDialog outsideImportDialog(const SubscriptionInput &input, bool russian)
{
    const QString host = input.url ? QUrl(*input.url).host() : QString();
    QString text;
    if (!host.isEmpty())
        text = russian ? QStringLiteral("Ссылка извне программы просит добавить подписку с сервера %1 и сделать её текущей. "
                                        "Добавляйте её, только если доверяете этому источнику.")
                             .arg(host)
                       : QStringLiteral("A link from outside the program asks to add the subscription from %1 and make it "
                                        "current. Add it only if you trust this source.")
                             .arg(host);
    else
        text = russian ? QStringLiteral("Ссылка извне программы просит добавить подписку, которую она несёт, и сделать её "
                                        "текущей. Добавляйте её, только если доверяете этому источнику.")
                       : QStringLiteral("A link from outside the program asks to add the subscription it carries and make "
                                        "it current. Add it only if you trust this source.");
    return {.title = russian ? QStringLiteral("Добавить подписку?") : QStringLiteral("Add subscription?"),
        .text = text,
        .confirmLabel = russian ? QStringLiteral("Добавить") : QStringLiteral("Add"),
        .cancelLabel = russian ? QStringLiteral("Отмена") : QStringLiteral("Cancel")};
}

} // namespace

void MainShellState::_listenLinks()
{
    startup._linkSubscription = connect(&DeepLinks::instance(), &DeepLinks::linkReceived, this,
        [this](const QString &link) {
            // Handled here; the start link's retries and the flush after start-up must not take
            // it again from the engine's latest link.
            startup._linkDeliveredWhileListening = true;
            _handleDeepLink(link);
        });
    runDetached(_resolveInitialDeepLink(), "start-up deep link");
}

QCoro::Task<void> MainShellState::_resolveInitialDeepLink()
{
    // The platform may hand the start link over a little late: a few tries, 40 to 200 ms apart.
    const QPointer<MainShellState> self(this);
    const std::shared_ptr<Clock> clock = _clock;
    for (int attempt = 0; attempt < 6; ++attempt) {
        // A link that comes after the window's teardown is no longer this controller's.
        if (!self || !m_mounted)
            co_return;
        if (const std::optional<QString> link = _takeStartDeepLink()) {
            _handleDeepLink(*link);
            co_return;
        }
        if (attempt < 5)
            co_await clock->sleep(std::chrono::milliseconds(40 * (attempt + 1)));
    }
}

std::optional<QString> MainShellState::_takeStartDeepLink()
{
    if (startup._startDeepLinkTaken)
        return std::nullopt;
    std::optional<QString> link = _peekPlatformDeepLinkUri();
    if (link)
        startup._startDeepLinkTaken = true;
    return link;
}

std::optional<QString> MainShellState::_peekPlatformDeepLinkUri() const
{
    // No start link of the platform's own here: a link delivered before the controller
    // listened, else the arguments.
    const QString &latest = DeepLinks::instance().latest();
    if (!latest.isEmpty() && !startup._linkDeliveredWhileListening)
        return latest;
    return _windowsArgvDeepLinkUri();
}

std::optional<QString> MainShellState::_windowsArgvDeepLinkUri() const
{
    return argvDeepLink(DeepLinks::instance().startArguments());
}

void MainShellState::_handleDeepLink(const QString &link)
{
    const QString normalized = MirvoDeeplink::normalizeIncomingUri(link);
    if (startup._bootstrapDone)
        runDetached(_processDeepLinkUri(normalized), "deep link");
    else
        startup._pendingDeepLink = normalized; // a newer link replaces a parked one
}

QCoro::Task<void> MainShellState::_flushPendingDeepLink()
{
    std::optional<QString> link = startup._pendingDeepLink;
    if (!link) {
        if (const std::optional<QString> taken = _takeStartDeepLink())
            link = MirvoDeeplink::normalizeIncomingUri(*taken);
    }
    if (!link)
        co_return;
    startup._pendingDeepLink.reset();
    co_await _processDeepLinkUri(*link);
}

QCoro::Task<void> MainShellState::_processDeepLinkUri(QString link)
{
    if (!mounted())
        co_return;
    VpnSystemLog::instance().append(deepLinkLogLine(link));
    const DeepLinkRoute route = routeDeepLink(link);
    switch (route.action) {
    case DeepLinkAction::shareHint:
        _showShareQrHint();
        co_return;
    case DeepLinkAction::autoconnect:
        if (!subs._loading && !conn._vpnCancelling && pings._smartConnectPhase == SmartConnectPhase::idle)
            co_await _smartConnectAndStartTunnel();
        co_return;
    case DeepLinkAction::openTab:
        if (!mounted())
            co_return;
        if (_ui41Active())
            _ui41OpenLegacyTab(route.tabIndex);
        else
            setState([&] { legacy._legacyTabIndex = route.tabIndex; });
        co_return;
    case DeepLinkAction::openUpdatePage:
        co_await AppUpdateService::instance().openUpdatePage(route.overrideUrl);
        co_return;
    case DeepLinkAction::notSubscription:
        _showBanner(AppUserMessageKind::warning,
            _tr(QStringLiteral("QR not recognized as a subscription."), QStringLiteral("QR не распознан как подписка.")));
        co_return;
    case DeepLinkAction::ignore:
        co_return;
    case DeepLinkAction::importSubscription:
        break;
    }
    const SubscriptionInput detected = detectSubscriptionInput(route.payload);
    if (detected.url || detected.body) {
        // Any web page can open such a link without the user doing anything, and the import
        // fetches the address with the installation id and makes the subscription current (the
        // tunnel an autoconnect link brings up would then run through the page's server): the
        // user says yes first. Without a dialog to ask in, the answer is no.
        const QPointer<MainShellState> self(this);
        const auto show = _dialogs.show;
        if (!show)
            co_return;
        QCoro::Task<bool> asking = show(outsideImportDialog(detected, _l10n()->isRussian()));
        const bool confirmed = co_await std::move(asking);
        if (!confirmed || !self || !mounted())
            co_return;
    }
    subs._subscriptionUrlController->setText(route.payload);
    co_await _importSubscriptionFromDetected(detected);
}

QCoro::Task<void> MainShellState::_importSubscriptionFromDetected(SubscriptionInput detected)
{
    if (!mounted())
        co_return;
    const QPointer<MainShellState> self(this);
    if (detected.url) {
        co_await _addSubscriptionFromUrl(*detected.url);
    } else if (detected.body) {
        co_await _addSubscriptionFromRaw(*detected.body);
    } else {
        _showBanner(AppUserMessageKind::warning,
            _tr(QStringLiteral("QR not recognized as a subscription."), QStringLiteral("QR не распознан как подписка.")));
        co_return;
    }
    if (!self || !mounted())
        co_return;
    if (_ui41Active())
        _ui41OpenLegacyTab(0);
    else if (legacy._legacyTabIndex != 0)
        setState([this] { legacy._legacyTabIndex = 0; });
}

} // namespace mirvo
