#include "data/http_client.h"

#include "native/host_resolver.h"

#include <QFile>
#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QObject>
#include <QTimer>

#include <QCoroSignal>

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

namespace mirvo {

QString httpErrorKindName(HttpErrorKind kind)
{
    switch (kind) {
    case HttpErrorKind::ConnectionTimeout:
        return QStringLiteral("connectionTimeout");
    case HttpErrorKind::SendTimeout:
        return QStringLiteral("sendTimeout");
    case HttpErrorKind::ReceiveTimeout:
        return QStringLiteral("receiveTimeout");
    case HttpErrorKind::BadCertificate:
        return QStringLiteral("badCertificate");
    case HttpErrorKind::BadResponse:
        return QStringLiteral("badResponse");
    case HttpErrorKind::Cancelled:
        return QStringLiteral("cancel");
    case HttpErrorKind::ConnectionError:
        return QStringLiteral("connectionError");
    case HttpErrorKind::Unknown:
        break;
    }
    return QStringLiteral("unknown");
}

QByteArray HttpResponse::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return {};
}

bool HttpResponse::hasHeader(const QByteArray &name) const
{
    for (const auto &pair : headers)
        if (pair.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

HttpClientError::HttpClientError(
    HttpErrorKind kind, QString message, QUrl requestUrl, std::optional<HttpResponse> response, QString cause)
    : m_kind(kind), m_message(std::move(message)), m_requestUrl(std::move(requestUrl)), m_response(std::move(response)),
      m_cause(std::move(cause))
{
    // The address goes without its query: queries may carry one-time tokens.
    m_what = (QStringLiteral("HttpClientError [") + httpErrorKindName(m_kind) + QStringLiteral("]: ") + m_message
        + QStringLiteral(" (") + m_requestUrl.toString(QUrl::RemoveQuery | QUrl::RemoveUserInfo) + QStringLiteral(")"))
                 .toUtf8();
}

HttpClientError HttpClientError::tooLarge(qint64 cap, QUrl requestUrl)
{
    HttpClientError error(HttpErrorKind::Unknown, QStringLiteral("answer larger than %1 bytes").arg(cap), std::move(requestUrl));
    error.m_bodyLimit = cap;
    return error;
}

std::optional<int> HttpClientError::statusCode() const
{
    if (m_response && m_response->statusCode > 0)
        return m_response->statusCode;
    return std::nullopt;
}

struct HttpCancelToken::State {
    bool cancelled = false;
    std::function<void()> onCancel; // aborts the request in flight, when there is one
};

HttpCancelToken::HttpCancelToken() : m_state(std::make_shared<State>()) { }

void HttpCancelToken::cancel()
{
    if (m_state->cancelled)
        return;
    m_state->cancelled = true;
    if (auto abort = std::exchange(m_state->onCancel, {}))
        abort();
}

bool HttpCancelToken::isCancelled() const
{
    return m_state->cancelled;
}

HttpClient::HttpClient(HeaderSource defaultHeaders)
    : m_defaultHeaders(std::move(defaultHeaders)), m_manager(std::make_unique<QNetworkAccessManager>())
{ }

HttpClient::~HttpClient()
{
    // The manager deletes its replies with it: every request still waiting lets go of its reply
    // first, so that no time-out or cancel hook of it reaches freed memory.
    for (const auto &close : std::exchange(m_openExchanges, {}))
        (*close)();
}

HttpHeaderList HttpClient::mergeHeaders(HttpHeaderList base, const HttpHeaderList &overrides)
{
    for (const auto &entry : overrides) {
        bool replaced = false;
        for (auto &existing : base) {
            if (existing.first.compare(entry.first, Qt::CaseInsensitive) == 0) {
                existing.second = entry.second;
                replaced = true;
                break;
            }
        }
        if (!replaced)
            base.append(entry);
    }
    return base;
}

QString HttpClient::contentTypeForFileName(const QString &fileName)
{
    static const QList<QPair<QString, QString>> types = {
        {QStringLiteral("png"), QStringLiteral("image/png")},
        {QStringLiteral("jpg"), QStringLiteral("image/jpeg")},
        {QStringLiteral("jpeg"), QStringLiteral("image/jpeg")},
        {QStringLiteral("gif"), QStringLiteral("image/gif")},
        {QStringLiteral("webp"), QStringLiteral("image/webp")},
        {QStringLiteral("bmp"), QStringLiteral("image/bmp")},
        {QStringLiteral("heic"), QStringLiteral("image/heic")},
        {QStringLiteral("pdf"), QStringLiteral("application/pdf")},
        {QStringLiteral("zip"), QStringLiteral("application/zip")},
        {QStringLiteral("json"), QStringLiteral("application/json")},
        {QStringLiteral("txt"), QStringLiteral("text/plain")},
        {QStringLiteral("log"), QStringLiteral("text/plain")},
        {QStringLiteral("mp4"), QStringLiteral("video/mp4")},
        {QStringLiteral("mov"), QStringLiteral("video/quicktime")},
    };
    const qsizetype dot = fileName.lastIndexOf(u'.');
    if (dot >= 0) {
        const QString extension = fileName.mid(dot + 1).toLower();
        for (const auto &[ext, type] : types)
            if (ext == extension)
                return type;
    }
    return QStringLiteral("application/octet-stream");
}

namespace {

// A quoted parameter of Content-Disposition: quotes and line breaks would end the header or
// the parameter early, so they are percent-encoded as browsers do.
QByteArray dispositionValue(const QString &text)
{
    QByteArray out;
    for (const char c : text.toUtf8()) {
        if (c == '"')
            out += "%22";
        else if (c == '\r')
            out += "%0D";
        else if (c == '\n')
            out += "%0A";
        else
            out += c;
    }
    return out;
}

QHttpMultiPart *buildMultipart(const HttpMultipart &form)
{
    auto *multipart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    for (const auto &[name, value] : form.fields) {
        QHttpPart part;
        part.setRawHeader("Content-Disposition", "form-data; name=\"" + dispositionValue(name) + '"');
        part.setBody(value.toUtf8());
        multipart->append(part);
    }
    for (const auto &file : form.files) {
        QHttpPart part;
        part.setRawHeader("Content-Disposition",
            "form-data; name=\"" + dispositionValue(file.fieldName) + "\"; filename=\""
                + dispositionValue(file.fileName) + '"');
        part.setRawHeader("Content-Type", file.contentType.toUtf8());
        part.setBody(file.bytes);
        multipart->append(part);
    }
    return multipart;
}

bool sameOrigin(const QUrl &a, const QUrl &b)
{
    const auto port = [](const QUrl &u) { return u.port(u.scheme().toLower() == u"https" ? 443 : 80); };
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0
        && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && port(a) == port(b);
}

// Headers that prove who is asking; they never follow a redirect to another origin.
bool isCredentialHeader(const QString &name)
{
    // The installation id identifies the device as surely as a token does.
    for (const char *credential :
        {"authorization", "proxy-authorization", "cookie", "x-app-secret", "x-api-key", "x-hwid"})
        if (name.compare(QLatin1String(credential), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

HttpErrorKind kindOf(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::OperationCanceledError:
        return HttpErrorKind::Cancelled;
    case QNetworkReply::TimeoutError:
        return HttpErrorKind::ReceiveTimeout;
    case QNetworkReply::SslHandshakeFailedError:
        return HttpErrorKind::BadCertificate;
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::BackgroundRequestNotAllowedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
        return HttpErrorKind::ConnectionError;
    default:
        return HttpErrorKind::Unknown;
    }
}

QString timeoutMessage(HttpErrorKind kind, HttpDuration limit)
{
    const QString seconds = QString::number(double(limit.count()) / 1000.0);
    switch (kind) {
    case HttpErrorKind::ConnectionTimeout:
        return QStringLiteral("no connection within %1 s").arg(seconds);
    case HttpErrorKind::SendTimeout:
        return QStringLiteral("the request was not sent within %1 s").arg(seconds);
    default:
        return QStringLiteral("no answer within %1 s").arg(seconds);
    }
}

constexpr qint64 kReadAheadBytes = 256 * 1024;

// Where an answer's body goes while it arrives: into memory, or for a 2xx answer to a request
// that names a file, into that file; both under the size cap.
class BodySink {
public:
    enum class State { Reading, Truncated, TooLarge, FileFailed };

    BodySink(QString path, std::optional<qint64> cap, bool truncate, bool resume = false,
        std::function<void(const HttpFileProgress &)> onProgress = {})
        : m_path(std::move(path)), m_cap(cap), m_truncate(truncate), m_resume(resume), m_onProgress(std::move(onProgress))
    { }

    State state() const { return m_state; }
    const QString &fileError() const { return m_fileError; }
    QByteArray takeBytes() { return std::move(m_bytes); }

    // The status line and headers are in: refuse an announced length above the cap early, and
    // pick memory or the file. False when reading should stop.
    bool start(QNetworkReply &reply)
    {
        if (m_state != State::Reading || m_started)
            return m_state == State::Reading;
        const QVariant length = reply.header(QNetworkRequest::ContentLengthHeader);
        if (m_cap && !m_truncate && length.isValid() && length.toLongLong() > *m_cap) {
            m_state = State::TooLarge;
            return false;
        }
        const int status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status < 200 || status > 299)
            return markStarted();
        if (!m_path.isEmpty() && !m_file) {
            m_file.emplace(m_path);
            const bool append = m_resume && status == 206;
            if (!m_file->open(QIODevice::WriteOnly | (append ? QIODevice::Append : QIODevice::Truncate)))
                return failFile();
            m_progress.fileBytes = m_file->size();
            m_progress.fileTotal = announcedTotal(reply, status, m_progress.fileBytes);
            report();
        }
        return markStarted();
    }

    // Whatever has arrived. False when reading should stop.
    bool take(QNetworkReply &reply)
    {
        if (!start(reply))
            return false;
        QByteArray chunk = reply.readAll();
        if (m_cap && m_received + chunk.size() > *m_cap) {
            if (!m_truncate) {
                m_state = State::TooLarge;
                return false;
            }
            chunk.truncate(*m_cap - m_received);
            m_state = State::Truncated;
        }
        m_received += chunk.size();
        if (m_file) {
            if (m_file->write(chunk) != chunk.size())
                return failFile();
            m_progress.fileBytes += chunk.size();
            if (!chunk.isEmpty())
                report();
        } else {
            m_bytes.append(chunk);
        }
        return m_state == State::Reading;
    }

    // The answer is complete: the last bytes, and the file flushed and closed.
    bool finish(QNetworkReply &reply)
    {
        if (m_state == State::Reading && !take(reply) && m_state != State::Truncated)
            return false;
        if (m_file) {
            if (!m_file->flush())
                return failFile();
            m_file->close();
        }
        return true;
    }

    // The transfer failed: no partial file stays, unless it is meant to be continued.
    void discard()
    {
        if (!m_file)
            return;
        if (m_resume) {
            m_file->flush();
            m_file->close();
        } else {
            m_file->close();
            m_file->remove();
        }
    }

private:
    static std::optional<qint64> announcedTotal(const QNetworkReply &reply, int status, qint64 existing)
    {
        if (status == 206) {
            static const QRegularExpression total(QStringLiteral("/(\\d+)\\s*$"));
            const QRegularExpressionMatch match = total.match(QString::fromLatin1(reply.rawHeader("Content-Range")));
            bool ok = false;
            const qint64 value = match.hasMatch() ? match.captured(1).toLongLong(&ok) : 0;
            if (ok)
                return value;
        }
        bool ok = false;
        const qint64 length = reply.rawHeader("Content-Length").trimmed().toLongLong(&ok);
        if (!ok || length < 0)
            return std::nullopt;
        return length + (status == 206 ? existing : 0);
    }

    void report()
    {
        if (m_onProgress)
            m_onProgress(m_progress);
    }

    bool markStarted()
    {
        m_started = true;
        return true;
    }

    bool failFile()
    {
        m_fileError = QStringLiteral("cannot write %1: %2").arg(m_path, m_file->errorString());
        m_state = State::FileFailed;
        return false;
    }

    QString m_path;
    std::optional<qint64> m_cap;
    bool m_truncate = false;
    bool m_resume = false;
    std::function<void(const HttpFileProgress &)> m_onProgress;
    HttpFileProgress m_progress;
    bool m_started = false;
    State m_state = State::Reading;
    qint64 m_received = 0;
    QByteArray m_bytes;
    std::optional<QFile> m_file;
    QString m_fileError;
};

// Keeps a request listed with its client while it waits, so that a client destroyed meanwhile
// can end it; a closed client has already forgotten it.
class OpenExchange {
public:
    OpenExchange(std::vector<std::function<void()> *> &list, std::function<void()> *close, const bool &closed)
        : m_list(list), m_close(close), m_closed(closed)
    {
        m_list.push_back(m_close);
    }
    ~OpenExchange()
    {
        if (!m_closed)
            std::erase(m_list, m_close);
    }
    OpenExchange(const OpenExchange &) = delete;
    OpenExchange &operator=(const OpenExchange &) = delete;

private:
    std::vector<std::function<void()> *> &m_list;
    std::function<void()> *m_close;
    const bool &m_closed;
};

} // namespace

QCoro::Task<HttpResponse> HttpClient::send(HttpRequest request, HttpOptions options)
{
    if (options.cancelToken && options.cancelToken->isCancelled())
        throw HttpClientError(HttpErrorKind::Cancelled, QStringLiteral("cancelled"), request.url);
    // A reserved name (the default build's panel) never resolves: fail as an unknown host does,
    // without a DNS question leaving the machine.
    if (neverResolves(request.url.host()))
        throw HttpClientError(HttpErrorKind::ConnectionError,
            QStringLiteral("Host %1 not found").arg(request.url.host()), request.url);

    HttpHeaderList headers = m_defaultHeaders ? m_defaultHeaders() : HttpHeaderList {};
    headers = mergeHeaders(std::move(headers), request.headers);
    if (request.range) {
        QString range = QStringLiteral("bytes=") + QString::number(request.range->first) + u'-';
        if (request.range->last)
            range += QString::number(*request.range->last);
        headers = mergeHeaders(std::move(headers), {{QStringLiteral("Range"), range}});
    }
    if (request.multipart) {
        // The multipart body brings its own type with the boundary.
        headers.removeIf([](const auto &h) { return h.first.compare(u"content-type", Qt::CaseInsensitive) == 0; });
    }
    request.method = request.method.toUpper();
    request.headers = std::move(headers);

    // Redirects are followed here rather than by Qt, which would carry the credentials of the
    // first address to any other. As with the platform's own HTTP client, only GET and HEAD
    // follow them; other methods get the redirect as their answer.
    const QUrl firstUrl = request.url;
    const bool follows = options.maxRedirects > 0 && (request.method == "GET" || request.method == "HEAD");
    const QDeadlineTimer deadline = options.totalTimeout && options.totalTimeout->count() > 0
        ? QDeadlineTimer(*options.totalTimeout)
        : QDeadlineTimer(QDeadlineTimer::Forever);
    for (int hop = 0;; ++hop) {
        HttpResponse response = co_await exchange(request, options, deadline);
        const int status = response.statusCode;
        const bool redirect = (status == 301 || status == 302 || status == 303 || status == 307 || status == 308)
            && response.hasHeader("Location");
        if (!follows || !redirect) {
            if (!options.acceptAnyStatus && (status < 200 || status > 299)) {
                const QString message = QStringLiteral("status %1").arg(status);
                throw HttpClientError(HttpErrorKind::BadResponse, message, firstUrl, std::move(response));
            }
            co_return response;
        }
        if (hop >= options.maxRedirects)
            throw HttpClientError(HttpErrorKind::Unknown,
                QStringLiteral("more than %1 redirects").arg(options.maxRedirects), firstUrl, std::move(response));
        const QUrl next = request.url.resolved(QUrl::fromEncoded(response.header("Location")));
        const QString scheme = next.scheme().toLower();
        if (!next.isValid() || (scheme != u"http" && scheme != u"https"))
            throw HttpClientError(HttpErrorKind::Unknown, QStringLiteral("redirect to an unusable address"), firstUrl,
                std::move(response));
        if (request.url.scheme().toLower() == u"https" && scheme == u"http")
            throw HttpClientError(HttpErrorKind::Unknown, QStringLiteral("redirect from https to http refused"),
                firstUrl, std::move(response));
        if (options.redirectsWithinOrigin && !sameOrigin(request.url, next)) {
            const QString origin = next.port() < 0 ? next.host() : next.host() + u':' + QString::number(next.port());
            throw HttpClientError(HttpErrorKind::Unknown, QStringLiteral("redirect to another host refused: ") + origin,
                firstUrl, std::move(response));
        }
        if (!sameOrigin(request.url, next))
            request.headers.removeIf([](const auto &h) { return isCredentialHeader(h.first); });
        request.url = next;
    }
}

QCoro::Task<HttpResponse> HttpClient::exchange(
    const HttpRequest &request, const HttpOptions &options, QDeadlineTimer deadline)
{
    const QUrl url = request.url;
    if (options.cancelToken && options.cancelToken->isCancelled())
        throw HttpClientError(HttpErrorKind::Cancelled, QStringLiteral("cancelled"), url);
    const auto deadlineError = [&options, &url] {
        return HttpClientError(HttpErrorKind::ReceiveTimeout,
            QStringLiteral("no complete answer within %1 s")
                .arg(QString::number(double(options.totalTimeout->count()) / 1000.0)),
            url);
    };
    if (deadline.hasExpired())
        throw deadlineError();
    QNetworkRequest qrequest(url);
    for (const auto &[name, value] : request.headers)
        qrequest.setRawHeader(name.toUtf8(), value.toUtf8());
    qrequest.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    qrequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);

    QNetworkReply *reply = nullptr;
    const QByteArray &method = request.method;
    if (request.multipart) {
        QHttpMultiPart *multipart = buildMultipart(*request.multipart);
        reply = m_manager->sendCustomRequest(qrequest, method, multipart);
        multipart->setParent(reply);
    } else if (method == "GET" && request.body.isEmpty()) {
        reply = m_manager->get(qrequest);
    } else if (method == "HEAD") {
        reply = m_manager->head(qrequest);
    } else {
        reply = m_manager->sendCustomRequest(qrequest, method, request.body);
    }
    // Qt's network thread keeps at most this much of the body waiting for us to take it, so
    // that what it holds stays bounded however fast a server sends.
    reply->setReadBufferSize(kReadAheadBytes);
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> owned(reply, [](QNetworkReply *r) {
        r->disconnect();
        r->deleteLater();
    });

    // Phases of the exchange, each watched by its own time-out. Connections are made with
    // `guard` as context so that none outlives this frame.
    enum class Phase { Connecting, Sending, Receiving };
    Phase phase = Phase::Connecting;
    std::optional<HttpErrorKind> timedOut;
    HttpDuration timedOutLimit {0};
    QObject guard;
    QTimer timer;
    timer.setSingleShot(true);

    auto limitOf = [&options](Phase p) {
        switch (p) {
        case Phase::Connecting:
            return options.connectTimeout;
        case Phase::Sending:
            return options.sendTimeout;
        case Phase::Receiving:
            break;
        }
        return options.receiveTimeout;
    };
    auto enter = [&](Phase p) {
        phase = p;
        const auto limit = limitOf(p);
        if (limit && limit->count() > 0)
            timer.start(*limit);
        else
            timer.stop();
    };
    QObject::connect(&timer, &QTimer::timeout, &guard, [&] {
        timedOut = phase == Phase::Connecting ? HttpErrorKind::ConnectionTimeout
            : phase == Phase::Sending         ? HttpErrorKind::SendTimeout
                                              : HttpErrorKind::ReceiveTimeout;
        timedOutLimit = *limitOf(phase);
        reply->abort();
    });
    auto connected = [&] {
        if (phase == Phase::Connecting)
            enter(Phase::Sending);
    };
    QObject::connect(reply, &QNetworkReply::encrypted, &guard, connected);
    QObject::connect(reply, &QNetworkReply::uploadProgress, &guard, [&](qint64 sent, qint64) {
        if (sent > 0 && phase != Phase::Receiving)
            enter(Phase::Sending); // every chunk that goes out restarts the send time-out
    });
    QObject::connect(reply, &QNetworkReply::requestSent, &guard, [&] { enter(Phase::Receiving); });
    // The body is taken as it arrives, so that its size is known at every moment and a body
    // meant for a file never sits in memory.
    BodySink body(request.bodyFile, options.maxBodyBytes, options.truncateBody, request.resumeBodyFile, options.onFileProgress);
    const auto stopReading = [reply] { reply->abort(); };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &guard, [&] {
        enter(Phase::Receiving);
        if (!body.start(*reply))
            stopReading();
    });
    QObject::connect(reply, &QNetworkReply::readyRead, &guard, [&] {
        enter(Phase::Receiving);
        if (!body.take(*reply))
            stopReading();
    });
    enter(Phase::Connecting);

    QTimer deadlineTimer;
    bool deadlineHit = false;
    if (!deadline.isForever()) {
        deadlineTimer.setSingleShot(true);
        QObject::connect(&deadlineTimer, &QTimer::timeout, &guard, [&] {
            deadlineHit = true;
            reply->abort();
        });
        deadlineTimer.start(std::max<qint64>(1, deadline.remainingTime()));
    }

    bool cancelled = false;
    if (options.cancelToken) {
        options.cancelToken->m_state->onCancel = [&cancelled, reply] {
            cancelled = true;
            reply->abort();
        };
    }
    // A client destroyed meanwhile deletes the reply with its manager. Nothing may reach it
    // then: the time-outs, the cancel hook and the owner of the reply all let go of it first.
    // The request is not resumed: its caller's code would run on behalf of an owner that is
    // being destroyed (a service and its client go together), so it stays suspended instead.
    bool clientClosed = false;
    std::function<void()> close = [&] {
        clientClosed = true;
        timer.stop();
        deadlineTimer.stop();
        QObject::disconnect(reply, nullptr, &guard, nullptr);
        if (options.cancelToken)
            options.cancelToken->m_state->onCancel = {};
        owned.release();
        body.discard();
    };
    const OpenExchange open(m_openExchanges, &close, clientClosed);
    // Untimed on purpose: the deadline and transfer timers above abort the reply, and an aborted
    // reply still emits finished(); the reply is owned here and outlives the wait.
    if (!reply->isFinished())
        co_await qCoro(reply, &QNetworkReply::finished);
    timer.stop();
    deadlineTimer.stop();
    if (options.cancelToken)
        options.cancelToken->m_state->onCancel = {};

    // Every failure below leaves no partial file behind.
    const auto fail = [&body](HttpClientError error) -> HttpClientError {
        body.discard();
        return error;
    };
    const auto sinkFailure = [&] {
        if (body.state() == BodySink::State::TooLarge)
            return fail(HttpClientError::tooLarge(options.maxBodyBytes.value_or(0), url));
        return fail(HttpClientError(HttpErrorKind::Unknown, body.fileError(), url));
    };
    if (body.state() == BodySink::State::TooLarge || body.state() == BodySink::State::FileFailed)
        throw sinkFailure();
    if (timedOut)
        throw fail(HttpClientError(*timedOut, timeoutMessage(*timedOut, timedOutLimit), url));
    if (deadlineHit)
        throw fail(deadlineError());
    if (cancelled)
        throw fail(HttpClientError(HttpErrorKind::Cancelled, QStringLiteral("cancelled"), url));

    const QNetworkReply::NetworkError error = reply->error();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid() || status.toInt() <= 0) {
        const HttpErrorKind kind = kindOf(error);
        throw fail(HttpClientError(kind,
            kind == HttpErrorKind::Cancelled ? QStringLiteral("cancelled") : reply->errorString(), url, std::nullopt,
            reply->errorString()));
    }
    // A connection lost after the status line leaves the body cut short: no answer either
    // (errors of the HTTP status itself, 201 and up, are answers with that status).
    if (error != QNetworkReply::NoError && int(error) < 200 && body.state() != BodySink::State::Truncated)
        throw fail(HttpClientError(kindOf(error), reply->errorString(), url, std::nullopt, reply->errorString()));

    if (!body.finish(*reply))
        throw sinkFailure();
    HttpResponse response;
    response.statusCode = status.toInt();
    response.headers = reply->rawHeaderPairs();
    response.body = body.takeBytes();
    response.url = reply->url();
    co_return response;
}

} // namespace mirvo
