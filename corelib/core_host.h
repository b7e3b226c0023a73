// The one running core of the process: its engine, its TUN capture and its metrics listener.
#pragma once

#include "envelope.h"
#include "speedtest.h"

#include <optional>
#include <string>

namespace mirvo::corelib {

class CoreHost {
public:
    static CoreHost &instance();

    // Empty on success, else the reason. Request: {"datDir", "mphCachePath", "configJSON",
    // "goMemoryLimitMiB", "goGcPercent"} (see CGoRunXrayFromJSON).
    CoreFailure run(const Json &request);
    // Also ends a start under way (which then answers that it was stopped and undoes what it
    // made); every thread of the core is joined before it returns.
    void stop();
    // {"v": 1, "engine": "none" | "starting" | "running" | "exited", "capture": "present" | "absent",
    // "detail", "holder": "self" | "other_user" with a capture}: whether the engine runs, and
    // whether traffic is captured (and, without a running engine, refused). "detail" says how an
    // engine ended, or where a capture comes from; "other_user" is a capture another user's
    // program left, which only that user's next start or stop lifts. "others_live": true when
    // no capture is this user's or left, but another user's live capture carries this machine's
    // traffic, this user's too, through their VPN.
    Json captureState();
    // How a speed test reaches the outbound `tag` ("direct": outside the tunnel with the
    // engine's mark); nothing for an unknown tag. `engineRunning` says whether a core runs.
    std::optional<SpeedtestRoute> speedtestRoute(const std::string &tag, bool *engineRunning);
    // Resident memory of the engine in MiB, when one runs.
    std::optional<double> engineMemoryMb();

private:
    CoreHost() = default;
    struct State;
    struct Launch;
    class StartAttempt;
    State *state();
    // The start's work up to the point where the host takes the core over; empty on success.
    CoreFailure prepareStart(const Json &request, StartAttempt &attempt, Launch *launch);
};

// Translates and starts a throwaway engine for a probe configuration file (no TUN, no log file).
// Throws std::runtime_error with the reason when it does not come up.
class ProbeEngine {
public:
    ProbeEngine(const std::string &configPath, const std::string &datDir, int startTimeoutMs);
    ~ProbeEngine();
    ProbeEngine(const ProbeEngine &) = delete;
    ProbeEngine &operator=(const ProbeEngine &) = delete;

private:
    struct Impl;
    Impl *impl_;
};

// Lowers the first letter of a system error text, as the engine writes them.
std::string systemErrorText(int error);

} // namespace mirvo::corelib
