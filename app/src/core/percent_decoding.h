#pragma once

// Percent-decoding of URI parts into text. Share links and deep links are written by many tools;
// callers differ only in whether a "%" that does not start an escape is tolerated.

#include <QString>
#include <QStringView>

#include <optional>

namespace mirvo {

enum class PercentEscapes {
    KeepInvalid, // a "%" without two hexadecimal digits stays as written
    RefuseInvalid, // such a "%" makes the whole text unreadable
};

// The value of one hexadecimal digit, or -1.
int hexDigitValue(char16_t c);

// Decodes escapes as UTF-8 bytes; with `plusAsSpace` a "+" becomes a blank (form encoding).
// Nothing when the decoded bytes are not UTF-8, or for an invalid escape under RefuseInvalid.
std::optional<QString> percentDecode(
    QStringView text, bool plusAsSpace = false, PercentEscapes escapes = PercentEscapes::KeepInvalid);

} // namespace mirvo
