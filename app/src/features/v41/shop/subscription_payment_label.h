#pragma once

// The words for a payment's state, shown on the shop's result card and in the payment history.

#include "domain/subscription_payment.h"

#include <QString>

namespace mirvo {

QString subscriptionPaymentLabel(const SubscriptionPayment &payment, bool russian);

} // namespace mirvo
