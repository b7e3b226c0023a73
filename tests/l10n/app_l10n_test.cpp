/*
 * Checks the English and Russian text catalogues, the plural rules behind their counted messages,
 * and the choice of a catalogue for a locale. The catalogue and message tests build the two
 * language classes directly, while the lookup tests go from a parsed locale code through the
 * resolver or the loader. The last test changes the catalogue that the static accessor hands out,
 * which is state the whole test program shares, so it ends by installing the English one again.
 */
#include "l10n/app_l10n.h"
#include "l10n/plural_rules.h"

#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

using namespace mirvo;

TEST(AppL10nCatalogue, EveryKeyHasBothLanguages)
{
    const AppL10nEn en;
    const AppL10nRu ru;
    const QStringList keys = AppL10n::textKeys();
    // An empty key list would let the loop below pass without checking a single text.
    ASSERT_FALSE(keys.isEmpty());
    EXPECT_EQ(QSet<QString>(keys.begin(), keys.end()).size(), keys.size()) << "duplicate keys";
    static const QRegularExpression cyrillic(QStringLiteral("\\p{Cyrillic}"));
    // Needs three Latin letters in a row, so a short text such as "OK" may be the same in both
    // languages without being reported below.
    static const QRegularExpression latinWord(QStringLiteral("[A-Za-z]{3,}"));
    for (const QString &key : keys) {
        const auto english = en.textForKey(key);
        const auto russian = ru.textForKey(key);
        // Stops the test on a missing text, because the optionals are dereferenced in the lines
        // that follow.
        ASSERT_TRUE(english && russian) << key.toStdString();
        EXPECT_FALSE(english->trimmed().isEmpty()) << "English text missing: " << key.toStdString();
        EXPECT_FALSE(russian->trimmed().isEmpty()) << "Russian text missing: " << key.toStdString();
        // A Russian text that reads like English, or the other way round, is a translation left
        // in the wrong column. Language names are written in their own language in both.
        if (key.startsWith(u"appLanguage"))
            continue;
        EXPECT_FALSE(english->contains(cyrillic)) << "Cyrillic in English text: " << key.toStdString();
        // A Russian text may contain Latin names, so this direction is looser than the one above:
        // it fails only when the English text has a longer word and the Russian one has no
        // Cyrillic letter at all.
        if (english->contains(latinWord) && !russian->contains(cyrillic))
            ADD_FAILURE() << "Russian text looks untranslated: " << key.toStdString();
    }
    EXPECT_EQ(en.textForKey(u"noSuchText"), std::nullopt);
}

TEST(AppL10nCatalogue, GettersReadTheirOwnColumn)
{
    const AppL10nEn en;
    const AppL10nRu ru;
    EXPECT_EQ(en.appLanguageTitle(), QStringLiteral("App language"));
    EXPECT_EQ(ru.appLanguageTitle(), QStringLiteral("Язык приложения"));
    EXPECT_EQ(ru.cancel(), QStringLiteral("Отмена"));
    EXPECT_EQ(en.buttonFeedbackAll(), QStringLiteral("All taps"));
    EXPECT_EQ(ru.buttonFeedbackButtons(), QStringLiteral("Кнопки действия"));
    EXPECT_EQ(en.localeName(), QStringLiteral("en"));
    EXPECT_EQ(ru.localeName(), QStringLiteral("ru"));
}

