#pragma once

#include <QString>
#include <QStringView>

#include <optional>

namespace mirvo {

// A language with an optional country, as the settings store and the system report it.
struct AppLocale {
    QString languageCode; // "en", "ru", "de", …
    QString countryCode; // "RU", "US", … or empty

    // Reads "ru", "ru_RU", "ru-RU" or "ru_RU.UTF-8"; the language is lower-cased and the
    // country upper-cased. An empty text gives an empty language.
    static AppLocale parse(QStringView text);

    // "ru" or "ru_RU".
    QString toString() const;

    bool operator==(const AppLocale &) const = default;
};

// The current form of a deprecated ISO 639 language code ("iw" → "he", "in" → "id"); any other
// code unchanged.
QString canonicalLanguageCode(QStringView languageCode);

// The supported locales, in order: English, then Russian.
inline constexpr const char16_t *kSupportedLanguageCodes[] = {u"en", u"ru"};

// Which catalogue the screens use: the app's own locale when one is set, else the system's
// preferred one; Russian when that locale's language is Russian, English in every other case.
AppLocale resolveAppLocale(const std::optional<AppLocale> &appLocale, const AppLocale &systemLocale);

// The system's preferred locale as the platform reports it.
AppLocale systemPreferredLocale();

} // namespace mirvo
