#include "support/loopback_http_server.h"

#include "support/loopback_tls.h"

#include <QHash>
#include <QHostAddress>
#include <QMetaObject>
#include <QPointer>
#include <QSemaphore>
#include <QSslServer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <memory>
#include <stdexcept>

namespace mirvo::test {

QByteArray ReceivedRequest::header(const QByteArray &name) const
{
    // The first match wins when a name repeats. An absent header gives the same empty result as an
    // empty one; hasHeader() tells the two apart.
    for (const auto &[key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return {};
}

bool ReceivedRequest::hasHeader(const QByteArray &name) const
{
    for (const auto &pair : headers)
        if (pair.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

namespace {

// The value of `key` in a header's parameters ("form-data; name=\"a\"; filename=\"b\"").
std::optional<QByteArray> headerParameter(const QByteArray &value, const QByteArray &key)
{
    for (const QByteArray &piece : value.split(';')) {
        const QByteArray item = piece.trimmed();
        const qsizetype equals = item.indexOf('=');
        // Pieces without '=' are passed over, such as the leading "form-data" or
        // "multipart/form-data".
        if (equals < 0 || item.left(equals).trimmed().compare(key, Qt::CaseInsensitive) != 0)
            continue;
        QByteArray text = item.mid(equals + 1).trimmed();
        // The size check keeps a lone quote character, which both starts and ends with '"', from
        // being cut to a negative length.
        if (text.size() >= 2 && text.startsWith('"') && text.endsWith('"'))
            text = text.mid(1, text.size() - 2);
        return text;
    }
    return std::nullopt;
}

} // namespace

QList<MultipartPart> ReceivedRequest::multipartParts() const
{
    const QByteArray type = header("Content-Type");
    if (!type.trimmed().toLower().startsWith("multipart/form-data"))
        return {};
    const std::optional<QByteArray> boundary = headerParameter(type, "boundary");
    if (!boundary || boundary->isEmpty())
        return {};
    const QByteArray delimiter = "--" + *boundary;
    QList<MultipartPart> parts;
    qsizetype at = body.indexOf(delimiter);
    // At the top of each round `at` stands on a delimiter. A part ends at the CRLF before the next
    // delimiter, so that CRLF is not in its body, while line breaks inside the body are kept.
    while (at >= 0) {
        at += delimiter.size();
        if (body.mid(at, 2) == "--")
            break; // the closing delimiter
        if (body.mid(at, 2) == "\r\n")
            at += 2;
        const qsizetype next = body.indexOf("\r\n" + delimiter, at);
        // Without a following delimiter the part is incomplete: it is left out, and the parts
        // found so far are returned.
        if (next < 0)
            break;
        const QByteArray raw = body.mid(at, next - at);
        const qsizetype split = raw.indexOf("\r\n\r\n");
        MultipartPart part;
        // A part with no blank line is read as headers alone, with an empty body.
        const QByteArray head = split < 0 ? raw : raw.left(split);
        part.body = split < 0 ? QByteArray() : raw.mid(split + 4);
        for (const QByteArray &line : head.split('\n')) {
            const QByteArray clean = line.trimmed();
            const qsizetype colon = clean.indexOf(':');
            if (colon <= 0)
                continue;
            const QByteArray name = clean.left(colon).trimmed();
            const QByteArray value = clean.mid(colon + 1).trimmed();
            part.headers.append({name, value});
            if (name.compare("Content-Disposition", Qt::CaseInsensitive) == 0) {
                part.name = QString::fromUtf8(headerParameter(value, "name").value_or(QByteArray()));
                // Set only when the parameter is present, so a plain form field keeps the default
                // file name.
                if (const std::optional<QByteArray> file = headerParameter(value, "filename"))
                    part.fileName = QString::fromUtf8(*file);
            } else if (name.compare("Content-Type", Qt::CaseInsensitive) == 0) {
                part.contentType = value;
            }
        }
        parts.append(std::move(part));
        // Skips the CRLF only, which puts `at` back on the "--" of the next delimiter, as the loop
        // expects.
        at = next + 2;
    }
    return parts;
}

HttpAnswer HttpAnswer::text(const QByteArray &body, int status)
{
    HttpAnswer a;
    a.status = status;
    a.body = body;
    a.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("text/plain; charset=utf-8")));
    return a;
}

HttpAnswer HttpAnswer::json(const QByteArray &body, int status)
{
    HttpAnswer a;
    a.status = status;
    a.body = body;
    a.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
    return a;
}

// Appends without replacing, so a name given twice is sent twice. A Content-Length added here
// stops send() from computing one for an ordinary answer.
HttpAnswer &HttpAnswer::withHeader(const QByteArray &name, const QByteArray &value)
{
    headers.append(qMakePair(name, value));
    return *this;
}

// Shared by the server object and its connections, which hold it through shared pointers. The
// fields are used from both threads, so take the mutex before touching them.
struct LoopbackHttpServer::State {
    mutable QMutex mutex;
    QHash<QString, QList<HttpAnswer>> scripted;
    // How many requests for a path were answered from its script; the next one's index into that
    // list.
    QHash<QString, int> served;
    Handler handler;
    QList<ReceivedRequest> requests;

    HttpAnswer answerFor(const ReceivedRequest &request)
    {
        Handler fallback;
        {
            QMutexLocker lock(&mutex);
            // Recorded before the answer is chosen, so a test that has received its reply already
            // finds the request in requests().
            requests.append(request);
            const auto it = scripted.constFind(request.path);
            if (it != scripted.constEnd() && !it->isEmpty()) {
                const int index = served[request.path]++;
                // The last answer repeats once the script is used up: with two answers, four
                // requests get numbers 0, 1, 1 and 1.
                return it->at(qMin(index, int(it->size()) - 1));
            }
            // Copied out to be called after the lock is released. The handler may then use
            // setAnswers() or requests() itself, which would deadlock under the held mutex.
            fallback = handler;
        }
        if (fallback)
            return fallback(request);
        return HttpAnswer::text("not found", 404);
    }
};

namespace {

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 206:
        return "Partial Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 304:
        return "Not Modified";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 409:
        return "Conflict";
    case 416:
        return "Range Not Satisfiable";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    // Any other code gets a neutral phrase, so the status line still has its three parts.
    default:
        return "Status";
    }
}

// One connection: parses requests as bytes arrive and answers them in order.
class Connection : public QObject {
public:
    // The socket is the parent, so this object goes with it and m_socket stays valid for its whole
    // life. Deletion on disconnect is deferred to the event loop, which lets a running method
    // finish after the socket closes under it.
    Connection(QTcpSocket *socket, std::shared_ptr<LoopbackHttpServer::State> state)
        : QObject(socket), m_socket(socket), m_state(std::move(state))
    {
        connect(socket, &QTcpSocket::readyRead, this, [this] { onReadyRead(); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }

private:
    void onReadyRead()
    {
        m_buffer += m_socket->readAll();
        // Handles several requests that arrived together. While an answer is pending, new bytes
        // only pile up in the buffer, which keeps the answers in request order.
        while (!m_busy) {
            // Fresh for each attempt: takeRequest() may have appended headers before finding the
            // body incomplete.
            ReceivedRequest request;
            if (!takeRequest(request))
                return;
            m_busy = true;
            const HttpAnswer answer = m_state->answerFor(request);
            if (answer.delayMs > 0) {
                QPointer<QTcpSocket> socket = m_socket;
                // With `this` as context the timer does not fire once the connection is gone.
                // Request and answer are captured by value because the locals end here.
                QTimer::singleShot(answer.delayMs, this, [this, socket, request, answer] {
                    if (socket)
                        send(request, answer);
                });
                return;
            }
            send(request, answer);
        }
    }

    // Returns false and leaves the buffer untouched while the request is incomplete, so the next
    // readyRead parses it again from its start. On success exactly this request's bytes are
    // removed, and those of a following one stay.
    bool takeRequest(ReceivedRequest &request)
    {
        const qsizetype headerEnd = m_buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0)
            return false;
        const QList<QByteArray> lines = m_buffer.left(headerEnd).split('\n');
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        request.method = requestLine.value(0);
        request.target = QString::fromUtf8(requestLine.value(1));
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon > 0)
                request.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
        }
        // The target is only a path and query; a scheme and host in front let QUrl split them.
        // Scripts are looked up by the path alone, whatever the query.
        const QUrl url(QStringLiteral("http://127.0.0.1") + request.target);
        request.path = url.path();
        request.query = QUrlQuery(url);

        qsizetype bodyStart = headerEnd + 4;
        if (request.header("Transfer-Encoding").toLower().contains("chunked")) {
            QByteArray body;
            qsizetype pos = bodyStart;
            for (;;) {
                const qsizetype lineEnd = m_buffer.indexOf("\r\n", pos);
                if (lineEnd < 0)
                    return false;
                bool ok = false;
                // The size is hexadecimal and may carry an extension after ';': "1a;x=1" means 26
                // bytes.
                const qsizetype size
                    = m_buffer.mid(pos, lineEnd - pos).split(';').value(0).trimmed().toLongLong(&ok, 16);
                if (!ok)
                    return false;
                pos = lineEnd + 2;
                if (size == 0) {
                    // Without trailers the final CRLF stands right at pos. For
                    // "5\r\nhello\r\n0\r\n\r\n", counted from the body's start, the data ends at
                    // 10, pos is 13 here and 15 bytes are consumed.
                    const qsizetype trailerEnd = m_buffer.indexOf("\r\n", pos);
                    if (trailerEnd < 0)
                        return false;
                    m_buffer.remove(0, trailerEnd + 2);
                    request.body = body;
                    return true;
                }
                // The 2 is for the CRLF that closes each chunk's data.
                if (m_buffer.size() < pos + size + 2)
                    return false;
                body += m_buffer.mid(pos, size);
                pos += size + 2;
            }
        }
        // A missing Content-Length converts to 0, so such a request has no body.
        const qsizetype length = request.header("Content-Length").toLongLong();
        if (m_buffer.size() < bodyStart + length)
            return false;
        request.body = m_buffer.mid(bodyStart, length);
        m_buffer.remove(0, bodyStart + length);
        return true;
    }

    // Takes the answer by value because a Range may change its status and headers. The order
    // counts: dropping comes before any byte is written, and the range is applied before the
    // status line and the length are built.
    void send(const ReceivedRequest &request, HttpAnswer answer)
    {
        if (answer.dropConnection) {
            // m_busy stays set, so the loop in onReadyRead() ends instead of parsing more from a
            // closed connection.
            m_socket->abort();
            return;
        }
        QByteArray body = answer.body;
        const QByteArray range = request.header("Range");
        if (answer.status == 200 && answer.honourRange && range.startsWith("bytes=")) {
            const QList<QByteArray> bounds = range.mid(6).split('-');
            const qsizetype total = body.size();
            const qsizetype first = bounds.value(0).toLongLong();
            qsizetype last = bounds.value(1).isEmpty() ? total - 1 : bounds.value(1).toLongLong();
            // An open or too large end is cut to the last byte. For a 10-byte body, "bytes=2-5"
            // sends 4 bytes as 2-5/10, while "bytes=2-" and "bytes=2-99" both send 8 as 2-9/10.
            last = qMin(last, total - 1);
            if (first >= total) {
                answer.status = 416;
                answer.headers.append({"Content-Range", "bytes */" + QByteArray::number(total)});
                body.clear();
            } else {
                answer.status = 206;
                answer.headers.append({"Content-Range",
                    "bytes " + QByteArray::number(first) + '-' + QByteArray::number(last) + '/'
                        + QByteArray::number(total)});
                body = body.mid(first, last - first + 1);
            }
        }

        QByteArray head = "HTTP/1.1 " + QByteArray::number(answer.status) + ' ' + reasonPhrase(answer.status) + "\r\n";
        if (answer.endlessChunked) {
            sendEndless(head, answer);
            return;
        }
        bool hasLength = false;
        for (const auto &[name, value] : answer.headers) {
            hasLength = hasLength || name.compare("Content-Length", Qt::CaseInsensitive) == 0;
            head += name + ": " + value + "\r\n";
        }
        // Counted after the range was cut. A HEAD answer also announces this length, though its
        // body is not sent.
        if (!hasLength)
            head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
        head += "\r\n";
        m_socket->write(head);
        if (request.method != "HEAD") {
            if (answer.trickleMs > 0) {
                sendTrickle(body, answer.trickleMs);
                return; // stays busy until the body is out or the client goes away
            }
            // Zero counts too: the client gets the headers and then waits for a body that does not
            // come. Trickling is tested first and wins if both are set.
            if (answer.stallAfterBytes >= 0) {
                m_socket->write(body.left(answer.stallAfterBytes));
                m_socket->flush();
                return; // stays busy: nothing more is read or sent on this connection
            }
            m_socket->write(body);
        }
        m_socket->flush();
        m_busy = false;
        // After a delayed answer no new readyRead need come for bytes already buffered, so parsing
        // is started again here. Queued, because send() may itself be running inside
        // onReadyRead().
        if (!m_buffer.isEmpty())
            QMetaObject::invokeMethod(
                this, [this] { onReadyRead(); }, Qt::QueuedConnection);
    }

    // One byte of the body at a time, each after `everyMs`.
    void sendTrickle(const QByteArray &body, int everyMs)
    {
        // Pushes the headers out now, ahead of the first body byte, which waits for the first
        // tick.
        m_socket->flush();
        auto *ticks = new QTimer(this);
        // Shared so that the count lasts from tick to tick. A 3-byte body at 50 ms goes out at
        // about 50, 100 and 150 ms, and the tick at 200 stops the timer.
        auto sent = std::make_shared<qsizetype>(0);
        connect(ticks, &QTimer::timeout, this, [this, ticks, body, sent] {
            if (*sent >= body.size() || m_socket->state() != QAbstractSocket::ConnectedState) {
                ticks->deleteLater();
                return;
            }
            m_socket->write(body.mid((*sent)++, 1));
            m_socket->flush();
        });
        ticks->start(everyMs);
    }

    // Chunks of the body, sent whenever the socket has written most of what it holds; the
    // connection stays busy until the client goes away.
    void sendEndless(QByteArray head, const HttpAnswer &answer)
    {
        for (const auto &[name, value] : answer.headers)
            head += name + ": " + value + "\r\n";
        // No closing zero-size chunk is ever written, so the client cannot see the body as
        // complete.
        head += "Transfer-Encoding: chunked\r\n\r\n";
        m_socket->write(head);
        const QByteArray piece = answer.body.isEmpty() ? QByteArray(16 * 1024, 'x') : answer.body;
        // The size line is in hexadecimal: the default piece of 16384 bytes is announced as
        // "4000".
        const QByteArray chunk = QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n";
        // A few chunks at a time, from the event loop: the thread must stay free for other
        // connections however fast the client reads.
        const auto refill = [this, chunk] {
            // Bounded twice: at most 16 chunks a round, and none while 256 KiB or more wait in the
            // socket, so a client that stops reading cannot make memory grow without end.
            for (int i = 0; i < 16 && m_socket->state() == QAbstractSocket::ConnectedState
                 && m_socket->bytesToWrite() < 256 * 1024;
                 ++i)
                m_socket->write(chunk);
        };
        if (answer.endlessRoundMs > 0) {
            auto *rounds = new QTimer(this);
            connect(rounds, &QTimer::timeout, this, refill);
            rounds->start(answer.endlessRoundMs);
        } else {
            // Queued so that each round returns to the event loop first, rather than write() and
            // refill calling each other.
            connect(m_socket, &QTcpSocket::bytesWritten, this, refill, Qt::QueuedConnection);
        }
        refill();
    }

    QTcpSocket *m_socket;
    std::shared_ptr<LoopbackHttpServer::State> m_state;
    // Bytes received but not yet taken as a request.
    QByteArray m_buffer;
    bool m_busy = false;
};

// The server's side of TLS, and the client's trust in that one certificate for the process.
QTcpServer *makeTlsServer()
{
    // Has no parent, since moveToThread() refuses an object with one; the constructor ties its
    // deletion to the thread's end.
    auto *server = new QSslServer;
    server->setSslConfiguration(loopbackServerTls());
    return server;
}

} // namespace

