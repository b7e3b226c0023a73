#pragma once

#include <QString>

#include <optional>

namespace mirvo {

// The mask domain of a server: the TLS or REALITY server name its handshake shows (the "SNI"
// row of the server information). Never fails; nothing when the raw form names none.
class ServerMaskDomain {
public:
    ServerMaskDomain() = delete;

    // From a share link (vless, vmess, trojan, hysteria2, hy2) or an outbound JSON text.
    static std::optional<QString> fromServerRaw(const QString &raw);
};

} // namespace mirvo
