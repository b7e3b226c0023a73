#include "features/v41/speedtest41_controller/http_speedtest41_transport.h"

#include "core/json.h"
#include "core/wake_signal.h"

#include <QElapsedTimer>
#include <QIODevice>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringDecoder>
#include <QTimer>
#include <QWebSocket>

#include <cstring>
#include <memory>
#include <utility>

namespace mirvo {

namespace {

using std::chrono::milliseconds;

constexpr milliseconds kRetryDelay {200};

// Streams of one run: how many are still going, and who hears about their bytes.
struct RunState {
    int alive = 0;
    WakeSignal ended;
    Speedtest41Transport::ByteCallback onBytes;
    Speedtest41Transport::StatusCallback onStatus;
};

int replyStatus(const QNetworkReply *reply)
{
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

// Waits until the reply has its head (or, with `whole`, has finished with a body of at most
// kMaxAnswerBytes), at most `limit`; false when it did not get there. The reply may vanish
// meanwhile (closeAll drops its manager).
QCoro::Task<bool> settleReply(QPointer<QNetworkReply> reply, bool whole, milliseconds limit)
{
    // The announced length, or the bytes so far, past the bound.
    qint64 announcedOrReceived = 0;
    const auto oversized = [&reply, whole, &announcedOrReceived] {
        return whole && reply
            && qMax(announcedOrReceived, reply->bytesAvailable()) > HttpSpeedtest41Transport::kMaxAnswerBytes;
    };
    const auto ready = [&reply, whole, &oversized] {
        return reply && !oversized() && (reply->isFinished() || (!whole && replyStatus(reply) != 0));
    };
    if (!reply)
        co_return false;
    auto signal = std::make_unique<WakeSignal>();
    WakeSignal *wake = signal.get();
    bool expired = false;
    QObject::connect(reply, &QNetworkReply::metaDataChanged, wake, [wake] { wake->wake(); });
    QObject::connect(reply, &QNetworkReply::finished, wake, [wake] { wake->wake(); });
    QObject::connect(reply, &QObject::destroyed, wake, [wake] { wake->wake(); });
    if (whole) {
        QObject::connect(reply, &QNetworkReply::downloadProgress, wake,
            [wake, &announcedOrReceived](qint64 received, qint64 total) {
                announcedOrReceived = qMax(received, total);
                wake->wake();
            });
    }
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, wake, [wake, &expired] {
        expired = true;
        wake->wake();
    });
    deadline.start(limit);
    while (reply && !ready() && !expired && !oversized())
        co_await wake->next();
    co_return ready();
}

// A request body of 8 MiB that hands out the one zero block over and over, never generating or
// copying a payload of its own; each block taken is reported, and the body ends short once the
// transport was told to stop.
class ZeroBody final : public QIODevice {
public:
    ZeroBody(std::function<bool()> current, std::function<void()> blockTaken, QObject *parent)
        : QIODevice(parent), m_current(std::move(current)), m_blockTaken(std::move(blockTaken))
    {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }

    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override { return m_left + QIODevice::bytesAvailable(); }
    bool atEnd() const override { return m_left == 0; }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        if (m_left == 0)
            return -1;
        if (m_offset == 0 && !m_current()) {
            m_left = 0;
            return -1;
        }
        const QByteArray &block = HttpSpeedtest41Transport::block();
        const qint64 n = qMin(maxSize, HttpSpeedtest41Transport::kBlockBytes - m_offset);
        std::memcpy(data, block.constData() + m_offset, size_t(n));
        m_offset += n;
        m_left -= n;
        if (m_offset == HttpSpeedtest41Transport::kBlockBytes) {
            m_offset = 0;
            m_blockTaken();
        }
        return n;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    std::function<bool()> m_current;
    std::function<void()> m_blockTaken;
    qint64 m_left = HttpSpeedtest41Transport::kUploadBodyBytes;
    qint64 m_offset = 0;
};

} // namespace

// One stream of a run; it ends once (stop, or a moved generation) and then deletes itself.
class HttpSpeedtest41Stream : public QObject {
public:
    HttpSpeedtest41Stream(HttpSpeedtest41Transport *transport, std::shared_ptr<RunState> run)
        : QObject(transport), m_transport(transport), m_generation(transport->generation()), m_run(std::move(run))
    {
        ++m_run->alive;
        m_retry.setSingleShot(true);
        m_connect.setSingleShot(true);
    }

