#pragma once

// The SOCKS HEAD probe: checks a local SOCKS5 inbound end to end by asking it for a URL's host
// and reading the status line of an HTTP HEAD answer through it.

#include <QVariantMap>

#include <string>

namespace mirvo {

struct ProbeUrl {
    std::string host;
    int port = 0;
    std::string path = "/";
    bool valid = false;
};

// Scheme optional; the port defaults to 443 for "https" and 80 otherwise. The request is always
// plain HTTP.
ProbeUrl parseProbeUrl(const std::string &url);

struct SocksProbeRequest {
    std::string url;
    int socksPort = 0;
    std::string socksUser;
    std::string socksPassword;
    bool noAuth = true;
    int timeoutMs = 5000;
};

// {"mode": "direct", "ms", "httpStatus"} or {"mode": "direct", "error", "step"[, "httpStatus"]}.
// Blocks for up to a few times the time-out.
QVariantMap socksHttpHeadProbe(const SocksProbeRequest &request);

} // namespace mirvo
