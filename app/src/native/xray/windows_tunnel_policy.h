#pragma once

// Small editing steps that the tunnel start runs over the finished configuration text: the
// connection policy, the routing rules that keep proxy, control-plane and resolver addresses
// off the tunnel, and the core's metrics listener. Each step hands its input back unchanged when
// the text is not a JSON object, a section has an unexpected type, or anything else fails.

#include <QString>
#include <QStringList>

namespace mirvo {

inline constexpr const char *kMetricsTag = "mirvo_metrics";

// Connection policy of user level 0 (idle time-out, buffer size, no half-close waits).
QString applyWindowsTunnelPolicyToXrayJson(const QString &configuration);

// Inserts, as the first rule, a "direct" rule for the bare addresses of the given /32 entries.
QString applyWindowsProxyServerBypassRouting(const QString &configuration, const QStringList &cidrs);

// Binds only the outbound tagged exactly "proxy" to the physical uplink interface, so the
// proxy's own connection never loops back into the tunnel; pool and service outbounds stay.
QString applyWindowsProxyUplinkSockopt(const QString &configuration, const QString &interfaceName);

// Sets the top-level "metrics" listener on 127.0.0.1:`port` (a new one at every start,
// pickFreeLoopbackPort); the tunnel engine reads "/debug/vars" there.
QString applyWindowsMetricsEndpoint(const QString &configuration, int port);

// Inserts, as the first rule, a "direct" rule for the plain IPv4 resolvers named by dns.servers
// and by the TUN inbound's DNS list.
QString applySubscriptionDnsResolversDirect(const QString &configuration);

// The resolvers' "direct" rule is for the core's own lookups. On this platform every query the
// system sends to one of those addresses is captured by the TUN too, and would leave in clear
// beside the tunnel: a rule just before it sends the TUN's traffic to them where the rest of the
// TUN's traffic goes (the balancer when a rule sends everything there, so the queries move with
// it when a node dies; else the first outbound). Rules in front (per-application rules, the
// proxy and control-plane bypass) keep deciding first. Unchanged when there is no such rule or
// nothing tagged to send the queries to.
QString keepCapturedResolverTrafficInTunnel(const QString &configuration);

} // namespace mirvo
