/*
 * Reads locale names into a language and a country and reduces them to one of the two catalogue
 * languages. The system's preferred name goes through parse(), and resolveAppLocale weighs a
 * system locale against the app's own setting, comparing languages by their canonical code.
 */
#include "l10n/app_locale.h"

#include <QLocale>

namespace mirvo {

AppLocale AppLocale::parse(QStringView text)
{
    // A view into the caller's text; nothing is copied until the codes are taken out as strings.
    // "ru_RU.UTF-8" shrinks to "ru_RU", then splits at index 2 into "ru" and "RU".
    QStringView rest = text.trimmed();
    // Drop an encoding or modifier suffix such as ".UTF-8" or "@euro".
    for (qsizetype i = 0; i < rest.size(); ++i) {
        if (rest[i] == u'.' || rest[i] == u'@') {
            rest = rest.left(i);
            break;
        }
    }
    AppLocale locale;
    qsizetype cut = -1;
    for (qsizetype i = 0; i < rest.size(); ++i) {
        if (rest[i] == u'_' || rest[i] == u'-') {
            cut = i;
            break;
        }
    }
    // No separator means a bare language: "RU" gives the language "ru" and no country.
    if (cut < 0) {
        locale.languageCode = rest.toString().toLower();
        return locale;
    }
    locale.languageCode = rest.left(cut).toString().toLower();
    QStringView country = rest.mid(cut + 1);
    // "zh-Hant-TW": the region is the last subtag.
    const qsizetype last = country.lastIndexOf(u'-');
    if (last >= 0)
        country = country.mid(last + 1);
    locale.countryCode = country.toString().toUpper();
    return locale;
}

QString AppLocale::toString() const
{
    return countryCode.isEmpty() ? languageCode : languageCode + u'_' + countryCode;
}

QString canonicalLanguageCode(QStringView languageCode)
{
    struct Replacement {
        const char16_t *deprecated;
        const char16_t *current;
    };
    // The two-letter codes ISO 639 withdrew and still found in older systems' locale lists.
    static constexpr Replacement kReplacements[] = {
        {u"in", u"id"},
        {u"iw", u"he"},
        {u"ji", u"yi"},
        {u"jw", u"jv"},
        {u"mo", u"ro"},
    };
    for (const Replacement &r : kReplacements) {
        if (languageCode == QStringView(r.deprecated))
            return QString::fromUtf16(r.current);
    }
    return languageCode.toString();
}

AppLocale resolveAppLocale(const std::optional<AppLocale> &appLocale, const AppLocale &systemLocale)
{
    // A set locale with an empty language counts as not set, so the system's locale decides.
    const AppLocale &candidate = appLocale && !appLocale->languageCode.isEmpty() ? *appLocale : systemLocale;
    // The country is dropped: "ru_KZ" gives plain "ru", and "de_DE" gives "en".
    if (canonicalLanguageCode(candidate.languageCode) == u"ru")
        return AppLocale {QStringLiteral("ru"), {}};
    return AppLocale {QStringLiteral("en"), {}};
}

AppLocale systemPreferredLocale()
{
    const QStringList languages = QLocale::system().uiLanguages();
    return AppLocale::parse(languages.isEmpty() ? QLocale::system().name() : languages.first());
}

} // namespace mirvo
