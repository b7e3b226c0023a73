/*
 * Keeps the sign-in session and provides the request forms that the client's other calls build on.
 * A signed-in call passes through _authorized, which swaps an outdated token for its replacement,
 * sends the request and, after a 401, asks _recoverFrom401 for a fresh token and sends once more.
 * Calls that fail together share one refresh; a rejected refresh ends the session and reports it
 * through onSessionExpired. The generation number in Session ties a running call to the session it
 * began under, so setSession may replace the session while calls are still waiting.
 */
#include "data/api_client.h"

#include "core/client_identity.h"
#include "core/errors.h"
#include "core/text_util.h"
#include "l10n/bilingual.h"
#include "native/host_resolver.h"

#include <QDateTime>
#include <QFile>
#include <QFuture>
#include <QHash>
#include <QLoggingCategory>
#include <QPromise>
#include <QSet>

#include <QCoroFuture>

#ifndef MIRVO_PANEL_API_HOST
// The .invalid domain is reserved and never resolves in DNS, so a build that sets no host reaches
// no server. A replacement must be a string literal, because defaultBaseUrl wraps it in
// QStringLiteral.
#define MIRVO_PANEL_API_HOST "panel.mirvo.invalid"
#endif

namespace mirvo {

Q_LOGGING_CATEGORY(lcApiClient, "mirvo.api")

// The one refresh in flight; every call that meets a 401 meanwhile waits for its result.
struct ApiClient::RefreshFlight {
    // Waiting calls hold their own copy of the future, so dropping the flight from the session
    // does not cut them off.
    QPromise<std::optional<QString>> promise;
    QFuture<std::optional<QString>> future;
};

struct ApiClient::Session {
    std::optional<QString> accessToken;
    std::optional<QString> refreshToken;
    // Keeps onSessionExpired to one report per session; setSession with a non-empty access token
    // arms it again.
    bool expiryReported = false;
    // Raised by setSession. A call that began under an older number may neither refresh nor expire
    // the session that followed.
    quint64 generation = 0;
    // Access tokens of ended sessions. _authorized refuses them without sending a request.
    QSet<QString> deadTokens;
    QHash<QString, QString> aliases; // old access token → the token that replaced it
    std::shared_ptr<RefreshFlight> refreshInFlight;
    // Start of the pause between refresh attempts, set when a refresh fails without being
    // rejected.
    std::optional<qint64> lastRefreshFailureMs;
};

ApiClientOptions apiClientOptionsFor(ApiAccountCallbacks &account, QString baseUrl)
{
    ApiClientOptions options;
    options.baseUrl = std::move(baseUrl);
    // The callbacks hold the account by reference, so it must outlive the client that receives
    // these options.
    options.onTokensRefreshed = [&account](const QString &accessToken, const QString &refreshToken) {
        account._onApiTokensRefreshed(accessToken, refreshToken);
    };
    options.onSessionExpired = [&account] { account._onApiSessionExpired(); };
    return options;
}

// Gives the text just for a request that got no response and whose host can never resolve. For
// other errors the result is empty and the caller keeps its own message. Rethrowing is how the
// type inside an exception_ptr is examined.
std::optional<QString> noServiceText(const std::exception_ptr &error, bool russian)
{
    if (!error)
        return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const HttpClientError &http) {
        if (http.response() || !neverResolves(http.requestUrl().host()))
            return std::nullopt;
    } catch (...) {
        return std::nullopt;
    }
    return bilingual(russian,
        u"This build of MirvoVPN is not connected to any service, so there is nothing to sign in to or buy here. "
        u"Add a subscription link instead.",
        u"Эта сборка MirvoVPN не подключена ни к какому сервису: войти или купить здесь нечего. "
        u"Добавьте ссылку на подписку.");
}

std::optional<Json> apiErrorBody(const HttpClientError &error)
{
    if (!error.response() || error.response()->body.isEmpty())
        return std::nullopt;
    return parseJsonBytes(error.response()->body);
}

// m_baseUrl is read from m_options, not from the moved parameter, so m_options must be declared
// before it in the class.
ApiClient::ApiClient(ApiClientOptions options)
    : m_options(std::move(options)), m_baseUrl(m_options.baseUrl.isEmpty() ? defaultBaseUrl() : m_options.baseUrl),
      m_http(std::make_unique<HttpClient>([] { return clientIdentityHeaders(); })),
      m_session(std::make_unique<Session>())
{ }

