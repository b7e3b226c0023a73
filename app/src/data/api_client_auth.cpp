// Sign-in by e-mail and password and by app code: plain requests that never touch the
// session; the account code takes the tokens from the answers.

#include "data/api_client.h"

namespace mirvo {

QCoro::Task<Json> ApiClient::login(QString email, QString password)
{
    Json body = Json::object();
    body["email"] = toStdString(email);
    body["password"] = toStdString(password);
    const HttpResponse response = co_await _request("POST", QStringLiteral("/client/auth/login"), {}, std::move(body));
    co_return _jsonObjectOf(response);
}

QCoro::Task<Json> ApiClient::appLogin(QString appSecret, QString code)
{
    Json body = Json::object();
    body["code"] = toStdString(code);
    const HttpHeaderList headers {{QStringLiteral("X-App-Secret"), appSecret}};
    const HttpResponse response
        = co_await _request("POST", QStringLiteral("/client/auth/app-login"), headers, std::move(body));
    co_return _jsonObjectOf(response);
}

} // namespace mirvo