    virtual void start() = 0;
    // Ends what is in flight now; the generation has already moved.
    virtual void stop() = 0;

protected:
    bool current() const { return m_transport->generation() == m_generation; }

    void end()
    {
        if (m_ended)
            return;
        m_ended = true;
        m_retry.stop();
        m_connect.stop();
        if (--m_run->alive == 0)
            m_run->ended.wake();
        deleteLater();
    }

    void bytes(qint64 count)
    {
        if (current() && m_run->onBytes)
            m_run->onBytes(count);
    }

    void status(int code)
    {
        if (current() && m_run->onStatus)
            m_run->onStatus(code);
    }

    HttpSpeedtest41Transport *m_transport;
    const qint64 m_generation;
    std::shared_ptr<RunState> m_run;
    QTimer m_retry;
    QTimer m_connect; // until the answer's head (or the first upload block) arrives
    bool m_ended = false;
};

namespace {

// A download or HTTP upload stream: one request after the other on its own connection.
class HttpStream final : public HttpSpeedtest41Stream {
public:
    HttpStream(HttpSpeedtest41Transport *transport, std::shared_ptr<RunState> run, QString urlTemplate, bool upload)
        : HttpSpeedtest41Stream(transport, std::move(run)), m_template(std::move(urlTemplate)), m_upload(upload),
          m_manager(HttpSpeedtest41Transport::directManager(this))
    {
        connect(&m_retry, &QTimer::timeout, this, [this] { start(); });
        connect(&m_connect, &QTimer::timeout, this, [this] {
            if (m_reply)
                m_reply->abort();
        });
    }

    void start() override
    {
        if (!current())
            return end();
        QNetworkRequest request = HttpSpeedtest41Transport::request(
            Speedtest41Source::uri(m_template, m_transport->nextRequestNumber()));
        m_status = 0;
        if (m_upload) {
            request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/octet-stream"));
            request.setHeader(QNetworkRequest::ContentLengthHeader, HttpSpeedtest41Transport::kUploadBodyBytes);
            request.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
            auto *body = new ZeroBody([this] { return current(); }, [this] { blockTaken(); }, this);
            m_reply = m_manager->post(request, body);
            connect(m_reply, &QObject::destroyed, body, &QObject::deleteLater);
        } else {
            m_reply = m_manager->get(request);
            // Received bytes are counted and dropped; a slow reader holds the sender back.
            m_reply->setReadBufferSize(1 << 20);
        }
        m_connect.start(m_transport->connectTimeout());
        QNetworkReply *reply = m_reply;
        connect(reply, &QNetworkReply::metaDataChanged, this, [this] { head(); });
        connect(reply, &QNetworkReply::readyRead, this, [this] { read(); });
        connect(reply, &QNetworkReply::finished, this, [this, reply] { finished(reply); });
    }

    void stop() override
    {
        if (m_reply)
            m_reply->abort(); // finishes at once, and the stream ends there
        else
            end();
    }

private:
    void head()
    {
        if (m_status != 0 || !m_reply)
            return;
        m_status = replyStatus(m_reply);
        if (m_status == 0)
            return;
        m_connect.stop();
        if (m_upload ? m_status >= 400 : m_status != 200)
            status(m_status);
    }

    void read()
    {
        if (!m_reply)
            return;
        if (!current()) {
            m_reply->abort();
            return;
        }
        head();
        const qint64 available = m_reply->bytesAvailable();
        m_reply->skip(available);
        if (!m_upload && m_status == 200 && available > 0)
            bytes(available);
    }

    void blockTaken()
    {
        m_connect.stop();
        bytes(HttpSpeedtest41Transport::kBlockBytes);
    }

    void finished(QNetworkReply *reply)
    {
        if (reply != m_reply)
            return;
        if (current())
            head();
        m_reply = nullptr;
        reply->deleteLater();
        m_connect.stop();
        if (!current())
            return end();
        // An answered upload goes again at once, whatever its status; so does a whole download.
        const QNetworkReply::NetworkError error = reply->error();
        const bool answered = m_status != 0
            && (error == QNetworkReply::NoError
                || (error >= QNetworkReply::ContentAccessDenied && error <= QNetworkReply::UnknownServerError));
        if (answered && (m_upload || (m_status == 200 && error == QNetworkReply::NoError)))
            start();
        else
            m_retry.start(kRetryDelay);
    }