// Defined here because destroying the session needs the complete Session type.
ApiClient::~ApiClient() = default;

QString ApiClient::defaultBaseUrl()
{
    return QStringLiteral("https://") + QStringLiteral(MIRVO_PANEL_API_HOST) + QStringLiteral("/api");
}

const QString &ApiClient::baseUrl() const
{
    return m_baseUrl;
}

QString ApiClient::resolveApiUrl(const QString &path) const
{
    // Absolute URLs pass unchanged; fetchSupportTicketAttachment relies on this when it hands over
    // a full address.
    if (path.startsWith(u"http://") || path.startsWith(u"https://"))
        return path;
    QString base = m_baseUrl;
    while (base.endsWith(u'/'))
        base.chop(1);
    return path.startsWith(u'/') ? base + path : base + u'/' + path;
}

qint64 ApiClient::nowMs() const
{
    return m_options.clockMs ? m_options.clockMs() : QDateTime::currentMSecsSinceEpoch();
}

// ---- session ----

void ApiClient::setSession(const std::optional<QString> &accessToken, const std::optional<QString> &refreshToken)
{
    Session &s = *m_session;
    // From here on, calls started under the previous session fail their generation checks and
    // leave the new tokens alone.
    ++s.generation;
    // This detaches a running refresh but does not stop it. Its waiters still get an answer, and
    // _refreshSession discards the late tokens.
    s.refreshInFlight.reset();
    s.lastRefreshFailureMs.reset();
    s.aliases.clear();
    if (accessToken && !accessToken->isEmpty()) {
        s.accessToken = *accessToken;
        s.refreshToken = refreshToken && !refreshToken->isEmpty() ? refreshToken : std::nullopt;
        s.expiryReported = false;
        // A token that is set again must work even if it was marked dead earlier; otherwise
        // _authorized would refuse it at once.
        s.deadTokens.remove(*accessToken);
    } else {
        // A missing or empty access token signs out, and a refresh token passed along with it is
        // ignored.
        s.accessToken.reset();
        s.refreshToken.reset();
    }
}

std::optional<QString> ApiClient::sessionAccessToken() const
{
    return m_session->accessToken;
}

std::optional<QString> ApiClient::sessionRefreshToken() const
{
    return m_session->refreshToken;
}

// Callers may hold a token from several refreshes ago. With aliases A→B and B→C, a call made with
// A is sent with C. The hop limit ends the walk even if the aliases form a loop.
QString ApiClient::_currentToken(const QString &token) const
{
    QString current = token;
    for (int hop = 0; hop < maxAliasHops; ++hop) {
        const auto it = m_session->aliases.constFind(current);
        if (it == m_session->aliases.constEnd())
            break;
        current = *it;
    }
    return current;
}

QCoro::Task<HttpResponse> ApiClient::_authorized(QString token, AuthorizedCall call)
{
    // Taken before the first suspension, since setSession may run while the request is waiting.
    const quint64 g = m_session->generation;
    const QString t = _currentToken(token);
    if (m_session->deadTokens.contains(t))
        throw SessionExpiredException();

    // The error is kept for use after the handler, because co_await is not allowed inside a catch
    // block.
    std::optional<HttpClientError> first;
    try {
        co_return co_await call(t);
    } catch (const HttpClientError &error) {
        if (error.statusCode() != 401)
            throw;
        first = error;
    }

    const std::optional<QString> retryToken = co_await _recoverFrom401(t, g);
    // Without a new token the caller sees the original 401, not an error from the refresh.
    if (!retryToken)
        throw *first;
    try {
        co_return co_await call(*retryToken);
    } catch (const HttpClientError &error) {
        // A 401 for the retry token ends the session and is not refreshed again, so a call sends
        // its request at most twice. If the session was replaced meanwhile, the new one stays
        // untouched.
        if (error.statusCode() == 401 && m_session->generation == g)
            _expireSession(*retryToken);
        throw;
    }
}

