/*
 * Pins down two lookups: a country code plus a locale gives a display name, and free text gives a
 * code. The first test samples aliases, locale fallback and rejected codes, the second sweeps the
 * two-letter codes to catch unreachable or nameless rows, and the third fixes how names are
 * matched inside text. The tests share no state.
 */
#include "utils/country_names.h"

#include <gtest/gtest.h>

using namespace mirvo;

TEST(CountryNames, NamesByCodeAndLocale)
{
    EXPECT_EQ(CountryNames::of(QStringLiteral("uk"), u"ru_RU"), QStringLiteral("Великобритания"));
    EXPECT_EQ(CountryNames::of(QStringLiteral("uk"), u"en"), QStringLiteral("United Kingdom"));
    // Spaces around the code are ignored, and this three-letter alias is accepted even though
    // isKnown refuses "GBR" below.
    EXPECT_EQ(CountryNames::of(QStringLiteral(" usa "), u"RU"), QStringLiteral("США"));
    // A locale that is neither Russian nor English falls back to the English name.
    EXPECT_EQ(CountryNames::of(QStringLiteral("ae"), u"de"), QStringLiteral("United Arab Emirates"));
    EXPECT_EQ(CountryNames::of(QStringLiteral("CI"), u"ru"), QStringLiteral("Кот-д’Ивуар"));
    EXPECT_EQ(CountryNames::of(QStringLiteral("BV"), u"en"), std::nullopt);
    EXPECT_EQ(CountryNames::of(QStringLiteral("XX"), u"en"), std::nullopt);
    EXPECT_EQ(CountryNames::of(QStringLiteral("D1"), u"en"), std::nullopt);
    EXPECT_EQ(CountryNames::of(std::nullopt, u"en"), std::nullopt);

    EXPECT_TRUE(CountryNames::isKnown(QStringLiteral("gb")));
    EXPECT_TRUE(CountryNames::isKnown(QStringLiteral("UK")));
    // AD and ZW are the alphabetically first and last assigned codes, so they probe both ends of
    // the search.
    EXPECT_TRUE(CountryNames::isKnown(QStringLiteral("AD")));
    EXPECT_TRUE(CountryNames::isKnown(QStringLiteral("ZW")));
    EXPECT_FALSE(CountryNames::isKnown(QStringLiteral("BV")));
    EXPECT_FALSE(CountryNames::isKnown(QStringLiteral("GBR")));
}

TEST(CountryNames, EveryAssignedCodeButBouvetHasBothNames)
{
    int known = 0;
    for (char16_t a = u'A'; a <= u'Z'; ++a) {
        for (char16_t b = u'A'; b <= u'Z'; ++b) {
            const QString code = QString(QChar(a)) + QChar(b);
            // Counting the alias as well would give 249 instead of 248.
            if (code == u"UK" || !CountryNames::isKnown(code)) // "UK" is read as GB
                continue;
            ++known;
            const auto ru = CountryNames::of(code, u"ru");
            const auto en = CountryNames::of(code, u"en");
            // ASSERT ends the test here, because the next line dereferences both optionals.
            ASSERT_TRUE(ru && en) << code.toStdString();
            EXPECT_FALSE(ru->isEmpty() || en->isEmpty()) << code.toStdString();
        }
    }
    // ISO 3166-1 assigns 249 codes; the lookup is a binary search, so a row out of order would
    // go missing here.
    EXPECT_EQ(known, 248);
}

// Among whole-word matches the longer name wins: "Papua New Guinea" (16 characters) beats the
// "Guinea" (6) inside it. Letter case does not matter, and Russian names count too.
TEST(CountryNames, NameFoundAsWholeWordLongestFirst)
{
    struct Case {
        const char16_t *text;
        std::optional<QString> expected;
    };
    const Case cases[] = {
        {u"Santiago, Chile", QStringLiteral("CL")},
        {u"Chilean node", std::nullopt}, // followed by a letter
        {u"🇩🇪 Germany #3", QStringLiteral("DE")},
        {u"Франкфурт, ГЕРМАНИЯ", QStringLiteral("DE")},
        {u"Dubai ОАЭ", std::nullopt}, // three-letter names never count
        {u"Банги ЦАР", std::nullopt},
        {u"Pyongyang КНДР", QStringLiteral("KP")}, // four letters do
        {u"Papua New Guinea 1", QStringLiteral("PG")}, // not Guinea
        {u"Pago Pago, American Samoa", QStringLiteral("AS")},
        {u"Kinshasa DR Congo", QStringLiteral("CD")},
        {u"Niamey Niger", QStringLiteral("NE")},
        {u"Lagos Nigeria", QStringLiteral("NG")}, // Niger is followed by a letter here
        {u"Chile-2 and Peru", QStringLiteral("CL")}, // equal length: first in table order
        {u"Peru and Chile", QStringLiteral("CL")},
        {u"Singapore_1", QStringLiteral("SG")}, // "_" is no letter
        {u"  ", std::nullopt},
        {u"", std::nullopt},
    };
    // The text is added to the message because all cases fail on this same line.
    for (const Case &c : cases)
        EXPECT_EQ(CountryNames::isoFromName(c.text), c.expected) << QString::fromUtf16(c.text).toStdString();
}
