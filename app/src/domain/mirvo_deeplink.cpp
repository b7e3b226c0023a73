#include "domain/mirvo_deeplink.h"

#include "core/errors.h"
#include "core/percent_decoding.h"
#include "core/text_util.h"
#include "domain/share_link_uri.h"

#include <QStringList>

namespace mirvo {

namespace {

const QString kImportPrefix = QStringLiteral("mirvo://import/");

std::optional<ShareLinkUri> appLink(const QString &uri, const char *host)
{
    auto parsed = ShareLinkUri::parse(uri);
    if (!parsed || parsed->scheme != u"mirvo" || parsed->host != QLatin1String(host))
        return std::nullopt;
    return parsed;
}

QString decodeComponentOrThrow(const QString &text)
{
    auto decoded = percentDecode(text, false, PercentEscapes::RefuseInvalid);
    if (!decoded)
        throw FormatException(QStringLiteral("Illegal percent encoding in URI"));
    return *decoded;
}

bool startsWithImportPrefix(QStringView text)
{
    return text.startsWith(kImportPrefix, Qt::CaseInsensitive);
}

// One round of the cleaning: surrounding quotes off, then trailing quotes and backslashes.
QStringView cleanedOnce(QStringView text)
{
    QStringView t = trimmedView(text);
    while (t.size() >= 2 && ((t.startsWith(u'"') && t.endsWith(u'"')) || (t.startsWith(u'\'') && t.endsWith(u'\''))))
        t = trimmedView(t.mid(1, t.size() - 2));
    qsizetype end = t.size();
    while (end > 0 && (t[end - 1] == u'"' || t[end - 1] == u'\\'))
        --end;
    return trimmedView(t.left(end));
}

// The cleaning of sanitizeArgvDeepLink on a view: texts are cut, never copied, so that a
// payload nested many times over is cleaned in one pass. A round can bare another quote or
// backslash (a cut that ends at white space before one), so rounds go on until one cuts nothing:
// the cleaned text cleans to itself. Each round that goes on shortens the view.
QStringView sanitizedArgvView(QStringView text)
{
    QStringView t = cleanedOnce(text);
    for (QStringView next = cleanedOnce(t); next.size() != t.size(); next = cleanedOnce(t))
        t = next;
    return t;
}

// Import links wrapped in import links: real links carry one or two levels, so a deeper
// nesting is no subscription (and unwrapping it would cost a pass over the text per level).
constexpr int kMaxImportNesting = 8;

} // namespace

QString MirvoDeeplink::sanitizeArgvDeepLink(const QString &text)
{
    return sanitizedArgvView(text).toString();
}

QString MirvoDeeplink::sanitizeImportPayload(const QString &text)
{
    QStringView view = sanitizedArgvView(text);
    while (startsWithImportPrefix(view))
        view = sanitizedArgvView(view.mid(kImportPrefix.size()));
    QString t = view.toString();
    if (t.contains(u'%')) {
        if (auto decoded = percentDecode(t, false, PercentEscapes::RefuseInvalid))
            t = *decoded;
    }
    return trimText(t);
}

QString MirvoDeeplink::normalizeIncomingUri(const QString &uri)
{
    const QString cleaned = sanitizeArgvDeepLink(uri);
    if (!cleaned.isEmpty() && ShareLinkUri::parse(cleaned))
        return cleaned;
    return uri;
}

std::optional<QString> MirvoDeeplink::importPayloadFromUri(const QString &uri)
{
    const auto link = appLink(uri, "import");
    if (!link)
        return std::nullopt;
    if (const auto url = link->queryParameter(u"url"); url && !trimText(*url).isEmpty())
        return sanitizeImportPayload(decodeComponentOrThrow(trimText(*url)));
    if (const auto payload = link->queryParameter(u"payload"); payload && !trimText(*payload).isEmpty())
        return sanitizeImportPayload(trimText(*payload));
    if (startsWithImportPrefix(uri)) {
        const QString rest = trimText(QStringView(uri).mid(kImportPrefix.size()));
        if (!rest.isEmpty())
            return sanitizeImportPayload(decodeComponentOrThrow(rest));
    }
    if (!link->path.isEmpty() && link->path != u"/") {
        const QString path = link->path.startsWith(u'/') ? link->path.mid(1) : link->path;
        if (!path.isEmpty())
            return sanitizeImportPayload(decodeComponentOrThrow(path));
    }
    return std::nullopt;
}

bool MirvoDeeplink::isCrypt4Uri(const QString &uri)
{
    const auto link = appLink(uri, "crypt4");
    return link && !link->path.isEmpty() && link->path != u"/";
}

std::optional<QString> MirvoDeeplink::happCrypt4FromMirvoUri(const QString &uri)
{
    if (!isCrypt4Uri(uri))
        return std::nullopt;
    const QString path = appLink(uri, "crypt4")->path;
    const QString payload = trimText(path.startsWith(u'/') ? QStringView(path).mid(1) : QStringView(path));
    if (payload.isEmpty())
        return std::nullopt;
    return QStringLiteral("happ://crypt4/") + payload;
}

bool MirvoDeeplink::isUpdateUri(const QString &uri)
{
    return appLink(uri, "update").has_value();
}

bool MirvoDeeplink::isAutoConnectUri(const QString &uri)
{
    return appLink(uri, "autoconnect").has_value();
}

std::optional<int> MirvoDeeplink::navTabIndexFromUri(const QString &uri)
{
    const auto link = appLink(uri, "nav");
    if (!link)
        return std::nullopt;
    const QStringList segments = link->path.split(u'/', Qt::SkipEmptyParts);
    if (segments.isEmpty())
        return 0;
    const QString first
        = percentDecode(segments.first(), false, PercentEscapes::RefuseInvalid).value_or(segments.first());
    return first.toLower() == u"settings" ? 1 : 0;
}

SubscriptionInput detectSubscriptionInput(const QString &text)
{
    QString trimmed = trimText(text);
    // App-scheme links are unwrapped level by level: an import link's payload, or the happ form
    // of a crypt4 link, is read again as the input.
    for (int level = 0;; ++level) {
        if (trimmed.isEmpty())
            return {};
        std::optional<QString> inner;
        if (trimmed.startsWith(QStringLiteral("mirvo://"), Qt::CaseInsensitive) && ShareLinkUri::parse(trimmed)) {
            // A link that cannot be read as one is taken as plain text below.
            try {
                const QString uri = MirvoDeeplink::normalizeIncomingUri(trimmed);
                if (auto payload = MirvoDeeplink::importPayloadFromUri(uri); payload && !payload->isEmpty())
                    inner = std::move(payload);
                else if (MirvoDeeplink::isCrypt4Uri(uri))
                    inner = MirvoDeeplink::happCrypt4FromMirvoUri(uri);
            } catch (const FormatException &) { }
        }
        if (!inner)
            break;
        if (level == kMaxImportNesting)
            return {};
        trimmed = trimText(*inner);
    }

    const QString cleaned = MirvoDeeplink::sanitizeImportPayload(trimmed);
    if (cleaned.isEmpty())
        return {};
    const bool web = cleaned.startsWith(QStringLiteral("http://")) || cleaned.startsWith(QStringLiteral("https://"));
    if (web || cleaned.startsWith(QStringLiteral("happ://")) || cleaned.startsWith(QStringLiteral("mirvo://"))) {
        const auto uri = ShareLinkUri::parse(cleaned);
        if (uri && !(web && uri->host.isEmpty()))
            return {.url = cleaned};
    }
    return {.body = cleaned};
}

} // namespace mirvo
