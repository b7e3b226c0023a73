// Reads the engine's traffic counters through its statistics API and shapes them as the
// metrics document ("stats" → "inbound" / "outbound" / "user" → tag → uplink / downlink).
#pragma once

#include "envelope.h"

#include <optional>
#include <string>

namespace mirvo::corelib {

// Parses the text answer of a counter query; empty optional when it is not one.
std::optional<Json> parseCounterAnswer(const std::string &text);
// Asks the engine's API on 127.0.0.1:apiPort; empty optional when it does not answer.
std::optional<Json> queryCounters(int apiPort);

} // namespace mirvo::corelib
