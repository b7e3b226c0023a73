#pragma once

// Servers from Xray JSON bodies: one configuration (a profile), arrays of them, either inside
// wrapper objects or base64 text, and arrays of profile objects that carry a share link instead
// of outbounds. Each profile yields at most one server: its first usable proxy outbound, kept
// whole, with the profile's routing, DNS and other top-level sections and its balancer pool.

#include "core/json.h"
#include "domain/subscription_models.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

namespace mirvo {

struct XrayJsonExtraction {
    QStringList profileMessages; // names of profiles without a usable outbound
    QList<SubscriptionServer> servers;
    // Per server, the outbound its raw was written from (the raw is the outbound with
    // "_profileOrdinal" added), so that numbering it need not read that text back. They point
    // into the document read, which must outlive them, or into `layers`.
    std::vector<const Json *> rawOutbounds;
    // Layers of the document that were decoded from its texts (base64 or JSON inside a string).
    std::vector<std::unique_ptr<Json>> layers;
};

XrayJsonExtraction _extractFromXrayJson(const QString &decodedBody);
QList<SubscriptionServer> _extractHappStyleProfilesWithLinks(const QString &decodedBody);
// The same two readers on the body already parsed (nothing when it is no JSON), so that a body is
// parsed once for every form that reads it.
XrayJsonExtraction _extractFromXrayJsonDocument(const Json *document);
QList<SubscriptionServer> _extractHappStyleProfilesWithLinksDocument(const Json *document);

// A list, an object or nothing, after peeling wrappers, base64 and JSON-in-text layers.
std::optional<Json> _unwrapSubscriptionConfig(const std::optional<Json> &value);

std::optional<QString> _readProfileServerDescription(const Json &profile);
std::optional<QString> _extractServerDescriptionFieldFromMap(const Json &map);
std::optional<QString> _extractServerDescriptionFromValue(const Json &value, int depth = 0);
std::optional<QString> _extractSubscriptionLinkFromMap(const Json &map);
std::optional<QString> _findSubscriptionLinkDeep(const Json &value, int depth);

QList<const Json *> _balancerPoolOutboundMaps(const Json &profile, const Json &outbounds);
std::optional<QList<BalancerCandidate>> _extractBalancerCandidates(const Json &profile, const Json &outbounds);
std::optional<QStringList> _extractBalancerCandidateRaws(const Json &profile, const Json &outbounds, qint64 ordinal);

} // namespace mirvo
