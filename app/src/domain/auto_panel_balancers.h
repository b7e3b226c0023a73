#pragma once

// The panel balancers of a subscription: JSON-profile records that carry a balancer over several
// nodes, one for the regular tier and one for the mobile (LTE) tier. Auto mode starts on them, and
// the v4.1 screens only accept a subscription that has both.

#include "domain/subscription_models.h"

#include <QList>

#include <optional>

namespace mirvo {

struct AutoPanelBalancers {
    std::optional<SubscriptionServer> regular;
    std::optional<SubscriptionServer> lte;
};

// The first regular and the first mobile panel balancer, in list order. A record counts when it
// has balancer candidates, is not locked for selection and carries a profile context; its tier is
// mobile when it matches the mobile-access pattern.
AutoPanelBalancers pickAutoPanelBalancers(const QList<SubscriptionServer> &servers);

} // namespace mirvo
