#pragma once

// ss:// links in both forms: SIP002 ("ss://" user part "@" host ":" port, the user part plain or
// base64) and the legacy form (the whole "method:password@host:port" in base64). Plugins are
// not supported and are dropped with the query.

#include "core/json.h"

#include <QString>

namespace mirvo {

class ShadowsocksShareLink {
public:
    ShadowsocksShareLink() = delete;

    // True when the text, trimmed and lowercased, begins with "ss://".
    static bool isShareLink(const QString &text);

    // The proxy outbound (tag "proxy", protocol "shadowsocks", no streamSettings). Throws
    // FormatException with an "ss: …" text on a malformed link.
    static Json toProxyOutbound(const QString &text);
};

} // namespace mirvo
