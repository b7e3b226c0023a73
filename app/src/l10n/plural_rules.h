#pragma once

#include <QString>
#include <QStringView>

#include <optional>

namespace mirvo {

// The CLDR plural categories. Only integer counts are ever shown, so only the integer rules of
// each language are needed.
enum class PluralCategory { Zero, One, Two, Few, Many, Other };

// The category of an integer count under the rules of a locale name ("en", "ru", "ru_RU").
// Languages without rules of their own here follow English.
PluralCategory pluralCategory(QStringView localeName, qint64 count);

// The forms one message defines; a form left out falls back to `other`.
struct PluralForms {
    QString other;
    std::optional<QString> zero = {};
    std::optional<QString> one = {};
    std::optional<QString> two = {};
    std::optional<QString> few = {};
    std::optional<QString> many = {};
};

// The form of `forms` for `count` under the locale's rules.
QString pluralForm(QStringView localeName, qint64 count, const PluralForms &forms);

} // namespace mirvo
