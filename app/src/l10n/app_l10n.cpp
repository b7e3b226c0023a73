/*
 * Serves the user-visible texts in English and Russian. One list of entries is expanded several
 * times, into a table, an index and one getter per entry, so these expansions share one order. A
 * catalogue object holds only its locale name and table column; texts with numbers are composed by
 * the two subclasses, with pluralForm choosing the noun's form. Screens read the shared current
 * catalogue through of(), install() replaces it, and lookupAppL10n and the delegate build one from
 * a locale.
 */
#include "l10n/app_l10n.h"

#include "l10n/plural_rules.h"

namespace mirvo {

namespace {

struct CatalogueText {
    const char16_t *key;
    const char16_t *english;
    const char16_t *russian;
};

constexpr CatalogueText kTexts[] = {
#define MIRVO_L10N_TEXT(getter, englishText, russianText) {u"" #getter, englishText, russianText},
#include "l10n/app_l10n_texts.inc"
#undef MIRVO_L10N_TEXT
};

// Enumerators count from 0 in the order of the same include, so each one is the row number of its
// text in kTexts. Reordering one expansion alone would make getters return another row's text.
enum class TextIndex : int {
#define MIRVO_L10N_TEXT(getter, englishText, russianText) getter,
#include "l10n/app_l10n_texts.inc"
#undef MIRVO_L10N_TEXT
};

// Screens read the catalogue on the main thread only, like every other piece of UI state.
std::shared_ptr<const AppL10n> &currentCatalogue()
{
    // Starts as English and is created on the first call, so of() has a catalogue to return before
    // any install().
    static std::shared_ptr<const AppL10n> current = std::make_shared<AppL10nEn>();
    return current;
}

QString number(qint64 value)
{
    return QString::number(value);
}

} // namespace

// toStdString encodes as UTF-8 and message() decodes UTF-8 again, so non-Latin text survives the
// trip through what().
AppL10nLoadError::AppL10nLoadError(const QString &message) : std::runtime_error(message.toStdString()) { }

AppL10n::AppL10n(QString localeName, Column column) : m_localeName(std::move(localeName)), m_column(column) { }

// The row index is fixed at compile time and only the column is chosen at run time, so a getter
// needs no search, unlike textForKey.
#define MIRVO_L10N_TEXT(getter, englishText, russianText)                                                              \
    QString AppL10n::getter() const                                                                                    \
    {                                                                                                                  \
        const CatalogueText &t = kTexts[static_cast<int>(TextIndex::getter)];                                          \
        return QString::fromUtf16(m_column == Column::Russian ? t.russian : t.english);                                \
    }
#include "l10n/app_l10n_texts.inc"
#undef MIRVO_L10N_TEXT

std::optional<QString> AppL10n::textForKey(QStringView key) const
{
    for (const CatalogueText &t : kTexts) {
        if (key == QStringView(t.key))
            return QString::fromUtf16(m_column == Column::Russian ? t.russian : t.english);
    }
    return std::nullopt;
}

QStringList AppL10n::textKeys()
{
    QStringList keys;
    keys.reserve(std::size(kTexts));
    for (const CatalogueText &t : kTexts)
        keys << QString::fromUtf16(t.key);
    return keys;
}

std::shared_ptr<const AppL10n> AppL10n::of()
{
    // The caller gets its own shared reference, so a catalogue it still holds outlives a later
    // install().
    return currentCatalogue();
}

void AppL10n::install(std::shared_ptr<const AppL10n> catalogue)
{
    // A null catalogue leaves the current one in place, which keeps the result of of() non-null.
    if (!catalogue)
        return;
    currentCatalogue() = std::move(catalogue);
}

// English

AppL10nEn::AppL10nEn() : AppL10n(QStringLiteral("en"), Column::English) { }

QString AppL10nEn::msSuffix(qint64 value) const
{
    return number(value) + QStringLiteral(" ms");
}

// 1 gives "1 day left", while 0 and 3 give "0 days left" and "3 days left".
QString AppL10nEn::v41CardLeft(qint64 days, const QString &date) const
{
    const QString n = number(days);
    const QString count
        = pluralForm(localeName(), days, {.other = n + QStringLiteral(" days"), .one = n + QStringLiteral(" day")});
    return count + QStringLiteral(" left · until ") + date;
}

QString AppL10nEn::v41SpeedStreams(qint64 count) const
{
    const QString n = number(count);
    return pluralForm(
        localeName(), count, {.other = n + QStringLiteral(" streams"), .one = n + QStringLiteral(" stream")});
}

QString AppL10nEn::expiresInDays(qint64 days) const
{
    const QString n = number(days);
    return QStringLiteral("Your subscription expires in ")
        + pluralForm(localeName(), days, {.other = n + QStringLiteral(" days"), .one = n + QStringLiteral(" day")});
}

// Russian

AppL10nRu::AppL10nRu() : AppL10n(QStringLiteral("ru"), Column::Russian) { }

QString AppL10nRu::msSuffix(qint64 value) const
{
    return number(value) + QStringLiteral(" мс");
}

// 21 takes "день", 3 and 22 take "дня", and 0, 5 and 11 take "дней". The Russian rules never yield
// Other, so that form is only the fallback.
QString AppL10nRu::v41CardLeft(qint64 days, const QString &date) const
{
    const QString n = number(days);
    const QString count = pluralForm(localeName(), days,
        {.other = n + QStringLiteral(" дня"),
            .one = n + QStringLiteral(" день"),
            .few = n + QStringLiteral(" дня"),
            .many = n + QStringLiteral(" дней")});
    return QStringLiteral("Осталось ") + count + QStringLiteral(" · до ") + date;
}

QString AppL10nRu::v41SpeedStreams(qint64 count) const
{
    const QString n = number(count);
    return pluralForm(localeName(), count,
        {.other = n + QStringLiteral(" потока"),
            .one = n + QStringLiteral(" поток"),
            .few = n + QStringLiteral(" потока"),
            .many = n + QStringLiteral(" потоков")});
}

// 5 falls into Many, which is left unset here, so pluralForm returns the `other` text, "5 дней"; 2
// gives "2 дня".
QString AppL10nRu::expiresInDays(qint64 days) const
{
    const QString n = number(days);
    // This message has no form of its own for "many": those counts take the "other" form.
    return QStringLiteral("Ваша подписка истекает через ")
        + pluralForm(localeName(), days,
            {.other = n + QStringLiteral(" дней"),
                .one = n + QStringLiteral(" день"),
                .few = n + QStringLiteral(" дня")});
}

std::unique_ptr<AppL10n> lookupAppL10n(const AppLocale &locale)
{
    // Only the language decides, so "ru_RU" and "ru" give the same catalogue. The comparison is
    // case-sensitive and expects the lower-case code that AppLocale::parse produces.
    const QString language = canonicalLanguageCode(locale.languageCode);
    if (language == u"en")
        return std::make_unique<AppL10nEn>();
    if (language == u"ru")
        return std::make_unique<AppL10nRu>();
    throw AppL10nLoadError(QStringLiteral("AppL10n.delegate failed to load unsupported locale \"%1\". "
                                          "Please report this problem to the developers of the program.")
                               .arg(locale.toString()));
}

// Must accept the same languages as lookupAppL10n: one accepted only here would make load() throw.
bool AppL10nDelegate::isSupported(const AppLocale &locale) const
{
    const QString language = canonicalLanguageCode(locale.languageCode);
    return language == u"en" || language == u"ru";
}

std::shared_ptr<const AppL10n> AppL10nDelegate::load(const AppLocale &locale) const
{
    return lookupAppL10n(locale);
}

bool AppL10nDelegate::shouldReload(const AppL10nDelegate &) const
{
    return false;
}

} // namespace mirvo
