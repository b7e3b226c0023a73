// The off-path gate on a fake clock, the late restore counter.
#include "native/xray/ping_gates.h"

#include "support/run_task.h"

#include <QCoroSignal>

#include <gtest/gtest.h>

#include <map>

using namespace mirvo;
using namespace mirvo::test;
using namespace std::chrono_literals;

namespace {

// Timers that fire only when the test moves the clock.
class FakeTimers final : public PingTimers {
public:
    std::unique_ptr<QObject> start(std::chrono::milliseconds delay, std::function<void()> fire) override
    {
        auto handle = std::make_unique<QObject>();
        const int id = ++m_next;
        m_due[id] = {m_now + delay, std::move(fire)};
        QObject::connect(handle.get(), &QObject::destroyed, [this, id] { m_due.erase(id); });
        return handle;
    }
    void advance(std::chrono::milliseconds by)
    {
        m_now += by;
        for (auto it = m_due.begin(); it != m_due.end();) {
            if (it->second.first > m_now) {
                ++it;
                continue;
            }
            auto fire = std::move(it->second.second);
            it = m_due.erase(it);
            fire();
        }
        spinEventLoop(5ms);
    }
    size_t pending() const { return m_due.size(); }

private:
    std::chrono::milliseconds m_now {0};
    int m_next = 0;
    std::map<int, std::pair<std::chrono::milliseconds, std::function<void()>>> m_due;
};

// A begin the test ends by hand (or never).
struct ManualBegin {
    int calls = 0;
    bool done = false;
    bool value = true;
    WakeSignal signal;

    static QCoro::Task<bool> run(ManualBegin *self)
    {
        ++self->calls;
        while (!self->done)
            co_await qCoro(&self->signal, &WakeSignal::woken);
        co_return self->value;
    }
    void finish(bool result)
    {
        value = result;
        done = true;
        signal.wake();
    }
};

} // namespace

class PingOffPathGateTest : public ::testing::Test {
protected:
    PingOffPathGate gate()
    {
        return PingOffPathGate(abort, {.begin = [this] { return ManualBegin::run(&begin); },
                                          .isStopStuck = [this] { return stuck; },
                                          .onStuck = [this] { ++stuckCalls; },
                                          .onBeginFailed = [this] { ++beginFailedCalls; }});
    }

    FakeTimers timers;
    PingSweepAbort abort {timers};
    ManualBegin begin;
    bool stuck = false;
    int stuckCalls = 0;
    int beginFailedCalls = 0;
};

TEST_F(PingOffPathGateTest, OneBeginForConcurrentCallersAndNoneAfterACancel)
{
    PingOffPathGate g = gate();
    auto first = g.ensure();
    auto second = g.ensure();
    timers.advance(25s);
    EXPECT_EQ(begin.calls, 1);
    begin.finish(true);
    EXPECT_TRUE(runTask(std::move(first), 1s));
    EXPECT_TRUE(runTask(std::move(second), 1s));
    EXPECT_TRUE(g.offPath());

    PingSweepAbort cancelled(timers);
    cancelled.abort(PingAbortReason::userCancel);
    ManualBegin other;
    PingOffPathGate late(cancelled, {.begin = [&other] { return ManualBegin::run(&other); }, .isStopStuck = {},
                                        .onStuck = {}, .onBeginFailed = {}});
    EXPECT_FALSE(runTask(late.ensure(), 1s));
    EXPECT_EQ(other.calls, 0);
}

TEST_F(PingOffPathGateTest, HangingBeginIsReportedStuckOnceAfterFourRounds)
{
    PingOffPathGate g = gate();
    auto ensuring = g.ensure();
    for (int round = 1; round <= 3; ++round) {
        timers.advance(20s);
        EXPECT_FALSE(abort.isAborted()) << "round " << round;
    }
    timers.advance(20s);
    EXPECT_FALSE(runTask(std::move(ensuring), 1s));
    EXPECT_EQ(stuckCalls, 1);
    EXPECT_EQ(abort.reason(), PingAbortReason::stopStuck);
    EXPECT_EQ(timers.pending(), 0u);
    begin.finish(true);
    spinEventLoop(10ms);
}

TEST_F(PingOffPathGateTest, SlowBeginIsWaitedForAndAFlaggedStuckStopAbortsAtOnce)
{
    {
        PingOffPathGate g = gate();
        auto ensuring = g.ensure();
        timers.advance(20s);
        timers.advance(10s);
        begin.finish(false);
        EXPECT_FALSE(runTask(std::move(ensuring), 1s));
        EXPECT_EQ(beginFailedCalls, 1);
        EXPECT_FALSE(abort.isAborted()) << "a failed begin without a stuck stop only reports";
    }
    ManualBegin hanging;
    PingSweepAbort sweep(timers);
    int onStuck = 0;
    PingOffPathGate g(sweep, {.begin = [&hanging] { return ManualBegin::run(&hanging); },
                                 .isStopStuck = [] { return true; }, .onStuck = [&onStuck] { ++onStuck; },
                                 .onBeginFailed = {}});
    auto ensuring = g.ensure();
    timers.advance(20s);
    EXPECT_FALSE(runTask(std::move(ensuring), 1s));
    EXPECT_EQ(onStuck, 1);
    EXPECT_EQ(sweep.reason(), PingAbortReason::stopStuck);
    hanging.finish(true);
    spinEventLoop(10ms);
}

namespace {
QCoro::Task<bool> raises()
{
    throw std::runtime_error("decision failed");
    co_return true;
}
QCoro::Task<bool> yes()
{
    co_return true;
}
QCoro::Task<void> restoreCounting(int *restores)
{
    ++*restores;
    throw std::runtime_error("restore failed");
    co_return;
}
} // namespace

TEST(PingLateRestoreTest, CounterReturnsWhateverTheStepsDo)
{
    PingLateRestore late;
    int restores = 0;
    runTask(late.schedule(raises, [&restores] { return restoreCounting(&restores); }));
    EXPECT_EQ(late.pendingRestores(), 0);
    EXPECT_EQ(restores, 0);
    runTask(late.schedule(yes, [&restores] { return restoreCounting(&restores); }));
    EXPECT_EQ(late.pendingRestores(), 0);
    EXPECT_EQ(restores, 1);
}