    QString m_template;
    bool m_upload;
    QNetworkAccessManager *m_manager;
    QPointer<QNetworkReply> m_reply;
    int m_status = 0;
};

// An upload over WebSocket: one block per message, the next once the last is written; the
// server reports what it received. No retry: a refused socket ends the stream.
class SocketStream final : public HttpSpeedtest41Stream {
public:
    SocketStream(HttpSpeedtest41Transport *transport, std::shared_ptr<RunState> run, QString url)
        : HttpSpeedtest41Stream(transport, std::move(run)), m_url(std::move(url))
    {
        m_socket.setProxy(QNetworkProxy::NoProxy);
        connect(&m_connect, &QTimer::timeout, this, [this] { refused(); });
        connect(&m_socket, &QWebSocket::connected, this, [this] { opened(); });
        connect(&m_socket, &QWebSocket::disconnected, this, [this] { closed(); });
        connect(&m_socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this, [this] { closed(); });
        connect(&m_socket, &QWebSocket::textMessageReceived, this, [this](const QString &text) { receipt(text); });
        connect(&m_socket, &QWebSocket::bytesWritten, this, [this](qint64 written) {
            m_written += written;
            sendNext();
        });
    }

    void start() override
    {
        if (!current())
            return end();
        m_connect.start(m_transport->connectTimeout());
        m_socket.open(QNetworkRequest(QUrl(m_url)));
    }

    void stop() override { finish(); }

private:
    void opened()
    {
        m_connect.stop();
        if (!current())
            return finish();
        m_open = true;
        m_transport->addSocket(&m_socket);
        sendNext();
    }

    void refused()
    {
        if (m_open || m_ended)
            return;
        status(-403);
        finish();
    }

    void closed()
    {
        if (m_open)
            finish();
        else
            refused();
    }

    void receipt(const QString &text)
    {
        if (!current())
            return;
        const std::optional<Json> message = parseJsonObject(text);
        if (!message || jsonMemberText(*message, "k") != QLatin1String("u"))
            return;
        const Json *received = jsonMember(*message, "b");
        if (received && received->is_number())
            bytes(jsonWhole(*received).value_or(0));
    }

    // The next block goes once the socket has written everything queued before it.
    void sendNext()
    {
        if (!m_open || m_ended)
            return;
        if (!current())
            return finish();
        if (m_written < m_queued)
            return;
        m_queued += m_socket.sendBinaryMessage(HttpSpeedtest41Transport::block());
    }

    void finish()
    {
        if (m_ended)
            return;
        m_transport->removeSocket(&m_socket);
        m_open = false;
        m_socket.disconnect(this);
        m_socket.abort();
        end();
    }

