// The shell's own sign-in: e-mail and password (with a second factor when the account asks for
// one) and the six-digit app code proven with the build's app secret. Both end in
// _installSignInTokens, as every sign-in does; each failure gets a text of its own.
#include "features/shell/main_shell_state.h"

#include "core/errors.h"
#include "core/mobile_app_secrets.h"
#include "data/http_client.h"
#include "diagnostics/log_sanitizer.h"
#include "features/account/account_second_factor41.h"
#include "features/account/code_verification41.h"
#include "features/shell/text_field_controller.h"
#include "l10n/app_l10n.h"
#include "ui/motion41.h"

#include <QDebug>
#include <QPointer>
#include <QRegularExpression>

namespace mirvo {

namespace {

// Keeps the ASCII digits and drops everything else, so "123-456" becomes "123456"; a text without
// digits gives an empty string.
QString digitsOf(const QString &text)
{
    static const QRegularExpression nonDigits(QStringLiteral("[^0-9]"));
    return QString(text).remove(nonDigits);
}

// The status of an answer that arrived with a failure status; none for every other error.
std::optional<int> badResponseStatus(const std::exception_ptr &error)
{
    // A stored exception can only be examined by rethrowing it, so the pointer must not be null.
    // Other kinds of HttpClientError and foreign exceptions all end as nullopt, which the callers
    // read as "the server gave no status".
    try {
        std::rethrow_exception(error);
    } catch (const HttpClientError &http) {
        if (http.kind() == HttpErrorKind::BadResponse)
            return http.statusCode();
    } catch (...) {
    }
    return std::nullopt;
}

// A member that must be a text when present; none when absent or null.
std::optional<QString> optionalText(const Json &answer, const char *key)
{
    const Json *value = jsonMember(answer, key);
    if (!value || value->is_null())
        return std::nullopt;
    // A wrong type throws instead of counting as absent, so a malformed answer reaches the
    // caller's catch and is not mistaken for a missing token.
    if (!value->is_string())
        throw FormatException(QStringLiteral("Unexpected type of \"%1\" in the sign-in answer").arg(QLatin1String(key)));
    return fromStdString(value->get<std::string>());
}

} // namespace

QCoro::Task<void> MainShellState::_login()
{
    if (!mounted())
        co_return;
    setState([this] {
        subs._loading = true;
        account._loginError.reset();
    });
    // The controller can be deleted during any co_await. The QPointer then turns null, so it is
    // tested before a member is touched again.
    const QPointer<MainShellState> alive(this);
    // Only the e-mail is trimmed; the password goes out exactly as typed, since spaces may belong
    // to it.
    const QString email = account._loginEmailController->text().trimmed();
    const QString password = account._loginPasswordController->text();
    std::exception_ptr failure;
    try {
        Json answer = co_await _api->login(email, password);
        bool dismissed = false;
        const Json *second = jsonMember(answer, "requires2FA");
        // Only a JSON true opens the second step. An absent, null or non-boolean member leaves the
        // answer to be read as a finished sign-in.
        if (second && second->is_boolean() && second->get<bool>()) {
            if (!alive || !mounted())
                co_return;
            const std::optional<QString> tempToken = optionalText(answer, "tempToken");
            if (!tempToken || tempToken->isEmpty())
                throw FormatException(QStringLiteral("Missing second-factor challenge"));
            const bool russian = _l10n()->isRussian();
            // The second step's answer replaces the first one, so the token reading below serves
            // both routes. No result counts as a dismissal: no error is shown and only the loading
            // flag is cleared.
            std::optional<Json> full
                = co_await showAccountSecondFactor41(*_api, *tempToken, _dialogs.secondFactor, _clock, russian);
            if (full)
                answer = std::move(*full);
            else
                dismissed = true;
        }
        if (!dismissed && alive) {
            // Both members are read before either is used, so a refreshToken of the wrong type
            // throws before any token is installed.
            const std::optional<QString> token = optionalText(answer, "token");
            const std::optional<QString> refresh = optionalText(answer, "refreshToken");
            if (!token || token->isEmpty()) {
                setState([this] {
                    account._loginError = _tr(QStringLiteral("Login did not return a token"), QStringLiteral("Логин не вернул token"));
                });
            } else {
                co_await _installSignInTokens(*token, refresh);
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive || !mounted())
        co_return;
    if (failure) {
        const QString message = _emailLoginErrorMessage(failure);
        setState([&] { account._loginError = message; });
        _showBanner(AppUserMessageKind::error, message);
    }
    // Success, a dismissed second factor and a failure all arrive here. The returns that skip it
    // once _loading is raised are those for a controller that is gone or unmounted.
    setState([this] { subs._loading = false; });
}

QCoro::Task<void> MainShellState::_loginWithAppCode()
{
    const QPointer<MainShellState> alive(this);
    // The secret is awaited before _loading is raised, so the flag is tested after the wait: if
    // another sign-in raised it meanwhile, this one backs out without touching its state.
    const QString secret = co_await MobileAppSecrets::resolveMobileAppSecret();
    if (!alive || !mounted() || subs._loading)
        co_return;
    if (secret.isEmpty()) {
        setState([this] {
            account._loginError = _tr(QStringLiteral("Code login is not available in this version of the app. Sign in with "
                                                     "email and password, or update the app."),
                QStringLiteral("Вход по коду в этой версии приложения недоступен. Войдите по email и паролю или обновите "
                               "приложение."));
        });
        co_return;
    }
    const QString code = digitsOf(account._appLoginCodeController->text());
    // A code that is not exactly six digits costs no request. _loading is not raised yet, so this
    // return has nothing to undo.
    if (code.size() != 6) {
        setState([this] { account._loginError = _tr(QStringLiteral("Invalid code format."), QStringLiteral("Неверный формат кода.")); });
        co_return;
    }
    setState([this] {
        subs._loading = true;
        account._loginError.reset();
    });
    // From here the verification cycle has to be ended too: accept() with a token, reject() when
    // the code itself was refused, reset() for the other outcomes.
    account._codeVerification->start(Motion41::instance().reduceMotion());
    _syncAppLoginClipboardPoll();

    bool accepted = false; // from here on a failure is not the code's
    std::exception_ptr failure;
    try {
        const Json answer = co_await _api->appLogin(secret, code);
        // "token" is read only when "accessToken" is absent or null. An empty "accessToken" does
        // not fall back to it and ends in the "Could not obtain access" text.
        std::optional<QString> token = optionalText(answer, "accessToken");
        if (!token)
            token = optionalText(answer, "token");
        if (!alive || !mounted())
            co_return;
        if (!token || token->isEmpty()) {
            account._codeVerification->reset();
            setState([this] {
                account._loginError = _tr(QStringLiteral("Could not obtain access"), QStringLiteral("Не удалось получить доступ"));
            });
        } else {
            accepted = true;
            // A cycle cancelled meanwhile (an edit, a reset of the app) drops the answer.
            const bool shown = co_await account._codeVerification->accept();
            // When the cycle was cancelled the token is dropped without an error, and control goes
            // on to clear _loading. This route passes no refresh token to the installation.
            if (shown && alive && mounted())
                co_await _installSignInTokens(*token, std::nullopt);
        }
    } catch (...) {
        // Stored instead of handled here, because co_await is not allowed inside a catch handler
        // and the rejection below has to be awaited.
        failure = std::current_exception();
    }
    if (failure) {
        _logAppLoginApiFailure(failure);
        if (alive && mounted()) {
            // Once accepted is set the status is ignored. A 404 from appLogin rejects the code,
            // while a 404 thrown during the token installation becomes nullopt and only resets the
            // cycle.
            const std::optional<int> status = accepted ? std::nullopt : badResponseStatus(failure);
            if (status == 400 || status == 404 || status == 410)
                co_await account._codeVerification->reject(account._appLoginCodeController);
            else
                account._codeVerification->reset();
        }
        // Tested again because the awaited rejection gave the controller another chance to
        // disappear.
        if (alive && mounted()) {
            const QString message = _appLoginErrorMessage(failure);
            setState([&] { account._loginError = message; });
            _showBanner(AppUserMessageKind::error, message);
        }
    }
    if (alive && mounted()) {
        setState([this] { subs._loading = false; });
        _syncAppLoginClipboardPoll();
    }
}

QString MainShellState::_emailLoginErrorMessage(const std::exception_ptr &error) const
{
    const std::optional<int> status = badResponseStatus(error);
    if (!status)
        return _shortErr(error);
    switch (*status) {
    // The three statuses share one text, so the user is not told whether the address or the
    // password was wrong.
    case 401:
    case 403:
    case 404:
        return _tr(QStringLiteral("Invalid email or password."), QStringLiteral("Неверный email или пароль."));
    case 422:
        return _tr(QStringLiteral("Invalid email or password format."), QStringLiteral("Неверный формат email или пароля."));
    case 429:
        return _tr(QStringLiteral("Too many attempts. Try again later."), QStringLiteral("Слишком много попыток. Попробуйте позже."));
    case 503:
        return _tr(QStringLiteral("Service temporarily unavailable."), QStringLiteral("Сервис временно недоступен."));
    default:
        return _apiPreferredErrorMessage(error);
    }
}

QString MainShellState::_appLoginErrorMessage(const std::exception_ptr &error) const
{
    const std::optional<int> status = badResponseStatus(error);
    if (!status)
        return _shortErr(error);
    switch (*status) {
    // 400, 404 and 410 are also the statuses for which _loginWithAppCode rejects the code; a
    // status moved into or out of that group has to be considered in both places.
    case 400:
        return _tr(QStringLiteral("Invalid code format."), QStringLiteral("Неверный формат кода."));
    case 403:
        return _tr(QStringLiteral("Sign-in unavailable."), QStringLiteral("Вход недоступен."));
    case 404:
        return _tr(QStringLiteral("Code not found."), QStringLiteral("Код не найден."));
    case 410:
        return _tr(QStringLiteral("Code already used or expired."), QStringLiteral("Код уже использован или истёк."));
    case 429:
        return _tr(QStringLiteral("Too many attempts. Try again later."), QStringLiteral("Слишком много попыток. Попробуйте позже."));
    case 503:
        return _tr(QStringLiteral("Service temporarily unavailable."), QStringLiteral("Сервис временно недоступен."));
    // An unlisted status gets a fixed text here, whereas the e-mail sign-in hands such errors to
    // _apiPreferredErrorMessage.
    default:
        return _tr(QStringLiteral("Could not sign in."), QStringLiteral("Не удалось войти."));
    }
}

void MainShellState::_logAppLoginApiFailure(const std::exception_ptr &error) const
{
    QString line;
    try {
        std::rethrow_exception(error);
    } catch (const HttpClientError &http) {
        const std::optional<int> status = http.statusCode();
        QString body;
        if (http.response()) {
            body = QString::fromUtf8(http.response()->body);
            // Limits a long body to 4000 UTF-16 units plus the ellipsis: 5000 units are logged as
            // 4001.
            if (body.size() > 4000)
                body = body.left(4000) + QStringLiteral("…");
        }
        // The request's headers (the app secret among them) stay out of the line.
        line = QStringLiteral("[MIRVO] app-login API failure: status=%1 uri=%2 type=%3 message=%4 responseBody=%5")
                   .arg(status ? QString::number(*status) : QStringLiteral("null"),
                       http.requestUrl().isEmpty() ? QStringLiteral("null") : http.requestUrl().toString(),
                       httpErrorKindName(http.kind()), http.message().isEmpty() ? QStringLiteral("null") : http.message(),
                       body);
    } catch (const std::exception &other) {
        line = QStringLiteral("[MIRVO] app-login error: ") + QString::fromUtf8(other.what());
    } catch (...) {
        line = QStringLiteral("[MIRVO] app-login error: unknown");
    }
    // Sanitizing runs on the finished line, so the address, message and body all pass through it
    // before they are logged.
    qDebug().noquote() << LogSanitizer::sanitize(line);
}

void MainShellState::_setAppLoginCode(const QString &text)
{
    // Filtering comes before cutting, so separators do not use up places: "12 34 56 78" gives
    // "123456". The field is written only when its text differs from the result.
    const QString code = digitsOf(text).left(6);
    if (code != account._appLoginCodeController->text())
        account._appLoginCodeController->setText(code);
    setState([] { });
}

bool MainShellState::_appLoginCodeReady() const
{
    // Applies the same digit filter and length as _loginWithAppCode, so a code reported as ready
    // also passes the format check there. Without a controller the answer is false.
    return account._appLoginCodeController && digitsOf(account._appLoginCodeController->text()).size() == 6;
}

} // namespace mirvo
