/*
 * Converts between Qt strings and Base64 bytes. The lenient decoder only normalises its text and
 * then calls the strict one, so a single routine decides what is valid.
 */
#include "core/base64.h"

#include "core/text_util.h"

namespace mirvo {

std::optional<QByteArray> base64DecodeStrict(QStringView text, Base64Options options)
{
    qsizetype data = text.size();
    // Counts the trailing "=" from the end: "QUI=" leaves data at 3, so the size is worked out
    // from a length of 4 with 1 padding character.
    while (data > 0 && text[data - 1] == u'=')
        --data;
    const std::optional<std::size_t> size = base64DecodedSize(text.size(), text.size() - data, options);
    if (!size)
        return std::nullopt;
    // Sized once and written in place: appending byte by byte was most of the cost of reading
    // the payload of every vmess link of a large subscription.
    QByteArray out(qsizetype(*size), Qt::Uninitialized);
    if (!decodeBase64Into(std::u16string_view(text.utf16(), text.size()), options, out.data()))
        return std::nullopt;
    return out;
}

std::optional<QByteArray> base64DecodeLenient(QStringView text)
{
    QString compact;
    // The loop at the end adds at most three "=", so this one allocation is enough.
    compact.reserve(text.size() + 3);
    for (QChar c : text) {
        if (isTrimmableSpace(c))
            continue;
        if (c == u'-')
            compact.append(u'+');
        else if (c == u'_')
            compact.append(u'/');
        else
            compact.append(c);
    }
    // Six characters get two "=", eight get none, and an empty text stays empty.
    while (compact.size() % 4 != 0)
        compact.append(u'=');
    return base64DecodeStrict(compact, {Base64Alphabet::Standard, Base64Padding::Required});
}

QString base64Encode(const QByteArray &bytes, Base64Alphabet alphabet, bool withPadding)
{
    QByteArray::Base64Options options
        = alphabet == Base64Alphabet::UrlSafe ? QByteArray::Base64UrlEncoding : QByteArray::Base64Encoding;
    if (!withPadding)
        options |= QByteArray::OmitTrailingEquals;
    return QString::fromLatin1(bytes.toBase64(options));
}

} // namespace mirvo
