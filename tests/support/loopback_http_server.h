#pragma once

// A small HTTP/1.1 server on 127.0.0.1 for tests: scripted answers per path, recorded requests.
// It runs on a thread of its own, so the code under test may block the test's thread (a core
// call, a child process) and still be answered. Handlers run on that server thread.

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QPair>
#include <QString>
#include <QUrlQuery>

#include <functional>
#include <memory>
#include <optional>

class QThread;

namespace mirvo::test {

// One part of a multipart/form-data body.
struct MultipartPart {
    QList<QPair<QByteArray, QByteArray>> headers; // in the order sent
    QString name; // from Content-Disposition
    std::optional<QString> fileName; // none for a plain field
    QByteArray contentType; // empty when the part names none
    QByteArray body;
};

struct ReceivedRequest {
    QByteArray method;
    QString target; // path and query as sent
    QString path; // decoded path, no query
    QUrlQuery query;
    QList<QPair<QByteArray, QByteArray>> headers; // in the order sent, names as sent
    QByteArray body;

    // First header of that name, compared without letter case; empty when absent.
    QByteArray header(const QByteArray &name) const;
    bool hasHeader(const QByteArray &name) const;
    // The parts of a multipart/form-data body, in order; empty for any other body. A file name
    // is read as sent (percent escapes stay).
    QList<MultipartPart> multipartParts() const;
};

struct HttpAnswer {
    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    int delayMs = 0; // wait this long before answering
    bool honourRange = true; // a "Range: bytes=a-b" request on a 200 answer gets 206 and the slice
    bool dropConnection = false; // close the connection without answering
    qsizetype stallAfterBytes = -1; // send headers and this many body bytes, then go silent
    bool endlessChunked = false; // a chunked body of `body` repeated until the client hangs up
    int endlessRoundMs = 0; // with endlessChunked: one round of chunks (256 KB) per this many ms
    int trickleMs = 0; // send the body one byte per this many ms

    static HttpAnswer text(const QByteArray &body, int status = 200);
    static HttpAnswer json(const QByteArray &body, int status = 200);
    HttpAnswer &withHeader(const QByteArray &name, const QByteArray &value);
};

class LoopbackHttpServer {
public:
    using Handler = std::function<HttpAnswer(const ReceivedRequest &)>;

    enum class Scheme { http, https };

    // Starts listening on 127.0.0.1 at a free port. With https it answers over TLS with the
    // fixture certificate for 127.0.0.1, which the test process then trusts (tests only).
    explicit LoopbackHttpServer(Scheme scheme = Scheme::http);
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer &) = delete;
    LoopbackHttpServer &operator=(const LoopbackHttpServer &) = delete;

    quint16 port() const;
    // "http://127.0.0.1:<port>" (or "https://…") followed by the path (with its query, if any).
    QString url(const QString &pathAndQuery = QStringLiteral("/")) const;

    // The answer for a path (matched without the query). A list is served in turn; its last
    // answer repeats once the list is used up.
    void setAnswer(const QString &path, const HttpAnswer &answer);
    void setAnswers(const QString &path, const QList<HttpAnswer> &answers);
    // Asked for every path that has no scripted answer; without it such paths answer 404.
    void setHandler(Handler handler);

    QList<ReceivedRequest> requests() const;
    int requestCount(const QString &path) const;
    void clearRequests();

    struct State; // shared with the server thread

private:
    std::shared_ptr<State> m_state;
    QThread *m_thread = nullptr;
    quint16 m_port = 0;
    Scheme m_scheme = Scheme::http;
};

} // namespace mirvo::test
