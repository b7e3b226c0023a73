// The settings rows' rules: the header text, the subtitle line, the leading area and the
// slider's thumb and integer value.

#include "features/settings/settings_list_widgets.h"
#include "ui/pal41.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace mirvo;

TEST(SettingsListWidgets, HeaderIsTrimmedUpperCaseAndBlankGivesNone)
{
    struct Case {
        QString header;
        std::optional<QString> shown;
    };
    const Case cases[] = {
        {QStringLiteral("logs"), QStringLiteral("LOGS")},
        {QStringLiteral("  Presets "), QStringLiteral("PRESETS")},
        {QStringLiteral("Логи"), QStringLiteral("ЛОГИ")},
        {QStringLiteral("   "), std::nullopt},
        {QString(), std::nullopt},
        {QStringLiteral("\t\n"), std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(settingsSectionHeaderText(c.header), c.shown) << c.header.toStdString();
}

TEST(SettingsListWidgets, SubtitleAndLeadingArea)
{
    EXPECT_TRUE(settingsSubtitleShown(QStringLiteral("Every 5 s")));
    EXPECT_FALSE(settingsSubtitleShown(QStringLiteral("  \n ")));
    EXPECT_FALSE(settingsSubtitleShown(QString()));
    EXPECT_EQ(settingsLeadingSize(true), 30);
    EXPECT_EQ(settingsLeadingSize(false), 28);
}

TEST(SettingsListWidgets, SliderThumbStaysInRangeAndIntegersRoundHalvesAway)
{
    struct Case {
        double value, minimum, maximum, position;
    };
    const Case positions[] = {
        {7, 5, 120, 7},
        {3, 5, 120, 5},     // below: the nearer end
        {500, 5, 120, 120}, // above
        {10, 60, 0, 10},    // a range given the wrong way round
        {-1, 60, 0, 0},
    };
    for (const Case &c : positions)
        EXPECT_EQ(settingsSliderPosition(c.value, c.minimum, c.maximum), c.position) << c.value;
    EXPECT_EQ(settingsSliderPosition(std::numeric_limits<double>::quiet_NaN(), 1, 5), 1);

    EXPECT_EQ(settingsSliderInt(2.5), 3);
    EXPECT_EQ(settingsSliderInt(-2.5), -3);
    EXPECT_EQ(settingsSliderInt(2.49), 2);
    EXPECT_EQ(settingsSliderInt(14.999), 15);
}

// A settings page is drawn in the theme's palette, like the tabs beside it: no pure black page
// in the dark theme, no grey one in the light.
TEST(SettingsListWidgets, ColoursAreTheThemesPalette)
{
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        const SettingsKitColors kit = settingsKitColors(dark);
        const Pal41 &pal = Pal41::of(dark);
        EXPECT_EQ(kit.groupedPageBackground, pal.bg);
        EXPECT_EQ(kit.groupedBackground, pal.card);
        EXPECT_EQ(kit.label, pal.text);
        EXPECT_EQ(kit.secondaryLabel, pal.text2);
        EXPECT_EQ(kit.tertiaryLabel, pal.faint);
        EXPECT_EQ(kit.separator, pal.line);
    }
}
