// The signed-in user's profile and devices: authorised requests through the session.

#include "data/api_client.h"

#include "core/client_identity.h"

namespace mirvo {

QCoro::Task<Json> ApiClient::me(QString token)
{
    co_return co_await _getClientJsonMap(token, QStringLiteral("/client/auth/me"));
}

QCoro::Task<SubscriptionDevicesResponse> ApiClient::listSubscriptionDevices(QString token)
{
    // _authorized may run this lambda twice, first with the current token and then with the
    // renewed one after a 401. The headers are therefore built inside it from t, not once from
    // token.
    AuthorizedCall call = [this](QString t) {
        HttpHeaderList headers = bearer(t);
        headers.append({QStringLiteral("X-Device-Hwid"), ClientIdentity::installId()});
        return _request("GET", QStringLiteral("/client/devices"), std::move(headers));
    };
    const HttpResponse response = co_await _authorized(token, std::move(call));
    co_return SubscriptionDevicesResponse::fromJson(_jsonObjectOf(response));
}

QCoro::Task<void> ApiClient::deleteSubscriptionDevice(QString hwid, QString token)
{
    Json body = Json::object();
    body["hwid"] = toStdString(hwid);
    // The body is captured by value and copied into each attempt, because a repeat after a 401 has
    // to send the same hwid again. Moving it out on the first attempt would leave the second one
    // without it.
    AuthorizedCall call = [this, body](QString t) {
        HttpHeaderList headers = bearer(t);
        headers.append({QStringLiteral("content-type"), QStringLiteral("application/json")});
        return _request("POST", QStringLiteral("/client/devices/delete"), std::move(headers), body);
    };
    // Any success status is enough; the answer's body is not read.
    [[maybe_unused]] const HttpResponse response = co_await _authorized(token, std::move(call));
}

} // namespace mirvo
