// The off-path gate on a fake clock, the late restore counter.
#include "native/xray/ping_gates.h"

#include "support/run_task.h"

#include <QCoroSignal>

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <vector>

using namespace mirvo;
using namespace mirvo::test;
using namespace std::chrono_literals;

namespace {

// Timers that fire only when the test moves the clock.
class FakeTimers final : public PingTimers {
public:
    // The returned object is the timer's handle: destroying it removes the entry, which is how a
    // caller cancels. The due time is counted from the fake clock, so a 20 s delay started at 20 s
    // is due at 40 s.
    std::unique_ptr<QObject> start(std::chrono::milliseconds delay, std::function<void()> fire) override
    {
        auto handle = std::make_unique<QObject>();
        const int id = ++m_next;
        m_due[id] = {m_now + delay, std::move(fire)};
        // The connection captures this, so the timers have to outlive their handles. After a timer
        // has fired its entry is gone, and the erase does nothing.
        QObject::connect(handle.get(), &QObject::destroyed, [this, id] { m_due.erase(id); });
        return handle;
    }
    // Moves the clock, fires what is due in the order the timers were started, then lets the event
    // loop run.
    void advance(std::chrono::milliseconds by)
    {
        m_now += by;
        for (auto it = m_due.begin(); it != m_due.end();) {
            // A timer due exactly now fires: after advance(20s) a 20 s timer is due, not one tick
            // later.
            if (it->second.first > m_now) {
                ++it;
                continue;
            }
            // The callback is moved out and its entry erased before the call, because the callback
            // may drop its own handle or start another timer, and both change the map.
            auto fire = std::move(it->second.second);
            it = m_due.erase(it);
            fire();
        }
        // Coroutines woken by a timer go on here. A waiter can start its next timer at the new
        // time before the test moves the clock again.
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

    // The coroutine keeps only a pointer, so the object has to live until the coroutine ends.
    // Tests that abandon a begin therefore finish it before they return.
    static QCoro::Task<bool> run(ManualBegin *self)
    {
        ++self->calls;
        // The flag is checked before each wait: a begin finished beforehand does not wait at all,
        // and a wake without the flag only leads to another wait.
        while (!self->done)
            co_await qCoro(&self->signal, &WakeSignal::woken);
        co_return bool(self->value);
    }
    void finish(bool result)
    {
        // The result and the flag are set before the wake, since the woken coroutine reads both.
        value = result;
        done = true;
        signal.wake();
    }
};

} // namespace

class PingOffPathGateTest : public ::testing::Test {
protected:
    // Each gate made here shares the fixture's sweep and counters, so a test reads its effects
    // from abort, stuckCalls and beginFailedCalls.
    PingOffPathGate gate()
    {
        return PingOffPathGate(abort, {.begin = [this] { return ManualBegin::run(&begin); },
                                          .isStopStuck = [this] { return stuck; },
                                          .onStuck = [this] { ++stuckCalls; },
                                          .onBeginFailed = [this] { ++beginFailedCalls; }});
    }

    // Declared before abort, which is built on it. Members are destroyed in reverse, so the timers
    // also outlive the sweep.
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
    // 25 s is past the first 20 s round, so the gate has gone on waiting for the begin it has
    // instead of starting a second.
    timers.advance(25s);
    EXPECT_EQ(begin.calls, 1);
    begin.finish(true);
    EXPECT_TRUE(runTask(std::move(first)));
    EXPECT_TRUE(runTask(std::move(second)));
    EXPECT_TRUE(g.offPath());

