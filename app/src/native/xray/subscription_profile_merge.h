#pragma once

// Rules that decide how a subscription's own Xray profile meets the client's document: which
// routing rule already catches everything from an inbound, how the panel's local inbound tags
// become the client's, and which sniffing settings the one TUN inbound takes from the profile.
// The ping-measure builder reads the catch-all rule too, to find a profile's primary proxy.

#include "core/json.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace mirvo {

// A rule whose inboundTag lists "socks" or "http" gets `ownTags` first, then its other entries
// (duplicates among them kept); rules without those tags, or without an inboundTag list, stay.
void remapPanelSocksHttpInboundTags(Json &rule, const QStringList &ownTags);

// True when the rule takes everything from `inboundTag`: the tag is among its inboundTag entries,
// every member other than type, inboundTag, outboundTag, balancerTag and network is empty
// (null, [], a blank text or false), and it names an outbound or a balancer.
bool inboundCatchAllCovers(const Json &rule, const QString &inboundTag);

// {"enabled":true,"destOverride":["http","tls","quic"]}
Json defaultTunSniffingMap();

// The first non-empty sniffing object among the profile's inbounds.
std::optional<Json> extractProfileSniffing(const Json &profile);

// The non-empty texts of every profile inbound's sniffing.domainsExcluded, first seen first.
QStringList collectProfileDomainsExcluded(const Json &profile);

// `sniffing` with domainsExcluded = the profile's exclusions followed by its own new ones; as
// given when the profile excludes nothing.
Json _mergeDomainsExcluded(const Json &sniffing, const Json &profile);

// The profile's sniffing (or the default one) with every profile inbound's exclusions.
Json resolveTunSniffingForProfile(const Json &profile);

} // namespace mirvo
