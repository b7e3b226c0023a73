#include "domain/subscription_option_context.h"

#include "core/iso_time.h"

namespace mirvo {

SubscriptionOptionContext SubscriptionOptionContext::fromJson(const Json &answer, const QDateTime &now)
{
    SubscriptionOptionContext context;
    const Json *s = jsonMember(answer, "subscription");
    const Json empty = Json::object();
    const Json &sub = s && s->is_object() ? *s : empty;
    const Json *body = jsonMember(sub, "response");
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

    if (const Json *kinds = jsonMember(answer, "extraOptionKinds"); kinds && kinds->is_array())
        for (const Json &kind : *kinds)
            if (kind.is_string())
                context.kinds.insert(fromStdString(kind.get<std::string>()));

    const Json *trial = jsonMember(answer, "isTrialSubscription");
    const Json *days = jsonMember(answer, "tariffDurationDays");
    const Json *expireAt = jsonMember(*body, "expireAt");
    std::optional<QDateTime> expiry;
    if (expireAt && expireAt->is_string())
        expiry = parseIsoDateTime(fromStdString(expireAt->get<std::string>()));
    const bool paid = trial && trial->is_boolean() && !trial->get<bool>();
    const bool lasts = days && days->is_number() && days->get<double>() > 0;
    context.active = paid && lasts && expiry && *expiry > now;
    return context;
}

} // namespace mirvo
