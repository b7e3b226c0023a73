// The lifecycle states the shell sees, read from the main window and the application state.
#include "features/shell/app_lifecycle_listener.h"

#include "features/shell/lifecycle_source.h"
#include "support/fake_lifecycle_source.h"
#include "support/run_task.h"

#include <QCoroTimer>
#include <QWindow>

#include <gtest/gtest.h>

using namespace mirvo;
using namespace std::chrono_literals;

// Checks how window visibility, minimizing and the application state fold into one lifecycle
// state, and how that state then travels. A listener takes changes from its window or from
// report(), hands them to its callback, and a source built on it repeats them as stateChanged.
// Repeats are dropped along the way, and dispose() ends the reporting. An exit request takes a
// separate path, through a coroutine handler whose answer the caller gets as a plain value.
TEST(AppLifecycleTest, StateFromWindowAndApplication)
{
    struct Case {
        bool shown;
        bool minimized;
        Qt::ApplicationState app;
        AppLifecycleState expected;
    };
    // The first four rows vary only the application state of a shown window. The last three show
    // that the window wins: an active application gives resumed when shown, but hidden once
    // minimized.
    const QList<Case> cases {
        {true, false, Qt::ApplicationActive, AppLifecycleState::resumed},
        {true, false, Qt::ApplicationInactive, AppLifecycleState::inactive},
        {true, false, Qt::ApplicationSuspended, AppLifecycleState::paused},
        {true, false, Qt::ApplicationHidden, AppLifecycleState::hidden},
        {false, false, Qt::ApplicationActive, AppLifecycleState::hidden}, // hidden to the tray
        {true, true, Qt::ApplicationActive, AppLifecycleState::hidden},
        {true, true, Qt::ApplicationInactive, AppLifecycleState::hidden},
    };
    for (const Case &c : cases)
        EXPECT_EQ(lifecycleStateFor(c.shown, c.minimized, c.app), c.expected) << c.shown << c.minimized << c.app;
}

TEST(AppLifecycleTest, ReportsChangesOfTheWindowOnceEachAndNothingAfterDispose)
{
    QWindow window;
    QList<AppLifecycleState> seen;
    AppLifecycleListener listener(&window, {.onStateChange = [&](AppLifecycleState s) { seen.append(s); }});
    EXPECT_FALSE(listener.state().has_value()) << "nothing is known before the first change";

    window.show();
    // Changes arrive through the event loop, so the test has to turn it. ASSERT stops here on a
    // timeout, because last() on an empty list is undefined.
    ASSERT_TRUE(test::waitUntil([&] { return !seen.isEmpty(); }));
    EXPECT_NE(seen.last(), AppLifecycleState::hidden);
    window.hide();
    EXPECT_TRUE(test::waitUntil([&] { return seen.last() == AppLifecycleState::hidden; }));
    EXPECT_EQ(listener.state(), AppLifecycleState::hidden);
    // Only neighbours are compared, since a state may rightly come back: resumed, inactive,
    // resumed passes, while resumed, resumed fails.
    for (qsizetype i = 1; i < seen.size(); ++i)
        EXPECT_NE(seen.at(i), seen.at(i - 1)) << "a state is reported once";

    listener.dispose();
    const qsizetype count = seen.size();
    window.show();
    // An event that must not come cannot be waited for, so the loop gets 50 ms in which a listener
    // still attached would append to the list.
    test::spinEventLoop(50ms);
    EXPECT_EQ(seen.size(), count);
}

TEST(AppLifecycleTest, AnExitRequestWaitsForItsHandlerWhileTheLoopTurns)
{
    bool timerRan = false;
    AppLifecycleListener listener(nullptr, {.onExitRequested = [&]() -> QCoro::Task<AppExitResponse> {
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(100ms);
        co_await timer;
        timerRan = true;
        co_return AppExitResponse::exit;
    }});
    // The handler suspends on a 100 ms timer, which can fire only if the event loop turns inside
    // this call. timerRan then proves that the answer came from the finished handler.
    EXPECT_EQ(listener.requestExit(), AppExitResponse::exit);
    EXPECT_TRUE(timerRan);
}

TEST(AppLifecycleTest, TheSourceFollowsTheListenerAndTheFakeIsSetByHand)
{
    AppLifecycleListener listener(nullptr, {});
    AppLifecycleSource source(listener);
    EXPECT_EQ(source.state(), AppLifecycleState::resumed) << "nothing reported yet counts as shown";
    QList<AppLifecycleState> seen;
    QObject::connect(&source, &LifecycleSource::stateChanged, [&](AppLifecycleState s) { seen.append(s); });
    // Three reports make two signals: the second hidden repeats the current state, and resumed
    // differs from it.
    listener.report(AppLifecycleState::hidden);
    listener.report(AppLifecycleState::hidden);
    listener.report(AppLifecycleState::resumed);
    EXPECT_EQ(seen, (QList<AppLifecycleState> {AppLifecycleState::hidden, AppLifecycleState::resumed}));
    EXPECT_EQ(source.state(), AppLifecycleState::resumed);

    test::FakeLifecycleSource fake;
    QList<AppLifecycleState> faked;
    QObject::connect(&fake, &LifecycleSource::stateChanged, [&](AppLifecycleState s) { faked.append(s); });
    // The fake keeps the same rule as the real source, so tests built on it see one signal for a
    // repeated state.
    fake.set(AppLifecycleState::paused);
    fake.set(AppLifecycleState::paused);
    EXPECT_EQ(fake.state(), AppLifecycleState::paused);
    EXPECT_EQ(faked, (QList<AppLifecycleState> {AppLifecycleState::paused}));
}
