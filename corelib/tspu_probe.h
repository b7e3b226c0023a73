// The blocking probes: a raw TLS push straight to a server, and a ping plus a download through a
// throwaway core. Requests and answers are the JSON objects of the exports.
#pragma once

#include "envelope.h"

namespace mirvo::corelib {

// Answer object: rttMs, connectMs, stepTimeoutMs, steps, stepsTotal, sentBytes, recvBytes,
// stage ("tcp", "tls", "alive", "push", "done"), silent, err.
Json tspuRawProbe(const Json &request);
// Answer object: pingMs, pingErr, status, bytes, expected, downloadMs, firstByteMs, stalled,
// stallMs, err. Throws std::runtime_error when the core for the configuration does not start.
Json tspuProxyProbe(const Json &request);

} // namespace mirvo::corelib
