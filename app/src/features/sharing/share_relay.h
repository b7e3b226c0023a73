#pragma once

// The share relay on the panel's host ("/api/share/create", "put", "fetch"), the sender's one
// operation and the receiver's state machine. The relay is reached by a client of its own that
// sends no token and nothing that identifies the device: it only ever holds sealed texts.

#include "core/json.h"
#include "features/sharing/share_crypto.h"
#include "features/sharing/share_qr.h"
#include "features/sharing/shared_subscription.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QString>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>

namespace mirvo {

class Clock;
class HttpCancelToken;
class HttpClient;

class ShareNetworkException : public std::exception {
public:
    const char *what() const noexcept override { return "ShareNetworkException"; }
};
class ShareNotFoundException : public std::exception {
public:
    const char *what() const noexcept override { return "ShareNotFoundException"; }
};
class ShareRateLimitedException : public std::exception {
public:
    const char *what() const noexcept override { return "ShareRateLimitedException"; }
};
class ShareBadRequestException : public std::exception {
public:
    const char *what() const noexcept override { return "ShareBadRequestException"; }
};

// The relay on the panel's host: the panel API's base address followed by "/share".
QString shareRelayBaseUrl(QString panelApiBaseUrl);

class ShareApi {
public:
    static constexpr auto timeout = std::chrono::seconds(10);
    // Every answer of the relay is a small JSON object; a sealed text is at most 12000 characters.
    static constexpr qint64 maxAnswerBytes = 64 * 1024;

    // `baseUrl`: the panel API's base followed by "/share".
    explicit ShareApi(QString baseUrl);
    ~ShareApi();
    ShareApi(const ShareApi &) = delete;
    ShareApi &operator=(const ShareApi &) = delete;

    const QString &baseUrl() const { return m_baseUrl; }

    struct Created {
        QString code;
        qint64 expiresIn = 0; // seconds
    };
    QCoro::Task<Created> create(QString publicKey);
    QCoro::Task<void> put(QString code, QString cipher);
    // The sealed text once it was put; none while nothing is ready.
    QCoro::Task<std::optional<QString>> fetch(QString code);
    // Cancels what is in flight and every later request.
    void close();

private:
    QCoro::Task<Json> _post(QString operation, Json body);

    QString m_baseUrl;
    std::shared_ptr<HttpClient> m_client;
    std::shared_ptr<HttpCancelToken> m_cancel;
};

enum class ShareSendResult { sent, qrExpired, rateLimited, networkError, tooLarge, notShareQr, unsupportedLink };

class ShareSender {
public:
    explicit ShareSender(std::shared_ptr<ShareApi> api) : m_api(std::move(api)) {}
    // Never throws.
    QCoro::Task<ShareSendResult> send(QString scanned, SharedSubscription subscription);

private:
    std::shared_ptr<ShareApi> m_api;
};

enum class ShareReceiveStatus { creating, waiting, received, expired, rateLimited, networkError, invalid };

class ShareReceiveController : public QObject {
    Q_OBJECT

public:
    static constexpr auto pollInterval = std::chrono::seconds(2);
    static constexpr int maxFailures = 5;

    ShareReceiveController(std::shared_ptr<ShareApi> api, std::shared_ptr<Clock> clock, QObject *parent = nullptr);

    ShareReceiveStatus status() const { return m_status; }
    const std::optional<ShareQr> &qr() const { return m_qr; }
    const std::optional<QDateTime> &expiresAt() const { return m_expiresAt; }
    const std::optional<SharedSubscription> &result() const { return m_result; }
    int generation() const { return m_generation; }
    bool disposed() const { return m_disposed; }
    // From now to the code's end; zero when there is none or it is over.
    std::chrono::milliseconds remaining() const;

    // A new run: new keys, secret and code. Runs by itself; never throws.
    QCoro::Task<void> start();
    // Forgets the result and the code and ends the run, without a notification.
    void discardResult();
    // Ends any run; no notification afterwards.
    void dispose();

signals:
    void changed();

private:
    QCoro::Task<void> _poll(int run, ShareKeyPair keys, QString code, QByteArray secret);
    void _set(ShareReceiveStatus status);
    bool _current(int run) const { return !m_disposed && m_generation == run; }

    std::shared_ptr<ShareApi> m_api;
    std::shared_ptr<Clock> m_clock;
    ShareReceiveStatus m_status = ShareReceiveStatus::creating;
    std::optional<ShareQr> m_qr;
    std::optional<QDateTime> m_expiresAt;
    std::optional<SharedSubscription> m_result;
    int m_generation = 0;
    bool m_disposed = false;
};

} // namespace mirvo
