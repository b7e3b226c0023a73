// The core's speed test: ping, download and upload against a Cloudflare-style speed-test service,
// either through one of the running engine's outbounds (over a loopback SOCKS inbound routed to
// it) or outside the tunnel on a socket carrying the engine's mark, so the VPN stays on for both.
// One run at a time, on threads of its own; the program starts it, polls a snapshot and cancels.
#pragma once

#include "envelope.h"
#include "net_util.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace mirvo::corelib {

// Where a run's connections go: through a loopback SOCKS port, or (port 0) straight out with the mark.
struct SpeedtestRoute {
    int socksPort = 0;
    uint32_t mark = 0;
    SocksAuth socksAuth; // the port's password
};

// Adds to an engine document a loopback SOCKS inbound routed to each outbound that carries
// traffic (not blackhole or dns) and has no such inbound yet (`known`), taking the password
// `auth`; answers every outbound's port, the known ones included.
std::map<std::string, int> addSpeedtestInbounds(
    Json &config, const std::map<std::string, int> &known, const SocksAuth &auth);

class Speedtest {
public:
    static Speedtest &instance();

    // {"ok": true}, or {"error": code}: "busy", "no_connection", "unknown_tag", "unknown_cmd".
    Json start(const Json &request);
    // {"state", "phase", "exitIp", "error", "ping", "down", "up"} of the current or last run.
    Json poll();
    void cancel();
    // Cancels the run, ends its connections at once and joins its threads (a core's stop).
    void stopRun();

private:
    Speedtest() = default;
    struct Run;
    std::mutex mutex_;
    std::shared_ptr<Run> run_;
};

} // namespace mirvo::corelib
