#pragma once

// The client's one way to the VPN service's panel API: an HTTP client bound to the API's base
// URL that sends the identity headers with every request, plus a bearer-token session that
// survives access-token expiry (one shared refresh at a time, token aliases, dead tokens, a
// cooling period after a failed refresh, generations against late answers).
//
// Operations are grouped by family, one .cpp each: session (api_client_session.cpp), plain
// sign-in and account (api_client_auth.cpp, api_client_account.cpp) and the e-mail, Telegram,
// onboarding and public reads (api_client_email_auth.cpp).

#include "core/json.h"
#include "data/http_client.h"
#include "domain/subscription_device.h"
#include "domain/subscription_tariff.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <QCoroTask>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace mirvo {

// The session can no longer be saved; raised before any request is sent.
class SessionExpiredException : public std::exception {
public:
    const char *what() const noexcept override { return "SessionExpiredException"; }
};

// The account side of the shell, told by the client when the session changes under it: the
// shell's controller implements it and hands it to the client it creates.
class ApiAccountCallbacks {
public:
    virtual ~ApiAccountCallbacks() = default;
    // A refresh succeeded: store both tokens as the signed-in session's.
    virtual void _onApiTokensRefreshed(const QString &accessToken, const QString &refreshToken) = 0;
    // The session can no longer be saved: sign the account out as expired.
    virtual void _onApiSessionExpired() = 0;
};

struct ApiClientOptions {
    // Empty: the panel API of this build ("https://" + host + "/api").
    QString baseUrl = {};
    // Told after every successful refresh: the new access token and the refresh token.
    std::function<void(const QString &accessToken, const QString &refreshToken)> onTokensRefreshed = {};
    // Told once when the session ends for good.
    std::function<void()> onSessionExpired = {};
    // Milliseconds since the epoch, for the cooling period after a failed refresh; empty: the
    // system clock.
    std::function<qint64()> clockMs = {};
};

// Options whose two callbacks go to `account`, which must outlive the client.
ApiClientOptions apiClientOptionsFor(ApiAccountCallbacks &account, QString baseUrl = {});

// The JSON body of an HTTP error's answer, when it has one that decodes.
std::optional<Json> apiErrorBody(const HttpClientError &error);

class ApiClient {
public:
    static inline constexpr auto connectTimeout = std::chrono::seconds(15);
    static inline constexpr auto receiveTimeout = std::chrono::seconds(20);
    static inline constexpr int maxRedirects = 5;
    static inline constexpr qint64 refreshCoolingMs = 60'000;
    static inline constexpr int maxAliasHops = 8;

    explicit ApiClient(ApiClientOptions options = {});
    ~ApiClient();
    ApiClient(const ApiClient &) = delete;
    ApiClient &operator=(const ApiClient &) = delete;

    static QString defaultBaseUrl();
    const QString &baseUrl() const;
    // An absolute "http://" or "https://" address stays as it is; otherwise the base URL
    // without trailing "/" followed by the path, with one "/" in front of it.
    QString resolveApiUrl(const QString &path) const;

    // ---- session ----
    void setSession(const std::optional<QString> &accessToken, const std::optional<QString> &refreshToken = std::nullopt);
    std::optional<QString> sessionAccessToken() const;
    std::optional<QString> sessionRefreshToken() const;

    using AuthorizedCall = std::function<QCoro::Task<HttpResponse>(QString token)>;
    // Runs one signed-in operation: maps the token to the newest one, refuses dead tokens,
    // and after a 401 retries once with a refreshed token.
    QCoro::Task<HttpResponse> _authorized(QString token, AuthorizedCall call);

    // ---- request forms ----
    // One request to a path below the base URL (or an absolute URL), identity headers first.
    QCoro::Task<HttpResponse> _request(QByteArray method, QString path, HttpHeaderList headers = {},
                                       std::optional<Json> body = std::nullopt, HttpOptions options = defaultOptions());
    static HttpOptions defaultOptions();
    // The answer's JSON object: an empty body is the empty object; anything but an object
    // fails with TypeError.
    static Json _jsonObjectOf(const HttpResponse &response);
    static HttpHeaderList bearer(const QString &token);

    QCoro::Task<Json> _getClientJsonMap(QString token, QString path);
    QCoro::Task<std::optional<Json>> _tryGetClientJsonMap(QString token, QString path);
    QCoro::Task<Json> _postClientJsonMap(Json body, QString path, QString token);
    QCoro::Task<Json> _patchClientJsonMap(Json body, QString path, QString token);
    QCoro::Task<Json> _postClientMultipart(HttpHeaderList fields, QStringList filePaths, QString path, QString token);
    // Not authorised: no token mapping and no 401 recovery. A body makes it a POST.
    QCoro::Task<Json> _emailAuthRequest(QString path, std::optional<Json> body = std::nullopt,
                                        std::optional<QString> token = std::nullopt);
    // GET of an absolute URL with the given time-outs; the given headers win over the
    // identity headers of the same name. Any status comes back as the response.
    QCoro::Task<HttpResponse> downloadSubscriptionBody(QUrl url, HttpDuration connectTimeout, HttpHeaderList headers,
                                                       HttpDuration receiveTimeout, HttpDuration sendTimeout);

    // ---- sign-in and account ----
    QCoro::Task<Json> login(QString email, QString password);
    QCoro::Task<Json> appLogin(QString appSecret, QString code);
    QCoro::Task<Json> me(QString token);
    QCoro::Task<SubscriptionDevicesResponse> listSubscriptionDevices(QString token);
    QCoro::Task<void> deleteSubscriptionDevice(QString hwid, QString token);

    // ---- e-mail, Telegram, onboarding and public reads (plain requests) ----
    QCoro::Task<Json> verifyLoginSecondFactor(QString tempToken, QString code);
    QCoro::Task<Json> requestEmailCode(QString email, bool registerFlag);
    QCoro::Task<Json> verifyEmailCode(QString challengeId, QString code);
    QCoro::Task<Json> telegramLoginToken();
    QCoro::Task<Json> telegramLoginCheck(QString token);
    QCoro::Task<Json> setOnboardingPassword(QString token, QString newPassword);
    QCoro::Task<Json> completeClientOnboarding(QString token);
    QCoro::Task<Json> publicClientConfig();
    QCoro::Task<QList<SubscriptionTariff>> guestSubscriptionTariffs();

private:
    struct Session;
    struct RefreshFlight;

    QString _currentToken(const QString &token) const;
    QCoro::Task<std::optional<QString>> _recoverFrom401(QString t, quint64 g);
    QCoro::Task<std::optional<QString>> _refreshSession(QString t, QString refreshToken, quint64 g);
    QCoro::Task<Json> _postRefresh(QString refreshToken);
    void _expireSession(const QString &t);
    qint64 nowMs() const;

    ApiClientOptions m_options;
    QString m_baseUrl;
    std::unique_ptr<HttpClient> m_http;
    std::unique_ptr<Session> m_session;
};

} // namespace mirvo
