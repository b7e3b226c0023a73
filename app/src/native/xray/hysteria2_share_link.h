#pragma once

// hysteria2:// and hy2:// links: auth, host, a port or a port-hopping list, TLS pinning and
// salamander obfuscation, as one "hysteria" outbound.

#include "core/json.h"

#include <QString>

#include <optional>

namespace mirvo {

class Hysteria2ShareLink {
public:
    Hysteria2ShareLink() = delete;

    // True when the text, trimmed and lowercased, begins with "hysteria2://" or "hy2://".
    static bool isShareLink(const QString &text);

    // The proxy outbound (tag "proxy", protocol "hysteria"). Throws FormatException
    // ("hysteria2: invalid URI", "hysteria2: missing auth", "hysteria2: missing host").
    static Json toProxyOutbound(const QString &text);

    // The other way: a "hysteria" or "hysteria2" outbound written as a link with the remark as
    // its fragment. Nothing when the auth or the address is missing; never raises.
    static std::optional<QString> fromProxyOutbound(const Json &outbound, const QString &remark);
};

} // namespace mirvo
