#pragma once

// Downloads the body of a subscription URL: one GET with the identity headers and bounded
// time-outs and, when the server answered with a link list or a base64 block rather than a
// JSON profile, one more GET with the fallback User-Agent (some panels serve the richer JSON
// form only to clients they recognise).

#include "data/api_client.h"
#include "data/http_client.h"
#include "domain/subscription_parser.h"

#include <QByteArray>
#include <QString>

#include <QCoroTask>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>

namespace mirvo {

class SubscriptionDownloadService {
public:
    static inline constexpr HttpDuration connectTimeout = std::chrono::seconds(15);
    static inline constexpr HttpDuration sendTimeout = std::chrono::seconds(15);
    static inline constexpr HttpDuration receiveTimeout = std::chrono::seconds(45);
    // The program is built for subscriptions of 100,000 links: in base64, as panels serve them,
    // about 42 MB. The bound leaves half as much again, and stops a body that never ends before
    // it takes the program's memory (parsing a body costs a few times its size while it runs).
    static inline constexpr qint64 maxBodyBytes = qint64(64) << 20;
    // One attempt as a whole: the receive time-out restarts with every byte, so a body that
    // trickles on would otherwise never end. Two minutes bring even the largest body over a
    // poor mobile link.
    static inline constexpr HttpDuration attemptDeadline = std::chrono::seconds(120);

    // Downloads through an API client of its own, refusing bodies over `bodyLimit` bytes.
    explicit SubscriptionDownloadService(ApiClientOptions options = {}, qint64 bodyLimit = maxBodyBytes);
    ~SubscriptionDownloadService();

    // The answer (status 200..299), or HttpClientError: "empty url" for a blank URL (nothing is
    // sent), "subscription_start_timeout" when the start budget has run out, "http_404" for a
    // 404, the HTTP client's own errors otherwise; SubscriptionTooLargeError for a body over the
    // bound. `vpnOn` only goes into the log line.
    QCoro::Task<HttpResponse> downloadSubscriptionBody(
        std::optional<HttpDuration> startBudget, QString url, bool vpnOn);

    // The connect time-out of an attempt: 15 s, or the rest of the start budget when shorter;
    // nothing when the budget has run out.
    static std::optional<HttpDuration> attemptConnectTimeout(
        std::optional<HttpDuration> startBudget, HttpDuration elapsed);

    // A first answer that calls for the fallback: it looks like a subscription and is not JSON.
    static bool needsHappFallback(const HttpResponse &response);
    // Share links, a double-quoted "outbounds", or a base64-looking block of 40 characters or more.
    static bool bodyLooksLikeSubscription(const QString &body);
    // Begins with "{" or "[" and names "outbounds", "routing" or "route" as a JSON key would.
    static bool bodyIsSubscriptionJson(const QString &body);

private:
    QCoro::Task<HttpResponse> attempt(
        std::optional<HttpDuration> startBudget, QString url, HttpHeaderList headers, bool vpnOn);

    std::unique_ptr<ApiClient> m_api;
    qint64 m_bodyLimit;
};

// The subscription's body went past the download's bound: the server answered, but with more
// than the program takes (said to the user as such, not as a failed connection).
class SubscriptionTooLargeError : public std::exception {
public:
    explicit SubscriptionTooLargeError(qint64 limit);
    qint64 limit() const { return m_limit; }
    const char *what() const noexcept override { return m_what.constData(); }

private:
    qint64 m_limit;
    QByteArray m_what;
};

// The response's headers as the parser takes them: names in lower case, in order of first
// appearance, each with its values.
SubscriptionResponseHeaders subscriptionResponseHeaders(const HttpResponse &response);

} // namespace mirvo
