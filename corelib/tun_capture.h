// Carries the system's TCP and UDP into the core: a TUN interface that the routes point at, an
// nftables table that marks what leaves through it, and policy routes that hand the marked
// packets to the core's transparent-proxy inbound. The core's own sockets carry a mark that
// takes them past all of this. While the table is in place and no core listens, captured
// traffic is refused locally: nothing leaks past a dead core or a dead host process.
//
// Besides what the document routes into the interface, DNS (port 53) to any resolver outside
// this machine is taken too: answered by the interface's own resolver through the core, as if
// the resolver asked had answered (where the document names one; else carried to the resolver
// asked). IPv6 leaves only through the interface (when the document routes it there) or not at
// all: loopback and link-local traffic stay.
#pragma once

#include "config_translator.h"

#include "base/capture_links.h"

#include <sys/types.h>

#include <functional>
#include <string>

namespace mirvo::corelib {

class TunCapture {
public:
    static constexpr uint32_t kCaptureMark = mirvo::kCaptureMark;
    static constexpr uint32_t kCoreMark = mirvo::kCoreMark;
    static constexpr const char *kDefaultName = mirvo::kCaptureInterfaceName;
    // The alias the capture sets on its interface: with the interface's owner it marks a capture
    // (this process's, or one a process that died left) for whoever looks later.
    static constexpr const char *kAlias = mirvo::kCaptureAlias;

    using LogLine = std::function<void(const std::string &)>;

    // Sets everything up or throws std::runtime_error after undoing what was done.
    TunCapture(const TunPlan &plan, int tproxyPort, const LogLine &log);
    ~TunCapture();
    TunCapture(const TunCapture &) = delete;
    TunCapture &operator=(const TunCapture &) = delete;

    // What removeLeftovers found in its way; it touched nothing then.
    struct Standing {
        std::string liveInterface; // a capture still held by a live process
        bool othersCapture = false; // one that another user's program left (their kill switch)
        bool clear() const { return liveInterface.empty() && !othersCapture; }
    };
    // Removes what an earlier capture left behind (its interface, a capture's as judgeCapture()
    // says, and its table, rules and routes, whose names are fixed), unless a capture is still held
    // by a live process or was made for another user (root may clear any). Call it only while
    // holding the capture lock. Never throws.
    static Standing removeLeftovers();
    // What stands in this network namespace besides: judgeCapture() over its links.
    static mirvo::CaptureJudgement standingCaptures();
    static bool haveNetAdmin();

private:
    std::string name_;
    int fd_ = -1;
};

} // namespace mirvo::corelib
