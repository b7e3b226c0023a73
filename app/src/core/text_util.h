#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>
#include <optional>

namespace mirvo {

// True for the characters that trimming removes: ASCII white space, the Unicode space
// separators, line/paragraph separators, NEL and the byte-order mark U+FEFF.
bool isTrimmableSpace(QChar c);

// Removes white space and U+FEFF at both ends. All length and cut rules of the program count
// UTF-16 code units, which QString already does.
QString trimText(QStringView text);
// The same cut as a view of `text`, without a copy.
QStringView trimmedView(QStringView text);

// trimText that hands back the text itself, sharing its storage, when nothing is to be trimmed
// (the usual case for a large downloaded body).
QString trimmedShared(const QString &text);

// QString::toLower of the text; ASCII text (schemes, hosts, keys: nearly every text lowered while
// a subscription is read) is lowered without the Unicode case tables.
QString lowerCased(QStringView text);

// True when there is no text or it is empty once trimmed.
bool isBlank(const std::optional<QString> &text);

// Removes one leading U+FEFF, if present.
QString stripLeadingBom(QStringView text);

// Trims, then removes one leading U+FEFF: the usual way server texts are cleaned before parsing.
QString trimAndStripBom(QStringView text);

// A text that went through a Latin-1 decoder carries the UTF-8 byte-order mark as the three
// characters U+00EF U+00BB U+00BF, not always at the start: where the first of them begins, or -1.
inline constexpr qsizetype kMojibakeBomLength = 3;
qsizetype indexOfMojibakeBom(QStringView text);

// The general integer reader: blanks around the digits are ignored, an optional "+" or "-",
// then decimal digits or "0x"/"0X" and hexadecimal digits. Anything that does not fit in
// 64 signed bits, or any other character, gives nothing.
std::optional<qint64> parseInteger(QStringView text);

// A strict decimal reader (optional sign, digits only, nothing around them).
std::optional<qint64> parseDecimalInteger(QStringView text);

// The first `maxUnits` UTF-16 units followed by "…" when the text is longer, else the text.
QString cutWithEllipsis(const QString &text, qsizetype maxUnits);

// Decodes UTF-8 strictly: nothing when the bytes are not well-formed UTF-8. A leading
// byte-order mark stays in the text as U+FEFF; callers that care strip it themselves.
std::optional<QString> decodeUtf8Strict(const QByteArray &bytes);

// Decodes UTF-8, replacing malformed sequences with U+FFFD; a leading BOM stays as U+FEFF.
QString decodeUtf8Lenient(const QByteArray &bytes);

// The UTF-8 of decodeUtf8Lenient(bytes): the bytes themselves, shared, when they are well-formed
// (a large body usually is, and is not copied).
QByteArray normalizedUtf8(const QByteArray &bytes);

// The length in UTF-16 units of the text that well-formed UTF-8 encodes, without decoding it.
qsizetype utf16Length(QByteArrayView utf8);

} // namespace mirvo
