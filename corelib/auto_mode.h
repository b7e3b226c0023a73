// The automatic-mode group of the core's exports: what the program tells the core (the machine's
// uplink, the check URLs) and what it asks of the running balancers (their state, a route check,
// a heal, a switch). Settings outlive a core, so they hold for the next start too.
#pragma once

#include "envelope.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace mirvo::corelib {

class BalancerSupervisor;

struct Uplink {
    std::string kind = "unknown"; // "wired", "wifi", "cellular", "other", "none" or "unknown"
    std::string id;
};

class AutoMode {
public:
    static AutoMode &instance();

    // Empty when accepted, else the reason.
    std::string setUplink(const std::string &kind, const std::string &id);
    std::string setCheckUrls(const std::string &primary, const std::string &fallbacks);
    Uplink uplink();
    // The addresses the route checks and balancer probes fetch: those of MIRVO_CORE_CHECK_URLS
    // when it is set (test and demo networks, which have no internet, name their own, as they
    // do for the speed test), else the program's.
    std::vector<std::string> checkUrls();
    // Those of MIRVO_CORE_CHECK_URLS alone; empty when it names none. They also take the place of
    // a profile's own probe address, which such a network cannot reach either.
    static std::vector<std::string> givenCheckUrls();

    void attach(std::shared_ptr<BalancerSupervisor> supervisor);
    // Answers the running balancers, for the caller to end once their engine has stopped (their
    // probes then fail at once instead of running into their time-out).
    std::shared_ptr<BalancerSupervisor> detach();

    Json state();
    Json checkRoute(const Json &request);

private:
    std::shared_ptr<BalancerSupervisor> supervisor();
    std::mutex mutex_;
    Uplink uplink_;
    std::vector<std::string> checkUrls_;
    std::shared_ptr<BalancerSupervisor> supervisor_;
};

} // namespace mirvo::corelib
