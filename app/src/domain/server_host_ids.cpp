/*
 * Numbers the servers of a list by position and hands them a shared builder for their ping-measure
 * configurations. The public functions end in two helpers, setHostId and setPingMeasure, and
 * injectHostIdsInPlace runs both over a whole list. The variants taking a const reference change a
 * copy and return it, while the in-place ones change what they are given.
 */
#include "domain/server_host_ids.h"

#include "core/json.h"
#include "core/text_util.h"

#include <memory>

namespace mirvo {

namespace {

// Keeps the field and the raw text in step: a raw that parses as a JSON object is rewritten
// compactly with the id in it, replacing an earlier one. Share links and broken JSON keep their
// raw as it is.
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

// The builder every null one stands for: it builds nothing.
const SharedPingMeasure &noPingMeasure()
{
    static const SharedPingMeasure none = std::make_shared<const PingMeasureJsonBuilder>();
    return none;
}

void setPingMeasure(SubscriptionServer &server, const SharedPingMeasure &pingMeasure)
{
    if (server.profile->pingMeasureJson || server.profile->pingMeasureCandidateJsons) {
        ServerProfileParts &profile = server.profile.edit();
        profile.pingMeasureJson.reset();
        profile.pingMeasureCandidateJsons.reset();
    }
    // Share-link servers have no other profile parts: theirs goes back to unset.
    if (*server.profile == ServerProfileParts {})
        server.profile = {};
    // Never left null, because measureStoredServerOnDemand takes a set builder to mean that the
    // server needs no conversion.
    server.pingMeasure = pingMeasure ? pingMeasure : noPingMeasure();
}

} // namespace

ParsedSubscription withInjectedHostIds(const ParsedSubscription &parsed, const SharedPingMeasure &pingMeasure)
{
    // The explicit copy is a temporary, so this picks the rvalue overload; passing `parsed` itself
    // would call this function again without end.
    return withInjectedHostIds(ParsedSubscription(parsed), pingMeasure);
}

ParsedSubscription withInjectedHostIds(ParsedSubscription &&parsed, const SharedPingMeasure &pingMeasure)
{
    injectHostIdsInPlace(parsed.servers, pingMeasure);
    return std::move(parsed);
}

// One server without an id is enough; an empty list needs nothing.
bool parsedNeedsHostIdInjection(const ParsedSubscription &parsed)
{
    for (const auto &server : parsed.servers) {
        if (!server.mirvoHostId)
            return true;
    }
    return false;
}

QList<SubscriptionServer> injectHostIdsIntoServers(
    const QList<SubscriptionServer> &servers, const SharedPingMeasure &pingMeasure)
{
    QList<SubscriptionServer> out = servers;
    injectHostIdsInPlace(out, pingMeasure);
    return out;
}

void injectHostIdsInPlace(QList<SubscriptionServer> &servers, const SharedPingMeasure &pingMeasure)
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

SubscriptionServer attachPingMeasureJson(const SubscriptionServer &server, const SharedPingMeasure &pingMeasure)
{
    SubscriptionServer copy = server;
    setPingMeasure(copy, pingMeasure);
    return copy;
}

} // namespace mirvo

namespace mirvo {

void measureStoredServerOnDemand(SubscriptionServer &server, const SharedPingMeasure &pingMeasure)
{
    if (!server.pingMeasure && (server.profile->pingMeasureJson || server.profile->pingMeasureCandidateJsons))
        setPingMeasure(server, pingMeasure);
}

} // namespace mirvo
