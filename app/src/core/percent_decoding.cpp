/*
 * Decodes in two steps, first gathering raw bytes and then reading them all as UTF-8, because one
 * character may be spread over several escapes: "%C3%A9" gives the bytes C3 and A9, which together
 * are one "é". Text with nothing to replace is returned early.
 */
#include "core/percent_decoding.h"

#include "core/text_util.h"

#include <QByteArray>

#include <algorithm>

namespace mirvo {

int hexDigitValue(char16_t c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::optional<QString> percentDecode(QStringView text, bool plusAsSpace, PercentEscapes escapes)
{
    if (!text.contains(u'%') && !(plusAsSpace && text.contains(u'+')))
        return text.toString();

    // Written in place: escapes and ASCII, nearly all of a link's name, byte by byte; any other
    // characters a run at a time. No UTF-16 unit takes more than three bytes.
    QByteArray bytes(text.size() * 3, Qt::Uninitialized);
    char *out = bytes.data();
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c == u'%') {
            // Both digits must lie inside the text, so a "%4" at its end counts as invalid. For
            // "%2F" the values 2 and 15 give 2 * 16 + 15 = 47, a "/".
            const int hi = i + 2 < text.size() ? hexDigitValue(text[i + 1].unicode()) : -1;
            const int lo = i + 2 < text.size() ? hexDigitValue(text[i + 2].unicode()) : -1;
            if (hi >= 0 && lo >= 0) {
                *out++ = char(hi * 16 + lo);
                i += 2;
                continue;
            }
            if (escapes == PercentEscapes::RefuseInvalid)
                return std::nullopt;
            *out++ = '%';
        } else if (plusAsSpace && c == u'+') {
            *out++ = ' ';
        } else if (c < 0x80) {
            *out++ = char(c);
        } else {
            // The run is converted whole because a surrogate pair split in two could not be
            // encoded.
            qsizetype end = i + 1;
            while (end < text.size() && text[end].unicode() >= 0x80)
                ++end;
            const QByteArray run = text.mid(i, end - i).toUtf8();
            out = std::copy(run.cbegin(), run.cend(), out);
            // The loop's own increment then lands on `end`.
            i = end - 1;
        }
    }
    // Drops the unwritten tail, which is uninitialized, before decoding.
    bytes.truncate(out - bytes.constData());
    return decodeUtf8Strict(bytes);
}

} // namespace mirvo