// Russian goes by the last two digits: 1 but not 11 is One, 2 to 4 but not 12 to 14 are Few, the
// rest Many. So 21 is One, while 111 ends in 11 and is Many. The sign is ignored in both
// languages. INT64_MIN is an edge case because its magnitude does not fit in qint64; it ends in
// 08, hence Many.
TEST(PluralRules, RussianAndEnglishIntegers)
{
    struct Case {
        qint64 n;
        PluralCategory ru;
        PluralCategory en;
    };
    using P = PluralCategory;
    const Case cases[] = {
        {0, P::Many, P::Other},
        {1, P::One, P::One},
        {2, P::Few, P::Other},
        {4, P::Few, P::Other},
        {5, P::Many, P::Other},
        {11, P::Many, P::Other},
        {12, P::Many, P::Other},
        {14, P::Many, P::Other},
        {21, P::One, P::Other},
        {22, P::Few, P::Other},
        {101, P::One, P::Other},
        {104, P::Few, P::Other},
        {111, P::Many, P::Other},
        {112, P::Many, P::Other},
        {1001, P::One, P::Other},
        {-1, P::One, P::One},
        {-22, P::Few, P::Other},
        {INT64_MIN, P::Many, P::Other},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(pluralCategory(u"ru", c.n), c.ru) << c.n;
        EXPECT_EQ(pluralCategory(u"ru_RU", c.n), c.ru) << c.n;
        EXPECT_EQ(pluralCategory(u"en", c.n), c.en) << c.n;
    }
    // A form the message does not define falls back to "other".
    EXPECT_EQ(pluralForm(u"ru", 5, {.other = QStringLiteral("o"), .one = QStringLiteral("1")}), QStringLiteral("o"));
}

// The expected strings cover the three Russian forms of the word for day. The numbers 1 and 21
// share a form while 11 does not, so a rule that looked at the last digit alone would fail here.
TEST(AppL10nMessages, RussianDaysLine)
{
    const AppL10nRu ru;
    const std::pair<qint64, const char16_t *> cases[] = {
        {1, u"Осталось 1 день · до d"},
        {3, u"Осталось 3 дня · до d"},
        {5, u"Осталось 5 дней · до d"},
        {11, u"Осталось 11 дней · до d"},
        {21, u"Осталось 21 день · до d"},
        {22, u"Осталось 22 дня · до d"},
        {104, u"Осталось 104 дня · до d"},
        {111, u"Осталось 111 дней · до d"},
    };
    for (const auto &[days, expected] : cases)
        EXPECT_EQ(ru.v41CardLeft(days, QStringLiteral("d")), QString::fromUtf16(expected)) << days;
}

TEST(AppL10nMessages, ParameterisedTextsInBothLanguages)
{
    const AppL10nEn en;
    const AppL10nRu ru;
    EXPECT_EQ(en.v41CardLeft(1, QStringLiteral("01.04.2026")), QStringLiteral("1 day left · until 01.04.2026"));
    EXPECT_EQ(en.v41CardLeft(0, QStringLiteral("x")), QStringLiteral("0 days left · until x"));
    EXPECT_EQ(en.msSuffix(120), QStringLiteral("120 ms"));
    EXPECT_EQ(ru.msSuffix(120), QStringLiteral("120 мс"));
    EXPECT_EQ(en.v41SpeedStreams(1), QStringLiteral("1 stream"));
    EXPECT_EQ(en.v41SpeedStreams(4), QStringLiteral("4 streams"));
    EXPECT_EQ(ru.v41SpeedStreams(1), QStringLiteral("1 поток"));
    EXPECT_EQ(ru.v41SpeedStreams(4), QStringLiteral("4 потока"));
    EXPECT_EQ(ru.v41SpeedStreams(8), QStringLiteral("8 потоков"));
    EXPECT_EQ(en.expiresInDays(1), QStringLiteral("Your subscription expires in 1 day"));
    EXPECT_EQ(en.expiresInDays(0), QStringLiteral("Your subscription expires in 0 days"));
    // No "many" form of its own: 5 and 12 take "other", which is " дней".
    EXPECT_EQ(ru.expiresInDays(1), QStringLiteral("Ваша подписка истекает через 1 день"));
    EXPECT_EQ(ru.expiresInDays(2), QStringLiteral("Ваша подписка истекает через 2 дня"));
    EXPECT_EQ(ru.expiresInDays(5), QStringLiteral("Ваша подписка истекает через 5 дней"));
    EXPECT_EQ(ru.expiresInDays(12), QStringLiteral("Ваша подписка истекает через 12 дней"));
}

