#pragma once

// How a share link's transport travels into an outbound's streamSettings: the network names
// links use, and the transport members read from a link's query or a vmess JSON.

#include "core/json.h"
#include "native/xray/share_uri.h"

#include <QString>

namespace mirvo {

// The Xray network name for a link's network name ("websocket" → "ws", "gun" → "grpc", "" →
// "tcp", …); an unknown name passes through trimmed and lowercased.
QString mapXrayShareNetwork(const QString &name);

// Adds the transport member for streamSettings' "network" (already set) and "finalmask" from
// the query's "fm". `serverAddress` fills the host where the link gives none.
void applyXrayShareTransportFromQuery(Json &streamSettings, const ShareQueryMap &query, const QString &serverAddress);

// The vmess form: maps the vmess JSON's members onto query keys (gRPC service name and kcp seed
// travel in "path", header type and mode in "type") and applies them as above.
void applyXrayShareTransportFromVmessQr(Json &streamSettings, const Json &vmess, const QString &serverAddress);

} // namespace mirvo
