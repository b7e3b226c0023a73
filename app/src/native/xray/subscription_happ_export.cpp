/*
 * Turns a subscription into a single line of base64. fromEntry first tries the source body,
 * unwrapped by decodeIfBase64Blob if it is a blob, and keeps it when the result is a link list.
 * Otherwise reconstructPlain writes directives and links from the parsed data. Both ways end in
 * toOneLineBase64. Whether a text is base64 is first judged by its shape alone; strict decoding
 * then settles it.
 */
#include "native/xray/subscription_happ_export.h"

#include "core/base64.h"
#include "core/text_util.h"
#include "native/xray/share_link_export.h"

#include <QRegularExpression>
#include <QStringList>

namespace mirvo {

namespace {

QString withoutSpaceCharacters(const QString &text)
{
    QString out = text;
    out.removeIf([](QChar c) { return c.isSpace(); });
    return out;
}

QString base64OfText(const QString &text)
{
    return base64Encode(text.toUtf8());
}

// Padding is completed first because the decoder is told to require it. There is a result only
// when the bytes are also valid UTF-8, which weeds out words that merely look like base64.
std::optional<QString> decodeStandard(const QString &blob)
{
    const auto bytes = base64DecodeStrict(SubscriptionHappExport::_padBase64(blob),
        {.alphabet = Base64Alphabet::Standard, .padding = Base64Padding::Required});
    if (!bytes)
        return std::nullopt;
    return decodeUtf8Strict(*bytes);
}

// The value of an optional text directive, trimmed; nothing when absent or blank.
std::optional<QString> presentText(const std::optional<QString> &value)
{
    if (!value)
        return std::nullopt;
    const QString text = trimText(*value);
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

std::optional<QString> trafficPairs(const std::optional<SubscriptionTrafficMeta> &meta)
{
    if (!meta)
        return std::nullopt;
    QStringList pairs;
    const std::pair<const char *, std::optional<qint64>> fields[] = {
        {"upload=", meta->uploadBytes},
        {"download=", meta->downloadBytes},
        {"total=", meta->totalBytes},
        {"expire=", meta->expireUnix},
    };
    // Only absent numbers are skipped; a zero is written. Upload 0 and total 100 alone give
    // "upload=0; total=100".
    for (const auto &[key, value] : fields) {
        if (value)
            pairs << QString::fromLatin1(key) + QString::number(*value);
    }
    if (pairs.isEmpty())
        return std::nullopt;
    return pairs.join(QStringLiteral("; "));
}

} // namespace

QString SubscriptionHappExport::fromEntry(const SubscriptionEntry &entry)
{
    return fromEntry(entry.sourceBody ? std::optional(entry.sourceBody->bytes()) : std::nullopt, entry.parsed);
}

QString SubscriptionHappExport::fromEntry(const std::optional<QByteArray> &sourceBody, const ParsedSubscription &parsed)
{
    // An absent body becomes the empty text, so it takes the same way to the rebuild as a blank
    // one.
    const QString text = sourceBody ? decodeUtf8Lenient(*sourceBody) : QString();
    if (!trimText(text).isEmpty()) {
        // The checks run on the decoded body, since a JSON profile may itself have come wrapped in
        // base64 and has to be rebuilt as links.
        const QString body = decodeIfBase64Blob(text);
        if (!looksLikeJson(body) && looksLikeHappUriList(body))
            return toOneLineBase64(body);
    }
    return toOneLineBase64(reconstructPlain(parsed));
}

QString SubscriptionHappExport::reconstructPlain(const ParsedSubscription &parsed)
{
    QString plain;
    const auto line = [&plain](const QString &text) {
        plain += text;
        plain += u'\n';
    };
    // Encoding the title keeps a line break in it from cutting the directive in two; the
    // announcement is treated likewise.
    if (const auto title = presentText(parsed.profileTitle))
        line(QStringLiteral("#profile-title: base64:") + base64OfText(*title));
    if (const auto announce = presentText(parsed.announceDecoded))
        line(QStringLiteral("#announce: base64:") + base64OfText(*announce));
    // The provider's own text wins; the pairs built from the numbers only stand in when it is
    // absent or blank.
    if (const auto userInfo = presentText(parsed.userInfo))
        line(QStringLiteral("#subscription-userinfo: ") + *userInfo);
    else if (const auto pairs = trafficPairs(parsed.trafficMeta))
        line(QStringLiteral("#subscription-userinfo: ") + *pairs);
    if (const auto interval = presentText(parsed.updateInterval))
        line(QStringLiteral("#profile-update-interval: ") + *interval);
    for (const SubscriptionServer &server : parsed.servers) {
        // A balancer entry of a JSON profile has no single link to stand for it.
        if (const auto &candidates = server.profile->balancerCandidates; candidates && !candidates->isEmpty())
            continue;
        // A server that yields no link is left out without stopping the others.
        if (const auto link = ShareLinkExport::fromRaw(server.raw, server.name))
            line(*link);
    }
    return plain;
}

QString SubscriptionHappExport::toOneLineBase64(const QString &text)
{
    const QString trimmed = trimText(text);
    if (trimmed.isEmpty())
        return {};
    // A blob is not encoded a second time; dropping its white space also joins base64 wrapped over
    // several lines. Link lists and directives hold a ":", which is outside the blob alphabet, so
    // they are encoded below.
    if (looksLikeBase64Blob(trimmed))
        return withoutSpaceCharacters(trimmed);
    return base64OfText(trimmed);
}

QString SubscriptionHappExport::decodeIfBase64Blob(const QString &text)
{
    if (!looksLikeBase64Blob(text))
        return text;
    const QString blob = withoutSpaceCharacters(trimText(text));
    if (const auto decoded = decodeStandard(blob))
        return decoded->isEmpty() ? text : *decoded;
    // Reached only when the blob fails as standard base64. Swapping the two URL-safe characters
    // lets the same strict decoder read it.
    QString mapped = blob;
    mapped.replace(u'-', u'+').replace(u'_', u'/');
    if (const auto decoded = decodeStandard(mapped))
        return decoded->isEmpty() ? text : *decoded;
    return text;
}

// A test of shape only: "=" may stand anywhere, and a long plain word passes too. Exactly 20
// characters are not enough.
bool SubscriptionHappExport::looksLikeBase64Blob(const QString &text)
{
    static const QRegularExpression kAlphabet(QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9+/=_-]+")));
    const QString compact = withoutSpaceCharacters(trimText(text));
    return compact.size() > 20 && kAlphabet.match(compact).hasMatch();
}

bool SubscriptionHappExport::looksLikeHappUriList(const QString &text)
{
    if (looksLikeJson(text))
        return false;
    const QStringList lines = text.split(u'\n');
    for (const QString &rawLine : lines) {
        const QString line = trimText(rawLine);
        if (line.isEmpty())
            continue;
        // One such line is enough for the whole text. A "#" line without a colon is a plain
        // comment and proves nothing.
        if (ShareLinkExport::isShareLink(line) || (line.startsWith(u'#') && line.contains(u':')))
            return true;
    }
    return false;
}

bool SubscriptionHappExport::looksLikeJson(const QString &text)
{
    const QString cleaned = stripLeadingBom(trimText(text));
    return cleaned.startsWith(u'{') || cleaned.startsWith(u'[');
}

QString SubscriptionHappExport::_padBase64(const QString &text)
{
    QString padded = text;
    // A length of 22 gets two "=" to reach 24. A length of 21 gets three, which valid base64 never
    // has, so that text is left for the strict decoder to refuse.
    while (padded.size() % 4 != 0)
        padded += u'=';
    return padded;
}

} // namespace mirvo