// Returns the token to retry with, or nothing when the call should fail with its 401. Nothing does
// not by itself mean that the session has ended.
QCoro::Task<std::optional<QString>> ApiClient::_recoverFrom401(QString t, quint64 g)
{
    Session &s = *m_session;
    if (s.generation != g)
        co_return std::nullopt;
    if (s.accessToken) {
        if (*s.accessToken != t) {
            const std::optional<QString> refreshed = s.accessToken; // another call has already refreshed
            co_return refreshed;
        }
        if (const std::shared_ptr<RefreshFlight> flight = s.refreshInFlight) {
            const QFuture<std::optional<QString>> future = flight->future;
            co_return co_await future;
        }
        if (s.refreshToken) {
            // During the pause after a failed refresh the call fails, but the session and its
            // refresh token are kept for a later attempt.
            if (s.lastRefreshFailureMs && nowMs() - *s.lastRefreshFailureMs < refreshCoolingMs)
                co_return std::nullopt;
            auto flight = std::make_shared<RefreshFlight>();
            flight->future = flight->promise.future();
            flight->promise.start();
            // Published before the co_await below, so a second 401 that arrives during the refresh
            // joins it instead of using the same refresh token again.
            s.refreshInFlight = flight;
            const std::optional<QString> result = co_await _refreshSession(t, *s.refreshToken, g);
            // setSession or _expireSession may have dropped this flight, and a newer session may
            // have started its own. That one must not be cleared here.
            if (s.refreshInFlight == flight)
                s.refreshInFlight.reset();
            // Waiters are released after the slot is cleared, and they receive the same result as
            // the call that did the refresh.
            flight->promise.addResult(result);
            flight->promise.finish();
            co_return result;
        }
    }
    // Reached when there is no access token or no refresh token, so nothing is left to renew the
    // session with.
    _expireSession(t);
    co_return std::nullopt;
}

// The handlers below just record what went wrong; the decisions follow once the awaited request is
// over and the generation can be checked.
QCoro::Task<std::optional<QString>> ApiClient::_refreshSession(QString t, QString refreshToken, quint64 g)
{
    Session &s = *m_session;
    std::optional<Json> answer;
    std::optional<int> failedStatus;
    QString failure;
    try {
        answer = co_await _postRefresh(refreshToken);
    } catch (const HttpClientError &error) {
        failedStatus = error.statusCode();
        failure = error.message();
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    } catch (...) {
        failure = QStringLiteral("unknown error");
    }

    if (!answer) {
        if (s.generation != g)
            co_return std::nullopt;
        // A 4xx status means the refresh token itself was refused: 400 or 401 ends the session.
        // 429, 503 or a time-out says nothing about the token, so those keep the session and start
        // the pause.
        if (failedStatus && *failedStatus >= 400 && *failedStatus <= 499 && *failedStatus != 429) {
            qCDebug(lcApiClient).noquote() << "ApiClient: refresh rejected status=" + QString::number(*failedStatus)
                    + QStringLiteral(" — session ended");
            _expireSession(t);
            co_return std::nullopt;
        }
        qCDebug(lcApiClient).noquote() << "ApiClient: refresh unreachable ("
                + (failedStatus ? QString::number(*failedStatus) : failure) + QStringLiteral(") — retry later");
        s.lastRefreshFailureMs = nowMs();
        co_return std::nullopt;
    }

    // A successful answer may also arrive too late; its tokens belong to a session that has since
    // been replaced.
    if (s.generation != g)
        co_return std::nullopt;
    if (s.accessToken != t) {
        const std::optional<QString> current = s.accessToken; // none when the session ended meanwhile
        co_return current;
    }

    auto text = [&answer](const char *key) -> std::optional<QString> {
        const Json *member = jsonMember(*answer, key);
        if (!member || !member->is_string())
            return std::nullopt;
        return fromStdString(member->get<std::string>());
    };
    // "accessToken" is read when "token" is missing or is not a string.
    const std::optional<QString> newAccess = text("token") ? text("token") : text("accessToken");
    const std::optional<QString> newRefresh = text("refreshToken");
    if (newAccess && !newAccess->isEmpty()) {
        // Lets callers that still hold the old token go on using it through _currentToken.
        s.aliases.insert(t, *newAccess);
        s.accessToken = *newAccess;
        // The server may leave out a new refresh token; the stored one then stays in use.
        if (newRefresh && !newRefresh->isEmpty())
            s.refreshToken = *newRefresh;
        s.lastRefreshFailureMs.reset();
        // The session already holds the new tokens when the callback runs, so a handler that reads
        // them back sees the current pair.
        if (m_options.onTokensRefreshed)
            m_options.onTokensRefreshed(*newAccess, s.refreshToken.value_or(refreshToken));
        co_return newAccess;
    }
    qCDebug(lcApiClient).noquote() << QStringLiteral("ApiClient: refresh answered without token — retry later");
    // A success status without a usable token counts as a failed attempt: the pause starts and the
    // session stays.
    s.lastRefreshFailureMs = nowMs();
    co_return std::nullopt;
}

