// The lamp tuning page behind its sliders: what a slider position changes, the configuration in
// force after every move, what reaches the settings and when, and the copy confirmation.
#include "features/v41/dev/lamp_dev_page41_state.h"

#include "data/app_preferences.h"
#include "data/settings_store.h"
#include "support/run_task.h"
#include "support/temp_dir_fixture.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>

#include <gtest/gtest.h>

namespace mirvo::test {
namespace {

using namespace std::chrono_literals;

TEST(LampDev41Changes, EachRowSetsItsKeys)
{
    // A dipMin of 40 lets the dipMax rows show both outcomes: a maximum of 25 pulls the minimum
    // down with it, while 60 leaves it at 40.
    LampConfig deep = LampConfig().copyWith({{"dipMin", 40}});
    // Positions are rounded to the row's own grid before anything is derived: 2.6 becomes 3 for
    // attMax, 122 becomes 120 for durMax and 47 becomes 45 for noise. A row that moves a pair
    // returns both keys, so minimum and maximum stay in order. The last row, lagMs, yields no
    // change.
    const struct {
        const char *row;
        double position;
        Json expected;
    } cases[] = {
        {"attMax", 1, {{"attMax", 1}, {"attMin", 1}}},
        {"attMax", 3, {{"attMax", 3}, {"attMin", 2}}},
        {"attMax", 2.6, {{"attMax", 3}, {"attMin", 2}}},
        {"dipMax", 25, {{"dipMax", 25}, {"dipMin", 25}}},
        {"dipMax", 60, {{"dipMax", 60}, {"dipMin", 40}}},
        {"durMax", 122, {{"durMin", 120}, {"durMax", 120}}},
        {"riseMs", 22, {{"riseMs", 20}}},
        {"noise", 47, {{"noise", 45}}},
        {"dim", 33.4, {{"dim", 33}}},
        {"lagMs", 10, Json::object()},
    };
    for (const auto &c : cases)
        EXPECT_EQ(lampDev41Changes(QString::fromLatin1(c.row), c.position, deep), c.expected) << c.row << " " << c.position;
    // Both ends of the pause are rounded to tens: 27 goes up to 30 and 1234 down to 1230.
    EXPECT_EQ(lampDev41PauseChanges(27, 1234), (Json {{"pauseMin", 30}, {"pauseMax", 1230}}));
}

// The configuration in force is shared by the whole process, so it is put back to the defaults
// before and after each test; otherwise one test's moves would show up in the next.
class LampDevPage41Test : public TempDirFixture {
protected:
    void SetUp() override
    {
        TempDirFixture::SetUp();
        LampConfigStore::setCurrent(LampConfig());
    }
    void TearDown() override
    {
        LampConfigStore::setCurrent(LampConfig());
        TempDirFixture::TearDown();
    }
    // Reads the raw stored text, because a parsed configuration could not tell "nothing stored"
    // from "defaults stored".
    std::optional<QString> stored() { return SettingsStore::instance().getString(QStringLiteral("lamp_config_json_v1")); }

    AppPreferences prefs;
};

TEST_F(LampDevPage41Test, MovesAreLiveAndReachTheSettingsOnRelease)
{
    LampDevPage41State page;
    page.attach(&prefs);
    page.move(QStringLiteral("attMax"), 1);
    EXPECT_EQ(LampConfigStore::current().attMax(), 1);
    EXPECT_EQ(LampConfigStore::current().attMin(), 1);
    EXPECT_EQ(page.config().value(QStringLiteral("attMin")).toDouble(), 1);
    // The move above has already changed the configuration in force, and writing it is left to
    // save().
    EXPECT_EQ(stored(), std::nullopt) << "nothing stored while the slider is held";
    page.movePause(27, 3000);
    EXPECT_EQ(LampConfigStore::current().pauseMin(), 30);
    page.save();
    // The write finishes some time after save() returns, so the test waits for the key before
    // reading it back.
    ASSERT_TRUE(waitUntil([&] { return stored().has_value(); }));
    const LampConfig read = runTask(prefs.getLampConfig());
    EXPECT_EQ(read.attMax(), 1);
    EXPECT_EQ(read.pauseMin(), 30);
}

TEST_F(LampDevPage41Test, AStoredValueOutsideTheSliderIsShownAsItIsAndResetLeavesTheDefaults)
{
    // Set before the page exists, so the page has to take its first values from the configuration
    // in force. The 10 must come through unrounded.
    LampConfigStore::setCurrent(LampConfig().copyWith({{"riseMs", 10}}));
    {
        LampDevPage41State page;
        page.attach(&prefs);
        EXPECT_EQ(page.config().value(QStringLiteral("riseMs")).toDouble(), 10) << "the title shows 10";
        page.move(QStringLiteral("riseMs"), 20);
        EXPECT_EQ(LampConfigStore::current().riseMs(), 20);
        runTask(page.resetAsync());
        EXPECT_EQ(LampConfigStore::current(), LampConfig());
    } // the page is left
    // Read after the page is destroyed, so a late write of the earlier 20 on leaving would be
    // caught.
    EXPECT_EQ(runTask(prefs.getLampConfig()), LampConfig());
    // Reset stores the defaults as a full configuration; it does not remove the key.
    EXPECT_EQ(stored(), jsonCompact(LampConfig().toMap()));
}

TEST_F(LampDevPage41Test, CopyPutsTheDemoJsonOnTheClipboardAndConfirmsForOneAndAHalfSeconds)
{
    LampDevPage41State page;
    page.copy();
    EXPECT_TRUE(page.copied());
    const std::optional<LampConfig> copied = LampConfig::tryParseDemoJson(QGuiApplication::clipboard()->text());
    ASSERT_TRUE(copied);
    EXPECT_EQ(*copied, LampConfig());
    EXPECT_TRUE(QGuiApplication::clipboard()->text().startsWith(QStringLiteral(R"({"style":1,"lamp":"inc2k","offv":"A","theme":"dark","seed":0,"cfg":{)")));
    // 1 s is shorter than the 1.5 s confirmation, so the second copy arrives while the first is
    // still showing and has to restart the time.
    spinEventLoop(1000ms);
    page.copy();
    QElapsedTimer sinceSecond;
    sinceSecond.start();
    EXPECT_TRUE(waitUntil([&] { return !page.copied(); }));
    // Only a lower bound, which a loaded machine cannot break: the first copy's 1.5 s would end
    // 0.5 s after the second (a coarse timer may fire a little early).
    EXPECT_GE(sinceSecond.elapsed(), 1400) << "1.5 s run from the second copy";
}

} // namespace
} // namespace mirvo::test
