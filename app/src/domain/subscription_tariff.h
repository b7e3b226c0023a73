#pragma once

#include "core/json.h"

#include <QList>
#include <QString>

#include <optional>

namespace mirvo {

// One tariff of the shop and of the guest catalogue.
struct SubscriptionTariff {
    QString id;
    QString name;
    QString groupName; // the catalogue group that listed it; empty for the guest catalogue
    QString currency; // upper case
    qint64 durationDays = 0;
    std::optional<qint64> deviceLimit;
    std::optional<qint64> trafficLimitBytes; // none: no traffic limit
    double price = 0;
    bool promoCodesDisabled = false;

    // Fails with TypeError on a missing required member or a member of the wrong type.
    static SubscriptionTariff fromJson(const Json &object, const QString &groupName);
    // The tariffs of every group of "items", flattened in catalogue order.
    static QList<SubscriptionTariff> parseCatalog(const Json &answer);
};

} // namespace mirvo
