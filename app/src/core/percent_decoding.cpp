#include "core/percent_decoding.h"

#include "core/text_util.h"

#include <QByteArray>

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

    QByteArray bytes;
    bytes.reserve(text.size());
    qsizetype runStart = 0; // start of the plain characters not yet copied
    const auto flush = [&](qsizetype end) {
        if (end > runStart)
            bytes.append(text.mid(runStart, end - runStart).toUtf8());
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c == u'%') {
            const int hi = i + 2 < text.size() ? hexDigitValue(text[i + 1].unicode()) : -1;
            const int lo = i + 2 < text.size() ? hexDigitValue(text[i + 2].unicode()) : -1;
            if (hi >= 0 && lo >= 0) {
                flush(i);
                bytes.append(char(hi * 16 + lo));
                i += 2;
                runStart = i + 1;
                continue;
            }
            if (escapes == PercentEscapes::RefuseInvalid)
                return std::nullopt;
        } else if (plusAsSpace && c == u'+') {
            flush(i);
            bytes.append(' ');
            runStart = i + 1;
        }
    }
    flush(text.size());
    return decodeUtf8Strict(bytes);
}

} // namespace mirvo
