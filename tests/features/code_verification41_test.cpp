// The code check's timeline on a hand-moved clock (the minimum check, the merge, the held
// verdict, cancellation by edits and new cycles), and the tiles' motion numbers.

#include "core/await_within.h"
#include "features/account/code_tiles41.h"
#include "features/account/code_verification41.h"
#include "features/shell/text_field_controller.h"

#include "support/fake_clock.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <memory>

using namespace mirvo;
using namespace std::chrono_literals;
using Stage = CodeVerification41::Stage;

namespace {

// Runs a check on a FakeClock, so a stage changes only when a test moves the time. Each test
// starts a check, keeps the shared outcome of accept() or reject(), and reads the stage on both
// sides of a limit. gtest builds a new fixture for each test, so elapsed and keyboardRequests
// begin at 0.
class CodeVerification41Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        verification.setClock(clock);
        QObject::connect(&verification, &CodeVerification41::keyboardRequested, [this] { ++keyboardRequests; });
    }
    // Moves the clock to `at` ms after the test's start.
    void at(int ms)
    {
        // advance() takes a step, not a moment: at(409) after at(30) moves the clock by 379 ms.
        // Moments must therefore ascend, and a direct clock->advance() is not counted in elapsed.
        clock->advance(std::chrono::milliseconds(ms - elapsed));
        elapsed = ms;
    }
    std::shared_ptr<TaskOutcome<bool>> accept()
    {
        // The handle from settleInto() dies with its inner block, while the outcome stays shared
        // with the caller, who reads done and value after moving the clock.
        auto outcome = std::make_shared<TaskOutcome<bool>>();
        { auto running = settleInto(verification.accept(), outcome); }
        return outcome;
    }
    std::shared_ptr<TaskOutcome<void>> reject()
    {
        // The rejection gets a pointer to the fixture's own field, since it is the one that
        // empties the text at the end of its hold.
        auto outcome = std::make_shared<TaskOutcome<void>>();
        { auto running = settleInto(verification.reject(&code), outcome); }
        return outcome;
    }

    std::shared_ptr<test::FakeClock> clock = std::make_shared<test::FakeClock>();
    CodeVerification41 verification;
    TextFieldController code {QStringLiteral("123456")};
    int elapsed = 0;
    int keyboardRequests = 0;
};

TEST_F(CodeVerification41Test, ARejectionShowsEachStageForItsTimeThenClearsTheCodeAndAsksForTheKeyboard)
{
    verification.start(false);
    at(30);
    // The answer comes 30 ms into the check, yet the stages still count from start(): merging at
    // 410, rejected at 410 + 230 = 640, and cleared after a hold of 400 at 1040.
    const auto rejected = reject();
    at(409);
    EXPECT_EQ(verification.stage(), Stage::Checking) << "the check stays readable";
    at(410);
    EXPECT_EQ(verification.stage(), Stage::Merging);
    at(639);
    EXPECT_EQ(verification.stage(), Stage::Merging);
    at(640);
    EXPECT_EQ(verification.stage(), Stage::Rejected);
    at(1039);
    EXPECT_EQ(code.text(), QStringLiteral("123456"));
    EXPECT_FALSE(rejected->done);
    clock->advance(1ms); // 1040; the keyboard only after the cleared tiles are drawn
    EXPECT_TRUE(rejected->done);
    EXPECT_EQ(verification.stage(), Stage::Input);
    EXPECT_EQ(code.text(), QString());
    EXPECT_EQ(keyboardRequests, 1);
}

TEST_F(CodeVerification41Test, AnAcceptanceRunsToItsHoldUnlessAnEditOrANewCycleCancelsIt)
{
    verification.start(false);
    auto accepted = accept();
    clock->advance(639ms);
    EXPECT_EQ(verification.stage(), Stage::Merging);
    clock->advance(1ms);
    EXPECT_EQ(verification.stage(), Stage::Accepted);
    clock->advance(299ms);
    EXPECT_FALSE(accepted->done) << "the verdict is held 300 ms";
    clock->advance(1ms);
    ASSERT_TRUE(accepted->done);
    EXPECT_TRUE(*accepted->value);
    EXPECT_EQ(verification.stage(), Stage::Accepted) << "the owner moves on";

    // An edit while merging: the late acceptance answers false.
    verification.start(false);
    accepted = accept();
    // 500 ms lies between the end of the check at 410 and the verdict at 640, so the reset hits
    // the merge.
    clock->advance(500ms);
    EXPECT_EQ(verification.stage(), Stage::Merging);
    verification.reset();
    EXPECT_EQ(verification.stage(), Stage::Input);
    clock->advance(10ms);
    ASSERT_TRUE(accepted->done);
    EXPECT_FALSE(*accepted->value);

    // A new cycle during the hold cancels it too.
    verification.start(false);
    accepted = accept();
    // 700 ms lies inside the hold, which runs from 640 to 940.
    clock->advance(700ms);
    EXPECT_EQ(verification.stage(), Stage::Accepted);
    verification.start(false);
    clock->advance(1ms);
    ASSERT_TRUE(accepted->done);
    EXPECT_FALSE(*accepted->value);
    // The cancelled acceptance answers false and leaves the stage of the new cycle alone.
    EXPECT_EQ(verification.stage(), Stage::Checking);

    // Outside a check there is nothing to finish.
    verification.reset();
    accepted = accept();
    ASSERT_TRUE(accepted->done);
    EXPECT_FALSE(*accepted->value);
}

