#pragma once

// A speed-test service on loopback for tests (and, later, for the demo's server namespace): the
// Cloudflare, LibreSpeed and Yandex paths the speed test uses, over TLS with the fixture
// certificate, plus the Yandex upload WebSocket, all on one port. It echoes a public-looking
// address (203.0.113.0/24), serves downloads at a chosen rate, stalls or refuses on request,
// swallows uploads and records every request line with the connection it came on. It runs on
// a thread of its own so the test's thread is free to measure.

#include <QHostAddress>
#include <QList>
#include <QSslConfiguration>
#include <QString>
#include <QUrlQuery>

#include <memory>

class QThread;

namespace mirvo::test {

struct SpeedtestFixtureBehaviour {
    qint64 downloadRate = 0; // body bytes per second of each download; 0: as fast as it is read
    qint64 stallAfterBytes = -1; // a download sends this much of its body, then goes silent
    int downloadStatus = 200; // any other status answers with an empty body
    int uploadStatus = 200; // the answer once an upload body has been read whole
    bool refuseSockets = false; // the upload WebSocket is answered 403
    QString mid = QStringLiteral("m1"); // the probe list's "mid"; empty leaves it out
    QString echoAddress = QStringLiteral("203.0.113.7");
};

struct SpeedtestFixtureRequest {
    QByteArray line; // "GET /__down?bytes=10&r=1 HTTP/1.1"
    QByteArray method;
    QString path;
    QUrlQuery query;
    int connection = 0; // numbered in the order connections were accepted, from 1
};

class SpeedtestFixtureServer {
public:
    struct Listen {
        QHostAddress address = QHostAddress(QHostAddress::LocalHost);
        quint16 port = 0; // 0: a free port
        QSslConfiguration tls = {}; // null: the fixture certificate for 127.0.0.1
    };

    explicit SpeedtestFixtureServer(Listen listen);
    SpeedtestFixtureServer();
    ~SpeedtestFixtureServer();
    SpeedtestFixtureServer(const SpeedtestFixtureServer &) = delete;
    SpeedtestFixtureServer &operator=(const SpeedtestFixtureServer &) = delete;

    quint16 port() const { return m_port; }
    // "127.0.0.1:<port>": what the speed test's host settings take.
    QString host() const;
    // "https://<host>" followed by the path and query.
    QString url(const QString &pathAndQuery) const;
    // The four host settings of the speed test pointed here.
    void pointSourcesHere() const;

    void setBehaviour(const SpeedtestFixtureBehaviour &behaviour);
    // A fixed answer for a path (no query), before any built-in one.
    void setAnswer(const QString &path, int status, const QByteArray &body);

    QList<SpeedtestFixtureRequest> requests() const;
    // Requests whose path is `path`.
    QList<SpeedtestFixtureRequest> requests(const QString &path) const;
    void clearRequests();
    // Upload body bytes received over HTTP and WebSocket.
    qint64 uploadedBytes() const;

    struct State;

private:
    std::shared_ptr<State> m_state;
    QThread *m_thread = nullptr;
    QString m_address;
    quint16 m_port = 0;
};

} // namespace mirvo::test
