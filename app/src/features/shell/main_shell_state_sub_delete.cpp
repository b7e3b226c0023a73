/*
 * Deletes a subscription and brings the tunnel, the selection and the stored data in line with
 * that. A tunnel or connect attempt that depends on the entry is ended first, then the stored
 * slot, refresh records and geodata go, and only then is the list replaced in shared state and
 * saved. _stopVpnForDelete serves an ordinary deletion, while an account sign-out goes through the
 * usual abort or stop. Most steps wait, so the order matters and the controller may be gone after
 * each of them.
 */
#include "features/shell/main_shell_state.h"

#include "core/detached_task.h"
#include "data/app_preferences.h"
#include "data/auth_storage.h"
#include "data/geodata/geodata_store.h"
#include "data/mirvo_secure_storage.h"
#include "data/multi_subscription_cache.h"
#include "data/subscription_geo_service.h"
#include "diagnostics/vpn_system_log.h"
#include "features/shell/shell_short_error.h"
#include "l10n/app_l10n.h"
#include "native/tunnel_channel.h"

#include <QPointer>

namespace mirvo {

QString MainShellState::_shortErr(const std::exception_ptr &error) const
{
    return shortErr(error, _l10n()->isRussian());
}

void MainShellState::_logSubscriptionSystem(const QString &text)
{
    VpnSystemLog::instance().append(text);
}

// The id is taken by value because the coroutine needs it after waits, when the caller's string
// may be gone. An unknown id is ignored.
QCoro::Task<void> MainShellState::_deleteSubscription(QString id, bool accountSignOut)
{
    const auto found = std::find_if(subs._subscriptions.cbegin(), subs._subscriptions.cend(),
        [&](const SubscriptionEntry &entry) { return entry.id == id; });
    if (found == subs._subscriptions.cend())
        co_return;
    // A copy: the list can change during the waits, which would leave the iterator dangling.
    const SubscriptionEntry entry = *found;
    // The account's own subscription goes only with the account.
    if (entry.isOriginal && !accountSignOut)
        co_return;

    // The controller may be deleted during any wait below; each one checks before going on.
    const QPointer<MainShellState> alive(this);
    if (accountSignOut) {
        const bool connectInProgress
            = conn._vpnConnecting || pings._smartConnectPhase == SmartConnectPhase::searching;
        // During a connect attempt the current subscription counts as affected without further
        // questions; otherwise _isActiveSubscriptionId decides.
        bool affected = subs._currentSubscriptionId == id && connectInProgress;
        if (!affected)
            affected = co_await _isActiveSubscriptionId(id);
        if (!alive)
            co_return;
        if (affected) {
            if (connectInProgress) {
                co_await _abortVpnConnectInProgress(false);
            } else {
                const bool running = co_await _tunnelEffectiveRunning();
                if (running && alive) {
                    // The wish and the watchdog go before the stop, so that neither brings the
                    // tunnel back while it is going down.
                    conn._vpnUserWants = false;
                    _stopTunnelWatchdog();
                    co_await _stopTunnel();
                }
            }
            if (!alive)
                co_return;
        }
    }

    const SelectedServerSlot storedSlot = co_await _prefs->getSelectedServerSlot();
    if (!alive)
        co_return;
    // Remembered because the slot is emptied right away; further down it tells that a new slot
    // must be written even if the selection stays.
    const bool slotNamedThis = storedSlot.subscriptionId == id;
    if (slotNamedThis) {
        co_await _prefs->setSelectedServerSlot(std::nullopt);
        if (!alive)
            co_return;
    }

    std::optional<QString> selection = subs._selectedServerRaw;
    const bool hasSelection = selection && !selection->isEmpty();
    const auto holdsRaw = [](const QList<SubscriptionServer> &servers, const QString &raw) {
        return std::any_of(servers.cbegin(), servers.cend(), [&](const SubscriptionServer &s) { return s.raw == raw; });
    };
    // Sign-out has dealt with its tunnel above. Servers are compared by raw string, so the VPN
    // stops even if another subscription holds the same server.
    if (!accountSignOut && hasSelection && holdsRaw(entry.parsed.servers, *selection) && conn._vpnConnected) {
        co_await _stopVpnForDelete();
        if (!alive)
            co_return;
    }

    _cancelSubAutoUpdate(id);
    subs._subRefreshInFlight.remove(id);
    subs._subRefreshStartedAt.remove(id);
    subs._subRefreshAttempt.remove(id);
    subs._subRefreshFailures.remove(id);
    subs._subRefreshLastFailureAt.remove(id);

    runDetached(_geoService->clearSubscription(id), "clearing subscription geodata");
    runDetached(GeodataStore::instance().clearSubscription(id), "clearing trimmed subscription geodata");

    // Taken from the current list, after the waits, and put back without another wait in between,
    // so changes made meanwhile are not lost.
    QList<SubscriptionEntry> rest = subs._subscriptions;
    rest.removeIf([&](const SubscriptionEntry &e) { return e.id == id; });
    QList<SubscriptionServer> remaining;
    for (const SubscriptionEntry &e : rest)
        remaining += e.parsed.servers;
    bool selectionMoved = false;
    // With server a1 selected from the deleted subscription and only b1 left elsewhere, the choice
    // moves to the first selectable of the rest. If another subscription also holds a1, it stays.
    if (hasSelection && !holdsRaw(remaining, *selection)) {
        selection = _firstSelectableServerRaw(remaining);
        selectionMoved = true;
    }

    if (!mounted())
        co_return;
    setState([&] {
        subs._subscriptions = rest;
        subs._selectedServerRaw = selection;
        subs._subCardExpanded.remove(id);
    });
    // Follows the list update, so the new slot is not looked up while the deleted entry is still
    // in the list.
    if (subs._currentSubscriptionId == id)
        setState([&] { subs._currentSubscriptionId = _findSelectionSlotForRaw(selection).subscriptionId; });

    if (selectionMoved || slotNamedThis) {
        co_await _storeSelectedServerRaw(selection.value_or(QString()));
        if (!alive)
            co_return;
        co_await _persistServerSlotForRaw(selection);
        if (!alive)
            co_return;
    }
    co_await _subsCache->save(rest);
    if (alive)
        co_await _prefs->removeSubscriptionCardExpanded(id);
}

// Whatever the stop throws is swallowed, so a stubborn tunnel cannot block the deletion. In that
// case the uptime and the connected flag stay as they were, because they are changed only after
// the stop has returned.
QCoro::Task<void> MainShellState::_stopVpnForDelete()
{
    // The user took the connection away: the wish goes first, so neither the watchdog nor a
    // resume brings the tunnel back.
    conn._vpnUserWants = false;
    _stopTunnelWatchdog();
    const QPointer<MainShellState> alive(this);
    try {
        co_await _tunnel->stop();
        if (!alive)
            co_return;
        _clearVpnUptime();
        setState([&] { conn._vpnConnected = false; });
        _rescheduleVpnConnectionProbe();
    } catch (...) {
        // The deletion goes on; the watchdog reconciles a tunnel that did not stop.
    }
}

} // namespace mirvo
