/*
 * Decides which server stays selected when the subscription lists change. A selection is known by
 * its raw connection text and by a stored slot, which can find the server again after that text
 * has changed. With the tunnel stopped the slot is asked first; with it running the current text
 * comes first, so that a live connection is not switched needlessly. The functions keep no state
 * and work only on the lists passed in, where the earliest match wins among duplicates.
 */
#include "features/shell/selected_server_rules.h"

#include "core/text_util.h"
#include "domain/server_endpoint.h"
#include "domain/server_lookup.h"
#include "domain/stable_selection_key.h"

namespace mirvo {

namespace {

constexpr qint64 kSelectionDefaultPort = 443;

// Compares exactly, so callers trim first where needed. The pointer leads into the given list and
// is valid only while that list lives unchanged.
const SubscriptionServer *firstServerWithRaw(const QList<SubscriptionServer> &servers, const QString &raw)
{
    for (const auto &server : servers) {
        if (server.raw == raw)
            return &server;
    }
    return nullptr;
}

// The optional must hold a value, as it is dereferenced unchecked.
std::optional<QString> rawUnlessLocked(const std::optional<SubscriptionServer> &server)
{
    if (server->isSelectionLocked())
        return std::nullopt;
    return server->raw;
}

// Expects host in lower case already. A server without a port counts as 443, matching a link that
// names none; a balancer candidate's port is compared as it stands.
bool isEndpointCandidate(const SubscriptionServer &server, const QString &host, qint64 port)
{
    if (server.host.toLower() == host && server.port.value_or(kSelectionDefaultPort) == port)
        return true;
    const auto &candidates = server.profile->balancerCandidates;
    if (!candidates)
        return false;
    for (const auto &candidate : *candidates) {
        if (candidate.host.toLower() == host && candidate.port == port)
            return true;
    }
    return false;
}

} // namespace

// Keeps subscription order and then server order, which decides what "first" means for the
// functions searching this pool.
QList<SubscriptionServer> allServersOf(const QList<SubscriptionEntry> &subscriptions)
{
    QList<SubscriptionServer> out;
    for (const auto &entry : subscriptions)
        out.append(entry.parsed.servers);
    return out;
}

std::optional<SubscriptionServer> serverForRaw(
    const QList<SubscriptionServer> &servers, const std::optional<QString> &raw)
{
    if (!raw || raw->isEmpty())
        return std::nullopt;
    if (const auto *server = firstServerWithRaw(servers, *raw))
        return *server;
    return std::nullopt;
}

bool isConnectableServer(const std::optional<SubscriptionServer> &server)
{
    // A missing port becomes 0 and fails here, unlike in endpoint matching, where it is taken as
    // 443.
    return server && !server->isSelectionLocked() && !trimText(server->raw).isEmpty()
        && !trimText(server->host).isEmpty() && server->port.value_or(0) > 0;
}

// Builds the slot that preferredRawFromSlot later resolves. All its fields come from one server,
// and an empty stable key is left unset so that the lookup moves on to the host id or index.
SelectedServerSlot findSelectionSlotForRaw(
    const QList<SubscriptionEntry> &subscriptions, const std::optional<QString> &raw)
{
    if (isBlank(raw))
        return {};
    const QString wanted = trimText(*raw);
    for (const auto &entry : subscriptions) {
        const auto &servers = entry.parsed.servers;
        for (qsizetype i = 0; i < servers.size(); ++i) {
            const auto &server = servers[i];
            if (server.raw != wanted)
                continue;
            SelectedServerSlot slot;
            slot.subscriptionId = entry.id;
            slot.index = int(i);
            if (!server.stableSelectionKey.isEmpty())
                slot.stableKey = server.stableSelectionKey;
            if (server.mirvoHostId)
                slot.hostId = int(*server.mirvoHostId);
            return slot;
        }
    }
    return {};
}

// Tries the stable key, then the host id, then the index, from the most specific to the most
// fragile. The next is tried only if the former finds no server: a key that finds a locked server
// ends the search with nothing, even if the index points to an unlocked one.
std::optional<QString> preferredRawFromSlot(
    const SelectedServerSlot &slot, const QList<SubscriptionEntry> &subscriptions)
{
    if (!slot.subscriptionId)
        return std::nullopt;
    const SubscriptionEntry *entry = nullptr;
    for (const auto &candidate : subscriptions) {
        if (candidate.id == *slot.subscriptionId) {
            entry = &candidate;
            break;
        }
    }
    if (!entry)
        return std::nullopt;
    if (slot.stableKey && !slot.stableKey->isEmpty()) {
        if (const auto server = findServerByStableKey(entry->parsed, *slot.stableKey))
            return rawUnlessLocked(server);
    }
    if (slot.hostId && *slot.hostId > 0) {
        if (const auto server = findServerByHostId(entry->parsed, *slot.hostId))
            return rawUnlessLocked(server);
    }
    const auto &servers = entry->parsed.servers;
    // The stored index may be out of date: index 5 in a list that has shrunk to 3 servers gives
    // nothing.
    if (slot.index && *slot.index >= 0 && *slot.index < servers.size())
        return rawUnlessLocked(servers[*slot.index]);
    return std::nullopt;
}

bool isSelectableRaw(const QString &raw, const QList<SubscriptionServer> &servers)
{
    if (raw.isEmpty())
        return false;
    const auto *server = firstServerWithRaw(servers, raw);
    return server && !server->isSelectionLocked();
}

std::optional<QString> firstSelectableServerRaw(const QList<SubscriptionServer> &servers)
{
    for (const auto &server : servers) {
        if (!server.isSelectionLocked() && !trimText(server.raw).isEmpty())
            return server.raw;
    }
    return std::nullopt;
}

// Follows a server whose raw text changed, by endpoint, then signature, then VLESS id. When the
// match is missing or ambiguous the trimmed old text comes back, so a result need not be in the
// list and callers must check it.
std::optional<QString> remapSelectedRaw(const std::optional<QString> &raw, const QList<SubscriptionServer> &servers)
{
    if (isBlank(raw))
        return raw;
    const QString trimmed = trimText(*raw);
    if (firstServerWithRaw(servers, trimmed))
        return trimmed;

    const EndpointHint hint = endpointHintFromConnectionRaw(trimmed);
    if (!hint.host || hint.host->isEmpty())
        return trimmed;
    const QString host = hint.host->toLower();
    const qint64 port = hint.port.value_or(kSelectionDefaultPort);

    QList<const SubscriptionServer *> candidates;
    for (const auto &server : servers) {
        if (isEndpointCandidate(server, host, port))
            candidates.append(&server);
    }
    if (candidates.isEmpty())
        return trimmed;
    // A single server at the endpoint is taken without comparing the rest, so changed credentials
    // are followed too.
    if (candidates.size() == 1)
        return candidates.front()->raw;

    // With three servers at the endpoint, one equal signature selects that server, two leave the
    // selection as it was, and none passes the choice on to the VLESS id.
    if (const auto signature = outboundCompareSignature(trimmed)) {
        QList<const SubscriptionServer *> same;
        for (const auto *server : candidates) {
            if (outboundCompareSignature(server->raw) == signature)
                same.append(server);
        }
        if (same.size() == 1)
            return same.front()->raw;
        if (same.size() > 1)
            return trimmed;
    }

    const auto uuid = vlessUuidFromShareLink(trimmed);
    if (!uuid)
        return trimmed;
    const SubscriptionServer *holder = nullptr;
    for (const auto *server : candidates) {
        if (!connectionRawLikelyContainsVlessId(server->raw, *uuid))
            continue;
        // A second server with the same id makes the choice ambiguous, so the old text is kept.
        if (holder)
            return trimmed;
        holder = server;
    }
    return holder ? holder->raw : trimmed;
}

std::optional<SubscriptionEntry> subscriptionEntryForRaw(
    const QList<SubscriptionEntry> &subscriptions, const std::optional<QString> &raw)
{
    if (isBlank(raw))
        return std::nullopt;
    const QString trimmed = trimText(*raw);
    const SelectedServerSlot slot = findSelectionSlotForRaw(subscriptions, trimmed);
    if (slot.subscriptionId) {
        for (const auto &entry : subscriptions) {
            if (entry.id == *slot.subscriptionId)
                return entry;
        }
    }
    for (const auto &entry : subscriptions) {
        if (firstServerWithRaw(entry.parsed.servers, trimmed))
            return entry;
    }
    return std::nullopt;
}

// Keeps the current id while it is still listed, otherwise falls back to the first subscription;
// nothing is returned for an empty list.
std::optional<QString> effectiveCurrentSubscriptionId(
    const QList<SubscriptionEntry> &subscriptions, const std::optional<QString> &currentId)
{
    if (currentId) {
        for (const auto &entry : subscriptions) {
            if (entry.id == *currentId)
                return currentId;
        }
    }
    if (subscriptions.isEmpty())
        return std::nullopt;
    return subscriptions.front().id;
}

std::optional<QString> resolveSelectedRawAfterRefresh(const SelectionAfterRefreshInput &input)
{
    const QList<SubscriptionServer> pool = allServersOf(input.subscriptions);
    const auto preferred = [&] { return preferredRawFromSlot(input.storedSlot, input.subscriptions); };

    if (input.tunnelRunning) {
        // Refreshing another subscription leaves the running tunnel's selection untouched.
        if (!input.refreshedIsActive)
            return input.selectedRaw;
        std::optional<QString> candidate = remapSelectedRaw(input.selectedRaw, pool);
        if (!candidate)
            candidate = input.selectedRaw;
        // The slot is asked only when the remapped text is not listed. A server that is listed but
        // locked keeps the selection.
        if (!candidate || candidate->isEmpty() || !firstServerWithRaw(pool, *candidate)) {
            const auto slotRaw = preferred();
            if (slotRaw && !slotRaw->isEmpty() && isSelectableRaw(*slotRaw, pool))
                return slotRaw;
        }
        // A running tunnel keeps its selection even when the server left the list.
        return candidate;
    }

    std::optional<QString> candidate = preferred();
    if (!candidate)
        candidate = remapSelectedRaw(input.selectedRaw, pool);
    // An empty pool offers nothing to choose from, so the old selection survives instead of being
    // cleared.
    if (pool.isEmpty())
        return input.selectedRaw;
    if (!candidate || !isSelectableRaw(*candidate, pool))
        return firstSelectableServerRaw(pool);
    return candidate;
}

// Returns a step for the caller to carry out: apply a raw text, clear the selection, or an empty
// step that leaves it as it is.
SelectionReconcileStep reconcileSelectedServer(const QList<SubscriptionEntry> &subscriptions,
    const std::optional<QString> &selectedRaw, const SelectedServerSlot &storedSlot, bool pickFirst,
    bool tunnelRunning)
{
    using Kind = SelectionReconcileStep::Kind;
    const QList<SubscriptionServer> pool = allServersOf(subscriptions);
    const auto apply = [&](const QString &raw) {
        return isSelectableRaw(raw, pool) ? SelectionReconcileStep {Kind::apply, raw} : SelectionReconcileStep {};
    };
    // With pickFirst off the selection is cleared even if a selectable server exists.
    const auto pickFirstOrClear = [&] {
        const auto first = firstSelectableServerRaw(pool);
        if (first && pickFirst)
            return apply(*first);
        return SelectionReconcileStep {Kind::clear, {}};
    };
    const auto preferred = preferredRawFromSlot(storedSlot, subscriptions);
    const bool preferredUsable = preferred && !preferred->isEmpty() && isSelectableRaw(*preferred, pool);

    // No path in this branch yields clear: a running tunnel gets a usable server or an empty step.
    if (tunnelRunning) {
        if (!isBlank(selectedRaw)) {
            const QString remapped = remapSelectedRaw(selectedRaw, pool).value_or(QString());
            if (isSelectableRaw(remapped, pool))
                return apply(remapped);
            if (firstServerWithRaw(pool, remapped))
                return {}; // still listed, though locked: a running tunnel keeps it
        }
        return preferredUsable ? apply(*preferred) : SelectionReconcileStep {};
    }

    // With the tunnel stopped a usable slot wins even over a selected text that is still valid.
    if (preferredUsable)
        return apply(*preferred);
    // The selected text must be listed and unlocked as it stands; otherwise the first server is
    // picked or the selection is cleared.
    if (selectedRaw && isSelectableRaw(*selectedRaw, pool)) {
        const QString remapped = remapSelectedRaw(selectedRaw, pool).value_or(QString());
        if (!isSelectableRaw(remapped, pool))
            return pickFirstOrClear();
        if (remapped != *selectedRaw)
            return apply(remapped);
        return {};
    }
    return pickFirstOrClear();
}

} // namespace mirvo
