/*
 * Works out a countdown chip's text and bar from times the caller passes in, reading no clock and
 * keeping no state. balancerRotationPeriod takes the cycle length from a node's profile JSON.
 * faceAt turns a period with an anchor or deadline into a remaining time, going through
 * remainingAt for an anchor, and formatCountdown writes it as text.
 */
#include "features/shell/subscription_rotation_chip.h"

#include "core/json.h"
#include "core/text_util.h"
#include "native/xray/xray_duration.h"

#include <algorithm>

namespace mirvo {

using std::chrono::milliseconds;

namespace {

constexpr milliseconds kDefaultRotation = std::chrono::seconds(300);
constexpr milliseconds kSettling = std::chrono::seconds(2);

QString twoDigits(qint64 n)
{
    return QString::number(n).rightJustified(2, u'0');
}

} // namespace

QString SubscriptionRotationChip::formatCountdown(milliseconds d)
{
    // Part seconds are cut and a negative time counts as zero: 3599 s gives "59:59", 5430 s gives
    // "1:30" with its 30 s dropped.
    const qint64 s = std::max<qint64>(0, d.count() / 1000);
    if (s < 3600)
        return twoDigits(s / 60) + u':' + twoDigits(s % 60);
    return QString::number(s / 3600) + u':' + twoDigits(s % 3600 / 60);
}

milliseconds SubscriptionRotationChip::remainingAt(const QDateTime &now, const QDateTime &anchor, milliseconds period)
{
    // Also keeps the modulo below from dividing by zero.
    if (period.count() <= 0)
        return milliseconds(0);
    const milliseconds elapsed(anchor.msecsTo(now));
    if (elapsed < kSettling)
        return kSettling - elapsed;
    const qint64 p = period.count();
    const qint64 e = (elapsed - kSettling).count();
    // With a 300 s period, 5 s after the anchor e is 3 s and 297 s remain; at e = 300 s the
    // remainder is 0, so a full period is returned.
    return milliseconds(p - ((e % p) + p) % p);
}

SubscriptionRotationChip::Face SubscriptionRotationChip::faceAt(const QDateTime &now,
    const std::optional<QDateTime> &anchor, const std::optional<QDateTime> &deadline, milliseconds period,
    const QString &fallback)
{
    if (!anchor && !deadline)
        return {fallback, std::nullopt};
    const milliseconds remaining
        = deadline ? std::max(milliseconds(0), milliseconds(now.msecsTo(*deadline))) : remainingAt(now, *anchor, period);
    // The clamp matters when a deadline lies further off than one period.
    const double fraction
        = period.count() < 1 ? 0.0 : std::clamp(double(remaining.count()) / double(period.count()), 0.0, 1.0);
    return {formatCountdown(remaining), fraction};
}

milliseconds balancerRotationPeriod(const SubscriptionServer &node)
{
    const QString text = trimText(node.profile->profileContextJson.value_or(QString()));
    if (text.isEmpty())
        return kDefaultRotation;
    const std::optional<Json> context = parseJson(text);
    if (!context || !context->is_object())
        return kDefaultRotation;
    const Json *observatory = jsonMember(*context, "burstObservatory");
    const Json *ping = observatory && observatory->is_object() ? jsonMember(*observatory, "pingConfig") : nullptr;
    if (!ping || !ping->is_object())
        return kDefaultRotation;
    const std::optional<milliseconds> interval = parseXrayDuration(jsonMemberText(*ping, "interval"));
    if (!interval || interval->count() <= 0)
        return kDefaultRotation;
    const Json *sampling = jsonMember(*ping, "sampling");
    // A missing, non-numeric or non-positive sampling counts as 1; an interval of 60 s with
    // sampling 5 gives 300 s.
    const qint64 count = sampling && sampling->is_number() ? jsonWhole(*sampling).value_or(1) : 1;
    return *interval * std::max<qint64>(1, count);
}

} // namespace mirvo