QCoro::Task<Json> ApiClient::_postRefresh(QString refreshToken)
{
    Json body = Json::object();
    body["refreshToken"] = toStdString(refreshToken);
    // Sent as a plain request, not through _authorized; a 401 to the refresh would otherwise lead
    // to another refresh.
    const HttpResponse response
        = co_await _request("POST", QStringLiteral("/client/auth/refresh"), {}, std::move(body));
    co_return _jsonObjectOf(response);
}

void ApiClient::_expireSession(const QString &t)
{
    Session &s = *m_session;
    // Both the token that failed and the session's current one are marked, since they can differ.
    // Later calls with either stop before the network.
    s.deadTokens.insert(t);
    if (s.accessToken)
        s.deadTokens.insert(*s.accessToken);
    s.accessToken.reset();
    s.refreshToken.reset();
    s.refreshInFlight.reset();
    if (s.expiryReported)
        return;
    // The state is cleared and the flag set before the callback, so a handler may call setSession
    // without having its new tokens wiped afterwards.
    s.expiryReported = true;
    if (m_options.onSessionExpired)
        m_options.onSessionExpired();
}

// ---- request forms ----

HttpOptions ApiClient::defaultOptions()
{
    return {.connectTimeout = connectTimeout,
        .receiveTimeout = receiveTimeout,
        .totalTimeout = answerDeadline,
        .maxBodyBytes = maxAnswerBytes,
        .maxRedirects = maxRedirects};
}

HttpHeaderList ApiClient::bearer(const QString &token)
{
    return {{QStringLiteral("Authorization"), QStringLiteral("Bearer ") + token}};
}

QCoro::Task<HttpResponse> ApiClient::_request(
    QByteArray method, QString path, HttpHeaderList headers, std::optional<Json> body, HttpOptions options)
{
    HttpRequest request;
    request.method = method;
    request.url = QUrl(resolveApiUrl(path));
    request.headers = std::move(headers);
    if (body) {
        request.body = jsonCompactBytes(*body);
        // Header names are case-insensitive, so "Content-Type" from the caller also counts and no
        // second header is added.
        const bool typed = std::any_of(request.headers.cbegin(), request.headers.cend(),
            [](const auto &h) { return h.first.compare(u"content-type", Qt::CaseInsensitive) == 0; });
        if (!typed)
            request.headers.append({QStringLiteral("content-type"), QStringLiteral("application/json")});
    }
    co_return co_await m_http->send(std::move(request), std::move(options));
}

Json ApiClient::_jsonObjectOf(const HttpResponse &response)
{
    // A blank body reads as an empty object, which lets calls with nothing to return succeed. Text
    // that is not JSON and JSON of another kind raise different errors.
    if (trimText(QString::fromUtf8(response.body)).isEmpty())
        return Json::object();
    const auto decoded = parseJsonBytes(response.body);
    if (!decoded)
        throw FormatException(QStringLiteral("The answer is not JSON"));
    if (!decoded->is_object())
        throw TypeError(QStringLiteral("The answer is not a JSON object"));
    return *decoded;
}

QCoro::Task<Json> ApiClient::_getClientJsonMap(QString token, QString path)
{
    AuthorizedCall call = [this, path](QString t) { return _request("GET", path, bearer(t)); };
    const HttpResponse response = co_await _authorized(token, std::move(call));
    co_return _jsonObjectOf(response);
}

QCoro::Task<std::optional<Json>> ApiClient::_tryGetClientJsonMap(QString token, QString path)
{
    std::optional<Json> result;
    try {
        result = co_await _getClientJsonMap(token, path);
    } catch (const HttpClientError &error) {
        // Only an answer with a status is an HTTP error; time-outs and refused connections are
        // failures like any other and give nothing, so callers fall back instead of failing.
        const auto status = error.statusCode();
        // 404 and 405 suggest that the panel lacks the route, so they give nothing. Other
        // statuses, such as 401 or 500, still reach the caller.
        if (error.kind() == HttpErrorKind::BadResponse && status && *status != 404 && *status != 405)
            throw;
    } catch (const std::exception &) {
        // Not an HTTP error (an ended session, an answer that is no object): nothing.
    }
    co_return result;
}

