#include "features/v41/servers/servers_auto41.h"

#include "core/errors.h"
#include "core/json.h"
#include "domain/auto41_profile.h"
#include "domain/server_endpoint.h"

namespace mirvo {

std::optional<QString> auto41RowEndpointKey(const SubscriptionServer &row)
{
    const std::optional<Json> outbound = parseJsonObject(row.raw.trimmed());
    if (!outbound)
        return std::nullopt;
    try {
        const OutboundEndpoint endpoint = extractEndpointForOutbound(*outbound);
        return auto41HostPortKey(endpoint.host, endpoint.port);
    } catch (const TypeError &) {
        return std::nullopt; // an address that is not text names no node
    }
}

std::optional<QString> auto41StartNodeKey(const SubscriptionServer &row)
{
    if (std::optional<QString> key = auto41RowEndpointKey(row))
        return key;
    return auto41HostPortKey(row.host, row.port);
}

QString auto41StartNodePool(const SubscriptionServer &row, std::optional<bool> hasRegularPool)
{
    if (!row.mobileAccessMatchedField() || hasRegularPool == false)
        return QStringLiteral("REG");
    return QStringLiteral("LTE");
}

QList<SubscriptionServer> serversTabRows(const QList<SubscriptionServer> &servers)
{
    QList<SubscriptionServer> rows;
    rows.reserve(servers.size());
    for (const SubscriptionServer &server : servers) {
        const auto &candidates = server.profile->balancerCandidates;
        if (!candidates || candidates->isEmpty())
            rows.append(server);
    }
    return rows;
}

} // namespace mirvo
