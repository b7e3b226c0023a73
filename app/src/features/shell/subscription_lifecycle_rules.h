#pragma once

// Rules of the subscription lifecycle that need no shell state: update intervals and the next
// automatic refresh, the texts for empty subscriptions and busy actions, the subscription link
// in the panel's answers, and the guards of a configuration applied to the running tunnel.

#include "core/json.h"
#include "domain/subscription_entry.h"
#include "domain/subscription_models.h"

#include <QDateTime>
#include <QString>

#include <chrono>
#include <optional>

namespace mirvo {

// "12" → 12 h, "30m" / "30 M" → 30 min, "45s" → 45 s; nothing for a blank, malformed, zero or
// unreasonably large text (more than about a century).
std::optional<std::chrono::seconds> parseUpdateInterval(const std::optional<QString> &text);

// A subscription may refresh on its own: it has a URL, or it is the account's own and a session
// token is present.
bool subscriptionCanAutoRefresh(const SubscriptionEntry &entry, const QString &jwt);

struct SubRefreshFailureRecord {
    int count = 0;
    std::optional<QDateTime> lastAt = {};
};

// When the entry is due for its next automatic refresh (UTC): the fetch time plus the interval,
// moved later by the back-off after failed refreshes; nothing when it never refreshes by itself.
std::optional<QDateTime> subAutoUpdateNextAt(
    const SubscriptionEntry &entry, const QString &jwt, const SubRefreshFailureRecord &failures);

// The wait from `now` until `nextAt`: zero when it has passed, at most `cap` (a longer wait is
// taken in steps; a timer counts in 32-bit milliseconds).
std::chrono::milliseconds subAutoUpdateDelay(
    const QDateTime &nextAt, const QDateTime &now, std::chrono::milliseconds cap = std::chrono::hours(24 * 20));

// The warning for a subscription that lists no servers.
QString emptySubscriptionBannerMessage(const ParsedSubscription &parsed, bool russian);

// What keeps the subscription actions busy, as the shell sees it.
struct SubActionsBusyState {
    bool subPingRunning = false;
    bool pingSweepMode = false;
    bool vpnConnecting = false;
    bool vpnDisconnecting = false;
    bool smartConnectSearching = false;
    bool smartConnectConnecting = false;
    int refreshesInFlight = 0;
};

// Refresh and pull-to-refresh are blocked (refreshes already running do not count).
bool homeSubPullRefreshBlocked(const SubActionsBusyState &state);
// The lifecycle log's summary of what keeps the buttons busy: "server check, subscription refresh (2)"; nothing
// when idle.
std::optional<QString> subActionsBusySummary(const SubActionsBusyState &state);

// The refresh button's tooltip, or the warning when a ping blocks the refresh.
QString refreshBlockedReason(bool pingRunning, bool thisSubscriptionRefreshing, bool russian);

// The subscription link of a panel "subscription" object: "subscriptionUrl", else
// "subscription_url", trimmed; nothing when absent or blank.
std::optional<QString> subscriptionHttpsUrlFromApiSubMap(const Json &subscription);
// The link in the panel's subscription answer: subscription.response, then subscription, then
// the top-level "happCrypt4Link".
std::optional<QString> subscriptionUrlFromApiResponse(const Json &answer);

// A trimmed link with the app's own crypt4 form "mirvo://crypt4/…" turned into "happ://crypt4/…".
QString normalizeCrypt4Link(const QString &text);
bool isHappCrypt4Link(const QString &url);

// A URL as the account-subscription log shows it: its first 48 characters and "…" when longer.
QString originalSubLogUrl(const QString &url);

// A configuration may be applied to the running tunnel again only 120 s after the last one.
inline constexpr std::chrono::seconds kLiveApplyMinGap{120};
bool liveApplyTooSoon(const std::optional<QDateTime> &lastAppliedAt, const QDateTime &now);

// Flags that make a live reconfiguration wait for the tunnel to be idle.
struct TunnelApplyBusyState {
    bool pingSweepMode = false;
    bool vpnConnecting = false;
    bool vpnStartInFlight = false;
    bool holdNePoll = false;
};
bool tunnelBusyForApply(const TunnelApplyBusyState &state);

// What picking a server does.
enum class ServerSelectAction {
    ignore, // a cycle runs, already selected, unknown or locked server, or a start or stop runs
    refusedWhilePinging, // the warning, nothing else
    storeOnly, // the tunnel is off, or runs an automatic-mode profile while the automatic mode is chosen
    cycle, // a connected tunnel is to run this server: stop, switch, start
};

struct ServerSelectState {
    bool cycleInFlight = false;
    bool alreadySelected = false;
    bool known = false; // a stored server has this raw
    bool selectionLocked = false;
    bool pingBlocks = false; // a ping runs or a ping sweep holds the tunnel
    bool connectingOrStopping = false; // connecting, starting, disconnecting or a user stop
    bool tunnelRunning = false;
    bool autoModeShapeRunning = false;
    // The automatic mode is the chosen one now (it may have been left since the tunnel started).
    bool autoModeChosen = false;
};
ServerSelectAction decideServerSelect(const ServerSelectState &state);

} // namespace mirvo
