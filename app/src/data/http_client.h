#pragma once

// The program's one HTTP client: a thin layer over QNetworkAccessManager that adds what the
// panel API client and the downloads need and Qt does not give directly: three separate
// time-outs (connect, send, receive), a redirect limit, cancellation, default headers computed
// afresh for every request, multipart form data, HEAD, byte ranges, and one error type whose
// kind tells apart what callers report differently.

#include <QByteArray>
#include <QDeadlineTimer>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QNetworkAccessManager;

namespace mirvo {

// Header name and value pairs, in the order they are sent.
using HttpHeaderList = QList<QPair<QString, QString>>;

enum class HttpErrorKind {
    ConnectionTimeout, // no connection within the connect time-out
    SendTimeout, // the request did not go out within the send time-out
    ReceiveTimeout, // no answer bytes within the receive time-out
    BadCertificate, // the TLS handshake failed
    BadResponse, // an answer arrived with a status the request does not accept
    Cancelled, // cancelled by the caller
    ConnectionError, // refused, reset, unreachable, name not resolved
    Unknown, // anything else (redirect limit, malformed answer, …)
};

// "connectionTimeout", "badResponse", …: for log lines.
QString httpErrorKindName(HttpErrorKind kind);

struct HttpResponse {
    int statusCode = 0;
    QList<QPair<QByteArray, QByteArray>> headers; // as received
    QByteArray body;
    QUrl url; // the address that answered, after redirects

    // First header of that name, compared without letter case; empty when absent.
    QByteArray header(const QByteArray &name) const;
    bool hasHeader(const QByteArray &name) const;
};

class HttpClientError : public std::exception {
public:
    HttpClientError(HttpErrorKind kind, QString message, QUrl requestUrl,
        std::optional<HttpResponse> response = std::nullopt, QString cause = {});

    HttpErrorKind kind() const { return m_kind; }
    const QString &message() const { return m_message; }
    const QUrl &requestUrl() const { return m_requestUrl; }
    // Present when an answer arrived (always for BadResponse).
    const std::optional<HttpResponse> &response() const { return m_response; }
    std::optional<int> statusCode() const;
    // The underlying failure as the network layer described it; empty when there is none.
    const QString &cause() const { return m_cause; }
    // The body went past the request's `maxBodyBytes` (announced or as it arrived).
    bool bodyTooLarge() const { return m_bodyLimit.has_value(); }
    // That limit, in bytes, when the body went past it.
    const std::optional<qint64> &bodyLimit() const { return m_bodyLimit; }
    static HttpClientError tooLarge(qint64 cap, QUrl requestUrl);

