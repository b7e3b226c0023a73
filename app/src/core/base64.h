#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <optional>

namespace mirvo {

enum class Base64Alphabet {
    Standard, // "+" and "/"
    UrlSafe, // "-" and "_"
    Either, // both, even mixed, as servers in the wild send
};

enum class Base64Padding {
    Required, // the length is a multiple of four, "=" where due
    Optional, // "=" may be left out, but when present it must be right
};

struct Base64Options {
    Base64Alphabet alphabet = Base64Alphabet::Either;
    Base64Padding padding = Base64Padding::Required;
};

// Strict reader: every character must belong to the alphabet, padding only at the end and of
// the right length, and the unused bits of the last character must be zero-tolerant (ignored).
// Nothing on any violation.
std::optional<QByteArray> base64DecodeStrict(QStringView text, Base64Options options = {});

// Lenient reader used for texts pasted or served by others: trims, drops all white space, maps
// the URL-safe alphabet onto the standard one, pads with "=" to a multiple of four, then reads
// strictly. Nothing when it still does not decode.
std::optional<QByteArray> base64DecodeLenient(QStringView text);

// Standard or URL-safe alphabet, with or without the trailing "=".
QString base64Encode(
    const QByteArray &bytes, Base64Alphabet alphabet = Base64Alphabet::Standard, bool withPadding = true);

} // namespace mirvo
