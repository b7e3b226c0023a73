// The clock seam: the system clock's sleep, and the fake clock the account and payment flows are
// tested on (timers fire in due order at their own time, a cancelled one never).
#include "core/clock.h"

#include "support/fake_clock.h"
#include "support/run_task.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

namespace mirvo {
namespace {

using namespace std::chrono_literals;

TEST(ClockTest, SystemSleepWaitsOnTheEventLoop)
{
    QElapsedTimer elapsed;
    elapsed.start();
    test::runTask(Clock::system()->sleep(30ms));
    EXPECT_GE(elapsed.elapsed(), 25);
    const QDateTime now = Clock::system()->nowUtc();
    EXPECT_EQ(now.timeSpec(), Qt::UTC);
}

TEST(ClockTest, FakeTimersFireInDueOrderAtTheirTime)
{
    test::FakeClock clock;
    const QDateTime start = clock.nowUtc();
    QStringList fired;
    const auto periodic = clock.makeTimer();
    const auto once = clock.makeTimer();
    const auto cancelled = clock.makeTimer();
    periodic->startPeriodic(2s, [&] { fired << QStringLiteral("tick@%1").arg(start.secsTo(clock.nowUtc())); });
    once->start(3s, [&] {
        fired << QStringLiteral("once@%1").arg(start.secsTo(clock.nowUtc()));
        once->start(10s, [&] { fired << QStringLiteral("again"); }); // restarted from its own callback
    });
    cancelled->start(1s, [&] { fired << QStringLiteral("cancelled"); });
    cancelled->cancel();

    clock.advance(5s);
    EXPECT_EQ(fired, (QStringList {"tick@2", "once@3", "tick@4"}));
    EXPECT_EQ(start.secsTo(clock.nowUtc()), 5);
    EXPECT_TRUE(once->isActive());
    EXPECT_FALSE(cancelled->isActive());
    periodic->cancel();
    clock.advance(10s);
    EXPECT_EQ(fired.last(), QStringLiteral("again"));
    EXPECT_EQ(clock.activeTimers(), 0);
}

TEST(ClockTest, FakeSleepResumesOnlyWhenTheClockGetsThere)
{
    test::FakeClock clock;
    bool woke = false;
    auto sleeper = [](Clock &clock, bool &woke) -> QCoro::Task<void> {
        co_await clock.sleep(3s);
        woke = true;
    };
    QCoro::Task<void> task = sleeper(clock, woke);
    clock.advance(2999ms);
    EXPECT_FALSE(woke);
    clock.advance(1ms);
    EXPECT_TRUE(woke);
    EXPECT_EQ(clock.activeTimers(), 0);
}

} // namespace
} // namespace mirvo
