#include "core/base64.h"

#include "core/text_util.h"

namespace mirvo {

namespace {

int sextet(char16_t c, Base64Alphabet alphabet)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    const bool standard = alphabet != Base64Alphabet::UrlSafe;
    const bool urlSafe = alphabet != Base64Alphabet::Standard;
    if ((c == '+' && standard) || (c == '-' && urlSafe))
        return 62;
    if ((c == '/' && standard) || (c == '_' && urlSafe))
        return 63;
    return -1;
}

} // namespace

std::optional<QByteArray> base64DecodeStrict(QStringView text, Base64Options options)
{
    qsizetype dataLength = text.size();
    while (dataLength > 0 && text[dataLength - 1] == u'=')
        --dataLength;
    const qsizetype padLength = text.size() - dataLength;
    if (padLength > 2)
        return std::nullopt;
    if (dataLength % 4 == 1)
        return std::nullopt;
    if (padLength > 0 || options.padding == Base64Padding::Required) {
        if (text.size() % 4 != 0)
            return std::nullopt;
    }

    // Sized once and written in place: appending byte by byte was most of the cost of reading
    // the payload of every vmess link of a large subscription.
    QByteArray out(dataLength * 3 / 4, Qt::Uninitialized);
    char *write = out.data();
    quint32 buffer = 0;
    int bits = 0;
    for (qsizetype i = 0; i < dataLength; ++i) {
        const int v = sextet(text[i].unicode(), options.alphabet);
        if (v < 0)
            return std::nullopt;
        buffer = (buffer << 6) | quint32(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            *write++ = char((buffer >> bits) & 0xFF);
        }
    }
    return out;
}

std::optional<QByteArray> base64DecodeLenient(QStringView text)
{
    QString compact;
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
