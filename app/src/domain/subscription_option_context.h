#pragma once

// What the panel's account-subscription answer says about which options may be offered: the
// subscription is active (paid, with a duration, ending in the future) or its access is cut,
// which option kinds its tariff sells, and its traffic and device limits.

#include "core/json.h"

#include <QDateTime>
#include <QSet>
#include <QString>

#include <optional>

namespace mirvo {

struct SubscriptionOptionContext {
    QSet<QString> kinds; // "extraOptionKinds"
    bool active = false;
    bool accessUnavailable = false; // status DISABLED, EXPIRED, LIMITED or BLOCKED
    std::optional<bool> trafficLimited; // none: the answer names no traffic limit
    std::optional<qint64> deviceLimit;

    // Trial flag, duration and option kinds at the top of the answer; status, expiry and limits
    // in its "subscription" body (or that body's "response" or "data"). A missing or malformed
    // body reads as empty; TypeError when "extraOptionKinds" is not a list, "expireAt" not a
    // text or "tariffDurationDays" not a number.
    static SubscriptionOptionContext fromJson(const Json &answer, const QDateTime &now = QDateTime::currentDateTimeUtc());
};

} // namespace mirvo
