// The least of the subscription family the connection needs until that family lands: which
// subscription the tunnel serves, the text for an empty subscription, and what a start does when
// the selection changed while it ran (here: keep the server it started with).
#include "features/shell/main_shell_state.h"

#include "data/app_preferences.h"

namespace mirvo {

QCoro::Task<bool> MainShellState::_isActiveSubscriptionId(QString subscriptionId)
{
    const SelectedServerSlot slot = co_await _prefs->getSelectedServerSlot();
    std::optional<QString> active = slot.subscriptionId;
    if (!active || active->isEmpty()) {
        const auto entry = _subscriptionEntryForSelectedRaw(subs._selectedServerRaw);
        active = entry ? std::optional<QString>(entry->id) : std::nullopt;
    }
    co_return active == subscriptionId;
}

QString MainShellState::_emptySubscriptionBannerMessage(const ParsedSubscription &parsed) const
{
    const auto &messages = parsed.emptyProfileMessages;
    if (messages.size() == 1)
        return _tr(QStringLiteral("Subscription has no servers: "), QStringLiteral("Подписка без серверов: ")) + messages.front();
    if (messages.size() > 1) {
        const QString count = QString::number(messages.size());
        return _tr(QStringLiteral("Subscription has no servers (") + count + QStringLiteral(" profiles). See the card."),
            QStringLiteral("Подписка без серверов (") + count + QStringLiteral(" профилей). Смотрите карточку."));
    }
    if (parsed.isRecognizedWithoutHosts())
        return _tr(QStringLiteral("Subscription has no servers."), QStringLiteral("Подписка без серверов."));
    return _tr(QStringLiteral("Subscription is empty or unrecognized."), QStringLiteral("Подписка пуста или не распознана."));
}

QCoro::Task<void> MainShellState::_reconnectTunnelAfterServerChange()
{
    _startTunnelWatchdogIfNeeded();
    co_return;
}

} // namespace mirvo
