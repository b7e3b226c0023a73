// Carries the system's TCP and UDP into the core: a TUN interface that the routes point at, an
// nftables table that marks what leaves through it, and policy routes that hand the marked
// packets to the core's transparent-proxy inbound. The core's own sockets carry a mark that
// takes them past all of this. While the table is in place and no core listens, captured
// traffic is refused locally: nothing leaks past a dead core.
#pragma once

#include "config_translator.h"

#include <functional>
#include <string>

namespace mirvo::corelib {

class TunCapture {
public:
    static constexpr uint32_t kCaptureMark = 0x4d56;
    static constexpr uint32_t kCoreMark = 0x4d57;

    using LogLine = std::function<void(const std::string &)>;

    // Sets everything up or throws std::runtime_error after undoing what was done.
    TunCapture(const TunPlan &plan, int tproxyPort, const LogLine &log);
    ~TunCapture();
    TunCapture(const TunCapture &) = delete;
    TunCapture &operator=(const TunCapture &) = delete;

    // Removes the table, rules, routes and the named interface of an earlier run.
    static void removeLeftovers(const std::string &interfaceName);
    static bool haveNetAdmin();

private:
    std::string name_;
    int fd_ = -1;
};

} // namespace mirvo::corelib
