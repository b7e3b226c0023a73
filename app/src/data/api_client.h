#pragma once

// The client's one way to the VPN service's panel API: an HTTP client bound to the API's base
// URL that sends the identity headers with every request, plus a bearer-token session that
// survives access-token expiry (one shared refresh at a time, token aliases, dead tokens, a
// cooling period after a failed refresh, generations against late answers).
//
// Operations are grouped by family, one .cpp each: session (api_client_session.cpp), plain
// sign-in and account (api_client_auth.cpp, api_client_account.cpp), the e-mail, Telegram,
// onboarding and public reads (api_client_email_auth.cpp), the subscription and its options
// (api_client_subscription.cpp), quotes, checkouts, payments and the guest purchase
// (api_client_payments.cpp), and support tickets (api_client_tickets.cpp).

#include "core/json.h"
#include "data/http_client.h"
#include "domain/landing_catalog.h"
#include "domain/subscription_checkout.h"
#include "domain/subscription_device.h"
#include "domain/subscription_tariff.h"
#include "domain/support_ticket.h"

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

// What a screen says instead of "check your connection" when a request went to a panel this build
// does not have (the default build's host is a reserved name that never resolves): nothing is
// wrong with the user's network, this build talks to no service. None for any other failure.
std::optional<QString> noServiceText(const std::exception_ptr &error, bool russian);

class ApiClient {
public:
    static inline constexpr auto connectTimeout = std::chrono::seconds(15);
    static inline constexpr auto receiveTimeout = std::chrono::seconds(20);
    static inline constexpr int maxRedirects = 5;
    // Panel answers are JSON of a few kilobytes; a hundred times the largest (a long ticket
    // thread) still fits, an answer that never ends does not.
    static inline constexpr qint64 maxAnswerBytes = qint64(16) << 20;
    // The receive time-out restarts with every byte; this bounds a whole panel call.
    static inline constexpr auto answerDeadline = std::chrono::seconds(60);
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
    void setSession(
        const std::optional<QString> &accessToken, const std::optional<QString> &refreshToken = std::nullopt);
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
    QCoro::Task<Json> _sendClientJsonMap(QByteArray method, Json body, QString path, QString token);
    QCoro::Task<Json> _postClientMultipart(HttpHeaderList fields, QStringList filePaths, QString path, QString token);
    // Not authorised: no token mapping and no 401 recovery. A body makes it a POST.
    QCoro::Task<Json> _emailAuthRequest(
        QString path, std::optional<Json> body = std::nullopt, std::optional<QString> token = std::nullopt);
    // GET of an absolute URL with the given time-outs; the given headers win over the
    // identity headers of the same name. Any status comes back as the response.
    QCoro::Task<HttpResponse> downloadSubscriptionBody(QUrl url, HttpDuration connectTimeout, HttpHeaderList headers,
        HttpDuration receiveTimeout, HttpDuration sendTimeout, std::optional<HttpDuration> totalTimeout = std::nullopt,
        std::optional<qint64> maxBodyBytes = kDefaultMaxBodyBytes);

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

