#include "support/speedtest_fixture_server.h"

#include "data/settings_store.h"
#include "features/v41/speedtest41_controller/speedtest41_source.h"
#include "support/loopback_tls.h"

#include <QHash>
#include <QMutex>
#include <QPointer>
#include <QSemaphore>
#include <QSslServer>
#include <QSslSocket>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>
#include <QWebSocketServer>

#include <limits>
#include <stdexcept>

namespace mirvo::test {

struct SpeedtestFixtureServer::State {
    mutable QMutex mutex;
    SpeedtestFixtureBehaviour behaviour;
    QHash<QString, QPair<int, QByteArray>> answers;
    QList<SpeedtestFixtureRequest> requests;
    qint64 uploaded = 0;
    int connections = 0;
    QString host;

    SpeedtestFixtureBehaviour current() const
    {
        QMutexLocker lock(&mutex);
        return behaviour;
    }
    void record(const SpeedtestFixtureRequest &request)
    {
        QMutexLocker lock(&mutex);
        requests.append(request);
    }
    void addUploaded(qint64 bytes)
    {
        QMutexLocker lock(&mutex);
        uploaded += bytes;
    }
};

namespace {

using FixtureState = SpeedtestFixtureServer::State;

constexpr qint64 kFixtureChunk = 64 * 1024;
constexpr qint64 kFixtureMaxQueued = 256 * 1024;

QByteArray fixtureStatusLine(int status)
{
    switch (status) {
    case 200:
        return "200 OK";
    case 204:
        return "204 No Content";
    case 403:
        return "403 Forbidden";
    case 404:
        return "404 Not Found";
    case 413:
        return "413 Payload Too Large";
    case 429:
        return "429 Too Many Requests";
    default:
        return QByteArray::number(status) + " Status";
    }
}

// One accepted connection: requests in order, upload bodies read and dropped as they arrive,
// download bodies written as the client takes them (or at the chosen rate).
class FixtureConnection : public QObject {
public:
    FixtureConnection(QSslSocket *socket, std::shared_ptr<FixtureState> state, QWebSocketServer *sockets, int number)
        : QObject(socket), m_socket(socket), m_state(std::move(state)), m_sockets(sockets), m_number(number)
    {
        connect(socket, &QTcpSocket::readyRead, this, [this] { onReadyRead(); });
        // A TLS socket reports bytes as written once they are encrypted, not once they left, so
        // the body is paced by what is still queued on the wire as well.
        connect(socket, &QTcpSocket::bytesWritten, this, [this] { pump(false); });
        connect(socket, &QSslSocket::encryptedBytesWritten, this, [this] { pump(false); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(&m_pace, &QTimer::timeout, this, [this] { pump(true); });
        if (socket->bytesAvailable() > 0)
            QMetaObject::invokeMethod(this, [this] { onReadyRead(); }, Qt::QueuedConnection);
    }

private:
    void onReadyRead()
    {
        if (m_buffer.isEmpty() && m_bodyLeft == 0 && !m_sending && takeSocketUpgrade())
            return;
        m_buffer += m_socket->readAll();
        for (;;) {
            if (m_bodyLeft > 0) {
                const qint64 n = qMin<qint64>(m_bodyLeft, m_buffer.size());
                m_buffer.remove(0, n);
                m_bodyLeft -= n;
                m_state->addUploaded(n);
                if (m_bodyLeft > 0)
                    return;
                answerUpload();
                continue;
            }
            if (m_sending || !takeHead())
                return;
        }
    }

    // A WebSocket handshake is handed to the socket server untouched.
    bool takeSocketUpgrade()
    {
        const QByteArray head = m_socket->peek(m_socket->bytesAvailable());
        if (!head.contains("\r\n\r\n") || !head.toLower().contains("upgrade: websocket"))
            return false;
        const QByteArray line = head.left(head.indexOf("\r\n"));
        record(line);
        if (m_state->current().refuseSockets) {
            m_socket->readAll();
            m_socket->write("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            m_socket->disconnectFromHost();
            return true;
        }
        QTcpSocket *socket = m_socket;
        socket->disconnect(this);
        // The socket server owns the connection from here on.
        disconnect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        socket->setParent(nullptr);
        m_sockets->handleConnection(socket);
        // The handshake is already waiting; the server reads on the next readyRead.
        QMetaObject::invokeMethod(socket, [socket] { emit socket->readyRead(); }, Qt::QueuedConnection);
        deleteLater();
        return true;
    }

    void record(const QByteArray &line)
    {
        SpeedtestFixtureRequest request;
        request.line = line;
        const QList<QByteArray> parts = line.split(' ');
        request.method = parts.value(0);
        const QUrl url(QStringLiteral("https://fixture") + QString::fromUtf8(parts.value(1)));
        request.path = url.path();
        request.query = QUrlQuery(url);
        request.connection = m_number;
        m_current = request;
        m_state->record(request);
    }

    bool takeHead()
    {
        const qsizetype end = m_buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return false;
        const QList<QByteArray> lines = m_buffer.left(end).split('\n');
        m_buffer.remove(0, end + 4);
        record(lines.value(0).trimmed());
        qint64 length = 0;
        for (const QByteArray &raw : lines.mid(1)) {
            const QByteArray header = raw.trimmed();
            if (header.toLower().startsWith("content-length:"))
                length = header.mid(15).trimmed().toLongLong();
        }
        if (length > 0) {
            m_bodyLeft = length;
            return true;
        }
        answer();
        return true;
    }

    void send(int status, const QByteArray &body, const QByteArray &type = "text/plain")
    {
        m_socket->write("HTTP/1.1 " + fixtureStatusLine(status) + "\r\nContent-Type: " + type
            + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
    }

    void answerUpload()
    {
        const QHash<QString, QPair<int, QByteArray>> fixed = scripted();
        if (fixed.contains(m_current.path))
            return send(fixed[m_current.path].first, fixed[m_current.path].second);
        send(m_state->current().uploadStatus, {});
    }

    QHash<QString, QPair<int, QByteArray>> scripted() const
    {
        QMutexLocker lock(&m_state->mutex);
        return m_state->answers;
    }

    void answer()
    {
        const QString &path = m_current.path;
        const QHash<QString, QPair<int, QByteArray>> fixed = scripted();
        if (fixed.contains(path))
            return send(fixed[path].first, fixed[path].second);
        const SpeedtestFixtureBehaviour behaviour = m_state->current();
        const QByteArray echo = behaviour.echoAddress.toUtf8();
        if (path == QLatin1String("/cdn-cgi/trace"))
            return send(200, "fl=1f1\nh=" + m_state->host.toUtf8() + "\nip=" + echo + "\nts=1.5\nvisit_scheme=https\n");
        if (path == QLatin1String("/backend/getIP.php"))
            return send(200, R"({"processedString":")" + echo + R"( - Fixture Networks","rawIspInfo":""})", "application/json");
        if (path == QLatin1String("/api/v0/ip"))
            return send(200, '"' + echo + '"', "application/json");
        if (path == QLatin1String("/internet/api/v0/get-probes"))
            return send(200, probeList(behaviour), "application/json");
        if (path == QLatin1String("/backend/empty.php") || path.endsWith(QLatin1String("/ping")))
            return send(200, {});
        if (path == QLatin1String("/__endless"))
            return endless();
        if (path == QLatin1String("/__down"))
            return download(m_current.query.queryItemValue(QStringLiteral("bytes")).toLongLong(), behaviour);
        if (path == QLatin1String("/backend/garbage.php"))
            return download(m_current.query.queryItemValue(QStringLiteral("ckSize")).toLongLong() * 1048576, behaviour);
        if (path.endsWith(QLatin1String("/50mb")))
            return download(50 * 1000 * 1000, behaviour);
        send(404, "not found");
    }

    QByteArray probeList(const SpeedtestFixtureBehaviour &behaviour) const
    {
        const QByteArray origin = "https://" + m_state->host.toUtf8();
        QByteArray list = R"({"latency":{"probes":[{"url":")" + origin + R"(/probes/p1/ping"}]},"download":{"probes":[)"
            R"({"url":")" + origin + R"(/probes/p1/50mb"},{"url":")" + origin + R"(/probes/p2/50mb"}]})";
        if (!behaviour.mid.isEmpty())
            list += R"(,"mid":")" + behaviour.mid.toUtf8() + '"';
        return list + '}';
    }

    void download(qint64 bytes, const SpeedtestFixtureBehaviour &behaviour)
    {
        if (behaviour.downloadStatus != 200)
            return send(behaviour.downloadStatus, {});
        m_socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: "
            + QByteArray::number(bytes) + "\r\n\r\n");
        m_sending = true;
        m_bodyToSend = bytes;
        m_stallAt = behaviour.stallAfterBytes >= 0 ? qMax<qint64>(0, bytes - behaviour.stallAfterBytes) : -1;
        m_rate = behaviour.downloadRate;
        if (m_rate > 0)
            m_pace.start(50);
        pump(m_rate == 0);
    }

    // A body with no announced length that never ends: only the client can stop it.
    void endless()
    {
        m_socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n");
        m_sending = true;
        m_bodyToSend = std::numeric_limits<qint64>::max();
        m_stallAt = -1;
        m_rate = 0;
        pump(true);
    }

    // Writes more of the download body: as far as the socket keeps up, or the rate's share of
    // each 50 ms tick.
    void pump(bool tick)
    {
        if (!m_sending || (m_rate > 0 && !tick))
            return;
        qint64 budget = m_rate > 0 ? qMax<qint64>(1, m_rate / 20)
                                   : kFixtureMaxQueued - m_socket->bytesToWrite() - m_socket->encryptedBytesToWrite();
        const QByteArray chunk(kFixtureChunk, 'x');
        while (budget > 0 && m_bodyToSend > 0 && m_bodyToSend != m_stallAt) {
            qint64 n = qMin(qMin(budget, kFixtureChunk), m_bodyToSend);
            if (m_stallAt >= 0)
                n = qMin(n, m_bodyToSend - m_stallAt);
            m_socket->write(chunk.constData(), n);
            m_bodyToSend -= n;
            budget -= n;
        }
        if (m_bodyToSend == 0) {
            m_sending = false;
            m_pace.stop();
            if (!m_buffer.isEmpty() || m_socket->bytesAvailable() > 0)
                QMetaObject::invokeMethod(this, [this] { onReadyRead(); }, Qt::QueuedConnection);
        }
    }

    QSslSocket *m_socket;
    std::shared_ptr<FixtureState> m_state;
    QWebSocketServer *m_sockets;
    const int m_number;
    QByteArray m_buffer;
    SpeedtestFixtureRequest m_current;
    qint64 m_bodyLeft = 0;
    bool m_sending = false;
    qint64 m_bodyToSend = 0;
    qint64 m_stallAt = -1;
    qint64 m_rate = 0;
    QTimer m_pace;
};

// Each upload message is acknowledged the way the meter does: {"k":"u","b":<bytes received>}.
void serveUploadSocket(QWebSocket *socket, const std::shared_ptr<FixtureState> &state)
{
    QObject::connect(socket, &QWebSocket::binaryMessageReceived, socket, [socket, state](const QByteArray &message) {
        state->addUploaded(message.size());
        socket->sendTextMessage(QStringLiteral(R"({"k":"u","b":%1})").arg(message.size()));
    });
    QObject::connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
}

} // namespace

SpeedtestFixtureServer::SpeedtestFixtureServer() : SpeedtestFixtureServer(Listen {}) { }

SpeedtestFixtureServer::SpeedtestFixtureServer(Listen listen) : m_state(std::make_shared<State>())
{
    const QSslConfiguration tls = listen.tls.isNull() ? loopbackServerTls() : listen.tls;
    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("SpeedtestFixture"));
    m_thread->start();

