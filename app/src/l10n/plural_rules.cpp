/*
 * Picks the grammatical form of a counted text. pluralForm asks pluralCategory for the count's
 * category, which cuts the locale name down to its language and applies the Russian rules or the
 * English ones, and then returns the matching form.
 */
#include "l10n/plural_rules.h"

namespace mirvo {

namespace {

QStringView languageOf(QStringView localeName)
{
    for (qsizetype i = 0; i < localeName.size(); ++i) {
        if (localeName[i] == u'_' || localeName[i] == u'-')
            return localeName.left(i);
    }
    return localeName;
}

// 21 is One, but 11 is Many; 22 is Few, but 12 to 14 are Many; 0 and 5 are Many. The tests on
// mod100 take the teens out, so 111 is Many too.
PluralCategory russianCategory(quint64 n)
{
    const quint64 mod10 = n % 10;
    const quint64 mod100 = n % 100;
    if (mod10 == 1 && mod100 != 11)
        return PluralCategory::One;
    if (mod10 >= 2 && mod10 <= 4 && (mod100 < 12 || mod100 > 14))
        return PluralCategory::Few;
    return PluralCategory::Many;
}

} // namespace

PluralCategory pluralCategory(QStringView localeName, qint64 count)
{
    // The rules look at the digits of the number, so a negative count is judged by its magnitude.
    const quint64 n = count < 0 ? 0 - static_cast<quint64>(count) : static_cast<quint64>(count);
    const QStringView language = languageOf(localeName);
    if (language.compare(u"ru", Qt::CaseInsensitive) == 0)
        return russianCategory(n);
    return n == 1 ? PluralCategory::One : PluralCategory::Other;
}

QString pluralForm(QStringView localeName, qint64 count, const PluralForms &forms)
{
    const std::optional<QString> *chosen = nullptr;
    switch (pluralCategory(localeName, count)) {
    case PluralCategory::Zero:
        chosen = &forms.zero;
        break;
    case PluralCategory::One:
        chosen = &forms.one;
        break;
    case PluralCategory::Two:
        chosen = &forms.two;
        break;
    case PluralCategory::Few:
        chosen = &forms.few;
        break;
    case PluralCategory::Many:
        chosen = &forms.many;
        break;
    case PluralCategory::Other:
        break;
    }
    // An unset form, like the category Other, gives `other`, so that field must always be filled.
    return chosen && chosen->has_value() ? **chosen : forms.other;
}

} // namespace mirvo