    // ==== subscription, options, shop and payments (api_client_subscription.cpp,
    // api_client_payments.cpp); authorised unless marked plain ====
    QCoro::Task<Json> subscription(QString token);
    // The subscription URL the panel decodes from a crypt4 link; none when it gives none.
    QCoro::Task<std::optional<QString>> resolveCrypt4(QString link, QString token);
    QCoro::Task<Json> _subscriptionGet(QString token, QString path);
    QCoro::Task<SubscriptionOptionInventory> subscriptionOptionInventory(QString token);
    QCoro::Task<QList<SubscriptionOption>> subscriptionOptions(QString token);
    QCoro::Task<SubscriptionOptionCatalog> subscriptionOptionCatalog(QString token);
    QCoro::Task<SubscriptionOption> setSubscriptionOptionRenewal(bool enabled, QString optionId, QString token);
    QCoro::Task<Json> setSubscriptionAutoRenewal(bool enabled, QString token);
    QCoro::Task<SubscriptionPublicConfig> subscriptionPublicConfig(QString token);
    QCoro::Task<QList<SubscriptionTariff>> subscriptionTariffs(QString token);
    QCoro::Task<SubscriptionPurchasePreview> previewSubscriptionPurchase(SubscriptionPurchase purchase, QString token);
    // Sends the intent's key as "Idempotency-Key", so a repeat is recognised as one checkout.
    QCoro::Task<SubscriptionCheckoutResponse> createSubscriptionCheckout(
        SubscriptionCheckoutIntent intent, QString token);
    QCoro::Task<Json> createPlategaPayment(QString tariffId, QString token);
    QCoro::Task<QList<SubscriptionPayment>> subscriptionPayments(QString token);
    QCoro::Task<SubscriptionPayment> subscriptionPayment(QString paymentId, QString token);
    // Plain, with "X-Api-Key".
    QCoro::Task<Json> tariffsByApiKey(QString apiKey);
    // Guest purchase, plain.
    QCoro::Task<LandingCatalog> landingCatalog();
    QCoro::Task<LandingOrder> createLandingOrder(Json order);
    // ArgumentError "Invalid landing token" before any request for a token of another form.
    QCoro::Task<LandingOrderStatus> landingOrderStatus(QString token);

    // ==== support tickets (api_client_tickets.cpp); all authorised ====
    QCoro::Task<qint64> supportTicketsUnreadCount(QString token);
    QCoro::Task<SupportTicketListPage> listSupportTickets(QString token);
    QCoro::Task<SupportTicketListState> fetchSupportTicketListState(QString token);
    // Archived and closed tickets, each once, newest update first.
    QCoro::Task<QList<SupportTicketSummary>> fetchInactiveSupportTickets(QString token);
    QCoro::Task<SupportTicketDetail> getSupportTicket(QString ticketId, QString token);
    // Reads the ticket without marking it read.
    QCoro::Task<SupportTicketDetail> peekSupportTicket(QString ticketId, QString token);
    QCoro::Task<qint64> peekSupportUnreadCount(QString ticketId, QString token);
    QCoro::Task<SupportTicketDetail> createSupportTicket(
        QStringList filePaths, QString message, QString subject, QString token);
    QCoro::Task<void> replySupportTicket(QString content, QStringList filePaths, QString ticketId, QString token);
    QCoro::Task<SupportTicketDetail> closeSupportTicket(
        std::optional<QString> comment, SupportTicketCloseRating rating, QString ticketId, QString token);
    QCoro::Task<void> archiveSupportTicket(QString ticketId, QString token);
    QCoro::Task<void> unarchiveSupportTicket(QString ticketId, QString token);
    // Fetched only from the API's own scheme, host and port; StateError "attachment_empty" for
    // an empty body.
    QCoro::Task<QByteArray> fetchSupportTicketAttachment(QString path, QString token);

private:
    struct Session;
    struct RefreshFlight;

    QString _currentToken(const QString &token) const;
    QCoro::Task<std::optional<QString>> _recoverFrom401(QString t, quint64 g);
    QCoro::Task<std::optional<QString>> _refreshSession(QString t, QString refreshToken, quint64 g);
    QCoro::Task<Json> _postRefresh(QString refreshToken);
    void _expireSession(const QString &t);
    qint64 nowMs() const;
    QCoro::Task<qint64> _tryTicketUnreadCount(QString token, QString ticketId);
    // The ticket's status set by PATCH; false when the panel refuses that form (400, 404, 405) and
    // an older request form has to be tried.
    QCoro::Task<bool> _patchTicketStatus(QString ticketId, QString status, QString token);
    QCoro::Task<QList<SupportTicketSummary>> _listSupportTicketsByStatus(QString token, QString status);

    ApiClientOptions m_options;
    QString m_baseUrl;
    std::unique_ptr<HttpClient> m_http;
    std::unique_ptr<Session> m_session;
};

} // namespace mirvo
