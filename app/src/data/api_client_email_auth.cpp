// E-mail code, second factor, Telegram and onboarding sign-in steps and the public reads the
// sign-up page makes: plain requests without token mapping or 401 recovery.

#include "data/api_client.h"

#include "core/errors.h"

#include <QRegularExpression>

namespace mirvo {

namespace {

// A JSON object with the members in the given order.
Json object(std::initializer_list<std::pair<const char *, QString>> members)
{
    Json out = Json::object();
    for (const auto &[key, value] : members)
        out[key] = toStdString(value);
    return out;
}

} // namespace

QCoro::Task<Json> ApiClient::verifyLoginSecondFactor(QString tempToken, QString code)
{
    Json body = object({{"tempToken", tempToken}, {"code", code}});
    co_return co_await _emailAuthRequest(QStringLiteral("/client/auth/2fa-login"), std::move(body));
}

QCoro::Task<Json> ApiClient::requestEmailCode(QString email, bool registerFlag)
{
    Json body
        = object({{"email", email}, {"purpose", registerFlag ? QStringLiteral("register") : QStringLiteral("login")}});
    co_return co_await _emailAuthRequest(QStringLiteral("/client/auth/email-code/request"), std::move(body));
}

QCoro::Task<Json> ApiClient::verifyEmailCode(QString challengeId, QString code)
{
    Json body = object({{"challengeId", challengeId}, {"code", code}});
    co_return co_await _emailAuthRequest(QStringLiteral("/client/auth/email-code/verify"), std::move(body));
}

QCoro::Task<Json> ApiClient::telegramLoginToken()
{
    co_return co_await _emailAuthRequest(QStringLiteral("/client/auth/telegram-login-token"), Json::object());
}

QCoro::Task<Json> ApiClient::telegramLoginCheck(QString token)
{
    // Only characters that need no encoding pass, so the token goes into the query as it is.
    static const QRegularExpression challenge(QStringLiteral("\\A[a-f0-9]{32}\\z"));
    if (!challenge.match(token).hasMatch())
        throw ArgumentError(QStringLiteral("Invalid Telegram challenge"), QStringLiteral("token"));
    co_return co_await _emailAuthRequest(QStringLiteral("/client/auth/telegram-login-check?token=") + token);
}

QCoro::Task<Json> ApiClient::setOnboardingPassword(QString token, QString newPassword)
{
    Json body = object({{"newPassword", newPassword}});
    co_return co_await _emailAuthRequest(QStringLiteral("/client/set-password"), std::move(body), token);
}

QCoro::Task<Json> ApiClient::completeClientOnboarding(QString token)
{
    co_return co_await _emailAuthRequest(QStringLiteral("/client/complete-onboarding"), Json::object(), token);
}

QCoro::Task<Json> ApiClient::publicClientConfig()
{
    co_return co_await _emailAuthRequest(QStringLiteral("/public/config"));
}

QCoro::Task<QList<SubscriptionTariff>> ApiClient::guestSubscriptionTariffs()
{
    const Json answer = co_await _emailAuthRequest(QStringLiteral("/public/tariffs"));
    co_return SubscriptionTariff::parseCatalog(answer);
}

} // namespace mirvo
