#pragma once

// The direct TCP connect probe: how long a handshake to a server takes over the physical
// adapter, even while the tunnel owns the default route. The name is resolved with a DNS query
// of our own sent through the adapter, the socket is bound to the adapter, a temporary host
// route pins the target to the adapter's gateway, and a connection that still went through the
// tunnel or reached a virtual address is refused as a measurement.

#include "runner/os/net_physical.h"

#include <QVariantMap>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mirvo {

struct ProbeSettings {
    // Public resolvers the probe asks directly, IPv4 literals, on port 53.
    std::vector<std::string> dnsServers {"1.1.1.1", "8.8.8.8", "9.9.9.9"};
};

// {"mode": mode, key: value}.
QVariantMap makeProbeResult(const QString &mode, const QString &key, const QVariant &value);

// {"mode": "direct" | "tunneled" | "offline", and "ms" or "error"}; the error is one of "host",
// "dns", "timeout", "refused", "unreachable", "no_reply". Writes one probe record.
QVariantMap tcpConnectProbe(const std::string &host, int port, int timeoutMs, const ProbeSettings &settings);

// The error key of a socket error number.
QString socketErrorKey(int error);

// Addresses that are never a public server's: this network, private ranges, loopback and the
// benchmark range 198.18.0.0/15 the tunnel's fake DNS hands out.
bool isVirtualOrSuspectIPv4(std::uint32_t hostOrder);

// An A query for `host` (labels lower-cased); empty when a label is empty or over 63 bytes.
std::vector<std::uint8_t> buildDnsQuery(const std::string &host, std::uint16_t id);

// The first public IPv4 address among the A records of `answer`, which must carry `query`'s id
// and repeat its question; none otherwise. Rejected virtual addresses go to the probe record.
std::optional<std::string> parseDnsAnswer(
    const std::uint8_t *answer, std::size_t length, const std::vector<std::uint8_t> &query);

} // namespace mirvo
