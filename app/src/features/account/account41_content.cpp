/*
 * Builds the values the account page shows from the sign-in state, the profile JSON, the panel's
 * subscription answer and the stored subscription's own traffic figures. buildAccount41Content
 * copies the plain flags, settles on one JSON object as the source of subscription facts, then
 * fills each field from a chain of fallbacks. The text and number readers turn a missing or
 * wrongly typed member into nothing, which is what moves a chain on to its next source. The
 * current time comes in as a parameter, and nothing is kept between calls.
 */
#include "features/account/account41_content.h"

#include "core/errors.h"
#include "core/iso_time.h"
#include "domain/subscription_option_context.h"
#include "features/shell/subscription_lifecycle_rules.h"
#include "features/v41/shell/sub41_format.h"

namespace mirvo {

namespace {

// An empty string is still a value here, so it ends a fallback chain just as a filled one does.
std::optional<QString> textMember(const Json &object, const char *key)
{
    const Json *value = jsonMember(object, key);
    if (!value || !value->is_string())
        return std::nullopt;
    return fromStdString(value->get<std::string>());
}

std::optional<qint64> numberMember(const Json &object, const char *key)
{
    const Json *value = jsonMember(object, key);
    if (!value || !value->is_number())
        return std::nullopt;
    return jsonWhole(*value);
}

// Units step by 1024: 1610612736 bytes are 1.5 GiB and get one decimal, 5242880 bytes give "5 MB",
// and anything under 1 MiB is shown in whole KB.
QString accountBytes(bool russian, qint64 bytes)
{
    constexpr double kMiB = 1024.0 * 1024.0;
    constexpr double kGiB = kMiB * 1024.0;
    if (double(bytes) >= kGiB)
        return fixed41(double(bytes) / kGiB, 1) + (russian ? QStringLiteral(" ГБ") : QStringLiteral(" GB"));
    if (double(bytes) < kMiB)
        return fixed41(double(bytes) / 1024.0, 0) + (russian ? QStringLiteral(" КБ") : QStringLiteral(" KB"));
    return fixed41(double(bytes) / kMiB, 0) + (russian ? QStringLiteral(" МБ") : QStringLiteral(" MB"));
}

} // namespace

// A total that is missing or below 1 means no limit: the used amount then stands alone, or nothing
// is shown when that is zero too. With a real limit, zero use is still written out before the
// slash.
std::optional<QString> account41TrafficText(bool russian, qint64 used, std::optional<qint64> total)
{
    if (!total || *total < 1) {
        if (used < 1)
            return std::nullopt;
        return accountBytes(russian, used);
    }
    return accountBytes(russian, used) + QStringLiteral(" / ") + accountBytes(russian, *total);
}

// Three devices with a limit of 5 give "3 / 5"; a missing or zero limit gives "3".
std::optional<QString> account41DevicesText(bool loaded, qint64 total, std::optional<qint64> limit)
{
    if (!loaded)
        return std::nullopt;
    QString text = QString::number(total);
    if (limit && *limit >= 1)
        text += QStringLiteral(" / ") + QString::number(*limit);
    return text;
}

Account41Content buildAccount41Content(const Account41Inputs &in, const QDateTime &now)
{
    Account41Content c;
    c.signedIn = in.signedIn;
    c.appCodeMode = in.appCodeMode;
    c.appCodeOffered = in.appCodeOffered;
    c.loading = in.loading;
    c.appCodeReady = in.appCodeReady;
    c.refreshing = in.refreshing;
    c.autoRenewBusy = in.autoRenewBusy;
    c.loginMessage = in.loginError;

    // The references below may bind to this empty object, so it has to live as long as they do.
    const Json none = Json::object();
    const Json &profile = in.profile && in.profile->is_object() ? *in.profile : none;
    const Json &data = in.subscriptionData && in.subscriptionData->is_object() ? *in.subscriptionData : none;
    // The subscription facts: the panel's answer, else the profile's own entry, else the profile.
    const Json *subscription = jsonMember(data, "subscription");
    if (!subscription || !subscription->is_object())
        subscription = jsonMember(profile, "subscription");
    // From here on the pointer is never null; at worst it points at the empty object.
    if (!subscription || !subscription->is_object())
        subscription = &profile;

    c.accountName = textMember(profile, "email");
    if (!c.accountName)
        c.accountName = textMember(profile, "login");

    c.tariffName = textMember(data, "tariffDisplayName");
    // The first key holding text wins; a tariff given as an object is passed over.
    for (const char *key : {"tariff", "plan", "tariffName"}) {
        if (c.tariffName)
            break;
        c.tariffName = textMember(*subscription, key);
    }

    // The first key with text ends the search even if that text yields no date; the traffic
    // figures' expiry is then the only fallback.
    for (const char *key : {"expireAt", "expiresAt", "expiredAt", "expires_at"}) {
        if (const std::optional<QString> text = textMember(*subscription, key)) {
            c.expiresAt = parseIsoDateTime(*text);
            break;
        }
    }
    if (!c.expiresAt && in.ownTraffic)
        c.expiresAt = in.ownTraffic->expireUtc();

    c.devicesText = account41DevicesText(in.devicesLoaded, in.deviceTotal, numberMember(*subscription, "hwidDeviceLimit"));

    qint64 used = 0;
    std::optional<qint64> total;
    if (in.ownTraffic) {
        used = in.ownTraffic->uploadBytes.value_or(0) + in.ownTraffic->downloadBytes.value_or(0);
        total = in.ownTraffic->totalBytes;
    }
    // A stored total of 0 counts as present, so the JSON is not asked and the text shows no limit.
    if (!total)
        total = numberMember(*subscription, "totalBytes");
    if (!total)
        total = numberMember(*subscription, "total_bytes");
    c.trafficText = account41TrafficText(in.russian, used, total);

    c.hasSubscription = in.ownSubscriptionStored;
    // Any non-null value is enough here, whatever its type.
    for (const char *key : {"subscriptionUrl", "expireAt", "expiresAt", "expiredAt"}) {
        const Json *value = jsonMember(*subscription, key);
        c.hasSubscription = c.hasSubscription || (value && !value->is_null());
    }

    // An empty answer and no answer look alike in `data`; this flag tells them apart.
    const bool hasData = in.subscriptionData && in.subscriptionData->is_object();
    // A member of the wrong kind counts as missing here, as everywhere on this page.
    SubscriptionOptionContext context;
    // When fromJson throws, the assignment never happens and the context keeps its defaults.
    try {
        context = SubscriptionOptionContext::fromJson(data, now);
    } catch (const TypeError &) {
    }
    c.accessUnavailable = in.subscriptionUnavailable || (hasData && context.accessUnavailable)
        || (hasData && !jsonMember(data, "subscription") && !subscriptionUrlFromApiResponse(data));

    // Names keep the answer's order, and options whose kind the context does not list are left
    // out.
    if (hasData && context.active) {
        if (const Json *options = jsonMember(data, "options"); options && options->is_array()) {
            for (const Json &option : *options) {
                const std::optional<QString> kind = textMember(option, "kind");
                const std::optional<QString> name = textMember(option, "name");
                if (kind && context.kinds.contains(*kind) && name && !name->isEmpty())
                    c.optionNames.append(*name);
            }
        }
    }

    if (const Json *renew = jsonMember(profile, "autoRenewEnabled"); renew && renew->is_boolean())
        c.autoRenewEnabled = renew->get<bool>();
    return c;
}

} // namespace mirvo
