#pragma once

// What a user reads when a connection could not start: the core's known refusals and failures
// said in words, in English or Russian. The raw text stays in the System log for diagnostics.

#include "corelib/core_error_code.h"

#include <QString>

namespace mirvo {

// The words for a failed start: by the code of the core's refusal when it has one (another user's
// capture, no engine, the TUN device refused or missing, the network helper's refusal of this
// account, a feature the core lacks), else by its message (the core's answer, or the tunnel's own
// text). A feature the core lacks is named, when its key is known, as what the server or the
// subscription needs; the core library missing, a stop still stuck and an adapter that never came
// up have fixed texts; any other message is kept, without the "Bad state: " or
// "FormatException: " that only says where it was raised.
QString tunnelFailureText(const QString &message, corelib::CoreErrorCode code, bool russian);
QString tunnelFailureText(const QString &message, bool russian);

// The failure is the core refusing what the selected server itself needs: its words ask the user
// to choose another server, so retrying the same one cannot help.
bool tunnelFailureAsksForAnotherServer(corelib::CoreErrorCode code);

// Another user's program ended without turning its VPN off, and what it left blocks this
// account's traffic too: whose it is and what lifts it.
QString otherUsersLeftCaptureText(bool russian);

// Another user's VPN is connected: its capture takes this account's traffic too, through that
// user's VPN, until they turn it off.
QString otherUsersLiveCaptureText(bool russian);

// The core library cannot be loaded: not installed, or unusable.
QString vpnCoreMissingText(bool russian);

// The network helper could not be started with administrator rights for a reason without a code
// of its own (the System log has its words).
QString networkHelperElevationFailedText(bool russian);

} // namespace mirvo
