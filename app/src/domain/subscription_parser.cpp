#include "domain/subscription_parser.h"

#include "core/base64.h"
#include "core/errors.h"
#include "core/heap_prefault.h"
#include "core/text_block.h"
#include "core/text_util.h"
#include "domain/server_display_name.h"
#include "domain/subscription_happ_geo.h"
#include "domain/xray_json_profiles.h"
#include "domain/xray_profile_array_reader.h"
#include "native/xray_config_builder.h"

#include <QByteArrayView>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <array>
#include <utility>

namespace mirvo {

namespace {

// Sextet values of both base64 alphabets ("+" and "-" are 62, "/" and "_" are 63); -1 elsewhere,
// "=" included.
constexpr std::array<qint8, 128> kSextets = [] {
    std::array<qint8, 128> table {};
    for (auto &value : table)
        value = -1;
    for (int i = 0; i < 26; ++i) {
        table['A' + i] = qint8(i);
        table['a' + i] = qint8(26 + i);
    }
    for (int i = 0; i < 10; ++i)
        table['0' + i] = qint8(52 + i);
    table['+'] = table['-'] = 62;
    table['/'] = table['_'] = 63;
    return table;
}();

bool isBase64BodyChar(char16_t c)
{
    return c < 128 && (kSextets[c] >= 0 || c == '=');
}

bool isBodySpace(QChar c)
{
    return c.isSpace() || isTrimmableSpace(c);
}

char16_t unitOf(QChar c)
{
    return c.unicode();
}

char16_t unitOf(char c)
{
    return char16_t(uchar(c));
}

// The sextet of a character of either alphabet; -1 for any other, "=" included.
template<typename Unit> int sextetOf(Unit c)
{
    const char16_t u = unitOf(c);
    return u < 128 ? kSextets[u] : -1;
}

// From this size on, a decoded body's pages are made present before it is written.
constexpr qsizetype kLargeDecodedBody = qsizetype(4) << 20;

// The body as one base64 text with every blank left out and "=" appended up to a multiple of four,
// decoded in either alphabet; nothing when that text is not well-formed base64. Blanks are skipped
// here rather than copied out first: a large subscription is one long base64 line.
template<typename Text>
std::optional<QByteArray> decodeBase64Body(const Text &text, qsizetype length, qsizetype trailingPad)
{
    const qsizetype dataLength = length - trailingPad;
    const qsizetype paddedLength = (length + 3) / 4 * 4;
    if (paddedLength - dataLength > 2 || dataLength % 4 == 1)
        return std::nullopt;

    QByteArray out(dataLength * 3 / 4, Qt::Uninitialized);
    char *write = out.data();
    if (out.size() >= kLargeDecodedBody)
        prefaultBuffer(write, std::size_t(out.size()));
    quint32 buffer = 0;
    int bits = 0;
    qsizetype taken = 0;
    const auto *data = text.constData();
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size && taken < dataLength;) {
        // Four characters of the alphabet at once, the usual case: a body is a long run of them.
        if (bits == 0 && dataLength - taken >= 4 && size - i >= 4) {
            const int a = sextetOf(data[i]);
            const int b = sextetOf(data[i + 1]);
            const int c = sextetOf(data[i + 2]);
            const int d = sextetOf(data[i + 3]);
            if ((a | b | c | d) >= 0) {
                const quint32 quad = quint32(a) << 18 | quint32(b) << 12 | quint32(c) << 6 | quint32(d);
                write[0] = char(quad >> 16);
                write[1] = char(quad >> 8);
                write[2] = char(quad);
                write += 3;
                i += 4;
                taken += 4;
                continue;
            }
        }
        const char16_t u = unitOf(data[i++]);
        if (u >= 128 || kSextets[u] < 0) {
            if (u == '=')
                return std::nullopt; // "=" only ends the text
            continue; // a blank: the scan let nothing else through
        }
        ++taken;
        buffer = (buffer << 6) | quint32(kSextets[u]);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            *write++ = char((buffer >> bits) & 0xFF);
        }
    }
    return out;
}

// What scanning a body for base64 found: its length without blanks and the "=" that end it, or
// that it holds something else.
struct Base64Scan {
    bool onlyBase64 = false;
    qsizetype length = 0;
    qsizetype trailingPad = 0;
};

