/*
 * Turns the JSON answers of the guest purchase into typed records, throwing where a checked field
 * has the wrong form. An order keeps its whole answer, from which browserResponse later builds the
 * input for the checkout response parser.
 */
#include "domain/landing_catalog.h"

#include "core/errors.h"
#include "domain/api_record_readers.h"

#include <QRegularExpression>

#include <utility>

namespace mirvo {

using namespace api_records;

LandingCatalog LandingCatalog::fromJson(const Json &answer)
{
    LandingCatalog catalog;
    // A null result from optionalList leaves the catalogue's list empty; one element that is not
    // an object fails the whole catalogue.
    if (const Json *tariffs = optionalList(answer, "tariffs")) {
        for (const Json &element : *tariffs) {
            if (!element.is_object())
                throw TypeError(QStringLiteral("\"tariffs\": expected objects"));
            catalog.tariffs.append(SubscriptionTariff::fromJson(element, QString()));
        }
    }
    if (const Json *methods = optionalList(answer, "methods")) {
        for (const Json &element : *methods) {
            if (!element.is_object())
                throw TypeError(QStringLiteral("\"methods\": expected objects"));
            const Json *id = present(element, "id");
            // An id that is absent, not a number or has no whole value leaves this empty, and the
            // check below throws.
            const auto whole = id && id->is_number() ? jsonWhole(*id) : std::nullopt;
            if (!whole)
                throw TypeError(QStringLiteral("\"id\": expected a number"));
            catalog.methods.append({*whole, requiredString(element, "label")});
        }
    }
    catalog.emailVerification = isTrue(answer, "emailVerification");
    return catalog;
}

LandingOrder LandingOrder::fromJson(const Json &answer)
{
    // The \A and \z anchors bind the match to the whole text; a plain $ would also accept a token
    // followed by a line break. Upper-case digits are refused.
    static const QRegularExpression form(QStringLiteral("\\A[a-f0-9]{48}\\z"));
    LandingOrder order;
    order.token = requiredString(answer, "token");
    if (!form.match(order.token).hasMatch())
        throw FormatException(QStringLiteral("Invalid landing order token"));
    order.data = answer;
    return order;
}

SubscriptionCheckoutResponse LandingOrder::browserResponse() const
{
    Json page = Json::object();
    // Members absent from the answer are left out of the page, and "returnUrl" is renamed to the
    // key the checkout parser is given.
    for (const auto &[from, to] : {std::pair {"paymentUrl", "paymentUrl"}, std::pair {"confirmationToken", "confirmationToken"},
             std::pair {"returnUrl", "appReturnUrl"}})
        if (const Json *value = jsonMember(data, from))
            page[to] = *value;
    return SubscriptionCheckoutResponse::fromJson(page);
}

LandingOrderStatus LandingOrderStatus::fromJson(const Json &answer)
{
    LandingOrderStatus status;
    status.status = optionalString(answer, "status").value_or(QStringLiteral("unknown"));
    status.result = optionalString(answer, "result");
    const Json *newClient = jsonMember(answer, "newClient");
    // Only an explicit false counts. With showAccess true, newClient false withholds the URL,
    // while a missing or non-boolean newClient lets it through.
    const bool notNewClient = newClient && newClient->is_boolean() && !newClient->get<bool>();
    const std::optional<QString> url = optionalString(answer, "subscriptionUrl");
    if (isTrue(answer, "showAccess") && !notNewClient)
        status.subscriptionUrl = url;
    optionalNumber(answer, "balanceAmount");
    return status;
}

} // namespace mirvo