QCoro::Task<Json> ApiClient::_postClientJsonMap(Json body, QString path, QString token)
{
    // Not a coroutine itself: it moves the arguments on and returns the inner task as it is.
    return _sendClientJsonMap("POST", std::move(body), std::move(path), std::move(token));
}

QCoro::Task<Json> ApiClient::_patchClientJsonMap(Json body, QString path, QString token)
{
    return _sendClientJsonMap("PATCH", std::move(body), std::move(path), std::move(token));
}

QCoro::Task<Json> ApiClient::_sendClientJsonMap(QByteArray method, Json body, QString path, QString token)
{
    // The body is copied into each attempt, so a repeat after a 401 still has it.
    AuthorizedCall call = [this, method, path, body](QString t) {
        HttpHeaderList headers = bearer(t);
        headers.append({QStringLiteral("content-type"), QStringLiteral("application/json")});
        return _request(method, path, std::move(headers), body);
    };
    const HttpResponse response = co_await _authorized(token, std::move(call));
    co_return _jsonObjectOf(response);
}

QCoro::Task<Json> ApiClient::_postClientMultipart(
    HttpHeaderList fields, QStringList filePaths, QString path, QString token)
{
    HttpMultipart form;
    form.fields = std::move(fields);
    // The files are read completely before the first request. One unreadable file stops the upload
    // with nothing sent, and a repeat after a 401 reuses the bytes in memory.
    for (const QString &filePath : filePaths) {
        QFile file(filePath);
        // Both separators count, so "C:\docs\a.png" gives "a.png". Without a separator the index
        // is -1, and mid(0) keeps the whole name.
        const qsizetype slash = std::max(filePath.lastIndexOf(u'/'), filePath.lastIndexOf(u'\\'));
        const QString fileName = filePath.mid(slash + 1);
        if (!file.open(QIODevice::ReadOnly))
            throw AppError(QStringLiteral("Cannot read the file ") + fileName);
        form.files.append(
            {QStringLiteral("files"), fileName, HttpClient::contentTypeForFileName(fileName), file.readAll()});
    }
    AuthorizedCall call = [this, path, form](QString t) {
        HttpRequest request;
        request.method = "POST";
        request.url = QUrl(resolveApiUrl(path));
        request.headers = bearer(t);
        request.multipart = form;
        // Goes to m_http directly because _request builds JSON bodies and has no multipart form.
        return m_http->send(std::move(request), defaultOptions());
    };
    const HttpResponse response = co_await _authorized(token, std::move(call));
    co_return _jsonObjectOf(response);
}

QCoro::Task<Json> ApiClient::_emailAuthRequest(QString path, std::optional<Json> body, std::optional<QString> token)
{
    // The token is sent exactly as given: no alias lookup, no dead-token check and no refresh
    // after a 401.
    const HttpHeaderList headers = token ? bearer(*token) : HttpHeaderList {};
    // The presence of a body picks the method, so an empty JSON object still makes a POST.
    const QByteArray method = body ? "POST" : "GET";
    const HttpResponse response = co_await _request(method, path, headers, std::move(body));
    co_return _jsonObjectOf(response);
}

QCoro::Task<HttpResponse> ApiClient::downloadSubscriptionBody(QUrl url, HttpDuration connectTimeout,
    HttpHeaderList headers, HttpDuration receiveTimeout, HttpDuration sendTimeout,
    std::optional<HttpDuration> totalTimeout, std::optional<qint64> maxBodyBytes)
{
    // The address is used as given, without the API base, and no bearer token is added; the caller
    // supplies the headers.
    HttpRequest request;
    request.url = std::move(url);
    request.headers = std::move(headers);
    // Named, not built inside the co_await (see README, "Working on the code").
    const HttpOptions options {.connectTimeout = connectTimeout,
        .sendTimeout = sendTimeout,
        .receiveTimeout = receiveTimeout,
        .totalTimeout = totalTimeout,
        .maxBodyBytes = maxBodyBytes,
        .maxRedirects = maxRedirects};
    co_return co_await m_http->send(std::move(request), options);
}

} // namespace mirvo
