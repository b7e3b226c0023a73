/*
 * Edits the configuration so that the core counts traffic per outbound, and decides by tag which
 * of those counters belong to the user's proxied traffic.
 */
#include "native/xray/tunnel_traffic_stats.h"

#include "core/text_util.h"
#include "native/xray/routing_json_util.h"

#include <QStringList>

namespace mirvo {

void _mergeTrafficStatsPolicy(Json &configuration)
{
    // Both sections are edited as copies and stored at the end, so an exception on a wrong type
    // leaves `configuration` untouched and other policy settings survive.
    Json policy = objectCopyOrNew(configuration, "policy");
    Json system = objectCopyOrNew(policy, "system");
    system["statsOutboundUplink"] = true;
    system["statsOutboundDownlink"] = true;
    policy["system"] = std::move(system);
    configuration["policy"] = std::move(policy);
    if (!configuration.contains("stats"))
        configuration["stats"] = Json::object();
}

QString applyTunnelTrafficStatsPolicy(const QString &configuration)
{
    try {
        auto root = parseJsonObject(configuration);
        if (!root)
            return configuration;
        _mergeTrafficStatsPolicy(*root);
        return jsonCompact(*root);
    } catch (...) {
        return configuration;
    }
}

bool isTrafficCountedOutboundTag(const QString &tag)
{
    static const QStringList kLocalOnly
        = {QStringLiteral("freedom"), QStringLiteral("blackhole"), QStringLiteral("dns"), QStringLiteral("direct"),
            QStringLiteral("block"), QStringLiteral("selector"), QStringLiteral("urltest")};
    const QString key = trimText(tag).toLower();
    // The listed tags must match whole, the two prefixes need not: "Block-ads" and "probe_1" are
    // left out, "direct-2" is counted.
    return !key.isEmpty() && !kLocalOnly.contains(key) && !key.startsWith(u"block") && !key.startsWith(u"probe_");
}

} // namespace mirvo
