#pragma once

// The pieces of an automatic-mode start that need no shell state: the main outbound handed to
// the start, the pool's fallback node, and the best latency per node for the two-balancer profile.

#include "domain/auto41_profile.h"
#include "domain/auto_mode_pools.h"
#include "features/shell/tunnel_start_rules.h"

#include <QString>

#include <optional>

namespace mirvo {

// What an automatic-mode start hands to the tunnel in place of one server.
struct AutoModeStartProfile {
    QString anchorRaw; // the raw of the pool's first server: finds the subscription (geo files)
    std::optional<QString> dnsJson;
    int poolSize = 0; // servers of the pool; with auto 4.1 the regular node tags
    QString profileContextJson; // the profile context; with auto 4.1 the whole profile
    QString raw; // the main outbound
    std::optional<QString> routingJson;
    AutoTier tier = AutoTier::regular;
};

// An outbound JSON re-tagged "proxy" without its "_profileOrdinal"; a share link, or text that is
// no JSON object, trimmed and otherwise unchanged.
QString autoModeMainOutboundRaw(const QString &raw);

// The tag of the pool's fastest server (the first of equals) as the pool's profile numbers it;
// none when no server has a ping, or the fastest is one the profile skips.
std::optional<QString> autoModeFallbackTag(const AutoModePool &pool, const PingMsByRaw &pingMsByRaw);

// The smallest ping per node key over the servers; a raw is looked up trimmed, then as stored.
Auto41LatencyByKey auto41PingByHostPort(const QList<SubscriptionServer> &servers, const PingMsByRaw &pingMsByRaw);

} // namespace mirvo
