/*
 * Drives the lamp with hand-fed times, so its curves repeat without a real clock. A configuration
 * sets the ranges, a seed fixes the random draws, and setState starts an episode at a given
 * millisecond; step then yields level, tint and colour for each later time. The dip generator also
 * runs alone with noise at 0, which makes its timing exact. The controller tests cover the layer
 * above, which takes frame times in seconds and stops ticking once the lamp rests. The config
 * store and the seed source outlive a test, so tests that change them put them back.
 */
#include "domain/lamp_config.h"
#include "ui/lamp_controller.h"
#include "ui/lamp_model.h"

#include <gtest/gtest.h>

#include <vector>

using namespace mirvo;

namespace {

LampConfig withValues(const Json &changes)
{
    return LampConfig().copyWith(changes);
}

// Every 4 ms step of a model from `from` to `to`, with the command and output of each.
struct Sample {
    double t;
    double cmd;
    LampOutput out;
};

// Advances the model itself, so consecutive runs must carry on in time. The end time is sampled
// only when the span is a multiple of 4: 4 to 48 gives 12 samples ending at 48, while 3001 to 3600
// ends at 3597.
std::vector<Sample> run(LampModel &model, double from, double to, bool dark = true)
{
    std::vector<Sample> samples;
    for (double t = from; t <= to; t += 4) {
        const LampOutput out = model.step(dark, t);
        samples.push_back({t, model.cmd(), out});
    }
    return samples;
}

TEST(LampConfigTest, CopyWithClampsAndEqualConfigsHashAlike)
{
    // riseMs has a lower limit of 10, so 5 is raised to it.
    EXPECT_EQ(LampConfig().copyWith({{"riseMs", 5}}).riseMs(), 10);
    EXPECT_EQ(LampConfig().copyWith({{"dim", 12.5}, {"unknown", 3}}).dim(), 12.5);

    const Json map = {{"warm", 40}, {"noise", 0}};
    const LampConfig a = LampConfig::fromMap(map);
    const LampConfig b = LampConfig::fromMap(map);
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<LampConfig>()(a), std::hash<LampConfig>()(b));
    const LampConfig c = a.copyWith({{"noise", 1}});
    EXPECT_NE(a, c);
    // Unequal configs may share a hash in general; that this pair does not shows that noise takes
    // part in it.
    EXPECT_NE(a.hash(), c.hash());
}

TEST(LampConfigTest, DemoFormReadsOnlyObjects)
{
    EXPECT_FALSE(LampConfig::tryParseDemoJson(QStringLiteral("[]")));
    EXPECT_EQ(LampConfig::tryParseDemoJson(QStringLiteral("{}")), LampConfig());
    // "cfg" that is not an object: the whole object is the map form.
    EXPECT_EQ(LampConfig::tryParseDemoJson(QStringLiteral(R"({"cfg":5})")), LampConfig());
    EXPECT_EQ(LampConfig::tryParseDemoJson(QStringLiteral(R"({"cfg":5,"warm":30})"))->warm(), 30);
    // A number written as text is not a number.
    EXPECT_EQ(LampConfig::tryParseDemoJson(QStringLiteral(R"({"riseMs":"123"})"))->riseMs(), 20);

    const LampConfig tuned = LampConfig().copyWith({{"warm", 70}, {"offLevel", 5}});
    // The map form has no cfg object, so the text is read from its root and must give back the
    // same config.
    EXPECT_EQ(LampConfig::tryParseDemoJson(jsonCompact(tuned.toMap())), tuned);
}

TEST(LampConfigTest, StoreTellsListenersOfNewValues)
{
    int told = 0;
    QObject guard;
    QObject::connect(&LampConfigStore::instance(), &LampConfigStore::changed, &guard, [&] { ++told; });
    LampConfigStore::setCurrent(LampConfig().copyWith({{"warm", 1}}));
    // An equal config built anew is not a change: this call stays silent and told remains 1.
    LampConfigStore::setCurrent(LampConfig().copyWith({{"warm", 1}}));
    EXPECT_EQ(told, 1);
    EXPECT_EQ(LampConfigStore::current().warm(), 1);
    // The store outlives this test, so later tests need the defaults back. The listener is still
    // connected here, which is why told is checked before this call.
    LampConfigStore::setCurrent(LampConfig());
}

TEST(MulberryTest, MatchesThePublishedSequence)
{
    Mulberry rng(1);
    // The first values of Mulberry32 seeded with 1.
    EXPECT_NEAR(rng.next(), 0.6270739405881613, 1e-15);
    // The values come from one running state, so an extra draw before this point would shift the
    // ones that follow.
    EXPECT_NEAR(rng.next(), 0.002735721180215478, 1e-15);
    EXPECT_NEAR(rng.next(), 0.5274470399599522, 1e-15);
}

