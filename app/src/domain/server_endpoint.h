#pragma once

// Where a server lives: the address and port of an outbound object or of any server text, what
// counts as a real remote endpoint, and the peer a proxy ping measures.

#include "core/json.h"
#include "domain/share_link_uri.h"
#include "domain/subscription_models.h"

#include <QString>
#include <optional>

namespace mirvo {

struct OutboundEndpoint {
    QString host; // as found ("unknown" when there is none); brackets of IPv6 kept
    std::optional<qint64> port {};
    bool operator==(const OutboundEndpoint &) const = default;
};

struct EndpointHint {
    std::optional<QString> host {};
    std::optional<qint64> port {};
    bool operator==(const EndpointHint &) const = default;
};

// Throws TypeError when a "vnext"/"servers" entry holds an "address" that is not text.
OutboundEndpoint extractEndpointForOutbound(const Json &outbound);

// Not empty, "unknown", "0.0.0.0", "127.0.0.1" or "localhost", and a port above 0.
bool _isValidRemoteEndpoint(const QString &host, std::optional<qint64> port);

// Host and port of a share link or an outbound JSON text; never throws.
EndpointHint endpointHintFromConnectionRaw(const QString &raw);
// The same for a trimmed share link already read as `uri` (ShareLinkUri::parse of `link`).
EndpointHint endpointHintFromShareLinkUri(const QString &link, const ShareLinkUri &uri);

// The peer a proxy ping measures: protocol (outbounds only), host, port and the trimmed raw.
SubscriptionServer proxyPingPeerFromRaw(const QString &raw);

// Reads a port the way servers write it: an integer as it is, anything else from its text form.
std::optional<qint64> portFromJson(const Json *value);

} // namespace mirvo
