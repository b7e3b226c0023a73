#pragma once

#include <QString>

#include <optional>

namespace mirvo {

class CountryFlag {
public:
    // The code trimmed and upper-cased, "UK" read as "GB" and "USA" as "US"; answered only
    // when it is then exactly two letters A-Z.
    static std::optional<QString> normalizeIsoForFlag(const std::optional<QString> &code);
};

} // namespace mirvo
