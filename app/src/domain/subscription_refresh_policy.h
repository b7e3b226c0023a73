#pragma once

// Decisions taken around every refresh of a subscription: what to store when a refresh suddenly
// lists no servers, when to try again after failed automatic refreshes, and whether the tunnel
// can go on serving after its subscription was refreshed. None of them keeps state.

#include "domain/subscription_models.h"

#include <QDateTime>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <optional>

namespace mirvo {

class SubscriptionRefreshGuard {
public:
    SubscriptionRefreshGuard() = delete;

    // The fresh parse lists no servers and gives no reason, while the previous one listed some.
    static bool lostHostsUnexpectedly(const ParsedSubscription &previous, const ParsedSubscription &fresh);

    // The fresh parse, or, when it lost its servers unexpectedly, the fresh parse carrying the
    // previous server list.
    static ParsedSubscription parsedToStore(const ParsedSubscription &previous, const ParsedSubscription &fresh);
};

// The next automatic refresh after `failureCount` failures in a row: never earlier than the
// regular due time, nor than the last failure plus the shorter of the interval and the back-off
// step (60 s, 300 s, then 900 s).
QDateTime subscriptionAdjustedNextAt(const QDateTime &regularDueAt, int failureCount,
    std::chrono::milliseconds updateInterval, const std::optional<QDateTime> &lastFailureAt);

// True when the servability check is; otherwise runs the attach operation (waited for at most
// 3 s, its failure ignored) and asks the check again.
QCoro::Task<bool> vpnServableAfterRefresh(
    std::function<QCoro::Task<void>()> attachAutoSession, std::function<bool()> isServable);

// With both automatic mode and the v4.1 screens active, the automatic-mode check; otherwise the
// selected-server check. Only the check that decides is run.
bool vpnServableDecision(bool autoModeActive, const std::function<bool()> &autoModePoolsUsable,
    const std::function<bool()> &selectedServerConnectable, bool ui41Active);

// What the app shell offers the refresh decisions; the shell controller implements it.
class SubscriptionRefreshShell {
public:
    virtual ~SubscriptionRefreshShell() = default;
    // Attaches the shell to an automatic-mode session already running in the core (v4.1
    // screens); failures propagate.
    virtual QCoro::Task<void> _attachAutoSessionBeforeStopCheck() = 0;
    // vpnServableDecision over the shell's own state.
    virtual bool _isVpnServableAfterRefresh() = 0;
    // The server found for the selected raw among all subscriptions can be connected.
    virtual bool _isSelectedServerConnectable() = 0;
};

// vpnServableAfterRefresh with the shell's attach operation and servability check.
QCoro::Task<bool> vpnServableAfterRefresh(SubscriptionRefreshShell &shell);

} // namespace mirvo
