/*
 * Scans the list once and keeps the first eligible record of each tier, leaving a slot empty when
 * none qualifies.
 */
#include "domain/auto_panel_balancers.h"

namespace mirvo {

AutoPanelBalancers pickAutoPanelBalancers(const QList<SubscriptionServer> &servers)
{
    AutoPanelBalancers found;
    for (const SubscriptionServer &server : servers) {
        const auto &candidates = server.profile->balancerCandidates;
        if (!candidates || candidates->isEmpty() || server.isSelectionLocked())
            continue;
        const auto &context = server.profile->profileContextJson;
        if (!context || context->trimmed().isEmpty())
            continue;
        // The slot is a reference into the result, so the assignment below fills the right member
        // and later records of that tier are skipped.
        std::optional<SubscriptionServer> &slot = server.mobileAccessMatchedField() ? found.lte : found.regular;
        if (!slot)
            slot = server;
        if (found.regular && found.lte)
            break;
    }
    return found;
}

} // namespace mirvo
