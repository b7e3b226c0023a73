// The tests' own waiting and clean-up: a wait sleeps in the event loop instead of keeping a core
// busy, a fixture settles only the detached work of its own test, a test program leaves nothing
// in the temporary folder it was given however it ends, and no work it set off is dropped.
#include "core/detached_task.h"
#include "support/child_run.h"
#include "support/run_task.h"

#include <QCoroFuture>
#include <QCoroTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QProcessEnvironment>
#include <QPromise>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <sys/stat.h>
#include <unistd.h>

using namespace mirvo;
using namespace mirvo::test;
using namespace std::chrono_literals;

namespace {

std::chrono::nanoseconds processCpuTime()
{
    timespec now {};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

QCoro::Task<void> waitFor(std::chrono::milliseconds time)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    timer.start(time);
    co_await timer;
}

} // namespace

// Each way a test waits, for two seconds with nothing to do: the process's processor time over
// the wait (every thread's, the sanitisers' included) is a small part of it.
TEST(TestWaits, AWaitSleepsInTheEventLoop)
{
    struct Case {
        const char *name;
        std::function<void()> wait;
    };
    const Case cases[] = {
        {"waitUntil", [] { EXPECT_FALSE(waitUntil([] { return false; }, 2s)); }},
        {"spinEventLoop", [] { spinEventLoop(2s); }},
        {"runTask", [] { runTask(waitFor(2s)); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto cpuBefore = processCpuTime();
        const auto wallBefore = std::chrono::steady_clock::now();
        c.wait();
        const auto wall = std::chrono::steady_clock::now() - wallBefore;
        const auto cpu = processCpuTime() - cpuBefore;
        const auto ms = [](auto d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
        std::printf("%s: %lld ms of processor time over %lld ms\n", c.name, (long long)ms(cpu), (long long)ms(wall));
        EXPECT_GE(wall, 1900ms) << "the wait ended early";
        EXPECT_LT(cpu * 10, wall) << "the wait kept a core busy: " << ms(cpu) << " ms over " << ms(wall) << " ms";
    }
}

// A condition is seen soon after an event makes it true, however long the patience.
TEST(TestWaits, AWaitEndsWhenItsConditionHolds)
{
    bool fired = false;
    QTimer::singleShot(50ms, [&] { fired = true; });
    const auto before = std::chrono::steady_clock::now();
    EXPECT_TRUE(waitUntil([&] { return fired; }));
    EXPECT_LT(std::chrono::steady_clock::now() - before, 10s);
}

// A task an earlier test left running ends while this test's own task still runs: settle waits
// for this test's task, and a task that never ends from before the fixture does not hold it.
TEST(TestWaits, SettleWaitsForTheTasksOfItsOwnTestOnly)
{
    // A gate a task waits at until it is opened; the first outlives the test, as a task left
    // waiting forever would.
    struct Gate {
        Gate() { promise.start(); }
        void open() { promise.finish(); }
        QPromise<void> promise;
    };
    static Gate never;
    static Gate earlier;
    const auto waitAt = [](QFuture<void> gate, bool *ended) -> QCoro::Task<void> {
        co_await gate;
        *ended = true;
    };
    static bool neverEnded = false;
    runDetached(waitAt(never.promise.future(), &neverEnded), "a task an earlier test left waiting forever");
    bool earlierEnded = false;
    runDetached(waitAt(earlier.promise.future(), &earlierEnded), "a task an earlier test left");

    const DetachedWork work;
    Gate own;
    bool ownEnded = false;
    runDetached(waitAt(own.promise.future(), &ownEnded), "this test's task");
    // The earlier task ends first; this test's only a while after that.
    QTimer later;
    later.setSingleShot(true);
    QObject::connect(&later, &QTimer::timeout, [&] { own.open(); });
    QTimer::singleShot(0, [&] {
        earlier.open();
        later.start(300ms);
    });
    work.settle();
    EXPECT_TRUE(earlierEnded);
    EXPECT_TRUE(ownEnded) << "settle returned while the test's own task ran";
    EXPECT_FALSE(neverEnded);
}

// The program run as a child with a temporary folder of the test's: it makes folders and files
// there as the program and its tests do, some never removed (its own "MirvoVPN-<uid>" folder, a
// QTemporaryDir told to stay, a folder it cannot write), and the folder is empty once it ended.
TEST(TestWaits, AProgramLeavesNothingInItsTemporaryFolder)
{
    if (childAction() == QLatin1String("leave-things")) {
        const QDir temporary(QDir::tempPath());
        ASSERT_TRUE(temporary.dirName().startsWith(QLatin1String("mirvo-test-"))) << temporary.path().toStdString();
        ASSERT_TRUE(temporary.mkpath(QStringLiteral("MirvoVPN-%1/logs").arg(::geteuid())));
        QTemporaryDir kept;
        kept.setAutoRemove(false);
        ASSERT_TRUE(kept.isValid());
        ASSERT_TRUE(temporary.mkpath(QStringLiteral("locked/inside")));
        ASSERT_EQ(::symlink("/", QFile::encodeName(temporary.filePath(QStringLiteral("link-to-root"))).constData()), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(temporary.filePath(QStringLiteral("locked"))).constData(), 0500), 0);
        return;
    }
    if (!childAction().isEmpty())
        GTEST_SKIP();
    QTemporaryDir given;
    ASSERT_TRUE(given.isValid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), given.path());
    const ChildOutcome child = runChildTest(QStringLiteral("TestWaits.AProgramLeavesNothingInItsTemporaryFolder"),
        QStringLiteral("leave-things"), environment);
    ASSERT_EQ(child.exitCode, 0) << child.output.toStdString() << child.errors.toStdString();
    ASSERT_TRUE(child.output.contains(QLatin1String("[  PASSED  ] 1 test"))) << child.output.toStdString();
    EXPECT_EQ(QDir(given.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
        QStringList());
    EXPECT_TRUE(QFileInfo::exists(QStringLiteral("/bin"))) << "the link was followed";
}

// A program that never comes to its end (killed, stopped by a time-out's signal, or gone through
// _exit) runs no destructor; its temporary folder goes all the same, once it is gone.
TEST(TestWaits, AProgramThatDiesLeavesNothingInItsTemporaryFolder)
{
    struct End {
        const char *action;
        std::function<void()> end;
    };
    const std::vector<End> ends {
        {"die-killed", [] { ::kill(::getpid(), SIGKILL); }},
        {"die-terminated", [] { ::kill(::getpid(), SIGTERM); }},
        {"die-exit", [] { ::_exit(3); }},
    };
    for (const End &end : ends) {
        if (childAction() != QLatin1String(end.action))
            continue;
        const QDir temporary(QDir::tempPath());
        ASSERT_TRUE(temporary.mkpath(QStringLiteral("MirvoVPN-%1/logs").arg(::geteuid())));
        QFile file(temporary.filePath(QStringLiteral("left.txt")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.close();
        std::fflush(nullptr);
        end.end();
    }
    if (!childAction().isEmpty())
        GTEST_SKIP();
    for (const End &end : ends) {
        SCOPED_TRACE(end.action);
        QTemporaryDir given;
        ASSERT_TRUE(given.isValid());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TMPDIR"), given.path());
        const ChildOutcome child = runChildTest(QStringLiteral("TestWaits.AProgramThatDiesLeavesNothingInItsTemporaryFolder"),
            QString::fromLatin1(end.action), environment);
        EXPECT_FALSE(child.output.contains(QLatin1String("[  PASSED  ]"))) << child.output.toStdString();
        // The folder goes in a process of its own, after the program's end.
        const QDir folder(given.path());
        EXPECT_TRUE(waitUntil([&] {
            return folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).isEmpty();
        })) << folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).join(u' ').toStdString();
    }
}

// Work a test set off and did not wait for ends before the program does: a task left suspended
// would never be freed (a leak report at the end, a non-zero exit) nor finish what it does.
TEST(TestWaits, DetachedWorkEndsBeforeTheProgram)
{
    if (childAction() == QLatin1String("leave-work")) {
        const QString marker = qEnvironmentVariable("MIRVO_TEST_MARKER");
        runDetached([](QString marker) -> QCoro::Task<void> {
            co_await waitFor(100ms);
            QFile file(marker);
            file.open(QIODevice::WriteOnly);
        }(marker),
            "left by the test");
        return;
    }
    if (!childAction().isEmpty())
        GTEST_SKIP();
    QTemporaryDir given;
    ASSERT_TRUE(given.isValid());
    const QString marker = given.filePath(QStringLiteral("ended"));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("MIRVO_TEST_MARKER"), marker);
    // Leaks are looked for whatever the suite's own setting is.
    environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=1"));
    const ChildOutcome child
        = runChildTest(QStringLiteral("TestWaits.DetachedWorkEndsBeforeTheProgram"), QStringLiteral("leave-work"), environment);
    EXPECT_EQ(child.exitCode, 0) << child.output.toStdString() << child.errors.toStdString();
    EXPECT_TRUE(child.output.contains(QLatin1String("[  PASSED  ] 1 test"))) << child.output.toStdString();
    EXPECT_TRUE(QFileInfo::exists(marker)) << "the task was dropped before its end";
}