TEST(LampModelTest, SameSeedAndTicksGiveTheSameCurve)
{
    const auto curve = [](std::uint64_t seed) {
        LampModel model(LampConfig(), false);
        model.setState(LampState::connecting, false, seed, 0);
        std::vector<Sample> a = run(model, 0, 3000);
        model.setState(LampState::on, false, seed, 3000);
        const std::vector<Sample> b = run(model, 3001, 3600);
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const auto one = curve(12345);
    const auto two = curve(12345);
    const auto other = curve(54321);
    ASSERT_EQ(one.size(), two.size());
    bool differs = false;
    for (size_t i = 0; i < one.size(); ++i) {
        // Exact equality is meant: the same seed and ticks go through the same arithmetic, so no
        // rounding difference is allowed for.
        EXPECT_EQ(one[i].out.level, two[i].out.level);
        EXPECT_EQ(one[i].out.lit, two[i].out.lit);
        EXPECT_EQ(one[i].out.rgb, two[i].out.rgb);
        // The sample times do not depend on the seed, so other has the same length and i is the
        // same tick in all three curves. One differing level is enough.
        differs |= one[i].out.level != other[i].out.level;
    }
    EXPECT_TRUE(differs);
}

TEST(LampModelTest, ColdStartKicksArmsAndPlansTheFirstBurst)
{
    // The kick and the arming time must not depend on the random draw, so several seeds are tried;
    // the first burst may fall anywhere from 50 to 840.
    for (std::uint64_t seed : {1u, 99u, 4242u, 0x7FFFFFFFu}) {
        LampModel model(LampConfig(), false);
        model.setState(LampState::connecting, false, seed, 0);
        ASSERT_TRUE(model.dips());
        EXPECT_GE(model.dips()->nextBurst(), 50);
        EXPECT_LE(model.dips()->nextBurst(), 840);
        EXPECT_EQ(model.armAt(), 90);

        const std::vector<Sample> s = run(model, 4, 48);
        EXPECT_DOUBLE_EQ(s[0].cmd, 1.03);  // t 4
        EXPECT_DOUBLE_EQ(s[1].cmd, 1.03);  // t 8
        EXPECT_DOUBLE_EQ(s[2].cmd, 1.0);   // t 12
        EXPECT_GE(s[5].out.level, 0.85);   // t 24: about 90 % after the rise time
        EXPECT_FALSE(model.armed());
        // Steps up to 88 stay just short of the arming time of 90; the step at 92 is the first one
        // past it.
        run(model, 52, 88);
        EXPECT_FALSE(model.armed());
        model.step(true, 92);
        EXPECT_TRUE(model.armed()) << seed;
    }
}

TEST(LampModelTest, NoiseZeroTakesTheMiddleOfEveryRange)
{
    const LampConfig cfg = withValues({{"noise", 0}});
    Mulberry rng(5);
    LampDipGen gen(cfg, rng, 0, 0.0);
    // 430 is the middle of the defaults 20 and 840.
    EXPECT_EQ(gen.nextBurst(), 430);

    std::vector<double> starts;
    std::vector<double> ends;
    double last = gen.value(0);
    // One step per millisecond catches starts and ends at their exact times, and 12000 leaves room
    // for the eleventh start at 10430.
    for (double t = 1; t <= 12000; t += 1) {
        const double v = gen.value(t);
        // (the 3 % kick of the cold start ends at 10 ms; dips are 60 % deep)
        if (v < last - 0.1) {
            starts.push_back(t);
            EXPECT_NEAR(last - v, 0.6, 1e-12) << t;
        }
        if (v > last + 0.1)
            ends.push_back(t);
        last = v;
    }
    ASSERT_GE(starts.size(), 11u);
    for (size_t i = 0; i < 8; ++i) {
        // A dip lasts 80 and the gap after it 430, so starts lie 510 apart: 430, 940 and so on to
        // 4000 for the eighth.
        EXPECT_EQ(starts[i], 430 + 510 * double(i));
        EXPECT_EQ(ends[i] - starts[i], 80);
    }
    // The next burst 2500 ms after the last dip; from the eleventh start on, ten within 10 s.
    EXPECT_EQ(starts[8], ends[7] + 2500);
    EXPECT_EQ(starts[9], starts[8] + 510);
    // Spacing alone would put this start at 7090 + 510 = 7600. Ten starts already lie between 430
    // and 7090, so it waits until the first is 10000 old, at 10430.
    EXPECT_EQ(starts[10], starts[0] + 10000);
}

TEST(LampModelTest, ReversedRangesAreSwapped)
{
    // The pair 9 and 3 is read as 3 to 9, whose middle gives a burst of 6 dips.
    const LampConfig swapped = withValues({{"noise", 0}, {"attMin", 9}, {"attMax", 3}});
    Mulberry rng(5);
    LampDipGen gen(swapped, rng, 0, 1.0);
    double t = 0;
    // Stops as soon as the queue fills, so that the whole burst can be counted. The bound of 2000
    // ends the loop if no burst is planned.
    while (gen.queue().empty() && t < 2000)
        gen.value(++t);
    EXPECT_EQ(gen.queue().size(), 6u);
}

TEST(LampModelTest, LitDarkAndErrorTargets)
{
    LampModel model(LampConfig(), false);
    model.setState(LampState::connecting, false, 3, 0);
    run(model, 0, 1000);
    model.setState(LampState::on, false, 3, 1000);
    const std::vector<Sample> on = run(model, 1004, 1400);
    double peak = 0;
    for (const Sample &s : on)
        peak = std::max(peak, s.cmd);
    EXPECT_GT(peak, 1.0); // the switch-on bump
    EXPECT_NEAR(on.back().out.level, 1.0, 0.004);
    EXPECT_EQ(on.back().out.rgb, (LampRgb {81, 229, 126}));
    EXPECT_TRUE(model.isSettled(1400));

    model.setState(LampState::off, false, 3, 1400);
    const std::vector<Sample> off = run(model, 1404, 2400);
    EXPECT_GT(off[2].out.level, 0.2);    // 12 ms in: the tail still glows
    EXPECT_EQ(off.back().out.level, 0.0); // snapped once within 0.006
    EXPECT_TRUE(model.isSettled(2400));

    // An error gives no light but keeps a tint: level ends at 0 while lit climbs to 0.35, so the
    // model counts as settled only when the tint has arrived too.
    model.setState(LampState::error, false, 3, 2400);
    run(model, 2404, 2500);
    EXPECT_FALSE(model.isSettled(2500)); // the tint still rises
    const std::vector<Sample> error = run(model, 2504, 4400);
    EXPECT_EQ(error.back().out.level, 0.0);
    EXPECT_NEAR(error.back().out.lit, 0.35, 0.004);
    EXPECT_TRUE(model.isSettled(4400));
}

TEST(LampModelTest, ColoursAndFilter)
{
    EXPECT_EQ(LampModel::colorFor(true, 1, 100), (LampRgb {81, 229, 126}));
    // With the first argument false and the second 0, the last one moves the colour: this red at
    // 100, the green of the next line at 0.
    EXPECT_EQ(LampModel::colorFor(false, 0, 100), (LampRgb {200, 45, 30}));
    EXPECT_EQ(LampModel::colorFor(false, 0, 0), (LampRgb {60, 200, 130}));
    EXPECT_EQ(LampModel::colorFor(true, 0.5, 50), (LampRgb {153, 222, 123}));

    EXPECT_FALSE((Mascot41Light {1, 1, {}, 0.58}.filter()));
    const auto filter = Mascot41Light {0, 0, {}, 0.5}.filter();
    ASSERT_TRUE(filter);
    // 0.2126 and 0.7152 are the Rec. 709 luma weights of red and green. The entry is half own
    // colour plus half grey, then halved for brightness: 0.5 * 0.6063 = 0.30315.
    EXPECT_FLOAT_EQ((*filter)[0], 0.5f * (0.5f + 0.2126f * 0.5f));
    EXPECT_FLOAT_EQ((*filter)[1], 0.5f * 0.7152f * 0.5f);
    // In rows of five, index 18 is alpha's own factor, which stays 1 so that dimming does not make
    // the picture transparent.
    EXPECT_FLOAT_EQ((*filter)[18], 1.0f);
}

TEST(LampControllerTest, ReduceMotionRampsToSixtyPercentAndStops)
{
    LampController::setSeedSource([] { return 77; });
    LampController lamp(LampState::off);
    EXPECT_FALSE(lamp.ticking());
    lamp.setTarget(LampState::connecting, true);
    EXPECT_TRUE(lamp.ticking());
    double stoppedAt = -1;
    // Forty frames of 16 ms allow 640 ms. If the lamp never stops, stoppedAt stays at -1 and the
    // lower bound below fails.
    for (int frame = 1; frame <= 40 && stoppedAt < 0; ++frame) {
        lamp.advance(0.016);
        if (!lamp.ticking())
            stoppedAt = lamp.nowMs();
    }
    // The window is one 16 ms frame wide, so the lamp must stop on the first frame at or after
    // 210.
    EXPECT_GE(stoppedAt, 210);
    EXPECT_LT(stoppedAt, 226);
    EXPECT_NEAR(lamp.level(), 0.6, 0.02);
    EXPECT_TRUE(lamp.model().dips() == nullptr);

    // The clock does not run while stopped: the next episode starts from the stopped time.
    lamp.setTarget(LampState::on);
    lamp.advance(0.5);
    EXPECT_NEAR(lamp.nowMs(), stoppedAt + 500, 1e-9);
    // An empty function removes the fixed seed, which would otherwise stay in force for later
    // controllers.
    LampController::setSeedSource({});
}

TEST(LampControllerTest, StartsFromItsInitialTargetAndIgnoresCallsAfterDispose)
{
    LampController switching(LampState::switching);
    EXPECT_EQ(switching.model().state(), LampState::switching);
    EXPECT_EQ(switching.level(), 1.0); // a switch starts from full light
    EXPECT_TRUE(switching.ticking());

    LampController on(LampState::on);
    // A lamp created as on is already at its target, so it needs no ticks; switching has movement
    // ahead and ticks at once.
    EXPECT_FALSE(on.ticking());
    EXPECT_EQ(on.level(), 1.0);
    on.dispose();
    on.setTarget(LampState::off);
    EXPECT_EQ(on.model().state(), LampState::on);
}

} // namespace
