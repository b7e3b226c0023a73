#pragma once

// Keys that find the same server again after a refresh, whatever the provider did to the order
// or the names, and the signature that compares two outbound servers.

#include "core/json.h"
#include "domain/share_link_uri.h"
#include "domain/subscription_models.h"

#include <QSet>
#include <QString>
#include <optional>

namespace mirvo {

struct OutboundEndpoint;

QString stableKeyFromShareLink(const QString &link);
// The same for a link already read as `uri` (ShareLinkUri::parse of `link`), sparing a second read;
// `vmessPayload`, when given, is what vmessLinkPayload(link) gave.
QString stableKeyFromShareLink(
    const QString &link, const ShareLinkUri &uri, const std::optional<Json> *vmessPayload = nullptr);
std::optional<QString> vlessUuidFromShareLink(const QString &link);

// The JSON object a "vmess://" link carries as base64 (either alphabet, padding optional, a
// "#" remark cut off); nothing when it does not decode to an object.
std::optional<Json> vmessLinkPayload(const QString &link);

// Throws TypeError when "protocol" or "tag" is present but not text.
QString stableKeyFromOutboundMap(const Json &outbound);
// The same for an outbound whose endpoint (extractEndpointForOutbound) the caller read already.
QString stableKeyFromOutboundMap(const Json &outbound, const OutboundEndpoint &endpoint);

// Qualifies an outbound key with the server's name; `keysSoFar` are the stable keys of the
// servers found before this one (`serversSoFar` of them).
QString _qualifyJsonProfileStableKey(
    const QString &key, const QString &name, const QSet<QString> &keysSoFar, qsizetype serversSoFar);

// A key for a server stored without one.
QString inferStableSelectionKeyFromRaw(const QString &raw);
ParsedSubscription repairParsedStableKeys(const ParsedSubscription &parsed);

// Compact JSON of the outbound with sorted keys and without the ordinal and host-id members;
// nothing for share links and undecodable text.
std::optional<QString> outboundCompareSignature(const QString &raw);
Json _jsonCanonicalizeSortedKeys(const Json &value);

bool connectionRawLikelyContainsVlessId(const QString &raw, const QString &id);

} // namespace mirvo
