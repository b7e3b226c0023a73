// Turns a core configuration document into the dialect of the v2ray engine underneath.
// Anything whose meaning the engine would silently change is refused; keys without effect on
// what the traffic does are dropped and listed for one warning line.
#pragma once

#include "envelope.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace mirvo::corelib {

// A configuration refused, in words; what this core cannot do carries its code too.
struct ConfigError : std::runtime_error {
    explicit ConfigError(const std::string &words, CoreErrorCode code = CoreErrorCode::Unspecified)
        : std::runtime_error(words), code(code)
    {
    }
    CoreErrorCode code;
};

struct TunPlan {
    std::string tag;
    // The interface is always TunCapture::kDefaultName. Its addresses lie in this program's own
    // ranges (198.18.0.0/15 and fdfe:dcba:9876::/48); what the document said instead is replaced,
    // and `replaced` says so in words for the core's log.
    std::vector<std::string> replaced;
    std::string address; // IPv4 CIDR of the interface, e.g. 198.18.0.1/15
    int mtu = 1500;
    std::vector<std::string> routes; // IPv4 CIDRs routed into the interface
    std::string address6; // IPv6 CIDR of the interface, set when routes6 is not empty
    std::vector<std::string> routes6; // IPv6 CIDRs routed into the interface
    // The interface's first resolver (settings.dns), which answers every DNS query the capture
    // takes, asked by the engine from its loopback inbounds on `dnsPort` (127.0.0.1, and ::1
    // when `dnsIpv6`). Empty when the document names none: queries then go where they were sent.
    std::string resolver;
    int dnsPort = 0;
    bool dnsIpv6 = false;
    // Ranges the document routes past the tunnel (the proxy server, control-plane hosts): a
    // query to them goes where it was sent, as the document says.
    std::vector<std::string> directResolvers;
    // UDP ports of the engine's loopback SOCKS inbounds: SOCKS carries no password for UDP, so
    // only the engine's own marked sockets may send to them.
    std::vector<int> engineUdpPorts;
    // Loopback TCP ports that only this process and its engine dial (statistics, metrics, the
    // balancers' and the speed test's inbounds): another user's program is refused there.
    std::vector<int> ownerTcpPorts;
};

struct ListenAddress {
    std::string host;
    int port = 0;
};

struct TranslateOptions {
    bool allowTun = true;
    int tunPort = 0; // loopback port of the transparent-proxy inbound that replaces the TUN inbound
    int apiPort = 0; // loopback port of the statistics API inbound; 0: no API
    uint32_t outboundMark = 0; // socket mark of every outbound when a TUN is set up
    int dnsPort = 0; // loopback port of the inbounds that ask the TUN's resolver; 0: none
    bool ipv6Loopback = false; // ::1 exists, so IPv6 queries can be taken too
};

struct Translation {
    Json config; // the engine's document
    std::optional<TunPlan> tun;
    std::vector<std::string> dropped; // keys dropped without effect, for the warning line
    std::string errorLogPath; // the document's error log, empty when none
    std::string logLevel = "warning"; // the document's level
    std::optional<ListenAddress> metrics; // the document's metrics listener
    std::vector<ListenAddress> listeners; // fixed TCP ports of the document's inbounds
    // Balancers whose choice the engine cannot make (leastPing, leastLoad), as the document gave
    // them; the engine's document keeps them as plain selector balancers until planBalancers.
    std::vector<Json> managedBalancers;
    Json observatory; // the document's "burstObservatory", else its "observatory"; null when none
    bool burstObservatory = false; // which of the two
};

// Throws ConfigError with one message naming the key and its owner.
Translation translateConfig(const Json &document, const TranslateOptions &options);

} // namespace mirvo::corelib
