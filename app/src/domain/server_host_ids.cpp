#include "domain/server_host_ids.h"

#include "core/json.h"
#include "core/text_util.h"

namespace mirvo {

namespace {

void setHostId(SubscriptionServer &server, qint64 id)
{
    server.mirvoHostId = id;
    const QStringView trimmed = trimmedView(server.raw);
    if (trimmed.startsWith(u'{')) {
        if (auto object = parseJsonObject(trimmed)) {
            (*object)["_mirvoHostId"] = id;
            server.raw = jsonCompact(*object);
        }
    }
}

void setPingMeasure(SubscriptionServer &server, const PingMeasureJsonBuilder &pingMeasure)
{
    server.pingMeasureJson.reset();
    server.pingMeasureCandidateJsons.reset();
    if (pingMeasure)
        server.pingMeasureJson
            = pingMeasure(server.raw, {server.routingJson, server.dnsJson, server.profileContextJson});
    if (server.balancerCandidateRaws && !server.balancerCandidateRaws->isEmpty()) {
        QByteArrayList configs;
        configs.reserve(server.balancerCandidateRaws->size());
        for (const QString &candidate : *server.balancerCandidateRaws) {
            std::optional<QByteArray> config;
            if (pingMeasure)
                config = pingMeasure(candidate, {});
            configs.append(config.value_or(QByteArray()));
        }
        server.pingMeasureCandidateJsons = std::move(configs);
    }
}

} // namespace

ParsedSubscription withInjectedHostIds(const ParsedSubscription &parsed, const PingMeasureJsonBuilder &pingMeasure)
{
    return withInjectedHostIds(ParsedSubscription(parsed), pingMeasure);
}

ParsedSubscription withInjectedHostIds(ParsedSubscription &&parsed, const PingMeasureJsonBuilder &pingMeasure)
{
    injectHostIdsInPlace(parsed.servers, pingMeasure);
    return std::move(parsed);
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
    QList<SubscriptionServer> out = servers;
    injectHostIdsInPlace(out, pingMeasure);
    return out;
}

void injectHostIdsInPlace(QList<SubscriptionServer> &servers, const PingMeasureJsonBuilder &pingMeasure)
{
    for (qsizetype i = 0; i < servers.size(); ++i) {
        SubscriptionServer &server = servers[i];
        setHostId(server, i + 1);
        setPingMeasure(server, pingMeasure);
    }
}

SubscriptionServer _serverWithHostId(const SubscriptionServer &server, qint64 id)
{
    SubscriptionServer copy = server;
    setHostId(copy, id);
    return copy;
}

SubscriptionServer attachPingMeasureJson(const SubscriptionServer &server, const PingMeasureJsonBuilder &pingMeasure)
{
    SubscriptionServer copy = server;
    setPingMeasure(copy, pingMeasure);
    return copy;
}

} // namespace mirvo
