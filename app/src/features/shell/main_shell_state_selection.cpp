// The selected server, kept in three places that move together: the raw in memory, the secure
// key "selected_server_raw", and the slot in the settings that finds the server again after a
// refresh changed its raw. The rules themselves live in selected_server_rules. The controller
// may be deleted during any wait: each one checks it is still there before going on.
#include "features/shell/main_shell_state.h"

#include "data/app_preferences.h"
#include "data/auth_storage.h"
#include "data/mirvo_secure_storage.h"
#include "features/shell/selected_server_rules.h"
#include "features/shell/server_display_names.h"

#include <QPointer>

namespace mirvo {

// Builds one list out of the servers of every subscription; lookups that start from a raw alone,
// such as _serverForRaw, search this list.
QList<SubscriptionServer> MainShellState::_allServers() const
{
    return allServersOf(subs._subscriptions);
}

SelectedServerSlot MainShellState::_findSelectionSlotForRaw(const std::optional<QString> &raw) const
{
    return findSelectionSlotForRaw(subs._subscriptions, raw);
}

// Keeps the slot in step with a raw that was just chosen. The subscription id, index, stable key
// and host id are worked out from the lists as they stand at the call, so a new list has to be in
// subs._subscriptions before this runs.
QCoro::Task<void> MainShellState::_persistServerSlotForRaw(std::optional<QString> raw)
{
    const SelectedServerSlot slot = _findSelectionSlotForRaw(raw);
    // A raw that is in no list leaves the stored slot as it was.
    if (!slot.subscriptionId || !slot.index)
        co_return;
    // Named first: g++ 12 destroys an aggregate temporary inside a co_await twice.
    const SelectedServerSlotFields fields {slot.index, slot.stableKey, slot.hostId};
    co_await _prefs->setSelectedServerSlot(slot.subscriptionId, fields);
}

// Works on the list it was handed, not on the shell's own. After the wait it touches only its slot
// and that list, which is why there is no check that the controller still exists.
QCoro::Task<std::optional<QString>> MainShellState::_preferredRawFromStoredSlot(QList<SubscriptionEntry> list)
{
    const SelectedServerSlot slot = co_await _prefs->getSelectedServerSlot();
    co_return preferredRawFromSlot(slot, list);
}

bool MainShellState::_isSelectableRaw(const QString &raw, const QList<SubscriptionServer> &servers) const
{
    return isSelectableRaw(raw, servers);
}

std::optional<QString> MainShellState::_firstSelectableServerRaw(const QList<SubscriptionServer> &servers) const
{
    return firstSelectableServerRaw(servers);
}

std::optional<QString> MainShellState::_remapSelectedRaw(
    const std::optional<QString> &raw, const QList<SubscriptionServer> &servers) const
{
    return remapSelectedRaw(raw, servers);
}

// Decides which raw should be selected after a refresh, and changes nothing itself: applying the
// answer is up to the caller. A null result can also mean that the controller was deleted during a
// wait, so the caller has to check that for itself.
QCoro::Task<std::optional<QString>> MainShellState::_resolveSelectedRawAfterSubscriptionRefresh(
    QList<SubscriptionEntry> list, QString refreshedId, bool tunnelRunning)
{
    const QPointer<MainShellState> alive(this);
    bool refreshedIsActive = false;
    // Whether the refreshed subscription is the active one is asked only while the tunnel runs;
    // otherwise the flag stays false and one wait is saved.
    if (tunnelRunning) {
        refreshedIsActive = co_await _isActiveSubscriptionId(refreshedId);
        if (!alive)
            co_return std::nullopt;
    }
    const SelectedServerSlot slot = co_await _prefs->getSelectedServerSlot();
    if (!alive)
        co_return std::nullopt;
    // The selection is read here, after both waits, so a server picked in the meantime counts. The
    // list is still the one passed in at the call.
    co_return resolveSelectedRawAfterRefresh({
        .subscriptions = std::move(list),
        .selectedRaw = subs._selectedServerRaw,
        .storedSlot = slot,
        .tunnelRunning = tunnelRunning,
        .refreshedIsActive = refreshedIsActive,
    });
}

// Brings the selection in line with the current lists. reconcileSelectedServer only names a step,
// and the switch carries it out in a fixed order: memory first, then the secure key, then the
// slot.
QCoro::Task<void> MainShellState::_reconcileSelectedServerWithList(bool pickFirst, bool tunnelRunning)
{
    const QPointer<MainShellState> alive(this);
    const SelectedServerSlot slot = co_await _prefs->getSelectedServerSlot();
    if (!alive)
        co_return;
    // Lists and selection are read after the slot has arrived, so the step is not decided on a
    // state from before the wait.
    const SelectionReconcileStep step =
        reconcileSelectedServer(subs._subscriptions, subs._selectedServerRaw, slot, pickFirst, tunnelRunning);
    switch (step.kind) {
    case SelectionReconcileStep::Kind::keep:
        co_return;
    case SelectionReconcileStep::Kind::apply:
        // Only the repaint is skipped when memory already holds the raw. With "a" selected and a
        // step that says "a", the key and the slot are still written, which repairs a stored copy
        // that had fallen behind.
        if (subs._selectedServerRaw != step.raw)
            setState([&] { subs._selectedServerRaw = step.raw; });
        co_await _storeSelectedServerRaw(step.raw);
        if (alive)
            co_await _persistServerSlotForRaw(step.raw);
        co_return;
    case SelectionReconcileStep::Kind::clear:
        if (subs._selectedServerRaw)
            setState([this] { subs._selectedServerRaw.reset(); });
        // The key and the slot are both dropped; a slot left behind could lead
        // _preferredRawFromStoredSlot back to the cleared server.
        co_await _forgetStoredSelectedServerRaw();
        if (alive)
            co_await _prefs->setSelectedServerSlot(std::nullopt);
        co_return;
    }
}

// Makes a subscription the current one and makes sure the selected server belongs to it. A running
// ping is refused with a banner; a connected tunnel, a blocked action or an unknown id ends the
// call silently.
QCoro::Task<void> MainShellState::_selectSmartCurrentSubscription(QString subscriptionId)
{
    if (_anySubPingRunning() || pings._pingSweepMode) {
        _showBanner(AppUserMessageKind::warning,
            _tr(QStringLiteral("Cannot change server while ping is in progress."),
                QStringLiteral("Нельзя сменить сервер, пока идёт пинг.")));
        co_return;
    }
    // The subscription actions are blocked while a connect or disconnect runs.
    const bool actionsBlocked = conn._vpnConnecting || conn._vpnDisconnecting
        || pings._smartConnectPhase == SmartConnectPhase::searching
        || pings._smartConnectPhase == SmartConnectPhase::connecting;
    // Points into the shell's list, so it may be used only up to the first wait: a list replaced
    // after that would leave it dangling.
    const SubscriptionEntry *entry = nullptr;
    for (const auto &candidate : subs._subscriptions) {
        if (candidate.id == subscriptionId) {
            entry = &candidate;
            break;
        }
    }
    if (_vpnUiTreatAsConnected() || actionsBlocked || !entry)
        co_return;
    // Taken before the wait below, which may change the list.
    const QList<SubscriptionServer> servers = entry->parsed.servers;
    const QPointer<MainShellState> alive(this);
    // A pending switch to another subscription is superseded by this choice, so it is dropped from
    // memory and from the settings, unless a make-current run is under way.
    if (!subs._ui41MakeCurrentRunning && subs._ui41PendingSubId) {
        subs._ui41PendingSubId.reset();
        co_await _prefs->setUi41PendingCurrentSub(std::nullopt);
        if (!alive)
            co_return;
    }
    // Set before a server is looked for, so the subscription becomes current even when none of its
    // servers can be selected.
    setState([&] { subs._currentSubscriptionId = subscriptionId; });

    // With servers "a" and "b" and "b" selected and unlocked, "b" is kept and only the slot is
    // written. If "b" is locked or belongs to another subscription, the first selectable server
    // takes its place.
    const auto kept = subs._selectedServerRaw ? serverForRaw(servers, subs._selectedServerRaw) : std::nullopt;
    if (!kept || kept->isSelectionLocked()) {
        const std::optional<QString> first = firstSelectableServerRaw(servers);
        if (!first)
            co_return; // nothing selectable: the selection and the slot stay
        setState([&] { subs._selectedServerRaw = first; });
        co_await _storeSelectedServerRaw(*first);
        if (!alive)
            co_return;
    }
    co_await _persistServerSlotForRaw(subs._selectedServerRaw);
}

std::optional<SubscriptionEntry> MainShellState::_subscriptionEntryForSelectedRaw(const std::optional<QString> &raw) const
{
    return subscriptionEntryForRaw(subs._subscriptions, raw);
}

// Goes by the selected server, not by _currentSubscriptionId, so it can differ from
// _effectiveCurrentSubscriptionId. If two subscriptions hold the same raw, the earlier one in the
// list wins.
std::optional<SubscriptionEntry> MainShellState::_currentSubscriptionEntry() const
{
    if (!subs._selectedServerRaw)
        return std::nullopt;
    for (const auto &entry : subs._subscriptions) {
        if (serverForRaw(entry.parsed.servers, subs._selectedServerRaw))
            return entry;
    }
    return std::nullopt;
}

std::optional<QString> MainShellState::_effectiveCurrentSubscriptionId() const
{
    return effectiveCurrentSubscriptionId(subs._subscriptions, subs._currentSubscriptionId);
}

// An automatic mode's label goes before the selected server. Otherwise a server named "Node" with
// protocol "vless" gives "Node (vless)", and a selection that is missing or in no list gives a
// dash.
QString MainShellState::_selectedServerLabel() const
{
    if (const auto label = _autoModeLabel())
        return *label;
    if (const auto server = _serverForRaw(subs._selectedServerRaw))
        return server->name + QStringLiteral(" (") + server->protocol + u')';
    return QStringLiteral("—");
}

std::optional<SubscriptionServer> MainShellState::_serverForRaw(const std::optional<QString> &raw) const
{
    return serverForRaw(_allServers(), raw);
}

QString MainShellState::_serverTitleForDisplay(const SubscriptionServer &server) const
{
    return serverTitleForDisplay(server);
}

QString MainShellState::_serverSecondLine(const SubscriptionServer &server) const
{
    return serverSecondLine(server, settings._devShowProtocolInfo);
}

bool MainShellState::_isConnectableServer(const std::optional<SubscriptionServer> &server) const
{
    return isConnectableServer(server);
}

// Looks the raw up again on each call, so the answer follows the current lists instead of a server
// remembered from before a refresh.
bool MainShellState::_isSelectedServerConnectable() const
{
    return isConnectableServer(_serverForRaw(subs._selectedServerRaw));
}

} // namespace mirvo