    const char *what() const noexcept override { return m_what.constData(); }

private:
    HttpErrorKind m_kind;
    QString m_message;
    QUrl m_requestUrl;
    std::optional<HttpResponse> m_response;
    QString m_cause;
    std::optional<qint64> m_bodyLimit;
    QByteArray m_what;
};

// Shared by the caller and the request it cancels; cancelling before the request starts makes
// it fail at once without being sent.
class HttpCancelToken {
public:
    HttpCancelToken();
    void cancel();
    bool isCancelled() const;

private:
    friend class HttpClient;
    struct State;
    std::shared_ptr<State> m_state;
};

struct HttpMultipartFile {
    QString fieldName;
    QString fileName;
    QString contentType;
    QByteArray bytes;
};

struct HttpMultipart {
    HttpHeaderList fields = {}; // text parts, sent first, in this order
    QList<HttpMultipartFile> files = {};
};

// "Range: bytes=first-last"; without `last` the rest of the resource.
struct HttpByteRange {
    qint64 first = 0;
    std::optional<qint64> last = {};
};

struct HttpRequest {
    QByteArray method = "GET";
    QUrl url = {};
    // Sent after the client's default headers; a name given here replaces the default of the
    // same name (compared without letter case) in its place.
    HttpHeaderList headers = {};
    QByteArray body = {};
    std::optional<HttpMultipart> multipart = {}; // replaces `body` when set
    std::optional<HttpByteRange> range = {};
    // When set, the body of a 2xx answer goes to this file (created or emptied) as it arrives
    // instead of into `HttpResponse::body`; the file is removed when the transfer fails.
    QString bodyFile = {};
    // With `bodyFile`: a 206 answer continues the file from its end (any other 2xx answer still
    // replaces it), and a failed or cancelled transfer keeps what was written, so that a later
    // request can continue from there.
    bool resumeBodyFile = false;
};

// How far a body written to a file has come: the file's length and, when the answer announced
// it ("Content-Range: …/total", else "Content-Length" plus what the file held), its full length.
struct HttpFileProgress {
    qint64 fileBytes = 0;
    std::optional<qint64> fileTotal = {};
};

using HttpDuration = std::chrono::milliseconds;

// What any answer may hold when its request names no cap of its own: far above every answer the
// program expects (panel JSON, subscription bodies), yet a server that streams without end
// cannot take the program's memory with it.
inline constexpr qint64 kDefaultMaxBodyBytes = qint64(64) << 20;

struct HttpOptions {
    // No value: no limit for that phase.
    std::optional<HttpDuration> connectTimeout = {};
    std::optional<HttpDuration> sendTimeout = {}; // longest pause while the request goes out
    std::optional<HttpDuration> receiveTimeout = {}; // longest wait for the answer's next bytes
    // The whole request, redirects included; running out fails it as a receive time-out. The
    // receive time-out alone never ends an answer whose bytes keep arriving.
    std::optional<HttpDuration> totalTimeout = {};
    // The largest body accepted (a body written to a file counts too); a larger one fails the
    // request, as soon as it is announced or arrives. No value: no cap.
    std::optional<qint64> maxBodyBytes = kDefaultMaxBodyBytes;
    // Instead of failing, stop reading at `maxBodyBytes` and answer with the bytes so far: for
    // probes that look only at the start of a resource.
    bool truncateBody = false;
    int maxRedirects = 5; // 0: a redirect is an answer like any other
    // A redirect to another origin (scheme, host or port) fails the request, naming that origin,
    // instead of being followed: for a document that only its own host may answer.
    bool redirectsWithinOrigin = false;
    bool acceptAnyStatus = false; // otherwise only 200..299 are answers
    std::optional<HttpCancelToken> cancelToken = {};
    // Called once the answer to a `bodyFile` request is known and after each piece written.
    std::function<void(const HttpFileProgress &)> onFileProgress = {};
};

class HttpClient {
public:
    // Asked for the default headers right before each request is sent.
    using HeaderSource = std::function<HttpHeaderList()>;

    explicit HttpClient(HeaderSource defaultHeaders = {});
    ~HttpClient();
    HttpClient(const HttpClient &) = delete;
    HttpClient &operator=(const HttpClient &) = delete;

    // Sends one request; the answer, or HttpClientError.
    QCoro::Task<HttpResponse> send(HttpRequest request, HttpOptions options = {});

    // `base` with each of `overrides` replacing the entry of the same name in place, or
    // appended when there is none.
    static HttpHeaderList mergeHeaders(HttpHeaderList base, const HttpHeaderList &overrides);

    // The content type announced for an uploaded file, by its extension.
    static QString contentTypeForFileName(const QString &fileName);

private:
    // One request and its answer, whatever the status; transport failures raise.
    QCoro::Task<HttpResponse> exchange(const HttpRequest &request, const HttpOptions &options, QDeadlineTimer deadline);

    HeaderSource m_defaultHeaders;
    std::unique_ptr<QNetworkAccessManager> m_manager;
    // How each request still waiting for its answer lets go of its reply.
    std::vector<std::function<void()> *> m_openExchanges;
};

} // namespace mirvo
