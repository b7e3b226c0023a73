#pragma once

// What the subscription geodata service knows about one subscription's geoip/geosite copies:
// the overall state, one slot per file, and the paths a tunnel start may use.

#include "core/json.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace mirvo {

enum class SubscriptionGeoSyncState { idle, loading, ready, failed, partial };
enum class SubscriptionGeoFileErrorCode { badUrl, httpError, network, timeout, tooSmall, wrongContent, unknown };

QString subscriptionGeoSyncStateName(SubscriptionGeoSyncState state);
// Any name it does not know gives idle.
SubscriptionGeoSyncState subscriptionGeoSyncStateFromName(const QString &name);
QString subscriptionGeoFileErrorCodeName(SubscriptionGeoFileErrorCode code);

// The outcome for one file.
struct SubscriptionGeoFileSlotStatus {
    std::optional<QString> url = std::nullopt;
    QString state = QStringLiteral("skipped"); // "ok" or "failed" when written by a sync
    std::optional<QString> errorCode = std::nullopt;
    std::optional<qint64> httpStatus = std::nullopt;
    std::optional<qint64> bytes = std::nullopt;

    Json toJson() const;
    static SubscriptionGeoFileSlotStatus fromJson(const Json &json);

    bool operator==(const SubscriptionGeoFileSlotStatus &) const = default;
};

struct SubscriptionGeoCacheStatus {
    QString signature = {};
    SubscriptionGeoSyncState state = SubscriptionGeoSyncState::idle;
    std::optional<QDateTime> checkedAt = std::nullopt; // UTC
    std::optional<SubscriptionGeoFileSlotStatus> geoIp = std::nullopt;
    std::optional<SubscriptionGeoFileSlotStatus> geoSite = std::nullopt;
    std::optional<QString> message = std::nullopt;

    // No known geodata.
    static const SubscriptionGeoCacheStatus &idleStatus();

    Json toJson() const;
    // Tolerant: unknown or malformed members fall back to their defaults.
    static SubscriptionGeoCacheStatus fromJson(const Json &json);

    bool operator==(const SubscriptionGeoCacheStatus &) const = default;
};

// The subscription's own geodata files for a tunnel start.
struct TunnelGeoResolution {
    std::optional<QString> geoIpPath = std::nullopt;
    std::optional<QString> geoSitePath = std::nullopt;
    bool unavailable = false;

    bool hasPaths() const;

    bool operator==(const TunnelGeoResolution &) const = default;
};

} // namespace mirvo
