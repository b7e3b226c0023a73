#pragma once

// The countdown chips of a subscription: the time to a balancer node's next rotation (one
// probing cycle of its profile's burst observatory, counted from the tunnel's start) or to the
// next automatic refresh, with the share of the period still to run.

#include "domain/subscription_models.h"

#include <QDateTime>
#include <QString>

#include <chrono>
#include <optional>

namespace mirvo {

class SubscriptionRotationChip {
public:
    SubscriptionRotationChip() = delete;

    // "04:59" below an hour, "1:00" (hours and minutes) from an hour on.
    static QString formatCountdown(std::chrono::milliseconds d);
    // The time left in the current cycle; the cycles start 2 s after the anchor, and the
    // countdown never shows zero after that.
    static std::chrono::milliseconds remainingAt(
        const QDateTime &now, const QDateTime &anchor, std::chrono::milliseconds period);

    struct Face {
        QString value;
        std::optional<double> fraction; // the remaining share of the period; none: no bar
        bool operator==(const Face &) const = default;
    };
    // What the chip shows at `now`: the fallback without anchor and deadline; a deadline wins
    // over an anchor.
    static Face faceAt(const QDateTime &now, const std::optional<QDateTime> &anchor,
        const std::optional<QDateTime> &deadline, std::chrono::milliseconds period, const QString &fallback);
};

// One probing cycle (interval × sampling) of the node's burst observatory; 300 s when the
// profile does not say.
std::chrono::milliseconds balancerRotationPeriod(const SubscriptionServer &node);

} // namespace mirvo