LoopbackHttpServer::LoopbackHttpServer(Scheme scheme) : m_state(std::make_shared<State>()), m_scheme(scheme)
{
    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("LoopbackHttpServer"));
    m_thread->start();

    QSemaphore ready;
    QTcpServer *server = scheme == Scheme::https ? makeTlsServer() : new QTcpServer;
    server->moveToThread(m_thread);
    QObject::connect(m_thread, &QThread::finished, server, &QObject::deleteLater);
    auto state = m_state;
    // Runs on the server's thread, so the listening socket and its connections belong to that
    // event loop. Capturing `ready` by reference works because the constructor waits below until
    // it is released.
    QMetaObject::invokeMethod(server, [this, server, state, &ready] {
        // A TLS server lists a connection once its handshake is done.
        const auto take = [server, state] {
            // Takes whatever is pending, so being called by both signals does no harm: the second
            // call finds nothing left.
            while (QTcpSocket *socket = server->nextPendingConnection())
                new Connection(socket, state);
        };
        QObject::connect(server, &QTcpServer::newConnection, server, take);
        QObject::connect(server, &QTcpServer::pendingConnectionAvailable, server, take);
        if (server->listen(QHostAddress::LocalHost, 0))
            m_port = server->serverPort();
        ready.release();
    });
    ready.acquire();
    // A listening socket never has port 0, so 0 here means listen() failed.
    if (m_port == 0)
        throw std::runtime_error("LoopbackHttpServer: cannot listen on 127.0.0.1");
}

