#pragma once

// Host ids (each server's 1-based position, written into outbound JSON raws) and the builder of
// the ping-measure configurations attached to every parsed server.

#include "domain/subscription_models.h"

#include <QString>
#include <optional>

namespace mirvo {

// A null builder builds none, as an empty function does.
ParsedSubscription withInjectedHostIds(const ParsedSubscription &parsed, const SharedPingMeasure &pingMeasure);
ParsedSubscription withInjectedHostIds(ParsedSubscription &&parsed, const SharedPingMeasure &pingMeasure);
bool parsedNeedsHostIdInjection(const ParsedSubscription &parsed);
QList<SubscriptionServer> injectHostIdsIntoServers(
    const QList<SubscriptionServer> &servers, const SharedPingMeasure &pingMeasure);
// The same on the list itself: a subscription's servers are numbered where they are.
void injectHostIdsInPlace(QList<SubscriptionServer> &servers, const SharedPingMeasure &pingMeasure);
SubscriptionServer _serverWithHostId(const SubscriptionServer &server, qint64 id);
SubscriptionServer attachPingMeasureJson(const SubscriptionServer &server, const SharedPingMeasure &pingMeasure);
// Gives the server `pingMeasure` as its builder in place of the configurations it was stored
// with, which that builder made of the same raw and sections: they are made again when asked for
// instead of being kept. A server stored without any is left as it is.
void measureStoredServerOnDemand(SubscriptionServer &server, const SharedPingMeasure &pingMeasure);

} // namespace mirvo
