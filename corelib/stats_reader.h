// Reads the engine's traffic counters through its statistics API and shapes them as the
// metrics document ("stats" → "inbound" / "outbound" / "user" → tag → uplink / downlink).
#pragma once

#include "envelope.h"

#include <optional>
#include <string>
#include <string_view>

namespace mirvo::corelib {

// Parses the text answer of a counter query; empty optional when it is not one.
std::optional<Json> parseCounterAnswer(const std::string &text);
// Decodes the engine's QueryStatsResponse message; empty optional when it is not one.
std::optional<Json> parseCounterMessage(std::string_view message);
// One unary gRPC call over plain HTTP/2 to 127.0.0.1:port (the engine's API needs no more): the
// answer's message, or an empty optional on any failure or once timeoutMs has passed.
std::optional<std::string> grpcCall(int port, const std::string &path, const std::string &message, int timeoutMs);
// Asks the engine's API on 127.0.0.1:apiPort; empty optional when it does not answer.
std::optional<Json> queryCounters(int apiPort);

} // namespace mirvo::corelib
