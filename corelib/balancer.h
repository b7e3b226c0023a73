// Balancers whose choice the v2ray engine cannot make ("leastPing", "leastLoad"): the library
// probes their members itself and hands each new connection to the member it chose.
//
// The engine's document is rewritten so that a rule naming such a balancer sends its traffic to a
// SOCKS outbound pointing at a relay of this process on loopback, and every tag a balancer may use
// gets a loopback-only SOCKS inbound routed to that outbound. Those inbounds take the start's own
// password (`socksAuth`), which the engine's SOCKS outbounds give through the relay: no other
// local program can dial through a member, nor through the relay. The relay splices each connection,
// as it arrives, to the inbound of the current choice: a switch takes effect for the next
// connection without touching the engine or the capture, so nothing can leak past it. A
// connection caught on a member whose server has gone moves to the next choice whole
// (balancer_relay.h).
#pragma once

#include "config_translator.h"
#include "net_util.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace mirvo::corelib {

struct BalancerNode {
    std::string tag;
    std::string host; // the server the outbound dials, for the auto-mode state
    int port = 0;
    int viaPort = 0; // the loopback SOCKS inbound routed to this outbound
};

struct BalancerSpec {
    std::string tag;
    bool leastLoad = false;
    std::vector<std::string> members; // outbound tags matched by the selector, in document order
    std::string fallbackTag; // where traffic goes when no member works; empty: refused
    // mirvoSticky: hold the chosen member while it works, starting from `initial` when given.
    bool sticky = false;
    std::string stickyInitial;
    // mirvoSpill: when no member works and the uplink kind is listed, use the named balancer.
    std::string spillTo;
    std::vector<std::string> spillUplinks;
    int relayPort = 0;
};

struct ObservatorySpec {
    std::vector<std::string> subjects; // the tags probed
    std::string url; // empty: the program's check URL
    int intervalMs = 100000;
    int sampling = 3; // results kept per member for its round-trip average
    int timeoutMs = 5000;
    // mirvoOnDemand: between full rounds only the chosen members are probed; the others are
    // probed again only when a chosen one fails.
    bool onDemand = false;
};

struct BalancerPlan {
    std::vector<BalancerSpec> balancers;
    std::map<std::string, BalancerNode> nodes; // every tag a balancer may send to
    ObservatorySpec observatory;
    std::string mainBalancer; // the first managed balancer a routing rule names
    uint32_t mark = 0; // the socket mark of the engine's outbounds (0: none), for dials of the library's own
    SocksAuth socksAuth; // of this start, also without balancers (for the speed test's inbounds)
};

// Takes the translation's managed balancers out of its engine document as described above.
// Throws ConfigError naming what is wrong.
BalancerPlan planBalancers(Translation &t);

// "100s", "1.5s", "500ms", "2m", or a number of seconds; -1 when unreadable.
long long parseDurationMs(const Json &value);

} // namespace mirvo::corelib