// For bytes, only ASCII is scanned: a byte of a longer UTF-8 sequence stops the scan unanswered
// (`nonAscii`), since whether that character is a blank is decided on the decoded text.
template<typename Text> Base64Scan scanBase64Body(const Text &text, bool *nonAscii = nullptr)
{
    // Counted in locals: counted in the result, which `nonAscii` might point into as far as the
    // compiler knows, every character of a large body went through memory.
    qsizetype length = 0;
    qsizetype trailingPad = 0;
    const auto *at = text.constData();
    const auto *const end = at + text.size();
    while (at != end) {
        // A run of the alphabet at once: nearly all of a body is one.
        const auto *const run = at;
        while (at != end && sextetOf(*at) >= 0)
            ++at;
        if (at != run) {
            length += at - run;
            trailingPad = 0;
            if (at == end)
                break;
        }
        const char16_t u = unitOf(*at++);
        if (nonAscii && u >= 128) {
            *nonAscii = true;
            return {false, length, trailingPad};
        }
        if (isBase64BodyChar(u)) {
            ++length;
            trailingPad = u == '=' ? trailingPad + 1 : 0;
        } else if (!isBodySpace(QChar(u))) {
            return {false, length, trailingPad};
        }
    }
    return {true, length, trailingPad};
}

// The decoded text of a body found to be base64; nothing when it is too short to count as base64,
// is not well-formed or does not decode to UTF-8 text.
template<typename Text> std::optional<QString> decodedBase64Text(const Text &text, const Base64Scan &scan)
{
    if (!scan.onlyBase64 || scan.length <= 20)
        return std::nullopt;
    // Mapping "-" and "_" onto "+" and "/" and decoding again, as the second attempt of the rule
    // reads, cannot succeed where this decoder, which takes both alphabets, failed.
    const auto bytes = decodeBase64Body(text, scan.length, scan.trailingPad);
    if (!bytes)
        return std::nullopt;
    auto decoded = decodeUtf8Strict(*bytes);
    if (!decoded || decoded->isEmpty())
        return std::nullopt;
    return decoded;
}

