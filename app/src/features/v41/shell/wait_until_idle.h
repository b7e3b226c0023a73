#pragma once

// Waiting for something else to finish, by asking it every 100 ms.

#include <QCoroTask>

#include <chrono>
#include <functional>

namespace mirvo {

// True once `busy` answers false (at once when it already does); false when it still answers
// true after `limit`.
QCoro::Task<bool> waitUntilIdle(std::function<bool()> busy, std::chrono::milliseconds limit = std::chrono::seconds(5));

} // namespace mirvo
