#pragma once

// hysteria2:// and hy2:// links: auth, host, a port or a port-hopping list, TLS pinning and
// salamander obfuscation, as one "hysteria" outbound.

#include "core/json.h"

#include <QString>

namespace mirvo {

class Hysteria2ShareLink {
public:
    Hysteria2ShareLink() = delete;

    // True when the text, trimmed and lowercased, begins with "hysteria2://" or "hy2://".
    static bool isShareLink(const QString &text);

    // The proxy outbound (tag "proxy", protocol "hysteria"). Throws FormatException
    // ("hysteria2: invalid URI", "hysteria2: missing auth", "hysteria2: missing host").
    static Json toProxyOutbound(const QString &text);
};

} // namespace mirvo
