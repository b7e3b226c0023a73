/*
 * Condenses an account answer into the few facts that decide which options may be offered. It
 * first settles which object holds the subscription body, then reads status, expiry and limits
 * from there and the trial flag, duration and option kinds from the top level. Facts that cannot
 * be established stay at their defaults, so an empty answer gives an inactive context with unknown
 * limits.
 */
#include "domain/subscription_option_context.h"

#include "core/iso_time.h"
#include "domain/api_record_readers.h"

namespace mirvo {

namespace {

// A number, or a text that reads as one; nothing for anything else.
std::optional<double> numberOrNumericText(const Json &object, const char *key)
{
    const Json *value = api_records::present(object, key);
    if (!value)
        return std::nullopt;
    if (value->is_number())
        return value->get<double>();
    if (!value->is_string())
        return std::nullopt;
    bool ok = false;
    const double parsed = fromStdString(value->get<std::string>()).trimmed().toDouble(&ok);
    // " 10 " gives 10; a text such as "abc" gives nothing instead of 0.
    return ok ? std::optional<double>(parsed) : std::nullopt;
}

} // namespace

SubscriptionOptionContext SubscriptionOptionContext::fromJson(const Json &answer, const QDateTime &now)
{
    using namespace api_records;
    SubscriptionOptionContext context;
    const Json *s = jsonMember(answer, "subscription");
    // Must live as long as the function body, since sub and body may both refer to it.
    const Json empty = Json::object();
    const Json &sub = s && s->is_object() ? *s : empty;
    const Json *body = jsonMember(sub, "response");
    // Only an absent or null "response" falls through to "data", and then to the subscription
    // itself; one of another wrong type ends up as the empty object.
    if (!body || body->is_null())
        body = jsonMember(sub, "data");
    if (!body || body->is_null())
        body = &sub;
    if (!body->is_object())
        body = &empty;

    const Json *status = jsonMember(*body, "status");
    const QString statusText = status && status->is_string() ? fromStdString(status->get<std::string>()).toUpper() : QString();
    context.accessUnavailable = statusText == u"DISABLED" || statusText == u"EXPIRED" || statusText == u"LIMITED"
        || statusText == u"BLOCKED";

    if (const Json *kinds = optionalList(answer, "extraOptionKinds"))
        for (const Json &kind : *kinds)
            if (kind.is_string())
                context.kinds.insert(fromStdString(kind.get<std::string>()));

    const std::optional<QString> expireAt = optionalString(*body, "expireAt");
    const std::optional<QDateTime> expiry = expireAt ? parseIsoDateTime(*expireAt) : std::nullopt;
    const Json *trial = jsonMember(answer, "isTrialSubscription");
    // Only an explicit false counts as paid; a missing or non-boolean flag leaves the context
    // inactive.
    const bool paid = trial && trial->is_boolean() && !trial->get<bool>();
    const bool lasts = optionalNumber(answer, "tariffDurationDays").value_or(0) > 0;
    context.active = paid && lasts && expiry && *expiry > now;

    // A limit of 0 sets false, meaning known to be unlimited, which differs from leaving the field
    // unset.
    if (const auto traffic = numberOrNumericText(*body, "trafficLimitBytes"))
        context.trafficLimited = *traffic > 0;
    if (const auto devices = numberOrNumericText(*body, "hwidDeviceLimit"))
        context.deviceLimit = jsonWhole(Json(*devices));
    return context;
}

} // namespace mirvo
