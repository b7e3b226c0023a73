#include "diagnostics/log_sanitizer.h"

#include "core/text_util.h"

#include <QCoroFuture>
#include <QRegularExpression>
#include <QStringList>
#include <QtConcurrent/QtConcurrentRun>

#include <optional>

namespace mirvo {

namespace {

constexpr QChar kEllipsis = QChar(0x2026);

#define MIRVO_JSON_SECRET_KEYS                                                                                         \
    "id|uuid|password|pass|privateKey|private_key|publicKey|public_key|pbk|shortId|short_id|sid|shortUuid|short_uuid|" \
    "vlessUuid|trojanPassword|ssPassword|username|token|accessToken|refreshToken|access_token|refresh_token|secret|"   \
    "authorization|cookie|set-cookie|auth|apiKey|api_key|hwid|happCrypt4Link|crypt4|subscriptionUrl|subscription_url|" \
    "subUrl|sub_url|email|telegramId|telegram_id|tgId|tg_id|chatId|chat_id|obfs|obfs-password|psk|secretKey|"         \
    "secret_key|preSharedKey|pre_shared_key|presharedKey|preshared_key"

// White space as the patterns mean it: the ASCII white space and every Unicode space separator,
// line and paragraph separator and the byte-order mark. PCRE's "\s" without Unicode properties
// stops at ASCII, which would leave "Bearer" + U+00A0 + a token in clear; turning on Unicode
// properties instead would also widen "\w", "\d" and "\b", which must stay ASCII.
const QLatin1String kSpaceClassBody(
    R"re(\t\n\x0B\f\r \x{A0}\x{1680}\x{2000}-\x{200A}\x{2028}\x{2029}\x{202F}\x{205F}\x{3000}\x{FEFF})re");

// Every "\s" of a pattern replaced by the class above (its body alone inside a bracket class).
QString withUnicodeSpaces(const QString &pattern)
{
    QString out;
    out.reserve(pattern.size() * 2);
    bool inClass = false;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern.at(i);
        if (c == u'\\' && i + 1 < pattern.size()) {
            const QChar next = pattern.at(++i);
            if (next == u's') {
                out += inClass ? QString(kSpaceClassBody) : u'[' + kSpaceClassBody + u']';
            } else {
                out += c;
                out += next;
            }
            continue;
        }
        if (c == u'[')
            inClass = true;
        else if (c == u']')
            inClass = false;
        out += c;
    }
    return out;
}

// The patterns, compiled and optimised once per thread at their first use: the main thread
// keeps one set for the whole process, and a worker compiles its own, so no compiled pattern
// is ever shared between threads.
struct Patterns {
    static QRegularExpression make(const char *pattern, bool caseInsensitive)
    {
        QRegularExpression re(withUnicodeSpaces(QString::fromLatin1(pattern)),
            caseInsensitive ? QRegularExpression::CaseInsensitiveOption : QRegularExpression::NoPatternOption);
        re.optimize();
        Q_ASSERT(re.isValid());
        return re;
    }

