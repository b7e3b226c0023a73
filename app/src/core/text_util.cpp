/*
 * Trims, lowers, cuts, parses and decodes text by one set of rules. The trimming functions rest on
 * trimmedView, and both integer readers go through parseSigned, which takes off the sign and
 * prefix, to accumulate, which reads the digits. Malformed numbers, and bytes that fail strict
 * decoding, come back as an empty optional. No state is kept between calls.
 */
#include "core/text_util.h"

#include "base/trimmable_space.h"

#include <QStringDecoder>

#include <limits>

namespace mirvo {

bool isTrimmableSpace(QChar c)
{
    return isTrimmableSpaceCodePoint(c.unicode());
}

QStringView trimmedView(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isTrimmableSpace(text[begin]))
        ++begin;
    while (end > begin && isTrimmableSpace(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

QString trimText(QStringView text)
{
    return trimmedView(text).toString();
}

QString trimmedShared(const QString &text)
{
    const QStringView trimmed = trimmedView(text);
    return trimmed.size() == text.size() ? text : trimmed.toString();
}

QString lowerCased(QStringView text)
{
    QString lower(text.size(), Qt::Uninitialized);
    char16_t *write = reinterpret_cast<char16_t *>(lower.data());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        // The first non-ASCII unit drops the partial result and hands the whole text to Qt, whose
        // case mapping may change the length.
        if (c >= 0x80)
            return text.toString().toLower();
        write[i] = c >= 'A' && c <= 'Z' ? char16_t(c + ('a' - 'A')) : c;
    }
    // An empty view goes through toString so that a null one gives a null string.
    return text.isEmpty() ? text.toString() : lower;
}

bool isBlank(const std::optional<QString> &text)
{
    return !text || trimText(*text).isEmpty();
}

QString stripLeadingBom(QStringView text)
{
    if (!text.isEmpty() && text.front() == QChar(0xFEFF))
        return text.mid(1).toString();
    return text.toString();
}

QString trimAndStripBom(QStringView text)
{
    return stripLeadingBom(trimText(text));
}

qsizetype indexOfMojibakeBom(QStringView text)
{
    // Looking for one character first is several times cheaper than for the three, and almost
    // every text (each link of a large subscription is searched) has none of it.
    if (!text.contains(QChar(0xEF)))
        return -1;
    return text.indexOf(QStringView(u"\u00EF\u00BB\u00BF"));
}

namespace {

std::optional<qint64> accumulate(QStringView digits, int base, bool negative)
{
    if (digits.isEmpty())
        return std::nullopt;
    // Accumulate as a negative number so that the minimum value fits.
    qint64 value = 0;
    const qint64 min = std::numeric_limits<qint64>::min();
    for (QChar c : digits) {
        int d;
        const char16_t u = c.unicode();
        if (u >= '0' && u <= '9')
            d = u - '0';
        else if (base == 16 && u >= 'a' && u <= 'f')
            d = u - 'a' + 10;
        else if (base == 16 && u >= 'A' && u <= 'F')
            d = u - 'A' + 10;
        else
            return std::nullopt;
        // Tests before multiplying, so the product cannot overflow. Division rounds towards zero:
        // in base 10 with value -922337203685477580, a digit 8 gives that same limit and passes,
        // reaching the minimum exactly, while a digit 9 gives -922337203685477579 and is refused.
        if (value < (min + d) / base)
            return std::nullopt;
        value = value * base - d;
    }
    if (!negative) {
        // 9223372036854775808 without a minus has no positive qint64, and negating the minimum
        // would overflow.
        if (value == min)
            return std::nullopt;
        return -value;
    }
    return value;
}

std::optional<qint64> parseSigned(QStringView text, bool allowHex)
{
    bool negative = false;
    if (!text.isEmpty() && (text.front() == u'+' || text.front() == u'-')) {
        negative = text.front() == u'-';
        text = text.mid(1);
    }
    // With nothing after it, "0x" is read as decimal and fails at the x; "-0x10" gives -16.
    if (allowHex && text.size() > 2 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X'))
        return accumulate(text.mid(2), 16, negative);
    return accumulate(text, 10, negative);
}

} // namespace

std::optional<qint64> parseInteger(QStringView text)
{
    const QString trimmed = trimText(text);
    return parseSigned(trimmed, true);
}

std::optional<qint64> parseDecimalInteger(QStringView text)
{
    return parseSigned(text, false);
}

QString cutWithEllipsis(const QString &text, qsizetype maxUnits)
{
    if (text.size() <= maxUnits)
        return text;
    return text.left(maxUnits) + QChar(0x2026);
}

namespace {

// Qt drops a leading BOM by default; the program's text rules want to see it.
constexpr auto kKeepBom = QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom;

} // namespace

std::optional<QString> decodeUtf8Strict(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, kKeepBom);
    // decode() returns a lazy result that is converted on assignment to QString, so hasError() has
    // to be asked afterwards. A stateless decoder also counts a sequence cut short at the end as
    // an error.
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

QString decodeUtf8Lenient(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, kKeepBom);
    return decoder.decode(bytes);
}

QByteArray normalizedUtf8(const QByteArray &bytes)
{
    if (bytes.isValidUtf8())
        return bytes;
    return decodeUtf8Lenient(bytes).toUtf8();
}

qsizetype utf16Length(QByteArrayView utf8)
{
    qsizetype units = 0;
    for (const char c : utf8) {
        const auto byte = uchar(c);
        // The seven bytes of "a", U+00E9 and U+1F600 count as 1 + 1 + 2 = 4 units.
        if ((byte & 0xC0) != 0x80) // not a continuation: a character starts here
            units += byte >= 0xF0 ? 2 : 1; // beyond the BMP: a surrogate pair
    }
    return units;
}

} // namespace mirvo
