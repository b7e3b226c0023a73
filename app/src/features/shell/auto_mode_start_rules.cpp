/*
 * Works out the main outbound, the fallback tag and the best latencies for an automatic-mode start
 * from the values passed in, keeping no state. Both ping functions read results through
 * usablePing, so they agree on what counts as a result.
 */
#include "features/shell/auto_mode_start_rules.h"

#include "core/json.h"
#include "core/text_util.h"
#include "native/xray_config_builder.h"

namespace mirvo {

namespace {

std::optional<int> usablePing(const PingMsByRaw &pings, const QString &raw)
{
    const std::optional<int> ms = pings.value(raw);
    // A negative number counts as no result, while 0 is a usable ping.
    return ms && *ms >= 0 ? ms : std::nullopt;
}

} // namespace

QString autoModeMainOutboundRaw(const QString &raw)
{
    const QString trimmed = trimText(raw);
    if (!trimmed.startsWith(u'{'))
        return trimmed;
    std::optional<Json> outbound = parseJsonObject(trimmed);
    if (!outbound)
        return trimmed;
    // Any exception while the object is changed or written falls back to the trimmed input, so the
    // caller gets a text either way.
    try {
        (*outbound)["tag"] = "proxy";
        outbound->erase("_profileOrdinal");
        return jsonCompact(*outbound);
    } catch (...) {
        return trimmed;
    }
}

std::optional<QString> autoModeFallbackTag(const AutoModePool &pool, const PingMsByRaw &pingMsByRaw)
{
    // The profile numbers only the outbounds it could decode, so the fastest server's tag comes
    // from that same numbering, not from its place in the pool.
    QStringList raws;
    for (const SubscriptionServer &server : pool.servers)
        raws.append(server.raw);
    std::optional<qsizetype> fastest;
    int fastestMs = 0;
    for (qsizetype i = 0; i < raws.size(); ++i) {
        const std::optional<int> ms = usablePing(pingMsByRaw, trimText(raws[i]));
        // The strict comparison keeps the first of equals: pings of 80, 40 and 40 choose index 1.
        if (ms && (!fastest || *ms < fastestMs)) {
            fastest = i;
            fastestMs = *ms;
        }
    }
    if (!fastest)
        return std::nullopt;
    // The index counts places in `raws`, so that list must keep every server of the pool in order,
    // including those without a ping.
    return XrayConfigBuilder::autoModeOutboundTags(raws).value(*fastest);
}

Auto41LatencyByKey auto41PingByHostPort(const QList<SubscriptionServer> &servers, const PingMsByRaw &pingMsByRaw)
{
    Auto41LatencyByKey best;
    for (const SubscriptionServer &server : servers) {
        const QString trimmed = trimText(server.raw);
        // The stored form is tried only when the trimmed one has no entry; a trimmed entry with a
        // negative ping does not fall back to it.
        const std::optional<int> ms = usablePing(pingMsByRaw, pingMsByRaw.contains(trimmed) ? trimmed : server.raw);
        if (!ms)
            continue;
        const std::optional<QString> key = auto41HostPortKey(server.host, server.port);
        if (!key)
            continue;
        const auto found = best.constFind(*key);
        // Servers that share a key keep the smallest ping: 120 and then 90 leave 90.
        if (found == best.constEnd() || *ms < *found)
            best.insert(*key, *ms);
    }
    return best;
}

} // namespace mirvo
