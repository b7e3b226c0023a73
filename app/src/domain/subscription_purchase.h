#pragma once

#include "core/json.h"

#include <QString>

#include <optional>

namespace mirvo {

// What a purchase buys: a tariff, one option, or the renewal of the current tariff. Set once
// by a factory and never changed.
class SubscriptionPurchase {
public:
    // {"tariffId"} and, when not blank, the trimmed {"promoCode"}.
    static SubscriptionPurchase tariff(const QString &tariffId, const std::optional<QString> &promoCode = std::nullopt);
    // {"extraOption": {"kind", "productId"}}; the kind is "devices", "traffic" or "servers".
    static SubscriptionPurchase option(const QString &kind, const QString &productId);
    // {"tariffRenewal": {"includeExtras"}} and the promo code as for a tariff.
    static SubscriptionPurchase renewal(bool includeExtras, const std::optional<QString> &promoCode = std::nullopt);

    // An independent deep copy of the purchase's JSON object.
    Json toJson() const;
    bool includesExtraOption() const;

private:
    explicit SubscriptionPurchase(Json body) : m_body(std::move(body)) { }
    Json m_body;
};

} // namespace mirvo
