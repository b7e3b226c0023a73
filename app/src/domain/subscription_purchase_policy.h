#pragma once

// Whether this build may sell anything. Store rules of other platforms forbid purchases outside
// their own billing; the desktop build has no such rule and always may.

namespace mirvo {

struct SubscriptionPurchasePolicy {
    static bool enabled() { return true; }
};

} // namespace mirvo
