/*
 * Drives the program's message banners through calls and made-up pointer events, without drawing
 * them. A message goes to the one shared banner object, which shows it in the current style while
 * a host is attached, runs an auto-hide timer, and lets an upward drag or fling dismiss it. The
 * tests read the resulting state: shown, leaving, drag offset and timer. Because style, clock and
 * host stay in that shared object from one test to the next, whatever a test changes has to be put
 * back.
 */
#include "ui/app_user_banners.h"

#include "ui/theme41.h"

#include "support/fake_clock.h"
#include "support/run_task.h"

#include <QObject>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace mirvo;

namespace {

// Every test here starts with an attached host and the strip style; a test of another style sets
// it before calling show().
class AppUserBannersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        banners.setBannerStyle(AppUserBannerStyle::topStrip);
        banners.attachHost(&host);
    }
    void TearDown() override
    {
        // Detaching also takes down a banner that is still shown, so none reaches the next test.
        // It has to happen before `host` is destroyed.
        banners.detachHost(&host);
        banners.setBannerStyle(AppUserBannerStyle::topStrip);
    }

    // A slow upward drag of `distance` over two seconds, released after resting.
    void slowDrag(double distance)
    {
        // The arguments are a vertical position and a time in milliseconds. A distance of 20 moves
        // from 100 to 80 in steps of 2 px every 200 ms, about 10 px/s, and the release comes 100
        // ms after the last step. The speed is thus far too low for a fling, and the distance has
        // to decide.
        banners.pointerDown(100, 0);
        for (int i = 1; i <= 10; ++i)
            banners.pointerMove(100 - distance * i / 10, i * 200);
        banners.pointerUp(2100);
    }

    AppUserBanners &banners = AppUserBanners::instance();
    QObject host;
};

// An error (a failed start of the network helper, say) sits on a tint of the error colour, never on
// the light scheme's green container that a success uses; a warning on its amber.
TEST(AppUserBannerColours, EachKindSitsOnItsOwnColour)
{
    for (const AppColorScheme *scheme : {&AppColorScheme::light, &AppColorScheme::dark}) {
        SCOPED_TRACE(scheme->isDark ? "dark" : "light");
        const QRgb error = bannerSurfaceFor(AppUserMessageKind::error, *scheme);
        const QRgb warning = bannerSurfaceFor(AppUserMessageKind::warning, *scheme);
        // Success uses the scheme's container colour unchanged, so the checks below can tell the
        // other kinds apart from it.
        EXPECT_EQ(bannerSurfaceFor(AppUserMessageKind::success, *scheme), scheme->surfaceContainerHigh);
        EXPECT_NE(error, scheme->surfaceContainerHigh);
        // More red than green means a red tint; for the amber of a warning, red only has to exceed
        // blue.
        EXPECT_GT(qRed(error), qGreen(error)) << std::hex << error;
        EXPECT_GT(qRed(warning), qBlue(warning)) << std::hex << warning;
        // The tint stays light in the light scheme and dark in the dark one: the text keeps its contrast.
        EXPECT_EQ(qGray(error) > 128, !scheme->isDark) << std::hex << error;
    }
    // This test has no fixture, so it attaches a host of its own and must detach it before the
    // host goes out of scope.
    AppUserBanners &banners = AppUserBanners::instance();
    QObject host;
    banners.attachHost(&host);
    banners.show(AppUserMessageKind::error, QStringLiteral("Could not start the network helper"));
    EXPECT_EQ(banners.surfaceColor().rgb(), bannerSurfaceFor(AppUserMessageKind::error, Theme41::instance().scheme()));
    banners.detachHost(&host);
}

