#pragma once

#include <chrono>

namespace mirvo {

// Once the event loop has ended, all the program owes its user is done: the tunnel is down and
// the settings are written. What remains is Qt's own teardown, which waits for every name lookup
// still in flight (QHostInfo's pool) for as long as the resolver takes: with DNS through a dead
// tunnel, or a resolver that drops queries, that held a quit for ten seconds. After `limit` the
// process ends with `status` wherever its teardown stands.
void limitTeardown(std::chrono::milliseconds limit, int status);

} // namespace mirvo
