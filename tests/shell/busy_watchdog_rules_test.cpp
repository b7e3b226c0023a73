// The busy watchdog samples every 15 s: a stuck state is released between its limit and one
// period later, and a state that ended in between starts over.
#include "features/shell/busy_watchdog_rules.h"

#include <gtest/gtest.h>

using namespace mirvo;

namespace {

// Samples every period from `start` while `busyUntilSec` (seconds after the start) and answers
// the second of the release, or -1.
int releaseSecond(std::chrono::seconds limit, int busyUntilSec, int beganAtSec = 0, int horizonSec = 1000)
{
    const QDateTime start = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    std::optional<QDateTime> since;
    for (int t = 0; t <= horizonSec; t += int(kUiBusyWatchdogPeriod.count())) {
        const bool busy = t >= beganAtSec && t < busyUntilSec;
        if (busySpanOverdue(since, busy, start.addSecs(t), limit)) {
            EXPECT_FALSE(since.has_value());
            return t;
        }
    }
    return -1;
}

} // namespace

TEST(UiBusyWatchdogTest, ReleasesAStuckStateBetweenItsLimitAndOnePeriodLater)
{
    for (int beganAt : {0, 1, 7, 14}) {
        // The state begins between two samples: the first sample that sees it starts the span.
        const int firstSeen = (beganAt + 14) / 15 * 15;
        const int blink = releaseSecond(kUiBusyBlinkLimit, 100000, beganAt);
        EXPECT_GT(blink - beganAt, 120) << beganAt;
        EXPECT_LE(blink - beganAt, 150) << beganAt;
        EXPECT_EQ(blink, firstSeen + 135);
        const int ping = releaseSecond(kUiBusyPingLimit, 100000, beganAt);
        EXPECT_GT(ping - beganAt, 600) << beganAt;
        EXPECT_LE(ping - beganAt, 630) << beganAt;
    }
}

TEST(UiBusyWatchdogTest, AStateThatEndsInTimeIsNeverReleasedAndAnEndForgetsItsStart)
{
    EXPECT_EQ(releaseSecond(kUiBusyBlinkLimit, 130), -1);
    const QDateTime t0 = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    std::optional<QDateTime> since;
    EXPECT_FALSE(busySpanOverdue(since, true, t0, kUiBusyBlinkLimit));
    EXPECT_FALSE(busySpanOverdue(since, false, t0.addSecs(60), kUiBusyBlinkLimit));
    EXPECT_FALSE(since.has_value());
    EXPECT_FALSE(busySpanOverdue(since, true, t0.addSecs(75), kUiBusyBlinkLimit));
    EXPECT_FALSE(busySpanOverdue(since, true, t0.addSecs(180), kUiBusyBlinkLimit)) << "105 s since it began again";
    EXPECT_TRUE(busySpanOverdue(since, true, t0.addSecs(196), kUiBusyBlinkLimit));
}
