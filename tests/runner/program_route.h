#pragma once

// A host route carrying the network helper's mark, made in a network namespace of the test's own
// as a helper of `owner` would make it: what a helper that died left, since nothing removes it.

#include "corehelper/host_routes.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace mirvo::test {

inline bool addProgramRoute(const std::string &netns, const std::string &destination, const std::string &gateway,
    int ifIndex, std::uint16_t owner, int metric = 1)
{
    bool made = false;
    // A thread of its own enters the namespace, and the socket it makes stays there.
    std::thread([&] {
        const int space = open(("/run/netns/" + netns).c_str(), O_RDONLY | O_CLOEXEC);
        const auto route = corehelper::hostRouteOf(destination, gateway, ifIndex, metric);
        int error = 0;
        made = space >= 0 && setns(space, CLONE_NEWNET) == 0 && route
            && corehelper::addHostRoute(*route, &error, owner) == corehelper::RouteOutcome::Created;
        if (space >= 0)
            close(space);
    }).join();
    return made;
}

} // namespace mirvo::test
