#pragma once

// The speed test's measurements from the app over HTTPS and secure WebSocket. Every stream of a
// phase has a connection of its own (one network manager per stream, HTTP/2 off, no proxy), so
// six downloads really are six connections; the traffic follows the system's routes, through
// the tunnel while the VPN is up. Streams retry until closeAll, which ends everything at once.

#include "features/v41/speedtest41_controller/speedtest41_transport.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;
class QWebSocket;

namespace mirvo {

class HttpSpeedtest41Stream;

class HttpSpeedtest41Transport final : public QObject, public Speedtest41Transport {
public:
    // Length of the zero block every upload sends, and of one HTTP upload body.
    static constexpr qint64 kBlockBytes = 65536;
    static constexpr qint64 kUploadBodyBytes = 128 * kBlockBytes;
    // Answers read whole (texts, pings) are a few kilobytes; a larger one, or one that never
    // ends, fails as soon as it passes this instead of being kept until its time-out.
    static constexpr qint64 kMaxAnswerBytes = qint64(16) << 20;

    explicit HttpSpeedtest41Transport(QObject *parent = nullptr);
    ~HttpSpeedtest41Transport() override;

    QCoro::Task<std::optional<QString>> getText(QUrl uri, std::chrono::milliseconds timeout) override;
    QCoro::Task<std::optional<QString>> exitIp(Speedtest41Source source, std::chrono::milliseconds timeout) override;
    QCoro::Task<std::optional<qint64>> pingMs(Speedtest41Source source, std::chrono::milliseconds timeout) override;
    QCoro::Task<void> run(Speedtest41Source source, Speedtest41Dir dir, int streams, std::chrono::milliseconds connectTimeout,
        ByteCallback onBytes, StatusCallback onStatus) override;
    void closeAll() override;

    // The shared zero block, made at its first use.
    static const QByteArray &block();
    // A GET or POST request as every request of the transport goes out: HTTP/1.1, no cache.
    static QNetworkRequest request(const QUrl &url);
    // A network manager that never uses a proxy.
    static QNetworkAccessManager *directManager(QObject *parent);

    // For the streams: the cancellation counter and the next "{r}" number.
    qint64 generation() const { return m_generation; }
    qint64 nextRequestNumber() { return ++m_requestSeq; }
    std::chrono::milliseconds connectTimeout() const { return m_connectTimeout; }
    void addSocket(QWebSocket *socket) { m_sockets.insert(socket); }
    void removeSocket(QWebSocket *socket) { m_sockets.remove(socket); }
    void addStream(HttpSpeedtest41Stream *stream);

private:
    QNetworkAccessManager &client();
    void dropClient();
    // The body of a 200 answer (nothing otherwise), each wait limited to `timeout`.
    QCoro::Task<std::optional<QByteArray>> fetch(QUrl uri, std::chrono::milliseconds timeout);

    QPointer<QNetworkAccessManager> m_client;
    QList<QPointer<HttpSpeedtest41Stream>> m_streams;
    QSet<QWebSocket *> m_sockets;
    qint64 m_generation = 0;
    qint64 m_requestSeq = 0;
    std::chrono::milliseconds m_connectTimeout {3000};
};

} // namespace mirvo
