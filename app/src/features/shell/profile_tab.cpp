/*
 * Turns the profile JSON, the traffic figures and the subscription headers into texts and numbers
 * the tab can show as they are. Profile fields are tried under several key names, and the traffic
 * data takes precedence over the profile for expiry and total. The function keeps no state; the
 * current time is passed in, so the days left follow from the arguments.
 */
#include "features/shell/profile_tab.h"

#include "core/iso_time.h"
#include "features/account/account41_content.h"
#include "features/shell/home_sub_card.h"
#include "features/shell/main_shell_state.h"
#include "l10n/app_l10n.h"
#include "l10n/bilingual.h"

#include <algorithm>

namespace mirvo {

namespace {

// The first of the keys holding a text; a value of another kind counts as absent.
QString firstText(const Json &object, std::initializer_list<const char *> keys)
{
    // An empty string still counts as a text: with "email" empty and "login" filled, the result is
    // empty.
    for (const char *key : keys)
        if (const Json *value = jsonMember(object, key); value && value->is_string())
            return fromStdString(value->get<std::string>());
    return {};
}

std::optional<qint64> firstNumber(const Json &object, std::initializer_list<const char *> keys)
{
    for (const char *key : keys)
        if (const Json *value = jsonMember(object, key); value && value->is_number())
            return jsonWhole(*value);
    return std::nullopt;
}

QString localDate(const QDateTime &time)
{
    // Converted before the date is taken, as the day can differ: 31 December 22:30 UTC is shown as
    // 01.01 of the next year at UTC+3.
    const QDate date = time.toLocalTime().date();
    return QStringLiteral("%1.%2.%3").arg(date.day(), 2, 10, QLatin1Char('0')).arg(date.month(), 2, 10, QLatin1Char('0')).arg(date.year());
}

} // namespace

ProfileTabContent buildProfileTabContent(const ProfileTabInputs &in, const AppL10n &l10n, const QDateTime &now)
{
    const bool ru = l10n.isRussian();
    ProfileTabContent c;
    // Static so that the profile reference below has an object to bind to when the input is absent
    // or not an object.
    static const Json noProfile = Json::object();
    const Json &profile = in.profile && in.profile->is_object() ? *in.profile : noProfile;
    const Json *own = jsonMember(profile, "subscription");
    // Without a nested subscription object, its keys are looked up in the profile itself.
    const Json &subscription = own && own->is_object() ? *own : profile;
    c.email = firstText(profile, {"email", "login"});
    c.name = firstText(profile, {"name", "username"});
    c.plan = firstText(subscription, {"tariff", "plan", "tariffName"});

    const std::optional<QDateTime> expiry = in.traffic ? in.traffic->expireUtc() : std::nullopt;
    const std::optional<qint64> days = homeSubDaysLeft(in.traffic, now);
    if (expiry) {
        c.validUntil = localDate(*expiry);
        c.validRemark = *days < 1 ? bilingual(ru, u"expired", u"истёк")
                                  : (ru ? QStringLiteral("ещё %1 дн.") : QStringLiteral("%1 days left")).arg(*days);
    } else {
        const std::optional<QDateTime> given = parseIsoDateTime(firstText(subscription, {"expiresAt", "expiredAt", "expires_at"}));
        c.validUntil = given ? localDate(*given) : QStringLiteral("—");
    }

    const QString notify = in.headers.value(QStringLiteral("notification-subs-expire")).trimmed();
    // Unknown days count as 999 and so raise no warning; 3 days left does, 4 does not.
    c.warn = (notify == u"true" || notify == u"1") && days.value_or(999) < 4;
    if (c.warn) {
        c.warning = !days || *days < 0 ? bilingual(ru, u"Your subscription expires soon", u"Ваша подписка скоро истекает")
                                       : l10n.expiresInDays(*days);
        // The link comes from the subscription's server: only a web address gets a button.
        if (subscriptionHeaderWebLink(in.headers.value(QStringLiteral("sub-expire-button-link")).trimmed())) {
            const QString caption = MainShellState::_decodeHeaderString(in.headers.value(QStringLiteral("sub-info-button-text")));
            c.renewLabel = caption.isEmpty() ? bilingual(ru, u"Learn more", u"Подробнее") : caption;
        }
    }

    const qint64 used = in.traffic ? in.traffic->uploadBytes.value_or(0) + in.traffic->downloadBytes.value_or(0) : 0;
    std::optional<qint64> total = in.traffic ? in.traffic->totalBytes : std::nullopt;
    if (!total)
        total = firstNumber(subscription, {"totalBytes", "total_bytes"});
    // A total of 0 means no total, which also keeps the division below from dividing by zero. A 0
    // from the traffic data is dropped here without the profile's total being tried.
    if (total && *total < 1)
        total.reset();
    c.trafficText = account41TrafficText(ru, used, total).value_or(QString());
    // Use beyond the quota is capped: 150 of 100 gives 1.0, not 1.5.
    if (total)
        c.trafficFraction = std::clamp(double(used) / double(*total), 0.0, 1.0);
    return c;
}

} // namespace mirvo