    PingSweepAbort cancelled(timers);
    // The abort comes before the gate is asked, so ensure() answers false without calling begin.
    cancelled.abort(PingAbortReason::userCancel);
    ManualBegin other;
    PingOffPathGate late(cancelled, {.begin = [&other] { return ManualBegin::run(&other); }, .isStopStuck = {},
                                        .onStuck = {}, .onBeginFailed = {}});
    EXPECT_FALSE(runTask(late.ensure()));
    EXPECT_EQ(other.calls, 0);
}

TEST_F(PingOffPathGateTest, HangingBeginIsReportedStuckOnceAfterFourRounds)
{
    PingOffPathGate g = gate();
    auto ensuring = g.ensure();
    // The flag for a stuck stop is false here, so only the count of rounds can end the wait:
    // nothing at 20, 40 and 60 s, the abort at 80 s.
    for (int round = 1; round <= 3; ++round) {
        timers.advance(20s);
        EXPECT_FALSE(abort.isAborted()) << "round " << round;
    }
    timers.advance(20s);
    EXPECT_FALSE(runTask(std::move(ensuring)));
    EXPECT_EQ(stuckCalls, 1);
    EXPECT_EQ(abort.reason(), PingAbortReason::stopStuck);
    EXPECT_EQ(timers.pending(), 0u);
    // The abandoned coroutine still waits on begin; finishing it lets it end while the fixture
    // exists.
    begin.finish(true);
    spinEventLoop(10ms);
}

TEST_F(PingOffPathGateTest, SlowBeginIsWaitedForAndAFlaggedStuckStopAbortsAtOnce)
{
    {
        PingOffPathGate g = gate();
        auto ensuring = g.ensure();
        // 20 s and 10 s bring the clock into the second round, where the begin's own answer,
        // false, ends the wait.
        timers.advance(20s);
        timers.advance(10s);
        begin.finish(false);
        EXPECT_FALSE(runTask(std::move(ensuring)));
        EXPECT_EQ(beginFailedCalls, 1);
        EXPECT_FALSE(abort.isAborted()) << "a failed begin without a stuck stop only reports";
    }
    ManualBegin hanging;
    PingSweepAbort sweep(timers);
    int onStuck = 0;
    // With the stop already flagged as stuck, the end of the first round at 20 s is enough, where
    // an unflagged one takes four.
    PingOffPathGate g(sweep, {.begin = [&hanging] { return ManualBegin::run(&hanging); },
                                 .isStopStuck = [] { return true; }, .onStuck = [&onStuck] { ++onStuck; },
                                 .onBeginFailed = {}});
    auto ensuring = g.ensure();
    timers.advance(20s);
    EXPECT_FALSE(runTask(std::move(ensuring)));
    EXPECT_EQ(onStuck, 1);
    EXPECT_EQ(sweep.reason(), PingAbortReason::stopStuck);
    hanging.finish(true);
    spinEventLoop(10ms);
}

namespace {
// The co_return is never reached, but it makes this a coroutine: the exception is kept in the task
// and comes out where it is awaited, not at the call.
QCoro::Task<bool> raises()
{
    throw std::runtime_error("decision failed");
    co_return true;
}
QCoro::Task<bool> yes()
{
    co_return true;
}
// Counts before it throws, so a restore that fails is still seen to have run.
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
    // The decision throws, so no restore follows, and the exception does not leave schedule().
    runTask(late.schedule(raises, [&restores] { return restoreCounting(&restores); }));
    EXPECT_EQ(late.pendingRestores(), 0);
    EXPECT_EQ(restores, 0);
    // Here the decision is yes and the restore itself throws; the count of pending restores still
    // has to return to 0.
    runTask(late.schedule(yes, [&restores] { return restoreCounting(&restores); }));
    EXPECT_EQ(late.pendingRestores(), 0);
    EXPECT_EQ(restores, 1);
}

namespace {
// A row that gives its latency once the test opens its gate; the gate's own result is not used.
QCoro::Task<std::optional<int>> rowAnswering(ManualBegin *gate, int ms)
{
    co_await ManualBegin::run(gate);
    co_return ms;
}
} // namespace

TEST(PingRowGuardTest, HardLimitIsTheRowTimeOutPerAttemptPlusFifteenSeconds)
{
    // 5 s times 3 attempts plus 15 s is 30 s. Zero or negative attempts count as one: 5 + 15 = 20
    // and 2 + 15 = 17.
    EXPECT_EQ(pingRowHardTimeout(5s, 3), 30s);
    EXPECT_EQ(pingRowHardTimeout(5s, 0), 20s);
    EXPECT_EQ(pingRowHardTimeout(2s, -4), 17s);
}

TEST(PingRowGuardTest, OnlyAnUnbrokenRunOfHardLimitedRowsAbortsAndTheFirstReasonStays)
{
    // The sweep aborts at three hard limits in a row. The run goes 1, 2, back to 0, 1, 2, and the
    // next one makes 3.
    PingSweepAbort abort(3);
    abort.noteRowHardTimeout();
    abort.noteRowHardTimeout();
    abort.noteRowFinished();
    abort.noteRowHardTimeout();
    abort.noteRowHardTimeout();
    EXPECT_FALSE(abort.isAborted()) << "hard-limited, hard-limited, finished, hard-limited, hard-limited";
    abort.noteRowHardTimeout();
    EXPECT_EQ(abort.reason(), PingAbortReason::rowsWedged);
    abort.abort(PingAbortReason::userCancel);
    EXPECT_EQ(abort.reason(), PingAbortReason::rowsWedged);

    int calls = 0;
    // A lambda coroutine reads its captures from the closure, so the closure is held in a variable
    // that outlasts the task.
    std::function<QCoro::Task<int>()> work = [&calls]() -> QCoro::Task<int> {
        ++calls;
        co_return 1;
    };
    const PingGuarded<int> guarded = runTask(abort.guard<int>(work));
    EXPECT_TRUE(guarded.aborted);
    EXPECT_FALSE(guarded.value);
    EXPECT_EQ(calls, 0) << "an aborted sweep never starts more work";
}

TEST(PingRowGuardTest, RowsOverTheirLimitCountAndAnAbortReleasesEveryWaitingRow)
{
    FakeTimers timers;
    PingSweepAbort abort(3, timers);
    std::vector<std::chrono::milliseconds> limits;
    std::array<ManualBegin, 4> gates;
    // Starts one guarded row with 5 s and 3 attempts, and records the limit reported when the row
    // is cut.
    const auto guarded = [&](ManualBegin *gate, int ms) {
        return guardPingRow(abort, [&limits](std::chrono::milliseconds limit) { limits.push_back(limit); }, 5s, 3,
            [gate, ms] { return rowAnswering(gate, ms); });
    };
    auto hanging = guarded(&gates[0], 0);
    // Exactly the row's limit of 30 s: the row gives no value although its work is still waiting.
    timers.advance(30s);
    EXPECT_EQ(runTask(std::move(hanging)), std::nullopt);
    EXPECT_EQ(limits, std::vector<std::chrono::milliseconds> {30s});
    EXPECT_EQ(abort.hardTimeouts(), 1);

    auto first = guarded(&gates[1], 11);
    auto second = guarded(&gates[2], 12);
    auto third = guarded(&gates[3], 13);
    gates[1].finish(true);
    EXPECT_EQ(runTask(std::move(first)), 11);
    EXPECT_EQ(abort.hardTimeouts(), 0) << "a row in time breaks the run";
    // The clock does not move from here on, so only the abort can release the two rows still
    // waiting.
    abort.abort(PingAbortReason::userCancel);
    EXPECT_EQ(runTask(std::move(second)), std::nullopt);
    EXPECT_EQ(runTask(std::move(third)), std::nullopt);
    EXPECT_EQ(timers.pending(), 0u);
    // The rows cut off or aborted left their work waiting on these gates, and it has to end before
    // the array goes away.
    gates[0].finish(true);
    gates[2].finish(true);
    gates[3].finish(true);
    spinEventLoop(10ms);
}
