#pragma once

#include <QString>

#include <optional>

namespace mirvo {

// Countries of servers as flags: read from titles (a flag emoji, a two-letter code, "UK", "USA"),
// turned into flag emoji, and stripped from the start of titles.
class CountryFlag {
public:
    // The code trimmed and upper-cased, "UK" read as "GB" and "USA" as "US"; answered only
    // when it is then exactly two letters A-Z.
    static std::optional<QString> normalizeIsoForFlag(const std::optional<QString> &code);
    // The two letters of a text that is (after trimming) exactly one flag emoji.
    static std::optional<QString> isoFromEmoji(const QString &text);
    // The first flag emoji anywhere in the text.
    static std::optional<QString> extractEmojiFromText(const QString &text);
    // The country code in a free text such as a server title: its flag, then its letters as a
    // whole, then word by word, then a lone pair of capitals.
    static std::optional<QString> isoFromText(const std::optional<QString> &text);
    // The flag emoji of a code (normalised first).
    static std::optional<QString> emojiFromIsoCode(const std::optional<QString> &code);
    // The title without the flags it starts with and with white space collapsed; a title that
    // is only flags stays as it is.
    static QString titleWithoutLeadingFlag(const QString &title);
};

} // namespace mirvo