LoopbackHttpServer::~LoopbackHttpServer()
{
    // Ends the event loop; the finished signal then deletes the server along with its sockets and
    // connections. wait() also lets a running handler return, so whatever a handler captures must
    // outlive this object.
    m_thread->quit();
    m_thread->wait();
    delete m_thread;
}

quint16 LoopbackHttpServer::port() const
{
    return m_port;
}

QString LoopbackHttpServer::url(const QString &pathAndQuery) const
{
    const QString scheme = m_scheme == Scheme::https ? QStringLiteral("https") : QStringLiteral("http");
    // The path goes in last, so that an escape in it such as "%20" is not taken for a place marker
    // by a later arg().
    return QStringLiteral("%1://127.0.0.1:%2%3").arg(scheme).arg(m_port).arg(pathAndQuery);
}

void LoopbackHttpServer::setAnswer(const QString &path, const HttpAnswer &answer)
{
    setAnswers(path, {answer});
}

void LoopbackHttpServer::setAnswers(const QString &path, const QList<HttpAnswer> &answers)
{
    QMutexLocker lock(&m_state->mutex);
    m_state->scripted.insert(path, answers);
    // Starts the new script at its first answer, whatever was served before. An empty list leaves
    // the path to the handler.
    m_state->served.remove(path);
}

void LoopbackHttpServer::setHandler(Handler handler)
{
    // The handler is called on the server's thread, and only for paths without scripted answers.
    QMutexLocker lock(&m_state->mutex);
    m_state->handler = std::move(handler);
}

QList<ReceivedRequest> LoopbackHttpServer::requests() const
{
    QMutexLocker lock(&m_state->mutex);
    return m_state->requests;
}

int LoopbackHttpServer::requestCount(const QString &path) const
{
    QMutexLocker lock(&m_state->mutex);
    int count = 0;
    // Compares the path alone, so requests differing only in their query count together.
    for (const auto &request : m_state->requests)
        count += request.path == path ? 1 : 0;
    return count;
}

void LoopbackHttpServer::clearRequests()
{
    QMutexLocker lock(&m_state->mutex);
    // Clears only the record: scripts keep their position, and the next request gets the answer it
    // would have had anyway.
    m_state->requests.clear();
}

} // namespace mirvo::test
