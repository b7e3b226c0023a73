#include "domain/mirvo_deeplink.h"

#include "core/errors.h"
#include "core/percent_decoding.h"
#include "core/text_util.h"
#include "domain/share_link_uri.h"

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

bool startsWithImportPrefix(const QString &text)
{
    return text.startsWith(kImportPrefix, Qt::CaseInsensitive);
}

} // namespace

QString MirvoDeeplink::sanitizeArgvDeepLink(const QString &text)
{
    QString t = trimText(text);
    while (t.size() >= 2 && ((t.startsWith(u'"') && t.endsWith(u'"')) || (t.startsWith(u'\'') && t.endsWith(u'\''))))
        t = trimText(QStringView(t).mid(1, t.size() - 2));
    qsizetype end = t.size();
    while (end > 0 && (t[end - 1] == u'"' || t[end - 1] == u'\\'))
        --end;
    return trimText(QStringView(t).left(end));
}

QString MirvoDeeplink::sanitizeImportPayload(const QString &text)
{
    QString t = sanitizeArgvDeepLink(text);
    while (startsWithImportPrefix(t))
        t = sanitizeArgvDeepLink(t.mid(kImportPrefix.size()));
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
    const QString trimmed = trimText(text);
    if (trimmed.isEmpty())
        return {};

    if (trimmed.startsWith(QStringLiteral("mirvo://"), Qt::CaseInsensitive) && ShareLinkUri::parse(trimmed)) {
        // A link that cannot be read as one is taken as plain text below.
        try {
            const QString uri = MirvoDeeplink::normalizeIncomingUri(trimmed);
            if (const auto payload = MirvoDeeplink::importPayloadFromUri(uri); payload && !payload->isEmpty())
                return detectSubscriptionInput(*payload);
            if (MirvoDeeplink::isCrypt4Uri(uri)) {
                if (const auto happ = MirvoDeeplink::happCrypt4FromMirvoUri(uri))
                    return detectSubscriptionInput(*happ);
            }
        } catch (const FormatException &) { }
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