    QString m_url;
    QWebSocket m_socket;
    bool m_open = false;
    qint64 m_queued = 0;
    qint64 m_written = 0;
};

} // namespace

HttpSpeedtest41Transport::HttpSpeedtest41Transport(QObject *parent) : QObject(parent) { }

HttpSpeedtest41Transport::~HttpSpeedtest41Transport()
{
    closeAll();
}

const QByteArray &HttpSpeedtest41Transport::block()
{
    static const QByteArray zeros(kBlockBytes, '\0');
    return zeros;
}

QNetworkRequest HttpSpeedtest41Transport::request(const QUrl &url)
{
    QNetworkRequest request(url);
    // HTTP/2 would put every stream of a phase on one connection.
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    return request;
}

QNetworkAccessManager *HttpSpeedtest41Transport::directManager(QObject *parent)
{
    auto *manager = new QNetworkAccessManager(parent);
    manager->setProxy(QNetworkProxy::NoProxy);
    return manager;
}

void HttpSpeedtest41Transport::addStream(HttpSpeedtest41Stream *stream)
{
    m_streams.removeAll(nullptr);
    m_streams.append(stream);
}

QNetworkAccessManager &HttpSpeedtest41Transport::client()
{
    if (!m_client)
        m_client = directManager(this);
    return *m_client;
}

void HttpSpeedtest41Transport::dropClient()
{
    QNetworkAccessManager *client = std::exchange(m_client, nullptr);
    if (!client)
        return;
    for (QNetworkReply *reply : client->findChildren<QNetworkReply *>())
        reply->abort();
    client->deleteLater();
}

QCoro::Task<std::optional<QByteArray>> HttpSpeedtest41Transport::fetch(QUrl uri, milliseconds timeout)
{
    QPointer<QNetworkReply> reply = client().get(request(uri));
    auto heading = settleReply(reply, false, timeout);
    const bool head = co_await std::move(heading);
    bool whole = false;
    if (head && replyStatus(reply) == 200) {
        auto reading = settleReply(reply, true, timeout);
        whole = co_await std::move(reading);
    } else if (reply) {
        reply->abort();
    }
    std::optional<QByteArray> body;
    if (reply) {
        if (whole && reply->error() == QNetworkReply::NoError)
            body = reply->readAll();
        reply->abort();
        reply->deleteLater();
    }
    co_return body;
}

QCoro::Task<std::optional<QString>> HttpSpeedtest41Transport::getText(QUrl uri, milliseconds timeout)
{
    const qint64 generation = m_generation;
    auto fetching = fetch(std::move(uri), timeout);
    const std::optional<QByteArray> body = co_await std::move(fetching);
    if (!body || generation != m_generation)
        co_return std::nullopt;
    QStringDecoder strict(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = strict.decode(*body);
    if (strict.hasError())
        co_return std::nullopt;
    co_return text;
}

QCoro::Task<std::optional<QString>> HttpSpeedtest41Transport::exitIp(Speedtest41Source source, milliseconds timeout)
{
    auto fetching = getText(QUrl(source.ipUrl), timeout);
    const std::optional<QString> body = co_await std::move(fetching);
    if (!body)
        co_return std::nullopt;
    co_return source.parseIp(*body);
}

QCoro::Task<std::optional<qint64>> HttpSpeedtest41Transport::pingMs(Speedtest41Source source, milliseconds timeout)
{
    QElapsedTimer clock;
    clock.start();
    QPointer<QNetworkReply> reply = client().get(request(Speedtest41Source::uri(source.pingUrl, nextRequestNumber())));
    auto answering = settleReply(reply, true, timeout);
    const bool whole = co_await std::move(answering);
    std::optional<qint64> elapsed;
    if (whole && reply->error() == QNetworkReply::NoError && replyStatus(reply) == 200) {
        reply->readAll();
        elapsed = clock.elapsed();
    }
    if (reply) {
        reply->abort();
        reply->deleteLater();
    }
    co_return elapsed;
}

QCoro::Task<void> HttpSpeedtest41Transport::run(Speedtest41Source source, Speedtest41Dir dir, int streams,
    milliseconds connectTimeout, ByteCallback onBytes, StatusCallback onStatus)
{
    if (connectTimeout != m_connectTimeout) {
        m_connectTimeout = connectTimeout;
        dropClient();
    }
    const bool upload = dir == Speedtest41Dir::upload;
    if (upload && !source.canUpload())
        co_return;
    auto state = std::make_shared<RunState>();
    state->onBytes = std::move(onBytes);
    state->onStatus = std::move(onStatus);
    QList<HttpSpeedtest41Stream *> started;
    for (int i = 0; i < streams; ++i) {
        HttpSpeedtest41Stream *stream = nullptr;
        if (!upload) {
            const QString url = source.downUrls.isEmpty() ? source.downUrl : source.downUrls.at(i % source.downUrls.size());
            stream = new HttpStream(this, state, url, false);
        } else if (source.upUrl) {
            stream = new HttpStream(this, state, *source.upUrl, true);
        } else {
            stream = new SocketStream(this, state, source.upWsUrls.at(i % source.upWsUrls.size()));
        }
        addStream(stream);
        started.append(stream);
    }
    for (HttpSpeedtest41Stream *stream : started)
        stream->start();
    // Only the shared state is touched from here on: the transport may be gone when this resumes.
    while (state->alive > 0)
        co_await state->ended.next();
}

void HttpSpeedtest41Transport::closeAll()
{
    ++m_generation;
    const QSet<QWebSocket *> sockets = std::exchange(m_sockets, {});
    for (QWebSocket *socket : sockets)
        socket->abort();
    const QList<QPointer<HttpSpeedtest41Stream>> streams = std::exchange(m_streams, {});
    for (const QPointer<HttpSpeedtest41Stream> &stream : streams)
        if (stream)
            stream->stop();
    dropClient();
}

} // namespace mirvo
