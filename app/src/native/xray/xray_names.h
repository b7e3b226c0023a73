#pragma once

// Names inside Xray documents that the program relies on: the tags of the inbounds it adds
// itself, which routing rules and traffic statistics name, and the protocols that never dial a
// server.

#include <QString>

namespace mirvo {

inline constexpr const char *kTunInboundTag = "tun-in";
inline constexpr const char *kSocksInboundTag = "socks-in";

// Outbound protocols that only make sense inside the client's own configuration.
bool isLocalOnlyProtocol(const QString &protocol);

} // namespace mirvo
