/*
 * Checks that jobs under one key run one after another while another key's job overlaps them, and
 * that an exception reaches its own caller without stopping the queue. Jobs log around a timed
 * wait, and collect gathers their outcomes.
 */
#include "utils/keyed_serializer.h"

#include "support/run_task.h"

#include <QCoroTimer>
#include <QStringList>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

using namespace mirvo;
using namespace std::chrono_literals;

namespace {

QCoro::Task<void> sleepFor(std::chrono::milliseconds ms)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(ms);
    co_await timer;
}

// Awaits in vector order, so results follow submission, not completion. The two lists are
// references and must outlive the coroutine.
QCoro::Task<void> collect(std::vector<QCoro::Task<int>> tasks, std::vector<int> &results, std::vector<QString> &errors)
{
    for (auto &t : tasks) {
        try {
            results.push_back(co_await std::move(t));
        } catch (const std::exception &e) {
            errors.push_back(QString::fromUtf8(e.what()));
        }
    }
}

TEST(KeyedSerializerTest, SameKeyRunsInOrderAndAFailureDoesNotBlockTheNext)
{
    KeyedSerializer serializer;
    QStringList log;
    auto job = [&log](QString name, std::chrono::milliseconds delay, bool fail) {
        // The captures live in this function object, not in the coroutine frame, so it must
        // survive until the job ends.
        return std::function<QCoro::Task<int>()>([&log, name, delay, fail]() -> QCoro::Task<int> {
            log << name + " start";
            co_await sleepFor(delay);
            log << name + " end";
            if (fail)
                throw std::runtime_error(name.toStdString() + " failed");
            co_return int(name.size());
        });
    };
    std::vector<QCoro::Task<int>> tasks;
    tasks.push_back(serializer.run<int>("a", job("a1", 60ms, true)));
    tasks.push_back(serializer.run<int>("a", job("a22", 10ms, false)));
    tasks.push_back(serializer.run<int>("b", job("b1", 20ms, false)));
    // Counts keys, not jobs: three jobs wait under "a" and "b".
    EXPECT_EQ(serializer.pendingKeys(), 2);

    std::vector<int> results;
    std::vector<QString> errors;
    test::runTask(collect(std::move(tasks), results, errors));

    EXPECT_EQ(errors, std::vector<QString> {"a1 failed"});
    // The name lengths of "a22" and "b1"; "b1" finishes first but was submitted last.
    EXPECT_EQ(results, (std::vector<int> {3, 2}));
    // "b1" ran alongside "a1"; "a22" waited for "a1" to end.
    EXPECT_EQ(log, QStringList({"a1 start", "b1 start", "b1 end", "a1 end", "a22 start", "a22 end"}));
    EXPECT_EQ(serializer.pendingKeys(), 0);
}

} // namespace