    // JavaScript-style "$" (end of text only) is written as "\z": PCRE's "$" also matches before
    // a final line break.
    const QRegularExpression headerLine = make(
        R"re(\b(authorization|proxy-authorization|x-app-secret|x-api-key|set-cookie|cookie)(\s*[=:]\s*)([^\r\n]+))re",
        true);
    const QRegularExpression linkUserinfo
        = make(R"re(\b(vless|trojan|ss|ssr|hysteria2|hysteria|hy2|tuic|socks5?|wireguard)://([^@\s"'<>?#]+)@)re", true);
    const QRegularExpression linkBlob = make(R"re(\b(vmess|ssr|ss)://([A-Za-z0-9+/=_-]{12,})(?=[#\s"'<>]|\z))re", true);
    const QRegularExpression happLink = make(R"re(\b(happ://[A-Za-z0-9_]+/)([^\s"'<>]+))re", true);
    const QRegularExpression querySecret = make(
        R"re(([?&;](?:pbk|sid|spx|password|pass|psk|obfs-password|obfs|auth|token|key|secret|sig|signature|access_token|uuid|hwid|id|secretKey|secret_key|privateKey|private_key|preSharedKey|pre_shared_key|presharedKey|preshared_key)=)([^&#\s"'<>]+))re",
        true);
    const QRegularExpression httpUrl = make(R"re((https?://[^\s/"'<>?#]+)((?:/[^\s/"'<>?#]*)+))re", true);
    const QRegularExpression jsonSecretEscaped
        = make(R"re((\\"(?:)re" MIRVO_JSON_SECRET_KEYS R"re()\\"\s*:\s*)(?:\\"((?:(?!\\").)*?)\\"|(\d{5,})))re", true);
    const QRegularExpression jsonSecret
        = make(R"re(("(?:)re" MIRVO_JSON_SECRET_KEYS R"re()"\s*:\s*)(?:"((?:[^"\\]|\\.)*)"|(\d{5,})))re", true);
    const QRegularExpression kvSecret = make(
        R"re(\b(password|passwd|secret|token|access_token|refresh_token|api[_-]?key|hwid|telegram[_-]?id|tg[_-]?id|chat[_-]?id|uuid|pbk|shortid|private[_-]?key|secret[_-]?key|pre[_-]?shared[_-]?key|sub(?:scription)?[_-]?url)(\s*[=:]\s*)(["']?)([^\s"',;&]+))re",
        true);
    const QRegularExpression tgPlain
        = make(R"re(\b(telegram[_-]?id|tg[_-]?id|telegram|tg)\b(\W{0,3})(\d{5,15})\b)re", true);
    const QRegularExpression bearer = make(R"re(\b(bearer|basic)\s+([A-Za-z0-9._~+/=-]{8,}))re", true);
    const QRegularExpression jwt = make(R"re(\beyJ[A-Za-z0-9_-]{5,}\.[A-Za-z0-9_-]{5,}\.[A-Za-z0-9_-]*)re", false);
    const QRegularExpression uuid = make(
        R"re((?<!\w)[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}(?!\w)(?!\.[A-Za-z0-9-]+\.[A-Za-z]))re",
        false);
    const QRegularExpression email
        = make(R"re((?<![A-Za-z0-9._%+-])[A-Za-z0-9._%+-]+@[A-Za-z0-9-]+(?:\.[A-Za-z0-9-]+)+)re", false);
};

const Patterns &patterns()
{
    thread_local const Patterns compiled;
    return compiled;
}

// Replaces every non-overlapping match, left to right, by what `write` appends for it. The text is
// valid UTF-16 (see sanitize), so the matcher is spared checking it again before every match: on
// a log tail that check cost as much as some of the patterns.
template<typename Write> QString replaceEach(const QString &text, const QRegularExpression &re, Write &&write)
{
    QRegularExpressionMatchIterator it
        = re.globalMatch(text, 0, QRegularExpression::NormalMatch, QRegularExpression::DontCheckSubjectStringMatchOption);
    if (!it.hasNext())
        return text;
    QString out;
    out.reserve(text.size());
    qsizetype last = 0;
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        out.append(QStringView(text).mid(last, m.capturedStart() - last));
        write(out, m);
        last = m.capturedEnd();
    }
    out.append(QStringView(text).mid(last));
    return out;
}

bool lettersOnly(QStringView s)
{
    for (QChar c : s) {
        if (!((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z')))
            return false;
    }
    return !s.isEmpty();
}

bool longSegment(QStringView s)
{
    if (s.size() < 16)
        return false;
    for (QChar c : s) {
        if (!((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'_'
                || c == u'-'))
            return false;
    }
    return true;
}

bool hasDigit(QStringView s)
{
    for (QChar c : s) {
        if (c >= u'0' && c <= u'9')
            return true;
    }
    return false;
}

bool isPathToken(const QString &segment)
{
    if (lettersOnly(segment))
        return segment.size() >= 40;
    if (!longSegment(segment))
        return false;
    if (hasDigit(segment))
        return true;
    return segment.size() >= 24 && segment != segment.toLower() && segment != segment.toUpper();
}

QString maskUrlPath(const QString &path)
{
    QStringList segments = path.split(u'/');
    static const QStringList subscriptionWords {QStringLiteral("sub"), QStringLiteral("subs"),
        QStringLiteral("subscription"), QStringLiteral("subscriptions"), QStringLiteral("s"), QStringLiteral("c"),
        QStringLiteral("link")};
    if (segments.size() >= 3 && subscriptionWords.contains(segments[1].toLower()) && segments[2].size() >= 4)
        segments[2] = LogSanitizer::fingerprint(segments[2]);
    for (qsizetype i = 1; i < segments.size(); ++i) {
        QString &segment = segments[i];
        if (segment.isEmpty() || segment.endsWith(kEllipsis))
            continue;
        if (isPathToken(segment))
            segment = LogSanitizer::fingerprint(segment);
    }
    return segments.join(u'/');
}

// White space as the patterns mean it (kSpaceClassBody).
bool isPatternSpace(char16_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A)
        || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

// What ends a token of the text: white space, quotes and angle brackets.
bool endsToken(char16_t c)
{
    return isPatternSpace(c) || c == u'"' || c == u'\'' || c == u'<' || c == u'>';
}

int hexValue(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

// The byte of an escape "%XX" at `at`, or -1.
int escapedByte(QStringView token, qsizetype at)
{
    if (at + 2 >= token.size() || token[at] != u'%')
        return -1;
    const int high = hexValue(token[at + 1].unicode());
    const int low = hexValue(token[at + 2].unicode());
    return high < 0 || low < 0 ? -1 : high * 16 + low;
}

// A token escaping one of the characters that make a link: ":", "/", "@", "=", "?", "&", '"'.
bool escapesLinkCharacter(QStringView token)
{
    for (qsizetype at = token.indexOf(u'%'); at >= 0; at = token.indexOf(u'%', at + 1)) {
        const int byte = escapedByte(token, at);
        if (byte == 0x3A || byte == 0x2F || byte == 0x40 || byte == 0x3D || byte == 0x3F || byte == 0x26 || byte == 0x22)
            return true;
    }
    return false;
}

// Decodes the printable escapes of every token (a run of characters up to white space, quotes or
// angle brackets) that escapes a character of a link, so that the patterns below see the link.
// Tokens are found from their "%" rather than by a pattern tried at every position of the text:
// that was the costliest step of a long log.
QString decodePercent(const QString &text)
{
    QString out;
    qsizetype copied = 0;
    qsizetype from = 0;
    for (qsizetype percent; (percent = text.indexOf(u'%', from)) >= 0;) {
        qsizetype start = percent;
        while (start > 0 && !endsToken(text[start - 1].unicode()))
            --start;
        qsizetype end = percent + 1;
        while (end < text.size() && !endsToken(text[end].unicode()))
            ++end;
        from = end;
        const QStringView token = QStringView(text).mid(start, end - start);
        if (!escapesLinkCharacter(token))
            continue;
        if (out.isNull())
            out.reserve(text.size());
        out.append(QStringView(text).mid(copied, start - copied));
        for (qsizetype at = 0; at < token.size();) {
            const int byte = escapedByte(token, at);
            if (byte >= 32 && byte <= 126) {
                out.append(QChar(byte));
                at += 3;
            } else if (byte >= 0) {
                out.append(token.mid(at, 3));
                at += 3;
            } else {
                out.append(token[at++]);
            }
        }
        copied = end;
    }
    if (copied == 0)
        return text;
    out.append(QStringView(text).mid(copied));
    return out;
}

// Lone surrogate halves replaced by U+FFFD. The matcher answers nothing at all for a text that is
// not valid UTF-16, so one broken character anywhere would leave every secret after it in clear.
QString withoutLoneSurrogates(const QString &text)
{
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (!c.isSurrogate())
            continue;
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            ++i;
            continue;
        }
        if (out.isNull())
            out = text;
        out[i] = QChar::ReplacementCharacter;
    }
    return out.isNull() ? text : out;
}

// Group 2 when it took part, else group 3.
QStringView jsonValue(const QRegularExpressionMatch &m)
{
    return m.capturedStart(2) >= 0 ? m.capturedView(2) : m.capturedView(3);
}

} // namespace

QString LogSanitizer::fingerprint(const QString &value)
{
    if (value.isEmpty() || value.endsWith(kEllipsis))
        return value;
    qsizetype keep = value.size() < 4 ? 1 : value.size() < 12 ? 2 : 4;
    // Never half a character: a lone surrogate would end all matching of the text (see
    // withoutLoneSurrogates).
    if (value[keep - 1].isHighSurrogate())
        --keep;
    return value.left(keep) + kEllipsis;
}

QString LogSanitizer::sanitize(const QString &input)
{
    if (input.isEmpty())
        return input;
    const Patterns &p = patterns();
    QString text = withoutLoneSurrogates(input);
    if (text.contains(u'%'))
        text = decodePercent(text);

    text = replaceEach(text, p.headerLine, [](QString &out, const QRegularExpressionMatch &m) {
        out.append(m.capturedView(1));
        out.append(m.capturedView(2));
        out.append(fingerprint(trimText(m.capturedView(3))));
    });
    text = replaceEach(text, p.linkUserinfo, [](QString &out, const QRegularExpressionMatch &m) {
        out.append(m.capturedView(1));
        out.append(QLatin1String("://"));
        out.append(fingerprint(m.captured(2)));
        out.append(u'@');
    });
    text = replaceEach(text, p.linkBlob, [](QString &out, const QRegularExpressionMatch &m) {
        out.append(m.capturedView(1));
        out.append(QLatin1String("://"));
        out.append(fingerprint(m.captured(2)));
    });
    text = replaceEach(text, p.happLink, [](QString &out, const QRegularExpressionMatch &m) {
        out.append(m.capturedView(1));
        out.append(fingerprint(m.captured(2)));
    });
    text = replaceEach(text, p.querySecret, [](QString &out, const QRegularExpressionMatch &m) {
        out.append(m.capturedView(1));
        out.append(fingerprint(m.captured(2)));
    });
    text = replaceEach(text, p.httpUrl, [](QString &out, const QRegularExpressionMatch &m) {
        out.append(m.capturedView(1));
        out.append(maskUrlPath(m.captured(2)));
    });
    text = replaceEach(text, p.jsonSecretEscaped, [](QString &out, const QRegularExpressionMatch &m) {
        const QStringView value = jsonValue(m);
        if (value.isEmpty()) {
            out.append(m.capturedView(0));
            return;
        }
        out.append(m.capturedView(1));
        out.append(QLatin1String("\\\""));
        out.append(fingerprint(value.toString()));
        out.append(QLatin1String("\\\""));
    });
    text = replaceEach(text, p.jsonSecret, [](QString &out, const QRegularExpressionMatch &m) {
        const QStringView value = jsonValue(m);
        if (value.isEmpty()) {
            out.append(m.capturedView(0));
            return;
        }
        out.append(m.capturedView(1));
        out.append(u'"');
        out.append(fingerprint(value.toString()));
        out.append(u'"');
    });
    text = replaceEach(text, p.kvSecret, [](QString &out, const QRegularExpressionMatch &m) {
        out.append(m.capturedView(1));
        out.append(m.capturedView(2));
        out.append(m.capturedView(3));
        out.append(fingerprint(m.captured(4)));
    });
    text = replaceEach(text, p.tgPlain, [](QString &out, const QRegularExpressionMatch &m) {
        out.append(m.capturedView(1));
        out.append(m.capturedView(2));
        out.append(fingerprint(m.captured(3)));
    });
    text = replaceEach(text, p.bearer, [](QString &out, const QRegularExpressionMatch &m) {
        out.append(m.capturedView(1));
        out.append(u' ');
        out.append(fingerprint(m.captured(2)));
    });
    text = replaceEach(
        text, p.jwt, [](QString &out, const QRegularExpressionMatch &m) { out.append(fingerprint(m.captured(0))); });
    text = replaceEach(
        text, p.uuid, [](QString &out, const QRegularExpressionMatch &m) { out.append(fingerprint(m.captured(0))); });
    text = replaceEach(text, p.email, [](QString &out, const QRegularExpressionMatch &m) {
        const QString whole = m.captured(0);
        const qsizetype at = whole.indexOf(u'@');
        out.append(fingerprint(whole.left(at)));
        out.append(QStringView(whole).mid(at));
    });
    return text;
}

QCoro::Task<QString> LogSanitizer::sanitizeAsync(QString text)
{
    if (!runsOnWorker(text.size()))
        co_return sanitize(text);
    // The worker gets its own copy of the text and hands back one result; nothing else is
    // shared with it.
    QFuture<std::optional<QString>> future = QtConcurrent::run([copy = text]() -> std::optional<QString> {
        try {
            return sanitize(copy);
        } catch (...) {
            return std::nullopt;
        }
    });
    std::optional<QString> result = co_await future;
    if (!result)
        result = sanitize(text);
    co_return std::move(*result);
}

} // namespace mirvo
