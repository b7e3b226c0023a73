/*
 * Cuts a share link into its parts and decodes hosts, escapes and form queries. ShareUri::parse
 * peels the text from the outside in: scheme, then fragment, query, path and user part, until host
 * and port remain. Only the host is decoded there; the user part, path, query and fragment stay
 * raw for percentDecodeUtf8 or formDecodeQuery. Input that breaks a rule ends in a
 * FormatException, not in a partly filled result.
 */
#include "native/xray/share_uri.h"

#include "core/errors.h"
#include "core/percent_decoding.h"
#include "core/text_util.h"

#include <QHostAddress>

namespace mirvo {

namespace {

bool isSchemeChar(QChar c, bool first)
{
    const char16_t u = c.unicode();
    const bool alpha = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
    if (first)
        return alpha;
    return alpha || (u >= '0' && u <= '9') || u == '+' || u == '-' || u == '.';
}

// Characters no host may hold: blanks and controls would end up in the core's dial address,
// the rest are delimiters RFC 3986 never allows there.
bool isForbiddenHostChar(QChar c)
{
    const char16_t u = c.unicode();
    if (u <= 0x20 || u == 0x7F || isTrimmableSpace(c))
        return true;
    switch (u) {
    case '"':
    case '<':
    case '>':
    case '\\':
    case '^':
    case '`':
    case '{':
    case '|':
    case '}':
    case '[':
    case ']':
        return true;
    default:
        return false;
    }
}

// Port 0 passes: the link converters read it as "the default port".
std::optional<qint64> parsePort(QStringView text)
{
    // Digits are checked before parsing, so a sign or a blank is refused and the value cannot be
    // negative; below, only the upper bound needs a test. Nothing after the colon, as in "host:",
    // means no port.
    for (QChar c : text)
        if (c < u'0' || c > u'9')
            throw FormatException(QStringLiteral("Invalid port"));
    if (text.isEmpty())
        return std::nullopt;
    const auto value = parseDecimalInteger(text);
    if (!value || *value > kMaxSharePort)
        throw FormatException(QStringLiteral("Invalid port"));
    return value;
}

bool isIpv6Literal(const QString &text)
{
    return QHostAddress(text).protocol() == QAbstractSocket::IPv6Protocol;
}

} // namespace

ShareUri ShareUri::parse(QStringView text)
{
    ShareUri uri;
    const qsizetype colon = text.indexOf(u':');
    // Zero is refused along with -1: a text starting with ":" has an empty scheme.
    if (colon <= 0)
        throw FormatException(QStringLiteral("Invalid URI: missing scheme"));
    for (qsizetype i = 0; i < colon; ++i)
        if (!isSchemeChar(text[i], i == 0))
            throw FormatException(QStringLiteral("Invalid URI: bad scheme"));
    uri.scheme = text.left(colon).toString();
    QStringView rest = text.mid(colon + 1);
    if (!rest.startsWith(u"//"))
        throw FormatException(QStringLiteral("Invalid URI: missing authority"));
    rest = rest.mid(2);

    const qsizetype hash = rest.indexOf(u'#');
    if (hash >= 0) {
        uri.fragment = rest.mid(hash + 1).toString();
        rest = rest.left(hash);
    }
    const qsizetype question = rest.indexOf(u'?');
    if (question >= 0) {
        uri.query = rest.mid(question + 1).toString();
        rest = rest.left(question);
    }
    // Searched only after the query is cut off, or the "/" of "path=/ws" would end the authority.
    const qsizetype slash = rest.indexOf(u'/');
    QStringView authority = rest;
    if (slash >= 0) {
        uri.path = rest.mid(slash).toString();
        authority = rest.left(slash);
    }

    // The last "@" separates the user part: passwords pasted without escaping may hold one.
    const qsizetype at = authority.lastIndexOf(u'@');
    if (at >= 0) {
        uri.userInfo = authority.left(at).toString();
        authority = authority.mid(at + 1);
    }

    QStringView portText;
    bool hasPort = false;
    if (authority.startsWith(u'[')) {
        const qsizetype close = authority.indexOf(u']');
        if (close < 0)
            throw FormatException(QStringLiteral("Invalid IPv6 address: missing \"]\""));
        const QStringView literal = authority.mid(1, close - 1);
        // The "%" is refused apart from the forbidden set, which lacks it; this keeps out zone
        // suffixes such as "fe80::1%eth0", which QHostAddress would accept.
        for (QChar c : literal)
            if (isForbiddenHostChar(c) || c == u'%')
                throw FormatException(QStringLiteral("Invalid IPv6 address"));
        if (!isIpv6Literal(literal.toString()))
            throw FormatException(QStringLiteral("Invalid IPv6 address"));
        uri.host = literal.toString().toLower();
        const QStringView after = authority.mid(close + 1);
        if (!after.isEmpty()) {
            if (after.front() != u':')
                throw FormatException(QStringLiteral("Invalid character after IPv6 address"));
            portText = after.mid(1);
            hasPort = true;
        }
    } else {
        // The first colon splits, so an IPv6 address without brackets fails: "::1" leaves ":1" as
        // the port text, which parsePort refuses.
        const qsizetype portColon = authority.indexOf(u':');
        QStringView host = authority;
        if (portColon >= 0) {
            host = authority.left(portColon);
            portText = authority.mid(portColon + 1);
            hasPort = true;
        }
        uri.host = decodeShareHost(host).toLower();
    }
    if (hasPort)
        uri.port = parsePort(portText);
    return uri;
}

QString decodeShareHost(QStringView raw)
{
    const auto refuse = [] { throw FormatException(QStringLiteral("Invalid character in host")); };
    // The characters are checked before and after decoding, since an escape can hide what the raw
    // text does not show: "a%20b" passes here and is refused once it has become "a b".
    for (QChar c : raw)
        if (isForbiddenHostChar(c))
            refuse();
    const auto decoded = percentDecode(raw);
    if (!decoded)
        refuse();
    // A "%" that survives decoding is refused as well, so "h%2540", decoded once to "h%40", does
    // not pass as a host.
    for (QChar c : *decoded) {
        const char16_t u = c.unicode();
        if (isForbiddenHostChar(c) || u == '%' || u == '/' || u == '?' || u == '#' || u == '@')
            refuse();
    }
    if (decoded->contains(u':') && !isIpv6Literal(*decoded))
        refuse();
    return *decoded;
}

QString percentDecodeUtf8(QStringView text, bool plusAsSpace)
{
    auto decoded = percentDecode(text, plusAsSpace);
    if (!decoded)
        throw FormatException(QStringLiteral("Invalid UTF-8 in percent-encoded text"));
    return *decoded;
}

ShareQueryMap formDecodeQuery(QStringView query)
{
    ShareQueryMap map;
    // Splitting comes before decoding, so an escaped "%26" or "%3D" stays inside its key or value.
    // Only the first "=" separates: "path=/a=b" gives "/a=b", and a part without "=" gets an empty
    // value.
    for (QStringView part : query.split(u'&')) {
        const qsizetype eq = part.indexOf(u'=');
        const QStringView rawKey = eq >= 0 ? part.left(eq) : part;
        const QStringView rawValue = eq >= 0 ? part.mid(eq + 1) : QStringView();
        if (rawKey.isEmpty())
            continue;
        // Lowercased after decoding, so that "%54ype" and "TYPE" both land on the key "type" and
        // the later one replaces the earlier.
        const QString key = percentDecodeUtf8(rawKey, true).toLower();
        if (key.isEmpty())
            continue;
        map.insert(key, percentDecodeUtf8(rawValue, true));
    }
    return map;
}

} // namespace mirvo
