#pragma once

// What the automatic mode hands to the configuration builder (one pool of nodes per source) and
// what it gets back (the balancer profile and the tables that map servers to core tags).

#include "core/json.h"

#include <QHash>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace mirvo {

// "host:port" with the host trimmed and lower-cased; nothing when the host is empty or
// "unknown" or the port is absent or not positive.
std::optional<QString> auto41HostPortKey(const std::optional<QString> &host, std::optional<qint64> port);

struct Auto41PoolSource {
    QStringList nodeRaws {}; // the servers' raw texts in pool order
    std::optional<QString> routingJson {};
    std::optional<QString> dnsJson {};
    std::optional<QString> observatoryJson {};
};

struct Auto41Profile {
    QString profileJson;
    QString firstRegOutboundJson;
    QStringList regTags;
    QStringList lteTags; // empty without a mobile pool
    QMap<QString, QString> tagByRaw; // trimmed raw → outbound tag
    QMap<QString, QString> hostPortByTag; // outbound tag → host:port key
    std::optional<QString> lteSkipReason;
};

// One pool as the builder parsed it.
struct Auto41ParsedPool {
    Json profile;
    Json routing; // reduced to one balancer
    Json balancer;
    Json nodeOutbounds; // list
    std::optional<Json> burstObservatory;
};

// Lowest measured latency in milliseconds per host:port key.
using Auto41LatencyByKey = QHash<QString, qint64>;

} // namespace mirvo
