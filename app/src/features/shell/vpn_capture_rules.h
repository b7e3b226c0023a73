#pragma once

// What the window says about the tunnel once it looks at the core: the core's own account of its
// engine and of its capture decides, never the engine alone. An engine that died leaves its
// capture refusing all traffic (the kill switch); that is neither "connected" nor "off".

#include <QString>

#include <optional>

namespace mirvo {

// The core's answer to CGoMirvoCaptureState.
struct CoreCaptureState {
    enum class Engine { none, starting, running, exited };
    Engine engine = Engine::none;
    bool capture = false; // traffic is captured (and refused while no engine runs)
    QString detail; // how the engine ended, or where a capture comes from
    // The capture is one another user's program left when it ended without a stop: it refuses
    // this user's traffic too, and only that user's next start or stop lifts it.
    bool othersCapture = false;
    // No capture of this user's and none left, but another user's live one carries this user's
    // traffic through that user's VPN until they turn it off.
    bool othersLive = false;

    // Nothing for a text that is no such answer, or one where the core could not tell.
    static std::optional<CoreCaptureState> parse(const std::optional<QString> &json);
};

enum class VpnTunnelTruth {
    connected, // the engine runs and carries what its capture takes
    starting, // a start is under way: what the window shows stays as it is
    blockedByKillSwitch, // the engine is gone and its capture refuses all traffic
    blockedByOtherUser, // another user's program left its capture, which refuses all traffic
    carriedByOtherUser, // another user's live capture carries this user's traffic through their VPN
    notConnected, // no capture: traffic goes out directly
};

// `state` is nothing when the core cannot say (a core without the export, a failed call): then the
// engine's status as the tunnel knows it decides, as it always did.
VpnTunnelTruth vpnTunnelTruth(const std::optional<CoreCaptureState> &state, bool engineRunning);

} // namespace mirvo
