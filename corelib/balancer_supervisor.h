// Runs the managed balancers of one core: probes their members through the engine, chooses, and
// relays each balancer's connections to its choice (see balancer.h).
#pragma once

#include "auto_mode.h"
#include "balancer.h"

#include <functional>
#include <memory>
#include <string>

namespace mirvo::corelib {

class BalancerSupervisor {
public:
    using LogLine = std::function<void(const std::string &)>;

    // Opens the relays (throws std::runtime_error when a port cannot be had); probing starts
    // with start(), once the engine listens.
    BalancerSupervisor(BalancerPlan plan, LogLine log);
    ~BalancerSupervisor();
    BalancerSupervisor(const BalancerSupervisor &) = delete;
    BalancerSupervisor &operator=(const BalancerSupervisor &) = delete;

    void start();
    // Stops probing and relaying and joins their threads; route checks still running end at once.
    // The destructor does the same.
    void shutdown();
    // The uplink changed: forget exclusions and probe every member again now.
    void networkChanged(const Uplink &uplink);

    Json state(const Uplink &uplink);
    Json checkRoute(const Json &request, const Uplink &uplink, const std::vector<std::string> &checkUrls);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace mirvo::corelib
