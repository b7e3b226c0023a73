#pragma once

// How the shell finds the selected server again. The selection is kept as the server's raw text,
// but a refresh may change raws, so a slot (subscription id, line index, stable key, host id) is
// kept beside it; these rules find the slot of a raw, the raw of a slot, and follow a server whose
// raw vanished to its new form. They only read the lists handed to them.

#include "data/app_preferences.h"
#include "domain/subscription_entry.h"

#include <QList>
#include <QString>

#include <optional>

namespace mirvo {

// Every server of every subscription, in list order.
QList<SubscriptionServer> allServersOf(const QList<SubscriptionEntry> &subscriptions);

// The first server whose raw equals `raw` exactly; none for an absent or empty raw.
std::optional<SubscriptionServer> serverForRaw(
    const QList<SubscriptionServer> &servers, const std::optional<QString> &raw);

// Not selection-locked, raw and host non-blank, and a port above 0.
bool isConnectableServer(const std::optional<SubscriptionServer> &server);

// The slot of the first server (subscriptions and servers in list order) whose raw equals the
// trimmed raw; the empty slot for a blank raw or no match.
SelectedServerSlot findSelectionSlotForRaw(
    const QList<SubscriptionEntry> &subscriptions, const std::optional<QString> &raw);

// The raw a stored slot names in `subscriptions`: by stable key, else host id, else line index;
// none when the first rule that finds a server finds a selection-locked one.
std::optional<QString> preferredRawFromSlot(
    const SelectedServerSlot &slot, const QList<SubscriptionEntry> &subscriptions);

// Non-empty, and the first server with exactly this raw exists and is not selection-locked.
bool isSelectableRaw(const QString &raw, const QList<SubscriptionServer> &servers);

// The raw (untrimmed) of the first server that is not locked and whose raw is not blank.
std::optional<QString> firstSelectableServerRaw(const QList<SubscriptionServer> &servers);

// Follows a raw that is gone from `servers` to the one server on the same endpoint (or, among
// several, the one with the same outbound signature or vless user id); else the trimmed raw.
// An absent or blank raw comes back unchanged.
std::optional<QString> remapSelectedRaw(const std::optional<QString> &raw, const QList<SubscriptionServer> &servers);

// The subscription the selection belongs to: the one the trimmed raw's slot names, else the
// first holding exactly the trimmed raw.
std::optional<SubscriptionEntry> subscriptionEntryForRaw(
    const QList<SubscriptionEntry> &subscriptions, const std::optional<QString> &raw);

// The current subscription id when an entry has it, else the first entry's id.
std::optional<QString> effectiveCurrentSubscriptionId(
    const QList<SubscriptionEntry> &subscriptions, const std::optional<QString> &currentId);

// What the selection becomes after a subscription of `subscriptions` (the new lists) was refreshed.
struct SelectionAfterRefreshInput {
    QList<SubscriptionEntry> subscriptions;
    std::optional<QString> selectedRaw;
    SelectedServerSlot storedSlot;
    bool tunnelRunning = false;
    bool refreshedIsActive = false; // the refreshed subscription is the one the tunnel uses
};
std::optional<QString> resolveSelectedRawAfterRefresh(const SelectionAfterRefreshInput &input);

// What reconciling the selection with the stored lists at start-up or after a reset does.
struct SelectionReconcileStep {
    enum class Kind { keep, apply, clear };
    Kind kind = Kind::keep;
    QString raw {}; // for apply: a raw selectable in the lists
    bool operator==(const SelectionReconcileStep &) const = default;
};
SelectionReconcileStep reconcileSelectedServer(const QList<SubscriptionEntry> &subscriptions,
    const std::optional<QString> &selectedRaw, const SelectedServerSlot &storedSlot, bool pickFirst,
    bool tunnelRunning);

} // namespace mirvo