// The ASCII blanks of a body: the only ASCII characters QChar::isSpace and isTrimmableSpace take.
bool isAsciiBodySpace(uchar c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// A body holding an ASCII character that is neither of the base64 alphabets nor a blank is no
// base64 text, whatever its other characters are.
bool hasNonBase64Ascii(QByteArrayView body)
{
    for (const char c : body) {
        const auto u = uchar(c);
        if (u < 128 && !isBase64BodyChar(u) && !isAsciiBodySpace(u))
            return true;
    }
    return false;
}

// The Unicode code point that starts at `at` of well-formed UTF-8, and its length in bytes.
std::pair<char32_t, qsizetype> codePointAt(QByteArrayView utf8, qsizetype at)
{
    const auto lead = uchar(utf8[at]);
    if (lead < 0x80)
        return {lead, 1};
    const qsizetype length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    char32_t code = lead & (0x7F >> length);
    for (qsizetype i = 1; i < length; ++i)
        code = code << 6 | (uchar(utf8[at + i]) & 0x3F);
    return {code, length};
}

bool isTrimmableCodePoint(char32_t code)
{
    return code < 0x10000 && isTrimmableSpace(QChar(char16_t(code)));
}

// trimmedView for well-formed UTF-8: what trimming its text would leave, as bytes.
QByteArrayView trimmedUtf8View(QByteArrayView utf8)
{
    qsizetype begin = 0;
    qsizetype end = utf8.size();
    while (begin < end) {
        const auto [code, length] = codePointAt(utf8, begin);
        if (!isTrimmableCodePoint(code))
            break;
        begin += length;
    }
    while (end > begin) {
        qsizetype start = end - 1;
        while (start > begin && (uchar(utf8[start]) & 0xC0) == 0x80)
            --start;
        if (!isTrimmableCodePoint(codePointAt(utf8, start).first))
            break;
        end = start;
    }
    return utf8.sliced(begin, end - begin);
}

// The text a body reads as, in one of two forms: the well-formed UTF-8 of that text (the usual
// case: a large body is then never widened to UTF-16 as a whole, each line becoming a text only
// when it is read), or, for a body with malformed sequences among other characters, the text.
struct DecodedBody {
    std::optional<QByteArray> utf8; // the text, or, with `trimmed`, the text before trimming it
    bool trimmed = false;
    QString text; // when there is no `utf8`
};

// _decodeIfBase64 of the trimmed UTF-8 text of `body` (malformed sequences read as U+FFFD),
// without first making the whole body a text.
DecodedBody decodedBody(const QByteArray &body)
{
    bool nonAscii = false;
    const Base64Scan scan = scanBase64Body(body, &nonAscii);
    if (!nonAscii) {
        if (scan.onlyBase64 && scan.length > 20) {
            // decodedBase64Text without its last step: the bytes are kept once known to be text.
            if (auto bytes = decodeBase64Body(body, scan.length, scan.trailingPad);
                bytes && !bytes->isEmpty() && QByteArrayView(*bytes).isValidUtf8())
                return {std::move(bytes), false, {}};
        }
    } else if (!hasNonBase64Ascii(body)) {
        // Base64 with non-ASCII blanks, or not base64: only the text can tell.
        return {std::nullopt, false, SubscriptionParser::_decodeIfBase64(trimmedShared(decodeUtf8Lenient(body)))};
    }
    if (QByteArrayView(body).isValidUtf8())
        return {body, true, {}};
    return {std::nullopt, false, trimmedShared(decodeUtf8Lenient(body))};
}

// The text of part of a decoded body, which is well-formed UTF-8 (a byte-order mark kept, as
// the body's decoder keeps it).
QString textOf(QByteArrayView utf8)
{
    if (utf8.startsWith("\xEF\xBB\xBF"))
        return QChar(0xFEFF) + QString::fromUtf8(utf8.sliced(3));
    return QString::fromUtf8(utf8);
}

QString textOf(QStringView text)
{
    return text.toString();
}

QStringView trimmedPart(QStringView text)
{
    return trimmedView(text);
}

QByteArrayView trimmedPart(QByteArrayView utf8)
{
    return trimmedUtf8View(utf8);
}

// Where the line that starts at `from` ends, and the length of the break there (0 at the end of
// the text). "\n", "\r", U+2028 and U+2029 each end a line: bodies written with old Mac line ends or
// with Unicode's separators are lists of lines as well ("\r\n" gives an empty line between).
qsizetype lineEnd(QStringView text, qsizetype from, qsizetype &breakLength)
{
    for (qsizetype i = from; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c == u'\n' || c == u'\r' || c == 0x2028 || c == 0x2029) {
            breakLength = 1;
            return i;
        }
    }
    breakLength = 0;
    return text.size();
}

// The same for well-formed UTF-8, where U+2028 and U+2029 are E2 80 A8 and E2 80 A9; "\n" and
// "\r" are never part of a longer sequence.
qsizetype lineEnd(QByteArrayView utf8, qsizetype from, qsizetype &breakLength)
{
    const char *const data = utf8.data();
    const qsizetype size = utf8.size();
    for (qsizetype i = from; i < size; ++i) {
        const char c = data[i];
        if (c == '\n' || c == '\r') {
            breakLength = 1;
            return i;
        }
        if (c == '\xE2' && size - i >= 3 && data[i + 1] == '\x80' && (data[i + 2] == '\xA8' || data[i + 2] == '\xA9')) {
            breakLength = 3;
            return i;
        }
    }
    breakLength = 0;
    return size;
}

// Lines of a body, trimmed; empty ones are skipped.
template<typename View, typename Visit> void forEachTrimmedLine(View text, Visit &&visit)
{
    qsizetype start = 0;
    while (start <= text.size()) {
        qsizetype breakLength = 0;
        const qsizetype end = lineEnd(text, start, breakLength);
        const View line = trimmedPart(text.sliced(start, end - start));
        if (!line.isEmpty())
            visit(line);
        start = end + std::max<qsizetype>(breakLength, 1);
    }
}

