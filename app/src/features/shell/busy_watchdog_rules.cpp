/*
 * Times a busy state across samples through the caller's `since`, keeping no state of its own.
 */
#include "features/shell/busy_watchdog_rules.h"

namespace mirvo {

bool busySpanOverdue(std::optional<QDateTime> &since, bool busy, const QDateTime &now, std::chrono::seconds limit)
{
    if (!busy) {
        since.reset();
        return false;
    }
    if (!since) {
        since = now;
        return false;
    }
    // At a limit of 120 seconds, 120000 ms still waits and 120001 ms is released.
    if (since->msecsTo(now) <= std::chrono::milliseconds(limit).count())
        return false;
    since.reset();
    return true;
}

} // namespace mirvo
