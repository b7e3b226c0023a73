/*
 * Checks a timer that is re-armed or cancelled from inside its own callback, then the shell
 * controller on a plain fixture: when setState runs its closure, which tab a stored index lands
 * on, and which session refreshed tokens belong to. The shell tests write straight into the
 * shell's fields and read back what its methods derive from them. The fixture hands over a shell
 * that is not started yet, so a test that needs it mounted calls initState itself, and dispose
 * ends that period.
 */
#include "data/auth_storage.h"
#include "features/shell/shell_timer.h"
#include "shell/shell_fixture.h"
#include "support/run_task.h"

#include <QSignalSpy>

using namespace std::chrono_literals;

namespace mirvo::test {
namespace {

TEST(ShellTimer, OneShotCanRestartOrCancelFromItsOwnCallbackAndACancelledTimerNeverFires)
{
    ShellTimer restarting;
    int restarts = 0;
    // A std::function, because the closure passes itself to the next start: runs 1 and 2 re-arm,
    // run 3 does not, so the count ends at 3.
    std::function<void()> tick = [&] {
        if (++restarts < 3)
            restarting.start(1ms, tick);
    };
    restarting.start(1ms, tick);

    ShellTimer periodic;
    int periodicTicks = 0;
    periodic.startPeriodic(1ms, [&] {
        if (++periodicTicks == 2)
            periodic.cancel();
    });

    ShellTimer cancelled;
    bool cancelledFired = false;
    cancelled.start(1ms, [&] { cancelledFired = true; });
    cancelled.cancel();

    waitUntil([&] { return restarts == 3 && periodicTicks == 2; });
    // Reaching the counts does not prove the timers stopped; these extra 30 ms give a stray tick
    // time to show.
    spinEventLoop(30ms);
    EXPECT_EQ(restarts, 3);
    EXPECT_EQ(periodicTicks, 2);
    EXPECT_FALSE(restarting.isActive());
    EXPECT_FALSE(periodic.isActive());
    EXPECT_FALSE(cancelledFired);
}

using MainShellStateTest = ShellFixture;

TEST_F(MainShellStateTest, ChangesReachTheScreensOnlyWhileMounted)
{
    QSignalSpy changed(shell.get(), &MainShellState::changed);
    bool ran = false;
    shell->setState([&] { ran = true; });
    EXPECT_FALSE(ran);

    shell->initState();
    ASSERT_TRUE(shell->_api);
    // Start-up may already have told the screens of its own changes.
    const int before = changed.count();
    shell->setState([&] { ran = true; });
    EXPECT_TRUE(ran);
    EXPECT_EQ(changed.count(), before + 1);

    shell->dispose();
    ran = false;
    shell->setState([&] { ran = true; });
    EXPECT_FALSE(ran);
    EXPECT_EQ(changed.count(), before + 1);
}

TEST_F(MainShellStateTest, LegacyTabFallsBackToSettingsWhenTheSupportTabIsGone)
{
    struct Case {
        int storedTab;
        bool signedIn;
        int shown;
    };
    // A stored 3 needs a signed-in account and otherwise shows 1; 2 is kept without one, and 4
    // falls back to 1 even when signed in.
    for (const Case &c : {Case {3, true, 3}, Case {3, false, 1}, Case {2, false, 2}, Case {4, true, 1}}) {
        shell->legacy._legacyTabIndex = c.storedTab;
        shell->account._jwt = c.signedIn ? std::optional<QString>(QStringLiteral("jwt")) : std::nullopt;
        EXPECT_EQ(shell->_bottomNavSelectedIndex(), c.shown) << c.storedTab << " " << c.signedIn;
        EXPECT_EQ(shell->_developerNavIndex(), c.signedIn ? 4 : 3);
    }
}

TEST_F(MainShellStateTest, RefreshedTokensAreStoredOnlyForTheSignedInSession)
{
    shell->initState();
    shell->_onApiTokensRefreshed(QStringLiteral("ignored"), QStringLiteral("ignored-refresh"));
    EXPECT_FALSE(shell->account._jwt);

    // The earlier call found no token and was dropped; with one present, the same call replaces
    // it.
    shell->account._jwt = QStringLiteral("old");
    shell->_onApiTokensRefreshed(QStringLiteral("new"), QStringLiteral("new-refresh"));
    EXPECT_EQ(shell->account._jwt, QStringLiteral("new"));
    ASSERT_TRUE(waitUntil([] {
        return runTask(MirvoSecureStorage::read(AuthStorage::kClientRefreshJwt)) == QStringLiteral("new-refresh");
    }));
    EXPECT_EQ(runTask(MirvoSecureStorage::read(AuthStorage::kClientJwt)), QStringLiteral("new"));

    // Taken before the expiry, so work begun under this number can tell afterwards that its
    // session is over.
    const int generation = shell->account._accountSessionGeneration;
    EXPECT_TRUE(shell->_isCurrentAccountSession(generation));
    shell->_onApiSessionExpired();
    ASSERT_TRUE(waitUntil([&] { return !shell->account._jwt; }));
    EXPECT_FALSE(shell->_isCurrentAccountSession(generation));
    EXPECT_FALSE(runTask(MirvoSecureStorage::read(AuthStorage::kClientJwt)));
}

} // namespace
} // namespace mirvo::test
