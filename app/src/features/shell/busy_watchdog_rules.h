#pragma once

// The UI-busy watchdog's clock: a busy state is followed from the first sample that saw it, and
// released at the first sample that finds it older than its limit.

#include <QDateTime>

#include <chrono>
#include <optional>

namespace mirvo {

inline constexpr std::chrono::seconds kUiBusyWatchdogPeriod {15};
inline constexpr std::chrono::seconds kUiBusyBlinkLimit {120};
inline constexpr std::chrono::seconds kUiBusyPingLimit {600};

// Updates `since` for one sample; true when the state is due for release (`since` is then none
// again). A sample that finds the state over forgets its start.
bool busySpanOverdue(std::optional<QDateTime> &since, bool busy, const QDateTime &now, std::chrono::seconds limit);

} // namespace mirvo
