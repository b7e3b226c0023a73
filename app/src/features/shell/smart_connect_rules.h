#pragma once

// The choices of smart connect that need no shell state: which measured server it takes, and how
// far its search has come.

#include "domain/subscription_models.h"
#include "features/shell/tunnel_start_rules.h"
#include "features/shell/vpn_status_captions.h"

#include <QList>
#include <QString>

#include <optional>

namespace mirvo {

// The row key of the fastest candidate with a positive time, the earlier one of equals. With
// `preferRegular` (a cellular uplink) a regular server that answered wins over any mobile one.
std::optional<QString> smartConnectPick(
    const QList<SubscriptionServer> &candidates, const PingMsByRaw &pingMsByRaw, bool preferRegular);

// 1.0 once a server is picked; while searching the answered share of candidates + 1, so that it
// stays below 1.0 until the pick; otherwise 0.0.
double smartConnectProgress(SmartConnectPhase phase, int answered, int candidates);

} // namespace mirvo
