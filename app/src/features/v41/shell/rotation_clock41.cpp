/*
 * Turns the loosely typed values of QML into what SubscriptionRotationChip::faceAt takes, all
 * times in UTC, and its answer back into a map.
 */
#include "features/v41/shell/rotation_clock41.h"

#include "features/shell/subscription_rotation_chip.h"

#include <optional>

namespace mirvo {

namespace {

std::optional<QDateTime> moment(const QVariant &value)
{
    const QDateTime at = value.toDateTime();
    // A value that converts to no valid date means "no moment".
    if (!at.isValid())
        return std::nullopt;
    return at.toUTC();
}

} // namespace

QVariantMap RotationClock41::face(double periodMs, const QVariant &anchor, const QVariant &deadline,
    const QString &fallback, const QDateTime &now) const
{
    const SubscriptionRotationChip::Face face = SubscriptionRotationChip::faceAt(now.toUTC(),
        moment(anchor), moment(deadline), std::chrono::milliseconds(qint64(periodMs)), fallback);
    QVariantMap out {{QStringLiteral("value"), face.value}};
    // Left out, the key reads as undefined in QML; a 0 would read as a share used up.
    if (face.fraction)
        out.insert(QStringLiteral("fraction"), *face.fraction);
    return out;
}

} // namespace mirvo
