#pragma once

// How a row of the server list names the node the automatic mode starts on, and which pool that
// node belongs to. The node key is the one the core reports ("host:port", see auto41HostPortKey).

#include "domain/subscription_models.h"

#include <QList>
#include <QString>

#include <optional>

namespace mirvo {

// The endpoint of the row's outbound JSON as a node key; none when the row is not a JSON object.
std::optional<QString> auto41RowEndpointKey(const SubscriptionServer &row);
// The endpoint key, else the key of the row's host and port.
std::optional<QString> auto41StartNodeKey(const SubscriptionServer &row);
// "LTE" for a mobile-access row, unless the pools are known (`hasRegularPool` set) and have no
// regular pool; "REG" otherwise.
QString auto41StartNodePool(const SubscriptionServer &row, std::optional<bool> hasRegularPool);
// The rows the list shows: balancer entries (rows with candidates) left out, order kept.
QList<SubscriptionServer> serversTabRows(const QList<SubscriptionServer> &servers);

} // namespace mirvo
