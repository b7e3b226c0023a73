#pragma once

// Paid add-on options of the subscription: the options the account holds, the products that
// can be offered, and the option catalogue.

#include "core/json.h"
#include "domain/subscription_option_context.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace mirvo {

// The option kinds the program knows, in the order it lists them.
const QStringList &subscriptionOptionKinds();

// One bought or buyable option.
struct SubscriptionOption {
    QString id;
    QString kind;
    QString name;
    std::optional<QString> productId;
    std::optional<QString> status;
    std::optional<bool> renewEnabled;
    std::optional<QDateTime> startsAt;
    std::optional<QDateTime> paidUntil;

    static SubscriptionOption fromJson(const Json &object);
};

// An option that can be offered for purchase on top of the subscription.
struct SubscriptionOptionProduct {
    QString id;
    QString kind;
    QString name;
    QString eligibility; // "both", "limited_only", "unlimited_only", …
    std::optional<qint64> deviceCount;
    std::optional<qint64> minCurrentDeviceLimit;
    std::optional<qint64> maxCurrentDeviceLimit;
    std::optional<qint64> maxResultDeviceLimit;

    // Whether the account may be offered this product: a known kind the active subscription
    // sells, the traffic eligibility met, and for devices the current limit in range and the
    // resulting limit within bounds.
    bool availableFor(const SubscriptionOptionContext &context) const;

    static SubscriptionOptionProduct fromJson(const Json &object);
};

// One purchasable option of the catalogue.
struct CatalogOptionProduct {
    QString kind;
    QString productId;
    QString name;
    QString currency;
    std::optional<double> price;
    bool available = false;

    // Available, of a known kind, with a finite price of at least 0 and a three-letter upper-case
    // currency.
    bool selectable() const;

    static CatalogOptionProduct fromJson(const Json &object);
};

// An option the account already holds, as the catalogue lists it; read only to validate it.
struct CatalogCurrentOption {
    static void fromJson(const Json &object);
};

// The answer of the option catalogue.
struct SubscriptionOptionCatalog {
    QList<CatalogOptionProduct> items;
    bool historySyncRequired = false;

    static SubscriptionOptionCatalog fromJson(const Json &answer);
};

// The options the account holds now and those already paid that start later.
struct SubscriptionOptionInventory {
    QList<SubscriptionOption> items;
    QList<SubscriptionOption> scheduledItems;

    // Wrong shapes give empty lists; an element object that is no valid option fails the read.
    static SubscriptionOptionInventory fromJson(const Json &answer);
};

} // namespace mirvo
