#pragma once

#include "domain/subscription_models.h"

#include <QString>

namespace mirvo {

// The protocol and transport of a server in words ("VLESS/ws"), and whether the latency sweep
// may skip its TCP ping gate for it. Reads only the server; never fails.
class ServerProtocolTransportLabel {
public:
    ServerProtocolTransportLabel() = delete;

    // Protocol label, "/", transport label.
    static QString format(const SubscriptionServer &server);
    // "VLESS", "VMess", "Shadowsocks", …; an unknown protocol in upper case; "—" when empty.
    static QString protocolLabel(const SubscriptionServer &server);
    // The transport read from the server's raw form, "tcp" when none can be read.
    static QString transportLabel(const SubscriptionServer &server);
    // True for a server that listens on UDP only (a TCP handshake would always fail); a balancer
    // entry only when every candidate does.
    static bool skipsTcpPingGate(const SubscriptionServer &server);
};

} // namespace mirvo
