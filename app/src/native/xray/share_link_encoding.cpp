/*
 * Percent-encodes text for the different parts of a share link. Each public function passes its
 * own test of allowed characters to one shared loop, which copies what the test accepts and writes
 * the rest as escaped UTF-8 bytes. Two switches of that loop cover the special cases: a blank
 * written as "+" and an escape that is already there.
 */
#include "native/xray/share_link_encoding.h"

#include <QByteArray>

namespace mirvo {

namespace {

bool isUnreserved(char16_t c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-' || c == u'.'
        || c == u'_' || c == u'~';
}

bool isSubDelimiter(char16_t c)
{
    switch (c) {
    case u'!':
    case u'$':
    case u'&':
    case u'\'':
    case u'(':
    case u')':
    case u'*':
    case u'+':
    case u',':
    case u';':
    case u'=':
        return true;
    default:
        return false;
    }
}

bool isHexDigit(char16_t c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

void appendEscapedBytes(QString &out, const QByteArray &bytes)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (const char byte : bytes) {
        const auto b = static_cast<unsigned char>(byte);
        // The high four bits give the first digit and the low four the second: "é" is the bytes C3
        // A9 and becomes "%C3%A9".
        out += u'%';
        out += QLatin1Char(kHex[b >> 4]);
        out += QLatin1Char(kHex[b & 0x0F]);
    }
}

// Encodes every character `keep` refuses. Surrogate pairs travel together so that a character
// outside the basic plane becomes its four UTF-8 bytes.
template<typename Keep>
QString encode(QStringView text, Keep keep, bool spaceAsPlus = false, bool keepValidEscapes = false)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        // The test comes before both switches, so these affect only characters it refuses.
        if (keep(c)) {
            out += QChar(c);
            continue;
        }
        if (spaceAsPlus && c == u' ') {
            out += u'+';
            continue;
        }
        // Both digits must lie within the text: "%20" passes through, while "%zz" becomes "%25zz"
        // and a final "%2" becomes "%252".
        if (keepValidEscapes && c == u'%' && i + 2 < text.size() && isHexDigit(text[i + 1].unicode())
            && isHexDigit(text[i + 2].unicode())) {
            out += text.mid(i, 3);
            i += 2;
            continue;
        }
        qsizetype length = 1;
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            length = 2;
        appendEscapedBytes(out, text.mid(i, length).toUtf8());
        // The loop adds one itself, so only the second half of a pair is skipped here.
        i += length - 1;
    }
    return out;
}

} // namespace

QString encodeShareUserInfo(QStringView text)
{
    return encode(text, [](char16_t c) { return isUnreserved(c) || isSubDelimiter(c) || c == u':'; });
}

QString encodeShareRegName(QStringView text)
{
    return encode(text, [](char16_t c) { return isUnreserved(c) || isSubDelimiter(c) || c >= 0x80; });
}

QString encodeShareQueryComponent(QStringView text)
{
    // A literal "+" is not unreserved and becomes "%2B", which keeps it distinct from a blank.
    return encode(text, isUnreserved, true);
}

QString encodeShareFragment(QStringView text)
{
    return encode(
        text,
        [](char16_t c) {
            return isUnreserved(c) || isSubDelimiter(c) || c == u':' || c == u'@' || c == u'/' || c == u'?';
        },
        false, true);
}

QString encodeUriComponent(QStringView text)
{
    return encode(text, [](char16_t c) {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-'
            || c == u'_' || c == u'.' || c == u'!' || c == u'~' || c == u'*' || c == u'\'' || c == u'(' || c == u')';
    });
}

} // namespace mirvo
