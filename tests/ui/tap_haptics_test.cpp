/*
 * Checks which hit paths count as tap targets in each mode, how presses close together are
 * coalesced, and how the mode is announced and stored. Paths are built from fake entries and press
 * times are handed to tapAt in microseconds, so only the one call of tap() depends on the real
 * clock. The mode and the last accepted time are static state that outlives a test, which is why
 * the fixture resets both before and after.
 */
#include "ui/tap_haptics.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

using namespace mirvo;

namespace {

// An element under the pointer that counts how often it is asked.
struct FakeEntry : TapHitEntry {
    bool render = true;
    bool button = false;
    bool tapHandler = false;
    bool descriptionFails = false;
    mutable int asked = 0;

    bool isRenderElement() const override
    {
        ++asked;
        return render;
    }
    bool describesButton() const override
    {
        ++asked;
        // Throws only after counting, so asked also covers questions that ended in a failure.
        if (descriptionFails)
            throw std::runtime_error("no description");
        return button;
    }
    bool isTapGestureHandler() const override
    {
        ++asked;
        return tapHandler;
    }
};

class TapHapticsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TapHaptics::resetLastTap();
        TapHaptics::mode().setValue(TapHapticsMode::buttons);
    }
    void TearDown() override { SetUp(); }
};

} // namespace

TEST_F(TapHapticsTest, TargetsByMode)
{
    FakeEntry text; // plain text
    FakeEntry button; // a button to accessibility
    button.button = true;
    FakeEntry tappable; // a detector with a tap handler, not a button
    tappable.tapHandler = true;
    FakeEntry brokenButton; // its description fails to build
    brokenButton.button = true;
    brokenButton.descriptionFails = true;
    FakeEntry view; // not a render element, though it claims everything
    view.render = false;
    view.button = true;
    view.tapHandler = true;

    struct Case {
        std::vector<const TapHitEntry *> path;
        TapHapticsMode mode;
        bool expected;
    };
    // A failed description counts as not a button and must not end the walk: {brokenButton,
    // button} is still a target. In mode all the tap handler decides, so a button without one
    // gives false.
    const Case cases[] = {
        {{&text}, TapHapticsMode::buttons, false},
        {{&text, &button}, TapHapticsMode::buttons, true},
        {{&tappable}, TapHapticsMode::buttons, false},
        {{&tappable}, TapHapticsMode::all, true},
        {{&button}, TapHapticsMode::all, false},
        {{&brokenButton}, TapHapticsMode::buttons, false},
        {{&brokenButton, &button}, TapHapticsMode::buttons, true},
        {{&view}, TapHapticsMode::buttons, false},
        {{&view}, TapHapticsMode::all, false},
        {{}, TapHapticsMode::all, false},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(TapHaptics::pathHasTapTarget(cases[i].path, cases[i].mode), cases[i].expected) << "case " << i;
}

TEST_F(TapHapticsTest, ModeOffWalksNothingAndRecordsNothing)
{
    FakeEntry button;
    button.button = true;
    button.tapHandler = true;
    // The entry would qualify in either other mode, so the false below can only come from off.
    const std::vector<const TapHitEntry *> path {&button, &button};
    EXPECT_FALSE(TapHaptics::pathHasTapTarget(path, TapHapticsMode::off));
    EXPECT_EQ(button.asked, 0);

    TapHaptics::mode().setValue(TapHapticsMode::off);
    EXPECT_FALSE(TapHaptics::tapAt(1'000'000));
    EXPECT_EQ(TapHaptics::lastAcceptedTapMicros(), 0);
}

TEST_F(TapHapticsTest, PressesCloserThanSeventyMillisecondsAreCoalesced)
{
    const qint64 t0 = 5'000'000'000;
    EXPECT_FALSE(TapHaptics::tapAt(t0)); // no feedback device: never felt
    EXPECT_EQ(TapHaptics::lastAcceptedTapMicros(), t0);
    // 50 ms after t0 is too close, and the dropped press leaves the stored time alone, so the next
    // one is measured from t0, as 130 ms.
    TapHaptics::tapAt(t0 + 50'000);
    EXPECT_EQ(TapHaptics::lastAcceptedTapMicros(), t0);
    TapHaptics::tapAt(t0 + 50'000 + 80'000);
    EXPECT_EQ(TapHaptics::lastAcceptedTapMicros(), t0 + 130'000);
    TapHaptics::tapAt(t0 + 130'000 + 70'000); // exactly 70 ms counts
    EXPECT_EQ(TapHaptics::lastAcceptedTapMicros(), t0 + 200'000);

    // Without the reset, the t0 + 200'000 already stored would pass the check below even if tap()
    // recorded nothing.
    TapHaptics::resetLastTap();
    TapHaptics::tap(); // the real clock is far past the epoch
    EXPECT_GT(TapHaptics::lastAcceptedTapMicros(), t0 / 10);
}

TEST_F(TapHapticsTest, ModeValueAndItsStoredForm)
{
    EXPECT_EQ(TapHaptics::mode().value(), TapHapticsMode::buttons);
    int changes = 0;
    const auto connection = QObject::connect(&TapHaptics::mode(), &TapHapticsModeValue::changed, [&] { ++changes; });
    TapHaptics::mode().setValue(TapHapticsMode::all);
    TapHaptics::mode().setValue(TapHapticsMode::all);
    // The mode object outlives this test and TearDown changes its value again: a connection left
    // open would then write to the dead local changes.
    QObject::disconnect(connection);
    EXPECT_EQ(changes, 1);

    EXPECT_EQ(tapHapticsModeFromWire(u"off"), TapHapticsMode::off);
    EXPECT_EQ(tapHapticsModeFromWire(u"all"), TapHapticsMode::all);
    // Matching is case-sensitive, and unknown or empty text falls back to buttons.
    EXPECT_EQ(tapHapticsModeFromWire(u"ALL"), TapHapticsMode::buttons);
    EXPECT_EQ(tapHapticsModeFromWire(u""), TapHapticsMode::buttons);
    for (TapHapticsMode m : {TapHapticsMode::off, TapHapticsMode::buttons, TapHapticsMode::all})
        EXPECT_EQ(tapHapticsModeFromWire(tapHapticsModeToWire(m)), m);
}
