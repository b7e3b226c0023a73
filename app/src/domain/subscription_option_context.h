#pragma once

// What the panel's account-subscription answer says about which options may be offered: the
// subscription is active (paid, with a duration, ending in the future) or its access is cut.

#include "core/json.h"

#include <QDateTime>
#include <QSet>
#include <QString>

namespace mirvo {

struct SubscriptionOptionContext {
    QSet<QString> kinds; // "extraOptionKinds"
    bool active = false;
    bool accessUnavailable = false; // status DISABLED, EXPIRED, LIMITED or BLOCKED

    // Trial flag, duration and option kinds at the top of the answer; status and expiry in its
    // "subscription" body (or that body's "response" or "data").
    static SubscriptionOptionContext fromJson(const Json &answer, const QDateTime &now = QDateTime::currentDateTimeUtc());
};

} // namespace mirvo
