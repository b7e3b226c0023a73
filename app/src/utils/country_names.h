#pragma once

#include <QString>
#include <QStringView>

#include <optional>

namespace mirvo {

// Country names in Russian and English by ISO 3166-1 alpha-2 code, and the country a server's
// display text names.
class CountryNames {
public:
    // The code trimmed and upper-cased, "UK" read as "GB" and "USA" as "US"; answered only when
    // it is then exactly two letters A-Z.
    static std::optional<QString> normalizeIso(const std::optional<QString> &code);

    // The name of a code ("uk" and "usa" are understood) in the locale's language: Russian when
    // the locale begins with "ru", else English. Nothing for an invalid or unknown code.
    static std::optional<QString> of(const std::optional<QString> &code, QStringView localeName);

    static bool isKnown(const std::optional<QString> &code);

    // The code of the country named in the text as a whole word ("Santiago, Chile" → CL). The
    // longest matching name wins; names shorter than four characters are never matched.
    static std::optional<QString> isoFromName(QStringView text);
};

} // namespace mirvo