const QRegularExpression &directiveKeyPattern()
{
    static const QRegularExpression pattern(
        QStringLiteral(R"(^#([a-z0-9-]+)\s*:)"), QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

// The directive key of a trimmed line, in lower case.
std::optional<QString> directiveKeyOf(QStringView trimmedLine)
{
    if (!trimmedLine.startsWith(u'#'))
        return std::nullopt;
    const auto match = directiveKeyPattern().match(trimmedLine);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1).toLower();
}

const QLatin1String kLinkPrefixes[] = {QLatin1String("vless://"), QLatin1String("vmess://"), QLatin1String("trojan://"),
    QLatin1String("ss://"), QLatin1String("hysteria2://"), QLatin1String("hy2://")};

bool isLinkLine(QStringView line)
{
    const QStringView trimmed = trimmedView(line);
    for (const auto &prefix : kLinkPrefixes) {
        if (trimmed.startsWith(prefix, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

bool isLinkLine(QByteArrayView line)
{
    const QByteArrayView trimmed = trimmedUtf8View(line);
    // Letters beyond ASCII may fold onto the prefixes' letters ("ſ" onto "s"): those the
    // text decides.
    const QByteArrayView head = trimmed.first(std::min<qsizetype>(trimmed.size(), 12));
    if (std::any_of(head.begin(), head.end(), [](char c) { return uchar(c) >= 0x80; }))
        return isLinkLine(QStringView(textOf(trimmed)));
    for (const auto &prefix : kLinkPrefixes) {
        if (trimmed.size() >= prefix.size() && qstrnicmp(trimmed.data(), prefix.data(), prefix.size()) == 0)
            return true;
    }
    return false;
}

QMap<QString, QString> _allResponseHeaders(const SubscriptionResponseHeaders &headers)
{
    QMap<QString, QStringList> grouped;
    for (const auto &[name, values] : headers) {
        if (!values.isEmpty())
            grouped[name.toLower()].append(values);
    }
    QMap<QString, QString> out;
    for (auto it = grouped.cbegin(); it != grouped.cend(); ++it)
        out.insert(it.key(), it.value().join(QStringLiteral(", ")));
    return out;
}

// One header that may appear only once: absent, its value, or an error when repeated.
std::optional<QString> singleHeaderValue(const SubscriptionResponseHeaders &headers, const QString &name)
{
    std::optional<QString> found;
    int count = 0;
    for (const auto &[headerName, values] : headers) {
        if (headerName.compare(name, Qt::CaseInsensitive) != 0)
            continue;
        for (const QString &value : values) {
            if (++count > 1)
                throw FormatException(QStringLiteral("More than one value for header ") + name);
            found = value;
        }
    }
    return found;
}

std::optional<QString> _decodeProfileTitle(const std::optional<QString> &value)
{
    if (!value || value->isEmpty())
        return std::nullopt;
    if (value->startsWith(QLatin1String("base64:"), Qt::CaseInsensitive)) {
        if (const auto bytes
            = base64DecodeStrict(QStringView(*value).mid(7), {Base64Alphabet::Either, Base64Padding::Optional})) {
            if (auto text = decodeUtf8Strict(*bytes))
                return text;
        }
    }
    return value;
}

struct BodyDirectives {
    std::optional<QString> announce;
    std::optional<QString> title;
    std::optional<QString> interval;
    std::optional<QString> userInfo;
};

// What one pass over the decoded body's lines finds: its directives, its comment lines, and its
// non-empty lines (trimmed views into the body) with the number of link lines among them.
template<typename View> struct BodyLines {
    BodyDirectives directives;
    QStringList comments;
    QList<View> lines;
    qsizetype linkLines = 0;
};

void takeDirective(BodyDirectives &found, const QString &key, QStringView line)
{
    const QString value = trimText(line.mid(line.indexOf(u':') + 1));
    if (value.isEmpty())
        return;
    if (key == u"profile-title") {
        if (!found.title)
            found.title = _decodeProfileTitle(value);
    } else if (key == u"subscription-userinfo") {
        if (!found.userInfo)
            found.userInfo = value;
    } else if (key == u"profile-update-interval") {
        if (!found.interval)
            found.interval = value;
    } else if (key == u"announce" || key == u"announcement") {
        if (!found.announce)
            found.announce = value;
    }
}

// _happMetaFromBodyComments, the comment lines of extractHashCommentLines and the lines of the
// link list, in one pass.
template<typename View> BodyLines<View> readBodyLines(View decodedBody)
{
    BodyLines<View> body;
    forEachTrimmedLine(decodedBody, [&body](View line) {
        body.lines.append(line);
        if (line.startsWith(typename View::value_type('#'))) {
            const QString text = textOf(line);
            if (const auto key = directiveKeyOf(QStringView(text)))
                takeDirective(body.directives, *key, text);
            else if (line.size() > 1)
                body.comments.append(text);
        } else if (isLinkLine(line)) {
            ++body.linkLines;
        }
    });
    return body;
}

std::optional<QString> _textFromHappBase64OrPlain(const std::optional<QString> &raw)
{
    if (!raw)
        return std::nullopt;
    const QString trimmed = trimText(*raw);
    if (trimmed.isEmpty())
        return std::nullopt;
    if (auto decoded = decodeSubscriptionAnnounceHeader(trimmed); decoded && !decoded->isEmpty())
        return decoded;
    if (trimmed.startsWith(QLatin1String("base64:"), Qt::CaseInsensitive))
        return std::nullopt;
    return trimmed;
}

template<typename View>
QList<SubscriptionServer> _serversFromOrderedLines(const QList<View> &lines, qsizetype linkLines)
{
    QList<SubscriptionServer> servers;
    servers.reserve(linkLines);
    std::optional<QString> pendingHint;
    RepeatedTexts names;
    for (const View line : lines) {
        if (isLinkLine(line)) {
            SubscriptionServer server = _toServer(textOf(line), pendingHint);
            names.share(server.name);
            server.compactTexts();
            servers.append(std::move(server));
            pendingHint.reset();
        } else if (line.startsWith(typename View::value_type('#'))) {
            const QString text = textOf(line);
            if (!directiveKeyOf(QStringView(text)))
                pendingHint = trimText(QStringView(text).mid(1));
        } else {
            pendingHint.reset();
        }
    }
    return servers;
}

// Only called with fewer than two link lines: with two or more, the link lines themselves are
// the extracted links, never more than the ordered servers.
template<typename View> QStringList _extractLinks(const QString &decodedBody, const QList<View> &lines)
{
    QStringList linkLines;
    for (const View line : lines) {
        if (isLinkLine(line))
            linkLines.append(textOf(line));
    }
    if (linkLines.size() >= 2)
        return linkLines;

    // A scheme starts where no letter or digit goes before it: "ss://" inside "ｖless://" (a
    // full-width letter) or "xvless://" is no link of its own.
    static const QRegularExpression linkPattern(
        QStringLiteral(R"((?<![\p{L}\p{N}])(hysteria2|hy2|vless|vmess|trojan|ss):\/\/[^\s]+)"),
        QRegularExpression::CaseInsensitiveOption);
    QStringList found;
    QSet<QString> seen;
    auto matches = linkPattern.globalMatch(decodedBody);
    while (matches.hasNext()) {
        const QString link = matches.next().captured(0);
        if (!seen.contains(link)) {
            seen.insert(link);
            found.append(link);
        }
    }
    if (!found.isEmpty())
        return found;
    return linkLines;
}

// The servers of a body that no JSON form claimed.
template<typename View> QList<SubscriptionServer> serversOfLinkList(View decodedBody, const BodyLines<View> &body)
{
    // The links are most of the body, and their texts most of the servers'.
    prefaultForServers(std::size_t(body.linkLines), std::size_t(decodedBody.size()));
    QList<SubscriptionServer> servers = _serversFromOrderedLines(body.lines, body.linkLines);
    if (body.linkLines >= 2)
        return servers;
    const QStringList links = _extractLinks(textOf(decodedBody), body.lines);
    if (servers.isEmpty() || links.size() > servers.size()) {
        servers.clear();
        servers.reserve(links.size());
        for (const QString &link : links) {
            SubscriptionServer server = _toServer(link);
            server.compactTexts();
            servers.append(std::move(server));
        }
    }
    return servers;
}

// The first character of every JSON text; any other start fails to parse, so the (large) body of
// a link list is not handed to the JSON reader at all.
template<typename View> bool mayBeJson(View text)
{
    if (text.isEmpty())
        return false;
    const char16_t c = unitOf(text.front());
    return c == '{' || c == '[' || c == '"' || c == '-' || (c >= '0' && c <= '9') || c == 't' || c == 'f'
        || c == 'n';
}

// The raw of a numbered outbound: `raw` is an outbound written out with its ordinal added, and a
// member added to an object is written last, so the number goes before the closing brace instead
// of the object being written again. A raw whose outbound had a number already (`holdsHostId`)
// is read back and numbered.
QString numberedRaw(const QString &raw, bool holdsHostId, qint64 id)
{
    if (holdsHostId || !raw.endsWith(u'}')) {
        Json object = parseJsonObject(raw).value_or(Json::object());
        object["_mirvoHostId"] = id;
        return jsonCompact(object);
    }
    const QString number = QString::number(id);
    QString numbered;
    numbered.reserve(raw.size() + 16 + number.size());
    numbered.append(QStringView(raw).chopped(1)).append(u",\"_mirvoHostId\":").append(number).append(u'}');
    return numbered;
}

// withInjectedHostIds for the servers of JSON profiles: their raws were written from the
// extraction's outbounds, so numbering gives the raw that reading the text back, numbering and
// writing would.
void injectHostIdsIntoProfileServers(
    QList<SubscriptionServer> &servers, const XrayJsonExtraction &json, const SharedPingMeasure &pingMeasure)
{
    for (qsizetype i = 0; i < servers.size(); ++i) {
        SubscriptionServer &server = servers[i];
        server.mirvoHostId = i + 1;
        server.raw = numberedRaw(server.raw, json.rawHoldsHostId[size_t(i)], i + 1);
        server.pingMeasure = pingMeasure;
    }
}

} // namespace

SubscriptionParser::SubscriptionParser() : m_pingMeasure(standardPingMeasure()), m_numbersParsedOutbounds(true) { }

SubscriptionParser::SubscriptionParser(PingMeasureJsonBuilder pingMeasure)
    : m_pingMeasure(std::make_shared<const PingMeasureJsonBuilder>(std::move(pingMeasure)))
{ }

const SharedPingMeasure &SubscriptionParser::standardPingMeasure()
{
    static const SharedPingMeasure builder
        = std::make_shared<const PingMeasureJsonBuilder>(&XrayConfigBuilder::pingMeasureJsonFromRaw);
    return builder;
}

QString SubscriptionParser::_decodeIfBase64(const QString &text)
{
    if (auto decoded = decodedBase64Text(text, scanBase64Body(text)))
        return std::move(*decoded);
    return text;
}

bool SubscriptionParser::_isSubscriptionLinkLine(const QString &line)
{
    return isLinkLine(line);
}

std::optional<QString> SubscriptionParser::_happDirectiveKey(const QString &line)
{
    return directiveKeyOf(trimmedView(line));
}

QStringList SubscriptionParser::extractHashCommentLines(const QString &body)
{
    const QString decoded = _decodeIfBase64(trimmedShared(body));
    return readBodyLines(QStringView(decoded)).comments;
}

ParsedSubscription SubscriptionParser::withInjectedHostIds(const ParsedSubscription &parsed) const
{
    return mirvo::withInjectedHostIds(parsed, m_pingMeasure);
}

namespace {

// What reading a body gives before its servers are numbered.
struct BodyRead {
    ParsedSubscription parsed;
    XrayJsonExtraction json;
    bool fromProfiles = false;
};

std::optional<Json> parseJsonText(QStringView text)
{
    return parseJson(text);
}

std::optional<Json> parseJsonText(QByteArrayView utf8)
{
    return parseJsonBytes(QByteArray::fromRawData(utf8.data(), utf8.size()));
}

std::optional<XrayJsonExtraction> readProfileArray(QByteArrayView utf8)
{
    return XrayProfileArrayReader::read(utf8);
}

std::optional<XrayJsonExtraction> readProfileArray(QStringView text)
{
    if (!text.startsWith(u'['))
        return std::nullopt;
    return XrayProfileArrayReader::read(text.toUtf8());
}

template<typename View> BodyRead readBody(const SubscriptionResponseHeaders &headers, View decoded)
{
    BodyRead read;
    ParsedSubscription &parsed = read.parsed;
    parsed.responseHeaders = _allResponseHeaders(headers);
    BodyLines<View> lines = readBodyLines(decoded);
    const BodyDirectives &directives = lines.directives;

    std::optional<QString> announceRaw = singleHeaderValue(headers, QStringLiteral("announce"));
    if (!announceRaw)
        announceRaw = singleHeaderValue(headers, QStringLiteral("announcement"));
    if (!announceRaw)
        announceRaw = pickAnnounceRawFromHeadersMap(parsed.responseHeaders);
    if (!announceRaw)
        announceRaw = directives.announce;
    parsed.announceDecoded = _textFromHappBase64OrPlain(announceRaw);

    parsed.bodyCommentLines = std::move(lines.comments); // what extractHashCommentLines(body) gives

    const std::optional<QString> userInfoHeader = singleHeaderValue(headers, QStringLiteral("subscription-userinfo"));
    parsed.userInfo = userInfoHeader;
    parsed.trafficMeta = SubscriptionTrafficMeta::parseUserInfoHeader(userInfoHeader);
    const std::optional<QString> intervalHeader = singleHeaderValue(headers, QStringLiteral("profile-update-interval"));
    parsed.updateInterval = intervalHeader;
    parsed.profileTitle = _decodeProfileTitle(singleHeaderValue(headers, QStringLiteral("profile-title")));

    if (isBlank(userInfoHeader))
        parsed.userInfo = directives.userInfo;
    if (!parsed.trafficMeta)
        parsed.trafficMeta = SubscriptionTrafficMeta::parseUserInfoHeader(directives.userInfo);
    if (isBlank(intervalHeader))
        parsed.updateInterval = directives.interval;
    if (!parsed.profileTitle)
        parsed.profileTitle = directives.title;

    // The geodata scan and both JSON forms read the same text: it is parsed once for all three,
    // unless it is an array of profiles that yields servers without becoming a document.
    const View jsonText = trimmedPart(decoded);
    std::optional<XrayJsonExtraction> profileArray = readProfileArray(jsonText);
    std::optional<Json> document;
    if (!profileArray && mayBeJson(jsonText))
        document = parseJsonText(jsonText);
    const Json *parsedJson = document ? &*document : nullptr;
    const bool jsonContainer
        = jsonText.startsWith(typename View::value_type('[')) || jsonText.startsWith(typename View::value_type('{'));

    const SubscriptionHappGeo geo
        = extractSubscriptionHappGeo(jsonContainer ? parsedJson : nullptr, parsed.responseHeaders);
    parsed.happGeoIpUrl = geo.happGeoIpUrl;
    parsed.happGeoSiteUrl = geo.happGeoSiteUrl;
    parsed.happGeoSignature = geo.signature();

    read.json = profileArray ? std::move(*profileArray) : _extractFromXrayJsonDocument(parsedJson);
    parsed.emptyProfileMessages = std::move(read.json.profileMessages);
    QList<SubscriptionServer> servers = std::move(read.json.servers);
    read.fromProfiles = !servers.isEmpty();
    if (servers.isEmpty())
        servers = _extractHappStyleProfilesWithLinksDocument(parsedJson);
    if (servers.isEmpty())
        servers = serversOfLinkList(decoded, lines);
    parsed.servers = _ensureReadableServerNames(std::move(servers));
    parsed.totalLines = parsed.servers.size();
    return read;
}

// The servers of a read body numbered 1..N and given `pingMeasure`; the document is let go.
ParsedSubscription numbered(BodyRead &&read, const SharedPingMeasure &pingMeasure, bool numbersParsedOutbounds)
{
    ParsedSubscription parsed = std::move(read.parsed);
    if (read.fromProfiles && numbersParsedOutbounds)
        injectHostIdsIntoProfileServers(parsed.servers, read.json, pingMeasure);
    read.json = {};
    if (read.fromProfiles && numbersParsedOutbounds)
        return parsed;
    return mirvo::withInjectedHostIds(std::move(parsed), pingMeasure);
}

} // namespace

ParsedSubscription SubscriptionParser::parse(const SubscriptionResponseHeaders &headers, const QString &body) const
{
    return parseDecoded(headers, _decodeIfBase64(trimmedShared(body)));
}

ParsedSubscription SubscriptionParser::parseUtf8(const SubscriptionResponseHeaders &headers, const QByteArray &body) const
{
    DecodedBody decoded = decodedBody(body);
    if (!decoded.utf8)
        return parseDecoded(headers, std::move(decoded.text));
    BodyRead read;
    {
        // The decoded bytes are let go before the servers are numbered.
        const QByteArray utf8 = std::move(*decoded.utf8);
        read = readBody(headers, decoded.trimmed ? trimmedUtf8View(utf8) : QByteArrayView(utf8));
    }
    return numbered(std::move(read), m_pingMeasure, m_numbersParsedOutbounds);
}

ParsedSubscription SubscriptionParser::parseDecoded(const SubscriptionResponseHeaders &headers, QString decoded) const
{
    // The decoded body and its lines are let go before the servers are numbered.
    BodyRead read = readBody(headers, QStringView(decoded));
    decoded.clear();
    return numbered(std::move(read), m_pingMeasure, m_numbersParsedOutbounds);
}

} // namespace mirvo
