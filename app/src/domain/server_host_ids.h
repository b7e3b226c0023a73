#pragma once

// Host ids (each server's 1-based position, written into outbound JSON raws) and the
// ping-measure configurations attached to every parsed server.

#include "domain/subscription_models.h"

#include <QString>
#include <functional>
#include <optional>

namespace mirvo {

// The profile sections a server's ping-measure configuration may need besides its raw.
struct PingMeasureSections {
    std::optional<QString> routingJson {};
    std::optional<QString> dnsJson {};
    std::optional<QString> profileContextJson {};
};

// Builds the ping-measure configuration of one raw (share link or outbound JSON); nothing when
// none can be built (UTF-8 text). The configuration builder supplies it; an empty function
// builds none.
using PingMeasureJsonBuilder
    = std::function<std::optional<QByteArray>(const QString &raw, const PingMeasureSections &)>;

ParsedSubscription withInjectedHostIds(const ParsedSubscription &parsed, const PingMeasureJsonBuilder &pingMeasure);
ParsedSubscription withInjectedHostIds(ParsedSubscription &&parsed, const PingMeasureJsonBuilder &pingMeasure);
bool parsedNeedsHostIdInjection(const ParsedSubscription &parsed);
QList<SubscriptionServer> injectHostIdsIntoServers(
    const QList<SubscriptionServer> &servers, const PingMeasureJsonBuilder &pingMeasure);
// The same on the list itself: a subscription's servers are numbered and measured where they are.
void injectHostIdsInPlace(QList<SubscriptionServer> &servers, const PingMeasureJsonBuilder &pingMeasure);
SubscriptionServer _serverWithHostId(const SubscriptionServer &server, qint64 id);
SubscriptionServer attachPingMeasureJson(const SubscriptionServer &server, const PingMeasureJsonBuilder &pingMeasure);

} // namespace mirvo