TEST_F(CodeVerification41Test, WithoutAnimationsTheCheckEndsAtOnceAndTheMergeIsShorter)
{
    verification.start(true);
    const auto accepted = accept();
    EXPECT_EQ(verification.stage(), Stage::Merging);
    at(159);
    EXPECT_EQ(verification.stage(), Stage::Merging);
    at(160);
    EXPECT_EQ(verification.stage(), Stage::Accepted);
    // 160 ms of merge and the same 300 ms hold make 460.
    at(460);
    ASSERT_TRUE(accepted->done);
    EXPECT_TRUE(*accepted->value);
}

TEST_F(CodeVerification41Test, ARejectionCancelledDuringItsHoldKeepsTheCode)
{
    verification.start(false);
    const auto rejected = reject();
    at(700);
    EXPECT_EQ(verification.stage(), Stage::Rejected);
    verification.reset();
    // This is past 1040, when an uncancelled rejection would have cleared the code and asked for
    // the keyboard.
    at(1200);
    EXPECT_TRUE(rejected->done);
    EXPECT_EQ(code.text(), QStringLiteral("123456"));
    EXPECT_EQ(keyboardRequests, 0);
    EXPECT_EQ(clock->activeTimers(), 0) << "no wait is left behind";
}

TEST(CodeTiles41Test, TheWaveTheMergeAndTheCursorTile)
{
    // The wave: each tile starts 52 ms after the one before it and takes 150 ms.
    EXPECT_DOUBLE_EQ(CodeTiles41::checkProgress(0, 0), 0);
    // Progress is a fraction of the 410 ms wave. Tile 1 runs from 52 to 52 + 150 = 202 ms, and
    // tile 5 from 260 to 410, the very end.
    EXPECT_DOUBLE_EQ(CodeTiles41::checkProgress(52.0 / 410, 1), 0);
    EXPECT_DOUBLE_EQ(CodeTiles41::checkProgress(202.0 / 410, 1), 1);
    EXPECT_GT(CodeTiles41::checkProgress(0.2, 0), CodeTiles41::checkProgress(0.2, 1));
    EXPECT_DOUBLE_EQ(CodeTiles41::checkProgress(1, 5), 1) << "the last tile ends with the wave";

    // The easings pass their ends and bend the right way.
    EXPECT_NEAR(easeOutQuint(0.5), 0.966, 0.002);
    EXPECT_NEAR(easeInOutQuart(0.5), 0.596, 0.002);
    EXPECT_NEAR(easeInOutQuart(0.2), 0.031, 0.002);
    EXPECT_DOUBLE_EQ(easeOutQuint(1), 1);

    // The fade waits for the first 55 % of the merge; no motion means no slide.
    EXPECT_DOUBLE_EQ(CodeTiles41::fade(0.55), 0);
    EXPECT_DOUBLE_EQ(CodeTiles41::fade(1), 1);
    EXPECT_DOUBLE_EQ(CodeTiles41::slide(1, false), 0);
    // The middle of six tiles is position 2.5, so tile 0 moves 140 px right and tile 5 moves 140
    // px left to meet there.
    EXPECT_DOUBLE_EQ(CodeTiles41::offset(0, 50, 1), 2.5 * 56);
    EXPECT_DOUBLE_EQ(CodeTiles41::offset(5, 50, 1), -2.5 * 56);

    struct Case {
        bool shown;
        int selection;
        int length;
        int tile;
    };
    // A cursor behind the sixth digit stays on the last tile, 5. A selection of -1 falls back to
    // the length, here 4, and a hidden cursor gives -1.
    for (const Case &c : {Case {true, 0, 0, 0}, Case {true, 3, 6, 3}, Case {true, 6, 6, 5}, Case {true, -1, 4, 4},
             Case {false, 2, 2, -1}})
        EXPECT_EQ(CodeTiles41::activeTile(c.shown, c.selection, c.length), c.tile) << c.selection << "/" << c.length;
}

} // namespace
