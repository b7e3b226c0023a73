/*
 * Checks how outside text becomes usable values: country codes are trimmed and reduced to two
 * letters or rejected, and JSON objects become a lamp configuration in which a bad field falls
 * back to a default or a limit.
 */
#include "domain/lamp_config.h"
#include "ui/country_flag.h"

#include <gtest/gtest.h>

using namespace mirvo;

namespace {

TEST(CountryFlagTest, NormalisesCodesForFlags)
{
    // Three-letter input is not simply cut short: USA maps to US, while DEU has no mapping and
    // gives nullopt.
    const std::pair<std::optional<QString>, std::optional<QString>> cases[] = {
        {QStringLiteral(" de "), QStringLiteral("DE")},
        {QStringLiteral("uk"), QStringLiteral("GB")},
        {QStringLiteral("USA"), QStringLiteral("US")},
        {QStringLiteral("usa "), QStringLiteral("US")},
        {QStringLiteral("D1"), std::nullopt},
        {QStringLiteral("DEU"), std::nullopt},
        {QStringLiteral(""), std::nullopt},
        {std::nullopt, std::nullopt},
        {QStringLiteral("Ü1"), std::nullopt},
    };
    for (const auto &[input, expected] : cases)
        EXPECT_EQ(CountryFlag::normalizeIsoForFlag(input), expected) << input.value_or("<none>").toStdString();
}

TEST(LampConfigTest, MapFormHasTheKeysInOrderWithDefaults)
{
    const Json map = LampConfig().toMap();
    ASSERT_EQ(map.size(), 23u);
    EXPECT_EQ(map.begin().key(), "riseMs");
    EXPECT_EQ((--map.end()).key(), "noise");
    // Position matters: i follows the map's own order, so a new or moved key needs the same change
    // here and in the count of 23.
    const double defaults[]
        = {20, 0, 5, 25, 55, 150, 4, 10, 3, 30, 90, 80, 80, 20, 840, 5, 10, 1500, 3500, 10, 58, 0, 100};
    int i = 0;
    for (const auto &[key, value] : map.items()) {
        EXPECT_TRUE(value.is_number_float()) << key;
        EXPECT_EQ(value.get<double>(), defaults[i++]) << key;
    }
}

TEST(LampConfigTest, DemoTextIsReadFromCfgOrTheRoot)
{
    EXPECT_EQ(LampConfig::tryParseDemoJson(QStringLiteral(R"( {"style":1,"cfg":{"dim":10}} )"))->value("dim"), 10.0);
    // cfg is 3, not an object, so dim is read from the root, where -5 is raised to 0.
    EXPECT_EQ(LampConfig::tryParseDemoJson(QStringLiteral(R"({"dim":-5,"warm":"x","cfg":3})"))->value("dim"), 0.0);
    // Text in a number field counts as absent, so warm gets its default of 10.
    EXPECT_EQ(LampConfig::tryParseDemoJson(QStringLiteral(R"({"dim":-5,"warm":"x"})"))->value("warm"), 10.0);
    EXPECT_FALSE(LampConfig::tryParseDemoJson(QStringLiteral("  ")));
    EXPECT_FALSE(LampConfig::tryParseDemoJson(QStringLiteral("[1,2]")));
    EXPECT_FALSE(LampConfig::tryParseDemoJson(QStringLiteral("{x")));
    EXPECT_FALSE(LampConfig::tryParseDemoJson(std::nullopt));
}

} // namespace
