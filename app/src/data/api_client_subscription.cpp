// The account's subscription, crypt4 links, paid options and automatic renewal, and the shop's
// public configuration and tariffs: authorised reads and writes through the session.

#include "data/api_client.h"

#include "core/errors.h"
#include "core/text_util.h"

namespace mirvo {

namespace {

// An id placed into a path as one percent-encoded segment.
QString pathSegment(const QString &id)
{
    // A slash inside the id must not start a new segment: "a/b" becomes "a%2Fb".
    return QString::fromLatin1(QUrl::toPercentEncoding(id));
}

} // namespace

// The common form of the signed-in reads; it adds nothing to _getClientJsonMap, so a blank answer
// arrives as an empty object.
QCoro::Task<Json> ApiClient::_subscriptionGet(QString token, QString path)
{
    auto answer = _getClientJsonMap(std::move(token), std::move(path));
    co_return co_await answer;
}

QCoro::Task<Json> ApiClient::subscription(QString token)
{
    auto answer = _getClientJsonMap(std::move(token), QStringLiteral("/client/subscription"));
    co_return co_await answer;
}

QCoro::Task<std::optional<QString>> ApiClient::resolveCrypt4(QString link, QString token)
{
    Json body = Json::object();
    body["link"] = toStdString(link);
    auto pending = _postClientJsonMap(std::move(body), QStringLiteral("/client/subscription/resolve-crypt4"), token);
    const Json answer = co_await pending;
    // The first key present with a value decides, even when that value is of no use.
    for (const char *key : {"url", "subscriptionUrl", "subscription_url", "decryptedUrl", "decrypted_url", "link"}) {
        const Json *value = jsonMember(answer, key);
        // A null value is passed over: {"url": null, "link": "x"} gives "x". An empty string or a
        // number stops the search, so {"url": "", "link": "x"} gives nothing.
        if (!value || value->is_null())
            continue;
        if (value->is_string() && !value->get<std::string>().empty())
            co_return fromStdString(value->get<std::string>());
        co_return std::nullopt;
    }
    co_return std::nullopt;
}

QCoro::Task<SubscriptionOptionInventory> ApiClient::subscriptionOptionInventory(QString token)
{
    auto pending = _subscriptionGet(std::move(token), QStringLiteral("/client/subscription/options"));
    const Json answer = co_await pending;
    co_return SubscriptionOptionInventory::fromJson(answer);
}

QCoro::Task<QList<SubscriptionOption>> ApiClient::subscriptionOptions(QString token)
{
    auto pending = subscriptionOptionInventory(std::move(token));
    const SubscriptionOptionInventory inventory = co_await pending;
    // Reads the whole inventory and keeps its items; the rest of the answer is dropped.
    co_return inventory.items;
}

QCoro::Task<SubscriptionOptionCatalog> ApiClient::subscriptionOptionCatalog(QString token)
{
    auto pending = _subscriptionGet(std::move(token), QStringLiteral("/client/subscription/options/catalog"));
    const Json answer = co_await pending;
    co_return SubscriptionOptionCatalog::fromJson(answer);
}

QCoro::Task<SubscriptionOption> ApiClient::setSubscriptionOptionRenewal(bool enabled, QString optionId, QString token)
{
    Json body = Json::object();
    body["enabled"] = enabled;
    const QString path
        = QStringLiteral("/client/subscription/options/") + pathSegment(optionId) + QStringLiteral("/auto-renew");
    // The id is checked inside the authorised call, so a dead token is reported first.
    AuthorizedCall call = [this, body, path, optionId](QString t) -> QCoro::Task<HttpResponse> {
        // This error is not a 401, so _authorized passes it on without a refresh. The path built
        // above from a blank id is never requested.
        if (trimText(optionId).isEmpty())
            throw ArgumentError(QStringLiteral("Invalid optionId"), QStringLiteral("optionId"));
        // A lambda that is a coroutine reads its captures from the closure, not from its own
        // frame. The closure must outlive the request, and it does, because _authorized keeps it
        // as a parameter until its await is over.
        HttpHeaderList headers = bearer(t);
        headers.append({QStringLiteral("content-type"), QStringLiteral("application/json")});
        auto response = _request("PATCH", path, std::move(headers), body);
        co_return co_await response;
    };
    auto pending = _authorized(std::move(token), std::move(call));
    const HttpResponse response = co_await pending;
    const Json answer = _jsonObjectOf(response);
    const Json *option = jsonMember(answer, "option");
    // The server has already answered the PATCH when this is thrown, so the error concerns the
    // shape of the answer and does not mean that the setting is unchanged.
    if (!option || !option->is_object())
        throw TypeError(QStringLiteral("\"option\": expected an object"));
    co_return SubscriptionOption::fromJson(*option);
}

QCoro::Task<Json> ApiClient::setSubscriptionAutoRenewal(bool enabled, QString token)
{
    Json body = Json::object();
    body["enabled"] = enabled;
    // The answer is returned as plain JSON, unlike the option's own renewal switch above, which
    // reads a typed record from it.
    auto pending = _patchClientJsonMap(std::move(body), QStringLiteral("/client/auto-renew"), std::move(token));
    co_return co_await pending;
}

QCoro::Task<SubscriptionPublicConfig> ApiClient::subscriptionPublicConfig(QString token)
{
    // publicClientConfig reads the same path without a token. Here the request goes through the
    // session, so a dead token fails before sending and a 401 can start a refresh.
    auto pending = _subscriptionGet(std::move(token), QStringLiteral("/public/config"));
    const Json answer = co_await pending;
    co_return SubscriptionPublicConfig::fromJson(answer);
}

QCoro::Task<QList<SubscriptionTariff>> ApiClient::subscriptionTariffs(QString token)
{
    // The signed-in counterpart of guestSubscriptionTariffs: same path and same parser, but with
    // the bearer token and its recovery.
    auto pending = _subscriptionGet(std::move(token), QStringLiteral("/public/tariffs"));
    const Json answer = co_await pending;
    co_return SubscriptionTariff::parseCatalog(answer);
}

} // namespace mirvo