TEST_F(AppUserBannersTest, ASecondCallReplacesTheFirstAtOnce)
{
    banners.show(AppUserMessageKind::error, QStringLiteral("first"));
    const int first = banners.generation();
    banners.show(AppUserMessageKind::success, QStringLiteral("second"), 10'000);
    EXPECT_TRUE(banners.shown());
    EXPECT_FALSE(banners.leaving()); // no exit animation for the first
    // One call, one step of the generation: replacing a banner does not count as an extra change.
    EXPECT_EQ(banners.generation(), first + 1);
    EXPECT_EQ(banners.text(), u"second");
    EXPECT_EQ(banners.kind(), int(AppUserMessageKind::success));
    EXPECT_EQ(banners.glyphIcon(), u"filled_check_circle");
    EXPECT_TRUE(banners.autoHideActive());
    EXPECT_EQ(banners.autoHideIntervalMs(), 10'000);
}

TEST_F(AppUserBannersTest, SnackBarIsClosedByTheNextCallWhateverTheStyle)
{
    banners.setBannerStyle(AppUserBannerStyle::snackBar);
    banners.show(AppUserMessageKind::info, QStringLiteral("snack"));
    // The snack bar and the banner are separate states. A message in one must clear the other,
    // even when the style changed in between.
    EXPECT_TRUE(banners.snackShown());
    EXPECT_FALSE(banners.shown());

    banners.setBannerStyle(AppUserBannerStyle::bottomToast);
    banners.show(AppUserMessageKind::warning, QStringLiteral("toast"));
    EXPECT_FALSE(banners.snackShown());
    EXPECT_TRUE(banners.shown());
    EXPECT_FALSE(banners.strip());
}

TEST_F(AppUserBannersTest, WithoutAnOverlayNothingShowsAndThePreviousGoes)
{
    banners.show(AppUserMessageKind::info, QStringLiteral("before"));
    banners.detachHost(&host);
    EXPECT_FALSE(banners.shown());
    // A message without a host is dropped, not kept for a later one.
    banners.show(AppUserMessageKind::info, QStringLiteral("nowhere"));
    EXPECT_FALSE(banners.shown());
    EXPECT_FALSE(banners.snackShown());
}

TEST_F(AppUserBannersTest, SlowUpwardDragDismissesAStripButSpringsACompactBannerBack)
{
    banners.show(AppUserMessageKind::info, QStringLiteral("strip"));
    slowDrag(20);
    EXPECT_TRUE(banners.leaving());
    EXPECT_FALSE(banners.autoHideActive());
    // A dismissed banner still counts as shown while its exit animation runs, hence the wait with
    // a running event loop.
    QTRY_VERIFY_WITH_TIMEOUT(!banners.shown(), mirvo::test::kPatienceMs); // removed once the exit animation ran

    banners.setBannerStyle(AppUserBannerStyle::compactTopRight);
    banners.show(AppUserMessageKind::info, QStringLiteral("compact"), 5000);
    banners.pointerDown(100, 0);
    banners.pointerMove(95, 200);
    EXPECT_FALSE(banners.autoHideActive()); // the drag holds the timer
    EXPECT_EQ(banners.dragOffset(), -5);
    banners.pointerMove(80, 400);
    // The same 20 px upwards that dismissed the strip, released long after the last move, so no
    // speed is left either.
    banners.pointerUp(2000);
    EXPECT_FALSE(banners.leaving());
    EXPECT_EQ(banners.dragOffset(), 0);
    EXPECT_TRUE(banners.autoHideActive());
    // The timer starts again with the full 5000 ms, not with what was left when the drag began.
    EXPECT_EQ(banners.autoHideIntervalMs(), 5000);
}

TEST_F(AppUserBannersTest, FlingSpeedDecidesPerStyle)
{
    // 10 px up in 40 ms: 250 px/s upwards.
    const auto fling = [&] {
        // Covers 10 px, half of the slow drag above, and lets go 5 ms after the last move, so the
        // speed still counts at the release.
        banners.pointerDown(100, 0);
        banners.pointerMove(95, 20);
        banners.pointerMove(90, 40);
        banners.pointerUp(45);
    };
    banners.show(AppUserMessageKind::info, QStringLiteral("strip"));
    fling();
    EXPECT_TRUE(banners.leaving());

    banners.setBannerStyle(AppUserBannerStyle::bottomToast);
    banners.show(AppUserMessageKind::info, QStringLiteral("toast"));
    // The same gesture dismisses a strip but not a toast: 250 px/s is not enough for this style.
    fling();
    EXPECT_FALSE(banners.leaving());
}

TEST_F(AppUserBannersTest, DragFeedbackIsClampedAndDownwardsIgnored)
{
    banners.setBannerStyle(AppUserBannerStyle::legacyTopRight);
    banners.show(AppUserMessageKind::info, QStringLiteral("drag"));
    banners.pointerDown(300, 0);
    banners.pointerMove(320, 100);
    EXPECT_EQ(banners.dragOffset(), 0);
    banners.pointerMove(0, 200);
    // The move down to 320 leaves the offset at 0 but still becomes the new starting point, so
    // going on to 0 gives -320 and not -300. The visible shift stops at -140 and the opacity at
    // 0.25, however far the pointer goes.
    EXPECT_EQ(banners.dragOffset(), -320);
    EXPECT_EQ(banners.dragShift(), -140);
    EXPECT_EQ(banners.dragOpacity(), 0.25);
}

TEST_F(AppUserBannersTest, ADragEndingWhereItBeganRestartsTheTimer)
{
    banners.show(AppUserMessageKind::info, QStringLiteral("stay"), 4000);
    banners.pointerDown(100, 0);
    banners.pointerMove(130, 100); // downwards only
    // Even a drag that moves nothing holds the timer, so the release has to start it again, or the
    // banner would stay for good.
    EXPECT_FALSE(banners.autoHideActive());
    banners.pointerUp(500);
    EXPECT_TRUE(banners.autoHideActive());
    EXPECT_EQ(banners.autoHideIntervalMs(), 4000);
    EXPECT_TRUE(banners.shown());
}

TEST_F(AppUserBannersTest, UntouchedBannerLeavesAfterItsVisibleTime)
{
    const auto clock = std::make_shared<test::FakeClock>();
    // The hiding time now passes only when the test advances it, so its exact end can be checked
    // without waiting.
    banners.setClock(clock);
    // A short text the time asked; a long one as long as it takes to read.
    const QString longText(120, u'w');
    // 120 letters need 8700 ms, more than the 4000 asked for, and the longer time wins.
    for (const auto &[text, visible] : {std::pair {QStringLiteral("short"), 4000}, std::pair {longText, 8700}}) {
        banners.show(AppUserMessageKind::warning, text, 4000);
        // The entry animation does not depend on the fake clock: it finishes although that clock
        // stands still.
        QTRY_VERIFY_WITH_TIMEOUT(banners.appear() == 1.0, mirvo::test::kPatienceMs); // the entry runs within the time
        EXPECT_EQ(banners.autoHideIntervalMs(), visible);
        // One millisecond short of the end the banner must still stand; the last one makes it
        // leave. For the short text that is 3999 and then 4000.
        clock->advance(std::chrono::milliseconds(visible - 1));
        EXPECT_TRUE(banners.shown());
        EXPECT_FALSE(banners.leaving());
        clock->advance(std::chrono::milliseconds(1));
        EXPECT_TRUE(banners.leaving());
        QTRY_VERIFY_WITH_TIMEOUT(!banners.shown(), mirvo::test::kPatienceMs);
    }
    // The banner object outlives the test, and later messages need a clock that moves by itself.
    banners.setClock(Clock::system());
}

} // namespace
