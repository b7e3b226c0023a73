#include "domain/server_host_ids.h"

#include "core/json.h"
#include "core/text_util.h"

namespace mirvo {

namespace {
SubscriptionServer withPingMeasure(SubscriptionServer server, const PingMeasureJsonBuilder &pingMeasure);
} // namespace

ParsedSubscription withInjectedHostIds(const ParsedSubscription &parsed, const PingMeasureJsonBuilder &pingMeasure)
{
    return parsed.withServers(injectHostIdsIntoServers(parsed.servers, pingMeasure));
}

bool parsedNeedsHostIdInjection(const ParsedSubscription &parsed)
{
    for (const auto &server : parsed.servers) {
        if (!server.mirvoHostId)
            return true;
    }
    return false;
}

QList<SubscriptionServer> injectHostIdsIntoServers(
    const QList<SubscriptionServer> &servers, const PingMeasureJsonBuilder &pingMeasure)
{
    QList<SubscriptionServer> out;
    out.reserve(servers.size());
    for (qsizetype i = 0; i < servers.size(); ++i)
        out.append(withPingMeasure(_serverWithHostId(servers[i], i + 1), pingMeasure));
    return out;
}

SubscriptionServer _serverWithHostId(const SubscriptionServer &server, qint64 id)
{
    SubscriptionServer copy = server;
    copy.mirvoHostId = id;
    const QString trimmed = trimText(server.raw);
    if (trimmed.startsWith(u'{')) {
        if (auto object = parseJsonObject(trimmed)) {
            (*object)["_mirvoHostId"] = id;
            copy.raw = jsonCompact(*object);
        }
    }
    return copy;
}

namespace {

SubscriptionServer withPingMeasure(SubscriptionServer server, const PingMeasureJsonBuilder &pingMeasure)
{
    server.pingMeasureJson.reset();
    server.pingMeasureCandidateJsons.reset();
    if (pingMeasure)
        server.pingMeasureJson
            = pingMeasure(server.raw, {server.routingJson, server.dnsJson, server.profileContextJson});
    if (server.balancerCandidateRaws && !server.balancerCandidateRaws->isEmpty()) {
        QStringList configs;
        configs.reserve(server.balancerCandidateRaws->size());
        for (const QString &candidate : *server.balancerCandidateRaws) {
            std::optional<QString> config;
            if (pingMeasure)
                config = pingMeasure(candidate, {});
            configs.append(config.value_or(QString()));
        }
        server.pingMeasureCandidateJsons = std::move(configs);
    }
    return server;
}

} // namespace

SubscriptionServer attachPingMeasureJson(const SubscriptionServer &server, const PingMeasureJsonBuilder &pingMeasure)
{
    return withPingMeasure(server, pingMeasure);
}

} // namespace mirvo
