#pragma once

// Whether a refreshed subscription changed what the running tunnel was built from. The selected
// server is found again in the previous and in the new parse, and the parts that reach the
// tunnel are compared in forms that ignore names, tags, key order, mux and the REALITY short id.

#include "domain/subscription_models.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace mirvo {

struct SubscriptionVpnRefreshAnalysis {
    // Of "outbound", "pool", "profile", "routing", "dns" those that changed, in this order; or
    // the single entry "server-missing-before" or "server-missing-after".
    QStringList changedFields = {};
    // The server found in the new parse carries a host id other than the selected one.
    bool slotServerReplaced = false;
    // The selected server's raw in the new parse, as stored; absent when it was not found.
    std::optional<QString> matchedRaw = {};

    bool needsTunnelReload() const { return !changedFields.isEmpty(); }
    static SubscriptionVpnRefreshAnalysis empty() { return {}; }

    bool operator==(const SubscriptionVpnRefreshAnalysis &) const = default;
};

SubscriptionVpnRefreshAnalysis analyzeSubscriptionVpnConfigChange(const ParsedSubscription &newParsed,
    const ParsedSubscription &oldParsed, std::optional<qint64> selectedHostId,
    const std::optional<QString> &selectedRaw, const std::optional<QString> &selectedStableKey);

// The selected raw, trimmed, is not empty and finds a server in the parse.
bool subscriptionEntryAffectsSelectedServer(
    const ParsedSubscription &parsed, const std::optional<QString> &selectedRaw);

// The steps of the analysis, exposed for their own tests.
std::optional<SubscriptionServer> _findServer(const ParsedSubscription &parsed, const QString &raw);
bool _outboundRawVpnReloadEqual(const QString &a, const QString &b);
QString _normalizeOutboundReloadRaw(const QString &raw);
std::optional<QString> _normalizeShareLinkOutboundReload(const QString &raw);
QString _canonicalJsonString(const std::optional<QString> &text);
std::optional<QString> _profileExtrasRaw(const std::optional<QString> &profileContextJson);

} // namespace mirvo
