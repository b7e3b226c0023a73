/*
 * Splits a share link by generic URI syntax and decodes parts of it on request. parse cuts from
 * the outside in: scheme, fragment, query, path, user info, then host and port, each step working
 * on what the one before left over. Fragment and query are stored undecoded, and decodedFragment
 * and queryParameter decode them at each call.
 */
#include "domain/share_link_uri.h"

#include "core/percent_decoding.h"
#include "core/text_util.h"

#include <QList>

namespace mirvo {

namespace {

bool isAsciiAlpha(char16_t c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isAsciiDigit(char16_t c)
{
    return c >= '0' && c <= '9';
}

// Characters a registered name may hold: unreserved, sub-delims and "%" escapes; letters beyond
// ASCII are let through as internationalised names.
bool isRegNameChar(char16_t c)
{
    if (isAsciiAlpha(c) || isAsciiDigit(c) || c >= 0x80)
        return true;
    switch (c) {
    case '-':
    case '.':
    case '_':
    case '~':
    case '%':
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
        return true;
    default:
        return false;
    }
}

// A hop list: digits, "," and "-" (blanks around them allowed), with at least one digit.
bool isPortList(QStringView text)
{
    bool digit = false;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (isAsciiDigit(u))
            digit = true;
        else if (u != ',' && u != '-' && u != ' ')
            return false;
    }
    return digit;
}

// As the hysteria2 converter reads it: the text before the first "," and then before the first
// "-"; 443 when that is no number.
qint64 firstListedPort(QStringView text)
{
    // Without a "," indexOf gives -1, and left(-1) keeps the whole view; the same holds for "-"
    // below. So "5000-6000,7000" gives 5000, while "-6000" leaves an empty text and gives 443.
    QStringView first = text.left(text.indexOf(u',')).trimmed();
    first = first.left(first.indexOf(u'-')).trimmed();
    bool ok = false;
    const qint64 port = first.toLongLong(&ok);
    return ok ? port : 443;
}

} // namespace

std::optional<ShareLinkUri> ShareLinkUri::parse(QStringView text, bool portList)
{
    ShareLinkUri uri;
    const qsizetype colon = text.indexOf(u':');
    // Refuses a text without a colon (-1) as well as one that starts with it (0).
    if (colon <= 0 || !isAsciiAlpha(text[0].unicode()))
        return std::nullopt;
    for (qsizetype i = 1; i < colon; ++i) {
        const char16_t c = text[i].unicode();
        if (!isAsciiAlpha(c) && !isAsciiDigit(c) && c != '+' && c != '-' && c != '.')
            return std::nullopt;
    }
    uri.scheme = lowerCased(text.left(colon));
    QStringView rest = text.mid(colon + 1);

    // The fragment is cut before the query because a "?" after the "#" belongs to the fragment.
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

    // Without "//" there is no host or port to read, and all that is left is the path.
    if (!rest.startsWith(u"//")) {
        uri.path = rest.toString();
        return uri;
    }
    uri.hasAuthority = true;
    rest = rest.mid(2);
    // The path is cut off before the "@" is looked for, so an "@" in the path is not taken for the
    // end of the user info.
    const qsizetype slash = rest.indexOf(u'/');
    QStringView authority = slash >= 0 ? rest.left(slash) : rest;
    if (slash >= 0)
        uri.path = rest.mid(slash).toString();

    // The last "@" counts: "a@b@host" has the user info "a@b".
    const qsizetype at = authority.lastIndexOf(u'@');
    if (at >= 0) {
        uri.userInfo = authority.left(at).toString();
        authority = authority.mid(at + 1);
    }

    QStringView hostPart;
    QStringView portPart;
    bool hasPort = false;
    if (authority.startsWith(u'[')) {
        const qsizetype close = authority.indexOf(u']');
        if (close < 0)
            return std::nullopt;
        // For "[::1]:443" the bracket closes at index 4, so three characters from index 1 give
        // "::1" and ":443" remains for the port.
        hostPart = authority.mid(1, close - 1);
        for (QChar c : hostPart) {
            const char16_t u = c.unicode();
            if (hexDigitValue(u) < 0 && u != ':' && u != '.' && u != '%' && !isAsciiAlpha(u))
                return std::nullopt;
        }
        const QStringView after = authority.mid(close + 1);
        if (!after.isEmpty()) {
            if (after.front() != u':')
                return std::nullopt;
            portPart = after.mid(1);
            hasPort = true;
        }
    } else {
        // Splitting at the last colon leaves any earlier one in the host, where isRegNameChar
        // refuses it. An IPv6 address therefore needs its brackets.
        const qsizetype portColon = authority.lastIndexOf(u':');
        if (portColon >= 0) {
            hostPart = authority.left(portColon);
            portPart = authority.mid(portColon + 1);
            hasPort = true;
        } else {
            hostPart = authority;
        }
        for (QChar c : hostPart) {
            if (!isRegNameChar(c.unicode()))
                return std::nullopt;
        }
    }
    uri.host = lowerCased(hostPart);

    // A plain number passes isPortList too, so with `portList` the digit loop below sees only
    // texts that are no list, and still refuses those.
    if (hasPort && portList && isPortList(portPart)) {
        uri.port = firstListedPort(portPart);
        return uri;
    }
    // A colon with nothing after it leaves the port unset and is no error.
    if (hasPort && !portPart.isEmpty()) {
        // Nine digits at most keep the sum below far from overflowing.
        if (portPart.size() > 9)
            return std::nullopt;
        qint64 port = 0;
        for (QChar c : portPart) {
            if (!isAsciiDigit(c.unicode()))
                return std::nullopt;
            port = port * 10 + (c.unicode() - '0');
        }
        uri.port = port;
    }
    return uri;
}

std::optional<QString> ShareLinkUri::decodedFragment() const
{
    if (!fragment)
        return std::nullopt;
    return percentDecode(*fragment);
}

std::optional<QString> ShareLinkUri::queryParameter(QStringView name) const
{
    if (!query)
        return std::nullopt;
    std::optional<QString> found;
    for (QStringView piece : QStringView(*query).split(u'&')) {
        const qsizetype eq = piece.indexOf(u'=');
        const QStringView rawKey = eq < 0 ? piece : piece.left(eq);
        if (rawKey.isEmpty())
            continue;
        const auto key = percentDecode(rawKey, true);
        // A name that cannot be decoded is passed over, unlike an undecodable value, which ends
        // the lookup.
        if (!key || *key != name)
            continue;
        // A bare name counts as present with an empty text, which callers can tell from an absent
        // one.
        if (eq < 0) {
            found = QString();
            continue;
        }
        auto value = percentDecode(piece.mid(eq + 1), true);
        // Drops a value found earlier as well: once a matching piece is unreadable, the parameter
        // has no answer.
        if (!value)
            return std::nullopt;
        found = value;
    }
    return found;
}

} // namespace mirvo
