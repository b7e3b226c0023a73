// A timed signal wait must end once, and nothing it set up may reach its frame afterwards: the
// traffic counters' wait crashed the connected program when the stats query ended just as its
// limit ran out.
#include "core/signal_wait.h"
#include "core/wake_signal.h"
#include "support/run_task.h"

#include <QFutureWatcher>
#include <QThread>
#include <QTimer>
#include <QtConcurrent>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>

namespace mirvo::test {
namespace {

using namespace std::chrono_literals;

QCoro::Task<bool> waitOn(WakeSignal *sender, std::chrono::milliseconds limit)
{
    const bool arrived = co_await waitForSignal(sender, &WakeSignal::woken, limit);
    co_return arrived;
}

TEST(SignalWait, EndsWithTheSignalOrWithTheLimit)
{
    struct Case {
        const char *name;
        std::optional<std::chrono::milliseconds> signalAfter;
        std::chrono::milliseconds limit;
        bool arrived;
    };
    const Case cases[] = {
        {"signal well within the limit", 5ms, 2000ms, true},
        {"no signal", std::nullopt, 30ms, false},
        {"signal after the limit", 300ms, 30ms, false},
    };
    for (const Case &c : cases) {
        WakeSignal sender;
        if (c.signalAfter)
            QTimer::singleShot(*c.signalAfter, &sender, [&sender] { sender.wake(); });
        EXPECT_EQ(runTask(waitOn(&sender, c.limit)), c.arrived) << c.name;
    }
    EXPECT_FALSE(runTask(waitOn(nullptr, 1000ms))) << "a sender already gone";
}

// The signal and the limit fall due in the same turn: the event loop is held up past both, and
// the timer bringing the signal fires just before the limit's own. Then the sender goes with
// deleteLater, as the watchers of the tunnel do, and the loop runs on: nothing may resume the
// ended wait (ASan reports it).
TEST(SignalWait, ASignalInTheTurnTheLimitRunsOutEndsTheWaitOnce)
{
    for (int round = 0; round < 5; ++round) {
        auto *sender = new WakeSignal;
        int ends = 0;
        std::optional<bool> arrived;
        QTimer::singleShot(10ms, Qt::PreciseTimer, sender, [sender] { sender->wake(); });
        auto waiting = [](WakeSignal *s, int *ends, std::optional<bool> *arrived) -> QCoro::Task<void> {
            const bool came = co_await waitForSignal(s, &WakeSignal::woken, 20ms);
            ++*ends;
            *arrived = came;
            s->deleteLater();
        }(sender, &ends, &arrived);
        QTimer::singleShot(0, sender, [] { QThread::msleep(60); });
        ASSERT_TRUE(waitUntil([&] { return ends > 0; }));
        spinEventLoop(50ms);
        EXPECT_EQ(ends, 1);
        EXPECT_TRUE(arrived.value_or(false)) << "the signal came before the limit";
    }
}

// The stats query's shape: a pool thread's answer reaches a watcher that outlives the wait and
// finishes around the limit, again and again.
TEST(SignalWait, AWatcherFinishingAroundTheLimitLeavesNothingBehind)
{
    int ends = 0;
    for (int round = 0; round < 40; ++round) {
        auto *watcher = new QFutureWatcher<int>;
        const auto work = std::chrono::milliseconds(15 + round % 11);
        watcher->setFuture(QtConcurrent::run([work] {
            QThread::msleep(work.count());
            return 1;
        }));
        auto waiting = [](QFutureWatcher<int> *w, int *ends) -> QCoro::Task<void> {
            co_await waitForSignal(w, &QFutureWatcherBase::finished, 20ms);
            ++*ends;
            if (w->isFinished())
                w->deleteLater();
            else
                QObject::connect(w, &QFutureWatcherBase::finished, w, &QObject::deleteLater);
        }(watcher, &ends);
        ASSERT_TRUE(waitUntil([&] { return ends == round + 1; }));
    }
    spinEventLoop(100ms);
    EXPECT_EQ(ends, 40);
}

// The wait is resumed from the event loop, not from inside the emission, so the waiter may
// delete the sender at once.
TEST(SignalWait, TheWaiterMayDeleteTheSenderAtOnce)
{
    auto *sender = new WakeSignal;
    bool deleted = false;
    auto waiting = [](WakeSignal *s, bool *deleted) -> QCoro::Task<void> {
        co_await waitForSignal(s, &WakeSignal::woken, 2s);
        delete s;
        *deleted = true;
    }(sender, &deleted);
    QTimer::singleShot(5ms, sender, [sender] { sender->wake(); });
    EXPECT_TRUE(waitUntil([&] { return deleted; }));
}

} // namespace
} // namespace mirvo::test
