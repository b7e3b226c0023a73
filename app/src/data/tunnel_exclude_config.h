#pragma once

// The user's IPv4 exclusions as one record: which ranges leave the tunnel and, from them, the
// routes that stay in it. Written to "mirvo_tunnel_exclude.json" for the support bundle.

#include "core/json.h"

#include <QStringList>

namespace mirvo {

class TunnelExcludeConfig {
public:
    TunnelExcludeConfig(bool enabled, QStringList excludeCidrs);

    // Exclusions turned off.
    static const TunnelExcludeConfig &disabled();

    bool enabled() const { return m_enabled; }
    // As handed in (the settings store hands in canonical, de-duplicated, sorted texts).
    const QStringList &excludeCidrs() const { return m_excludeCidrs; }

    // The canonical forms of the texts that parse, each once, sorted as plain text; empty when
    // exclusions are off.
    QStringList allExcludeCidrs() const;
    // ["0.0.0.0/0"] when nothing is excluded, else the complement of the exclusions.
    QStringList effectiveIpv4IncludedRoutes() const;

    // {"v":2,"enabled":…,"excludeCidrs":[…],"ipv4IncludedRoutes":[…]}
    Json toJson() const;

    bool operator==(const TunnelExcludeConfig &) const = default;

private:
    bool m_enabled;
    QStringList m_excludeCidrs;
};

} // namespace mirvo
