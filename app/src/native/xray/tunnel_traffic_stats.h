#pragma once

// The core's per-outbound traffic counters: the pipeline step that turns them on, and which
// outbounds' counters make up the traffic of the current connection.

#include "core/json.h"

#include <QString>

namespace mirvo {

// Sets policy.system.statsOutboundUplink and statsOutboundDownlink to true and adds an empty
// "stats" section when there is none. Idempotent. The text comes back unchanged when it is not a
// JSON object or its policy (or policy.system) is neither an object nor null.
QString applyTunnelTrafficStatsPolicy(const QString &configuration);

// The same edit on a parsed document. Throws UnexpectedSection on a policy of another type.
void _mergeTrafficStatsPolicy(Json &configuration);

// True for the outbounds that carry the user's traffic through a proxy: false for a blank tag,
// the local-only tags, tags beginning with "block" and the probes' "probe_" tags (any letter
// case, blanks around ignored).
bool isTrafficCountedOutboundTag(const QString &tag);

} // namespace mirvo
