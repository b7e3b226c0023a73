/*
 * Carries sealed texts through a relay with three JSON POST operations. The sender parses the
 * scanned link, encrypts and puts the text under the link's code; the receiver creates a code,
 * then polls fetch until a text arrives, the code expires or errors end the run. HTTP failures
 * become a few exception types that both sides map to result or status values. Each receive run
 * holds a generation number and compares it after a wait before touching the controller, so a
 * replaced or discarded run ends silently.
 */
#include "features/sharing/share_relay.h"

#include "core/clock.h"
#include "core/json.h"
#include "data/http_client.h"

#include <QPointer>
#include <QUrl>

namespace mirvo {

QString shareRelayBaseUrl(QString panelApiBaseUrl)
{
    while (panelApiBaseUrl.endsWith(u'/'))
        panelApiBaseUrl.chop(1);
    return panelApiBaseUrl + QStringLiteral("/share");
}

ShareApi::ShareApi(QString baseUrl)
    : m_baseUrl(std::move(baseUrl)), m_client(std::make_shared<HttpClient>()),
      m_cancel(std::make_shared<HttpCancelToken>())
{
}

ShareApi::~ShareApi()
{
    // Requests still running hold their own reference to the client, so they are cancelled, not
    // waited for.
    close();
}

void ShareApi::close()
{
    m_cancel->cancel();
}

QCoro::Task<Json> ShareApi::_post(QString operation, Json body)
{
    // The frame keeps the client: a page may let go of its ShareApi while a request runs.
    const std::shared_ptr<HttpClient> client = m_client;
    HttpRequest request {.method = "POST",
        .url = QUrl(m_baseUrl + u'/' + operation),
        .headers = {{QStringLiteral("Content-Type"), QStringLiteral("application/json")}},
        .body = jsonCompactBytes(body)};
    HttpOptions options {.connectTimeout = timeout,
        .sendTimeout = timeout,
        .receiveTimeout = timeout,
        .maxBodyBytes = maxAnswerBytes,
        .maxRedirects = 0,
        .acceptAnyStatus = true,
        .cancelToken = *m_cancel};
    HttpResponse response;
    try {
        // Members are read only before this wait; afterwards the ShareApi may be gone, so only
        // locals are used.
        response = co_await client->send(std::move(request), std::move(options));
    } catch (const HttpClientError &) {
        throw ShareNetworkException();
    }
    if (response.statusCode == 404)
        throw ShareNotFoundException();
    if (response.statusCode == 429)
        throw ShareRateLimitedException();
    if (response.statusCode == 400)
        throw ShareBadRequestException();
    // A 2xx answer that is not a JSON object drops out of this block and counts as a network
    // error, like any status not listed above.
    if (response.statusCode >= 200 && response.statusCode <= 299) {
        std::optional<Json> answer = parseJsonBytes(response.body);
        if (answer && answer->is_object())
            co_return std::move(*answer);
    }
    throw ShareNetworkException();
}

QCoro::Task<ShareApi::Created> ShareApi::create(QString publicKey)
{
    Json body = Json::object();
    body["pub"] = toStdString(publicKey);
    const Json answer = co_await _post(QStringLiteral("create"), std::move(body));
    const Json *code = jsonMember(answer, "code");
    const Json *expiresIn = jsonMember(answer, "expiresIn");
    const std::optional<qint64> seconds = expiresIn && expiresIn->is_number() ? jsonWhole(*expiresIn) : std::nullopt;
    if (!code || !code->is_string() || code->get<std::string>().empty() || !seconds)
        throw ShareNetworkException();
    co_return Created {.code = fromStdString(code->get<std::string>()), .expiresIn = *seconds};
}

QCoro::Task<void> ShareApi::put(QString code, QString cipher)
{
    Json body = Json::object();
    body["code"] = toStdString(code);
    body["cipher"] = toStdString(cipher);
    const Json answer = co_await _post(QStringLiteral("put"), std::move(body));
    const Json *ok = jsonMember(answer, "ok");
    // Only a literal true counts; {"ok":1} or a missing member is a network error.
    if (!ok || !ok->is_boolean() || !ok->get<bool>())
        throw ShareNetworkException();
}

QCoro::Task<std::optional<QString>> ShareApi::fetch(QString code)
{
    Json body = Json::object();
    body["code"] = toStdString(code);
    const Json answer = co_await _post(QStringLiteral("fetch"), std::move(body));
    const Json *ready = jsonMember(answer, "ready");
    // Anything but a true "ready" means not yet, and the receiver polls on. Once it is true, a
    // missing, empty or overlong cipher is an error instead.
    if (!ready || !ready->is_boolean() || !ready->get<bool>())
        co_return std::nullopt;
    const Json *cipher = jsonMember(answer, "cipher");
    if (!cipher || !cipher->is_string())
        throw ShareNetworkException();
    QString text = fromStdString(cipher->get<std::string>());
    if (text.isEmpty() || text.size() > ShareCrypto::maxSealedChars)
        throw ShareNetworkException();
    co_return text;
}

QCoro::Task<ShareSendResult> ShareSender::send(QString scanned, SharedSubscription subscription)
{
    const std::optional<ShareQr> qr = ShareQr::tryParse(scanned);
    if (!qr)
        co_return ShareSendResult::notShareQr;
    if (!SharedSubscription::safeHostOf(subscription.url))
        co_return ShareSendResult::unsupportedLink;
    // Read before the first wait and kept in the frame, so the ShareSender may be destroyed while
    // the send runs.
    const std::shared_ptr<ShareApi> api = m_api;
    try {
        const QString sealed = co_await ShareCrypto::encrypt(*qr, std::move(subscription));
        co_await api->put(qr->code, sealed);
        co_return ShareSendResult::sent;
    } catch (const ShareTooLargeException &) {
        co_return ShareSendResult::tooLarge;
    } catch (const ShareNotFoundException &) {
        co_return ShareSendResult::qrExpired;
    } catch (const ShareRateLimitedException &) {
        co_return ShareSendResult::rateLimited;
    } catch (...) {
        // Includes failed cryptography and a 400 answer, which have no result value of their own.
        co_return ShareSendResult::networkError;
    }
}

ShareReceiveController::ShareReceiveController(std::shared_ptr<ShareApi> api, std::shared_ptr<Clock> clock, QObject *parent)
    : QObject(parent), m_api(std::move(api)), m_clock(std::move(clock))
{
}

std::chrono::milliseconds ShareReceiveController::remaining() const
{
    if (!m_expiresAt)
        return std::chrono::milliseconds(0);
    // Negative once the expiry has passed: 3 seconds late gives -3000, which is clamped to 0.
    const qint64 left = m_clock->nowUtc().msecsTo(*m_expiresAt);
    return std::chrono::milliseconds(std::max<qint64>(0, left));
}

void ShareReceiveController::_set(ShareReceiveStatus status)
{
    // The status is stored even after dispose; only the signal is held back. Directly connected
    // slots run inside the emit, so callers fill m_qr, m_expiresAt or m_result first.
    m_status = status;
    if (!m_disposed)
        emit changed();
}

void ShareReceiveController::discardResult()
{
    // Makes _current false for the active run, which then stops at its next check. m_status and
    // m_expiresAt keep their values.
    ++m_generation;
    m_result.reset();
    m_qr.reset();
}

void ShareReceiveController::dispose()
{
    // Nothing sets the flag back, so _current stays false for every run from here on, even one
    // started later.
    m_disposed = true;
    ++m_generation;
}

QCoro::Task<void> ShareReceiveController::start()
{
    // Starting again retires the earlier run: if that was 1 and this is 2, _current(1) is false
    // when it resumes and it ends without changing the status.
    const int run = ++m_generation;
    m_qr.reset();
    m_expiresAt.reset();
    m_result.reset();
    _set(ShareReceiveStatus::creating);
    // The page may close during any wait: the controller is then gone or disposed, and the run
    // ends without touching it. The api and clock stay alive in this frame.
    const QPointer<ShareReceiveController> alive(this);
    const std::shared_ptr<ShareApi> api = m_api;
    ShareReceiveStatus failed = ShareReceiveStatus::networkError;
    try {
        const ShareKeyPair keys = co_await ShareCrypto::newReceiverKeys();
        const QByteArray secret = ShareCrypto::randomSecret();
        const ShareApi::Created created = co_await api->create(b64uEncode(keys.publicKey));
        // alive comes first because _current reads members, which are gone if the controller was
        // destroyed.
        if (!alive || !_current(run))
            co_return;
        m_qr = ShareQr {.code = created.code, .receiverPublicKey = keys.publicKey, .secret = secret};
        // Counted from the local clock when the answer arrives, so the relay's clock does not
        // matter.
        m_expiresAt = m_clock->nowUtc().addSecs(created.expiresIn);
        _set(ShareReceiveStatus::waiting);
        co_await _poll(run, keys, created.code, secret);
        co_return;
    } catch (const ShareRateLimitedException &) {
        failed = ShareReceiveStatus::rateLimited;
    } catch (const ShareNotFoundException &) {
        failed = ShareReceiveStatus::expired;
    } catch (...) {
        failed = ShareReceiveStatus::networkError;
    }
    if (alive && _current(run))
        _set(failed);
}

QCoro::Task<void> ShareReceiveController::_poll(int run, ShareKeyPair keys, QString code, QByteArray secret)
{
    const QPointer<ShareReceiveController> alive(this);
    const std::shared_ptr<ShareApi> api = m_api;
    const std::shared_ptr<Clock> clock = m_clock;
    int failures = 0;
    for (;;) {
        // Waiting comes first, so the first fetch happens one interval after the code is shown,
        // and expiry is tested before each fetch.
        co_await clock->sleep(pollInterval);
        if (!alive || !_current(run))
            co_return;
        if (remaining().count() == 0) {
            _set(ShareReceiveStatus::expired);
            co_return;
        }
        std::optional<QString> sealed;
        bool failed = false;
        try {
            sealed = co_await api->fetch(code);
        } catch (const ShareNotFoundException &) {
            if (alive && _current(run))
                _set(ShareReceiveStatus::expired);
            co_return;
        } catch (const ShareRateLimitedException &) {
            if (alive && _current(run))
                _set(ShareReceiveStatus::rateLimited);
            co_return;
        } catch (...) {
            // 404 and 429 end the run at once; other errors may be temporary and are only counted.
            failed = true;
        }
        if (!alive || !_current(run))
            co_return;
        if (failed) {
            // Only failures in a row count: after four failures a "not ready" answer starts again
            // at 0, while a fifth in succession ends the run.
            if (++failures >= maxFailures) {
                _set(ShareReceiveStatus::networkError);
                co_return;
            }
            continue;
        }
        if (!sealed) {
            failures = 0;
            continue;
        }
        std::optional<SharedSubscription> opened;
        // On a decryption failure opened stays empty; the handler does nothing because the
        // controller must be checked before a status is set.
        try {
            opened = co_await ShareCrypto::decrypt(*sealed, code, secret, keys);
        } catch (const ShareDecryptException &) {
        }
        if (!alive || !_current(run))
            co_return;
        if (!opened) {
            _set(ShareReceiveStatus::invalid);
            co_return;
        }
        m_result = std::move(opened);
        _set(ShareReceiveStatus::received);
        co_return;
    }
}

} // namespace mirvo
