#include "domain/server_host_ids.h"

#include "core/json.h"
#include "core/text_block.h"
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
    const ServerProfileParts &profile = *server.profile;
    server.pingMeasureJson.reset();
    if (pingMeasure)
        server.pingMeasureJson
            = pingMeasure(server.raw, {profile.routingJson, profile.dnsJson, profile.profileContextJson});
    std::optional<QByteArrayList> candidateConfigs;
    if (profile.balancerCandidateRaws && !profile.balancerCandidateRaws->isEmpty()) {
        QByteArrayList configs;
        configs.reserve(profile.balancerCandidateRaws->size());
        for (const QString &candidate : *profile.balancerCandidateRaws) {
            std::optional<QByteArray> config;
            if (pingMeasure)
                config = pingMeasure(candidate, {});
            configs.append(config.value_or(QByteArray()));
        }
        candidateConfigs = std::move(configs);
    }
    // Share-link servers have no candidates and stay without profile parts.
    if (candidateConfigs || profile.pingMeasureCandidateJsons)
        server.profile.edit().pingMeasureCandidateJsons = std::move(candidateConfigs);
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
    // The configurations of neighbouring servers are packed into shared blocks as they are made
    // (see packTexts): a server copied out of the list keeps no more than its block alive.
    constexpr qsizetype kConfigsPerBlock = 64;
    std::vector<QByteArray *> unpacked;
    unpacked.reserve(kConfigsPerBlock);
    for (qsizetype i = 0; i < servers.size(); ++i) {
        SubscriptionServer &server = servers[i];
        setHostId(server, i + 1);
        setPingMeasure(server, pingMeasure);
        if (server.pingMeasureJson)
            unpacked.push_back(&*server.pingMeasureJson);
        if (qsizetype(unpacked.size()) == kConfigsPerBlock || i + 1 == servers.size()) {
            packTexts(unpacked);
            unpacked.clear();
        }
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
