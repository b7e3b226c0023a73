#pragma once

// What a user reads when a connection could not start: the core's known refusals and failures
// said in words, in English or Russian. The raw text stays in the System log for diagnostics.

#include <QString>

namespace mirvo {

// The words for a failed start's message (the core's answer, or the tunnel's own text). A
// refusal of "unsupported by this core: …" names the feature the server or the subscription
// needs; the core library missing, a stop still stuck, an adapter that never came up and one the
// system would not let it make ("TUN set-up failed: …", by the system's reason) have fixed texts; any other message is kept, without the "Bad state: " or "FormatException: " that
// only says where it was raised.
QString tunnelFailureText(const QString &message, bool russian);

// The failure is the core refusing what the selected server itself needs: its words ask the user
// to choose another server, so retrying the same one cannot help.
bool tunnelFailureAsksForAnotherServer(const QString &message);

// The core library cannot be loaded: not installed, or unusable.
QString vpnCoreMissingText(bool russian);

} // namespace mirvo
