#pragma once

#include "core/json.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace mirvo {

// One device bound to the account.
struct SubscriptionDevice {
    QString hwid;
    QString platform;
    QString deviceModel;
    std::optional<QDateTime> createdAt;
    std::optional<QString> name;
    std::optional<QDateTime> lastSeenAt;
    std::optional<bool> isCurrent;

    // Texts are the values' text forms, trimmed (absent: empty); times parse leniently (an
    // invalid time is none, never an error); "isCurrent" counts only as a JSON boolean.
    static SubscriptionDevice fromJson(const Json &object);
};

// The device list of the account.
struct SubscriptionDevicesResponse {
    qint64 total = 0;
    QList<SubscriptionDevice> devices;
    std::optional<QString> currentDeviceSource;

    // "total" made whole (0 when absent), the elements of "devices" that are objects (others
    // skipped; none when it is not a list), "currentDeviceSource" as text (another type fails).
    static SubscriptionDevicesResponse fromJson(const Json &object);
};

} // namespace mirvo