    auto *server = new QSslServer;
    server->setSslConfiguration(tls);
    auto *sockets = new QWebSocketServer(QStringLiteral("speedtest-fixture"), QWebSocketServer::NonSecureMode);
    sockets->setParent(server);
    server->moveToThread(m_thread);
    QObject::connect(m_thread, &QThread::finished, server, &QObject::deleteLater);

    QSemaphore ready;
    auto state = m_state;
    QMetaObject::invokeMethod(server, [this, server, sockets, state, listen, &ready] {
        QObject::connect(server, &QSslServer::pendingConnectionAvailable, server, [server, sockets, state] {
            while (QTcpSocket *socket = server->nextPendingConnection()) {
                int number = 0;
                {
                    QMutexLocker lock(&state->mutex);
                    number = ++state->connections;
                }
                new FixtureConnection(static_cast<QSslSocket *>(socket), state, sockets, number);
            }
        });
        QObject::connect(sockets, &QWebSocketServer::newConnection, sockets, [sockets, state] {
            while (QWebSocket *socket = sockets->nextPendingConnection())
                serveUploadSocket(socket, state);
        });
        if (server->listen(listen.address, listen.port)) {
            m_port = server->serverPort();
            m_address = listen.address.toString();
        }
        ready.release();
    });
    ready.acquire();
    if (m_port == 0)
        throw std::runtime_error("SpeedtestFixtureServer: cannot listen");
    m_state->host = host();
}

SpeedtestFixtureServer::~SpeedtestFixtureServer()
{
    m_thread->quit();
    m_thread->wait();
    delete m_thread;
}

QString SpeedtestFixtureServer::host() const
{
    return m_address + u':' + QString::number(m_port);
}

QString SpeedtestFixtureServer::url(const QString &pathAndQuery) const
{
    return QStringLiteral("https://") + host() + pathAndQuery;
}

void SpeedtestFixtureServer::pointSourcesHere() const
{
    SettingsStore &store = SettingsStore::instance();
    for (const char *key : {kSpeedtest41CloudflareHostKey, kSpeedtest41LibrespeedHostKey, kSpeedtest41YandexHostKey,
             kSpeedtest41YandexIpHostKey})
        store.setString(QLatin1String(key), host());
}

void SpeedtestFixtureServer::setBehaviour(const SpeedtestFixtureBehaviour &behaviour)
{
    QMutexLocker lock(&m_state->mutex);
    m_state->behaviour = behaviour;
}

void SpeedtestFixtureServer::setAnswer(const QString &path, int status, const QByteArray &body)
{
    QMutexLocker lock(&m_state->mutex);
    m_state->answers.insert(path, {status, body});
}

QList<SpeedtestFixtureRequest> SpeedtestFixtureServer::requests() const
{
    QMutexLocker lock(&m_state->mutex);
    return m_state->requests;
}

QList<SpeedtestFixtureRequest> SpeedtestFixtureServer::requests(const QString &path) const
{
    QList<SpeedtestFixtureRequest> matching;
    for (const SpeedtestFixtureRequest &request : requests())
        if (request.path == path)
            matching.append(request);
    return matching;
}

void SpeedtestFixtureServer::clearRequests()
{
    QMutexLocker lock(&m_state->mutex);
    m_state->requests.clear();
}

qint64 SpeedtestFixtureServer::uploadedBytes() const
{
    QMutexLocker lock(&m_state->mutex);
    return m_state->uploaded;
}

} // namespace mirvo::test