TEST(AppL10nLookup, LanguagesAndTheirFallback)
{
    EXPECT_EQ(lookupAppL10n(AppLocale::parse(u"en"))->localeName(), QStringLiteral("en"));
    EXPECT_EQ(lookupAppL10n(AppLocale::parse(u"ru_RU"))->localeName(), QStringLiteral("ru"));
    try {
        lookupAppL10n(AppLocale::parse(u"de_DE"));
        // Leaves the test at once, so when nothing is thrown the delegate checks below are not
        // reached.
        FAIL() << "German must not load";
    } catch (const AppL10nLoadError &e) {
        EXPECT_TRUE(
            e.message().startsWith(QStringLiteral("AppL10n.delegate failed to load unsupported locale \"de_DE\". ")))
            << e.what();
        // The prefix checked above is 60 characters long, so this asks for at least 11 more after
        // it without fixing their wording.
        EXPECT_GT(e.message().size(), 70);
    }

    const AppL10nDelegate delegate;
    EXPECT_TRUE(delegate.isSupported(AppLocale::parse(u"ru")));
    EXPECT_TRUE(delegate.isSupported(AppLocale::parse(u"en_GB")));
    EXPECT_FALSE(delegate.isSupported(AppLocale::parse(u"de")));
    EXPECT_FALSE(delegate.isSupported(AppLocale::parse(u"")));
    EXPECT_FALSE(delegate.shouldReload(AppL10nDelegate()));
    EXPECT_NE(dynamic_cast<const AppL10nRu *>(delegate.load(AppLocale::parse(u"ru")).get()), nullptr);
}

// A stored language wins over the system's, a missing one leaves the choice to the system, and a
// system language without a catalogue, such as de_DE, ends in English.
TEST(AppL10nLookup, ResolutionFollowsSettingThenSystem)
{
    struct Case {
        std::optional<const char16_t *> setting;
        const char16_t *system;
        const char16_t *expected;
    };
    const Case cases[] = {
        {std::nullopt, u"de_DE", u"en"},
        {std::nullopt, u"ru_RU", u"ru"},
        {u"en", u"ru_RU", u"en"},
        {u"ru", u"en_US", u"ru"},
        {std::nullopt, u"", u"en"},
        {u"", u"ru_RU", u"ru"}, // an empty stored code counts as no setting
        {std::nullopt, u"ru-Cyrl-RU", u"ru"},
    };
    for (const Case &c : cases) {
        std::optional<AppLocale> setting;
        if (c.setting)
            setting = AppLocale::parse(*c.setting);
        EXPECT_EQ(resolveAppLocale(setting, AppLocale::parse(c.system)).languageCode, QString::fromUtf16(c.expected))
            << QString::fromUtf16(c.system).toStdString();
    }
    EXPECT_EQ(canonicalLanguageCode(u"iw"), QStringLiteral("he"));
    EXPECT_EQ(canonicalLanguageCode(u"in"), QStringLiteral("id"));
    EXPECT_EQ(AppLocale::parse(u"ru_RU.UTF-8").toString(), QStringLiteral("ru_RU"));
}

TEST(AppL10nLookup, InstalledCatalogueIsWhatScreensSee)
{
    EXPECT_EQ(AppL10n::of()->localeName(), QStringLiteral("en"));
    AppL10n::install(lookupAppL10n(AppLocale::parse(u"ru")));
    EXPECT_TRUE(AppL10n::of()->isRussian());
    // Runs even if a check above failed, since those do not stop the test. Without it later tests
    // in the same process would read Russian texts, and the first check here would fail on a
    // repeated run.
    AppL10n::install(std::make_shared<AppL10nEn>());
    EXPECT_FALSE(AppL10n::of()->isRussian());
}
