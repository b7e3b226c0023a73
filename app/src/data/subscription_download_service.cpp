/*
 * Fetches a subscription body in one or two attempts and judges the answer by its text.
 * downloadSubscriptionBody runs attempt with the usual headers; needsHappFallback then combines
 * the two body tests to decide whether a second attempt with the fallback headers replaces the
 * first answer. Each attempt checks the URL and the start budget before it sends, and gives the
 * client's too-large and 404 errors a form of its own.
 */
#include "data/subscription_download_service.h"

#include "core/client_identity.h"
#include "core/text_util.h"
#include "diagnostics/vpn_system_log.h"

#include <QElapsedTimer>

#include <algorithm>

namespace mirvo {

namespace {

// White space and "=" pass at any position, so wrapped blocks are accepted; "-" and "_" are
// outside this set.
bool isBase64BlockChar(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '+' || u == '/'
        || u == '=' || c.isSpace() || isTrimmableSpace(c);
}

} // namespace

SubscriptionDownloadService::SubscriptionDownloadService(ApiClientOptions options, qint64 bodyLimit)
    : m_api(std::make_unique<ApiClient>(std::move(options))), m_bodyLimit(bodyLimit)
{ }

// The text is built once and kept as a member because what() hands out a pointer into it.
SubscriptionTooLargeError::SubscriptionTooLargeError(qint64 limit)
    : m_limit(limit), m_what("subscription body larger than " + QByteArray::number(limit) + " bytes")
{ }

SubscriptionDownloadService::~SubscriptionDownloadService() = default;

std::optional<HttpDuration> SubscriptionDownloadService::attemptConnectTimeout(
    std::optional<HttpDuration> startBudget, HttpDuration elapsed)
{
    if (!startBudget)
        return connectTimeout;
    // With a budget of 20 s, 3 s gone leave 17 s, which is cut to 15 s; 12 s gone leave 8 s, used
    // as they are; 20 s gone leave no attempt at all.
    const HttpDuration rest = *startBudget - elapsed;
    if (rest.count() <= 0)
        return std::nullopt;
    return std::min(rest, connectTimeout);
}

bool SubscriptionDownloadService::bodyLooksLikeSubscription(const QString &body)
{
    const QString text = trimText(body);
    if (text.isEmpty())
        return false;
    // A marker counts anywhere in the text, so comment lines ahead of the links do no harm. The
    // comparison is case-sensitive.
    for (const char *marker : {"vless://", "vmess://", "trojan://", "ss://", "hysteria2://", "hy2://", "\"outbounds\""})
        if (text.contains(QLatin1String(marker)))
            return true;
    // One character outside the set, such as "<" or ".", rules the whole text out, and the minimum
    // length keeps a bare word like "Forbidden" from passing.
    return text.size() >= 40 && std::all_of(text.cbegin(), text.cend(), isBase64BlockChar);
}

bool SubscriptionDownloadService::bodyIsSubscriptionJson(const QString &body)
{
    const QString text = trimText(body);
    if (!text.startsWith(u'{') && !text.startsWith(u'['))
        return false;
    // The quotes belong to the search text. Nothing is parsed, so a JSON document cut short still
    // counts as JSON here.
    for (const char *key : {"\"outbounds\"", "\"routing\"", "\"route\""})
        if (text.contains(QLatin1String(key)))
            return true;
    return false;
}

bool SubscriptionDownloadService::needsHappFallback(const HttpResponse &response)
{
    if (response.statusCode < 200 || response.statusCode > 399)
        return false;
    const QString body = decodeUtf8Lenient(response.body);
    return bodyLooksLikeSubscription(body) && !bodyIsSubscriptionJson(body);
}

QCoro::Task<HttpResponse> SubscriptionDownloadService::downloadSubscriptionBody(
    std::optional<HttpDuration> startBudget, QString url, bool vpnOn)
{
    auto first = attempt(startBudget, url, subscriptionDownloadHeaders(), vpnOn);
    HttpResponse response = co_await first;
    // With a developer's User-Agent in force the first answer stands, whatever its form.
    if (ClientIdentity::hasDevUserAgentOverride() || !needsHappFallback(response))
        co_return response;
    VpnSystemLog::instance().append(QStringLiteral("subscription fetch: body not JSON, retry Happ/Mirvo UA"));
    // The start budget is passed on undiminished, since attempt measures from its own start. The
    // form of this second answer is not tested again.
    auto second = attempt(startBudget, url, subscriptionDownloadHeadersHappFallback(), vpnOn);
    HttpResponse fallback = co_await second;
    co_return fallback;
}

QCoro::Task<HttpResponse> SubscriptionDownloadService::attempt(
    std::optional<HttpDuration> startBudget, QString url, HttpHeaderList headers, bool vpnOn)
{
    const QString trimmed = trimText(url);
    if (trimmed.isEmpty())
        throw HttpClientError(HttpErrorKind::Unknown, QStringLiteral("empty url"), QUrl());
    QElapsedTimer stopwatch;
    stopwatch.start();
    const QUrl target(trimmed);
    const auto outOfBudget = [&target] {
        return HttpClientError(HttpErrorKind::ConnectionTimeout, QStringLiteral("subscription_start_timeout"), target);
    };
    // Tested ahead of the log line, so a budget that is already spent leaves no trace of a fetch
    // that was not made.
    if (startBudget && startBudget->count() <= 0)
        throw outOfBudget();

    VpnSystemLog::instance().append(QStringLiteral("subscription fetch: direct (vpnOn=%1)")
                                        .arg(vpnOn ? QStringLiteral("true") : QStringLiteral("false")));
    const auto connectLimit = attemptConnectTimeout(startBudget, HttpDuration(stopwatch.elapsed()));
    if (!connectLimit)
        throw outOfBudget();

    std::optional<HttpResponse> response;
    std::optional<HttpClientError> notFound;
    try {
        auto reply
            = m_api->downloadSubscriptionBody(target, *connectLimit, std::move(headers), receiveTimeout, sendTimeout,
                attemptDeadline, m_bodyLimit);
        response = co_await reply;
    } catch (const HttpClientError &error) {
        // The error's own limit goes first; the configured one fills in when the error carries
        // none.
        if (error.bodyTooLarge())
            throw SubscriptionTooLargeError(error.bodyLimit().value_or(m_bodyLimit));
        if (error.kind() != HttpErrorKind::BadResponse || error.statusCode() != 404)
            throw;
        // Only the text changes, to "http_404"; URL, response and cause are carried over. Every
        // other client error leaves the handler unchanged.
        notFound.emplace(HttpErrorKind::BadResponse, QStringLiteral("http_404"), error.requestUrl(), error.response(),
            error.cause());
    }
    if (notFound)
        throw *notFound;
    co_return std::move(*response);
}

SubscriptionResponseHeaders subscriptionResponseHeaders(const HttpResponse &response)
{
    SubscriptionResponseHeaders headers;
    for (const auto &[rawName, rawValue] : response.headers) {
        const QString name = QString::fromLatin1(rawName).toLower();
        const QString value = QString::fromUtf8(rawValue);
        // The linear search keeps the order of first appearance. "Via: a", "ETag: x", "via: b"
        // become via [a, b], then etag [x].
        auto it = std::find_if(headers.begin(), headers.end(), [&name](const auto &h) { return h.first == name; });
        if (it == headers.end())
            headers.append({name, QStringList {value}});
        else
            it->second.append(value);
    }
    return headers;
}

} // namespace mirvo
