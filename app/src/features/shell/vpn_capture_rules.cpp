/*
 * Turns the core's JSON answer into a state and that state into what the window may claim. Parsing
 * rejects an answer without a recognised engine and capture, and the rule then falls back to the
 * engine flag alone. With a state, the flag is ignored.
 */
#include "features/shell/vpn_capture_rules.h"

#include "core/json.h"

namespace mirvo {

std::optional<CoreCaptureState> CoreCaptureState::parse(const std::optional<QString> &json)
{
    const std::optional<Json> object = json ? parseJsonObject(*json) : std::nullopt;
    if (!object)
        return std::nullopt;
    const QString engine = jsonMemberText(*object, "engine");
    const QString capture = jsonMemberText(*object, "capture");
    CoreCaptureState state;
    if (engine == u"none")
        state.engine = Engine::none;
    else if (engine == u"starting")
        state.engine = Engine::starting;
    else if (engine == u"running")
        state.engine = Engine::running;
    else if (engine == u"exited")
        state.engine = Engine::exited;
    else
        return std::nullopt;
    if (capture != u"present" && capture != u"absent")
        return std::nullopt;
    state.capture = capture == u"present";
    state.detail = jsonMemberText(*object, "detail");
    // Each of the two flags about other users needs the opposite value of capture, so they are
    // never both true.
    state.othersCapture = state.capture && jsonMemberText(*object, "holder") == u"other_user";
    const auto othersLive = object->find("others_live");
    state.othersLive = !state.capture && othersLive != object->end() && *othersLive == true;
    return state;
}

VpnTunnelTruth vpnTunnelTruth(const std::optional<CoreCaptureState> &state, bool engineRunning)
{
    if (!state)
        return engineRunning ? VpnTunnelTruth::connected : VpnTunnelTruth::notConnected;
    switch (state->engine) {
    case CoreCaptureState::Engine::starting:
        return VpnTunnelTruth::starting;
    case CoreCaptureState::Engine::running:
        if (state->capture)
            return VpnTunnelTruth::connected;
        // A running engine without a capture is not connected; it is judged below like one that
        // ended.
        break;
    case CoreCaptureState::Engine::none:
    case CoreCaptureState::Engine::exited:
        break;
    }
    // For example, "exited" with a present capture held by "other_user" gives blockedByOtherUser,
    // and with any other holder blockedByKillSwitch.
    if (!state->capture)
        return state->othersLive ? VpnTunnelTruth::carriedByOtherUser : VpnTunnelTruth::notConnected;
    return state->othersCapture ? VpnTunnelTruth::blockedByOtherUser : VpnTunnelTruth::blockedByKillSwitch;
}

} // namespace mirvo
