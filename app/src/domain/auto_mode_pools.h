#pragma once

// Automatic mode's view of a subscription: its servers split into a regular and a mobile (LTE)
// pool, each cut to what one core configuration carries; the sources the two-balancer profile is
// built from; and the tier machine that, for the older auto mode, moves a running tunnel between
// the two pools after connectivity probes.

#include "domain/auto41_profile.h"
#include "domain/auto41_protocol.h"
#include "domain/subscription_models.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>

#include <array>
#include <optional>

namespace mirvo {

enum class AutoTier { regular, lte };
// "regular" or "lte": the value name as it appears in a tier apply's reason.
QString autoTierName(AutoTier tier);

// The AUTO lines of the system log, Russian whatever the window's language as every AUTO line
// is (their reasons are Russian too): "АВТО: переключение на мобильные|обычные узлы — <reason>"
// and the line for a subscription none of whose nodes answers.
QString autoTierSwitchLogLine(AutoTier tier, const QString &reason);
QString autoNoWorkingServersLogLine();

// At most this many servers make one pool.
inline constexpr int kAutoModePoolLimit = 40;

struct AutoModePool {
    AutoTier tier = AutoTier::regular;
    QList<SubscriptionServer> servers; // subscription order
    std::optional<QString> routingJson; // the majority of the servers'
    std::optional<QString> dnsJson; // the majority of the servers'
    std::optional<QString> observatoryJson; // the tier's panel balancer's burst observatory
    int otherRoutingCount = 0; // kept servers whose routing differs from the pool's
    int overflowCount = 0; // servers of the tier that did not fit

    int size() const { return int(servers.size()); }
    bool isEmpty() const { return servers.isEmpty(); }
};

struct AutoModePools {
    std::optional<AutoModePool> regular;
    std::optional<AutoModePool> lte;
    QString report; // one Russian line for the system log

    bool hasRegular() const { return regular && !regular->isEmpty(); }
    bool hasLte() const { return lte && !lte->isEmpty(); }
    bool isEmpty() const { return !hasRegular() && !hasLte(); }
};

// Measured latency per trimmed raw; a missing or negative value is no ping.
using AutoPingMsByKey = QMap<QString, std::optional<int>>;

AutoModePools buildAutoModePools(const QList<SubscriptionServer> &servers, const AutoPingMsByKey &pingMsByKey = {});
bool autoModePoolsUsable(const QList<SubscriptionServer> &servers);
// Why AUTO cannot run on `servers`, once their pools gave it no single server of a JSON profile:
// a subscription with the panel's groups (balancer records, which never join a pool) has groups
// whose servers AUTO cannot take; any other has no groups at all.
Auto41Message autoUnavailableMessage(const QList<SubscriptionServer> &servers);

struct Auto41Sources {
    Auto41PoolSource primary {};
    std::optional<Auto41PoolSource> lte {};
    bool lteOnly = false; // no regular pool: the mobile pool takes the primary place
};
std::optional<Auto41Sources> auto41SourcesFromPools(const std::optional<AutoModePools> &pools);

// The server whose balancer rotation chip the subscription card shows: the balancer record that
// is selected, else the first one.
std::optional<SubscriptionServer> pickBalancerForRotationChip(
    const QList<SubscriptionServer> &servers, const std::optional<QString> &selectedRaw);
bool isBalancerPicked(const std::optional<SubscriptionServer> &picked, const std::optional<QString> &raw);

// How long a stay on the mobile pool lasts, by back-off step.
inline constexpr std::array<int, 4> kAutoMobileStaySeconds = {300, 600, 1200, 1800};
// The least time between two tier changes caused by failures, a network change or a missing end
// of stay.
inline constexpr qint64 kAutoTierGapSeconds = 120;

struct AutoTierState {
    AutoTier tier = AutoTier::regular;
    std::optional<QDateTime> switchedAt {};
    std::optional<QDateTime> returnAt {}; // when a stay on the mobile pool ends
    int backoffStep = 0; // 0..3, into kAutoMobileStaySeconds
    bool probingRegular = false; // back on regular on trial
    bool lteDown = false; // the mobile pool failed too
    bool exhausted = false; // both failed: no switching until a probe succeeds or the network changes

    bool operator==(const AutoTierState &) const = default;
};

struct AutoTierDecision {
    AutoTierState state {};
    std::optional<QString> reason {}; // present exactly when the tier changes
    bool noWorkingNodes = false; // the step has just marked the state exhausted
};

struct AutoTierStepInputs {
    int failures = 0; // consecutive failed connectivity probes
    bool hasLte = false;
    bool hasRegular = false;
    bool uplinkChanged = false;
    QDateTime now {};
    bool offline = false; // the probes say offline
    bool cellular = false;
    AutoTierState state {};
};
AutoTierDecision nextAutoTier(const AutoTierStepInputs &in);

} // namespace mirvo
