// Purchase quotes, checkouts with their idempotency keys, the account's payments, the tariff
// list read with an API key, and the guest purchase without an account.

#include "data/api_client.h"

#include "core/errors.h"
#include "core/text_util.h"
#include "domain/api_record_readers.h"

#include <QRegularExpression>

namespace mirvo {

// The purchase travels as a JSON POST through the session, so an expired access token is renewed
// on the way.
QCoro::Task<SubscriptionPurchasePreview> ApiClient::previewSubscriptionPurchase(
    SubscriptionPurchase purchase, QString token)
{
    auto pending = _postClientJsonMap(purchase.toJson(), QStringLiteral("/client/purchase-preview"), std::move(token));
    const Json answer = co_await pending;
    co_return SubscriptionPurchasePreview::fromJson(answer);
}

QCoro::Task<SubscriptionCheckoutResponse> ApiClient::createSubscriptionCheckout(
    SubscriptionCheckoutIntent intent, QString token)
{
    // The intent is captured by value, so a repeat after a 401 carries the same path, body and
    // Idempotency-Key as the first attempt. A key made inside the lambda would present the repeat
    // as a different checkout.
    AuthorizedCall call = [this, intent](QString t) {
        HttpHeaderList headers = bearer(t);
        headers.append({QStringLiteral("content-type"), QStringLiteral("application/json")});
        headers.append({QStringLiteral("Idempotency-Key"), intent.idempotencyKey()});
        return _request("POST", intent.path(), std::move(headers), intent.body());
    };
    auto pending = _authorized(std::move(token), std::move(call));
    const HttpResponse response = co_await pending;
    co_return SubscriptionCheckoutResponse::fromJson(_jsonObjectOf(response));
}

QCoro::Task<Json> ApiClient::createPlategaPayment(QString tariffId, QString token)
{
    Json body = Json::object();
    body["tariffId"] = toStdString(tariffId);
    // The currency is fixed here; the caller chooses nothing but the tariff.
    body["currency"] = "RUB";
    auto pending = _postClientJsonMap(std::move(body), QStringLiteral("/client/payments/platega"), std::move(token));
    co_return co_await pending;
}

QCoro::Task<QList<SubscriptionPayment>> ApiClient::subscriptionPayments(QString token)
{
    auto pending = _subscriptionGet(std::move(token), QStringLiteral("/client/payments"));
    const Json answer = co_await pending;
    QList<SubscriptionPayment> payments;
    // An answer without an items list gives an empty result, not an error.
    const Json *items = api_records::optionalList(answer, "items");
    if (!items)
        co_return payments;
    for (const Json &element : *items) {
        // One element that is not an object fails the whole read, so a caller never gets a
        // shortened list that looks complete.
        if (!element.is_object())
            throw TypeError(QStringLiteral("\"items\": expected objects"));
        payments.append(SubscriptionPayment::fromJson(element));
    }
    co_return payments;
}

QCoro::Task<SubscriptionPayment> ApiClient::subscriptionPayment(QString paymentId, QString token)
{
    // A blank id would leave nothing useful after the last slash of the path, so it is refused
    // before a request is made. The error surfaces when the task is awaited.
    if (trimText(paymentId).isEmpty())
        throw ArgumentError(QStringLiteral("Invalid paymentId"), QStringLiteral("paymentId"));
    // Encoding keeps the id in one segment: "a/b" becomes "a%2Fb".
    const QString path = QStringLiteral("/client/payments/") + QString::fromLatin1(QUrl::toPercentEncoding(paymentId));
    auto pending = _subscriptionGet(std::move(token), path);
    const Json answer = co_await pending;
    co_return SubscriptionPayment::fromJson(answer);
}

QCoro::Task<Json> ApiClient::tariffsByApiKey(QString apiKey)
{
    // The API key takes the place of the session here: no bearer token is sent, and a 401 goes
    // straight to the caller without a refresh.
    auto pending = _request("GET", QStringLiteral("/v1/tariffs"), {{QStringLiteral("X-Api-Key"), apiKey}});
    const HttpResponse response = co_await pending;
    // A blank body counts as an empty list. A body with content must be a JSON array itself; an
    // object that wraps one raises the TypeError below.
    if (trimText(QString::fromUtf8(response.body)).isEmpty())
        co_return Json::array();
    const auto answer = parseJsonBytes(response.body);
    if (!answer || !answer->is_array())
        throw TypeError(QStringLiteral("The tariff list is not a JSON list"));
    co_return Json(*answer);
}

QCoro::Task<LandingCatalog> ApiClient::landingCatalog()
{
    auto pending = _emailAuthRequest(QStringLiteral("/public/landing/tariffs"));
    const Json answer = co_await pending;
    co_return LandingCatalog::fromJson(answer);
}

QCoro::Task<LandingOrder> ApiClient::createLandingOrder(Json order)
{
    // Passing a body makes _emailAuthRequest send a POST; without one, as in landingCatalog, it
    // sends a GET.
    auto pending = _emailAuthRequest(QStringLiteral("/public/landing/order"), std::move(order));
    const Json answer = co_await pending;
    co_return LandingOrder::fromJson(answer);
}

QCoro::Task<LandingOrderStatus> ApiClient::landingOrderStatus(QString token)
{
    // Only lower-case hexadecimal passes, so the token goes into the path as it is.
    static const QRegularExpression tokenForm(QRegularExpression::anchoredPattern(QStringLiteral("[a-f0-9]{48}")));
    // The anchored pattern has to cover the whole token, so 48 good characters inside a longer
    // string do not pass.
    if (!tokenForm.match(token).hasMatch())
        throw ArgumentError(QStringLiteral("Invalid landing token"), QStringLiteral("token"));
    auto pending = _emailAuthRequest(QStringLiteral("/public/landing/order/") + token);
    const Json answer = co_await pending;
    co_return LandingOrderStatus::fromJson(answer);
}

} // namespace mirvo
