#pragma once

// Structure-only summaries of the stored subscription files for the support bundle: the shape
// of the JSON with counts, times, states and names kept, identifiers fingerprinted, share links
// reduced to their transport settings, and every other text or number replaced by its kind.

#include "core/json.h"

#include <QString>

namespace mirvo {

class SupportDumpSummary {
public:
    // "last_subscription_response.json": also tells the stored body's length and kind.
    static QString summarizeSubscriptionResponse(const QString &text);
    // "last_api_subscription.json".
    static QString summarizeApiSubscription(const QString &text);
    // "multi_subs_v1.json": also tells the number of subscriptions.
    static QString summarizeMultiSubs(const QString &text);

    // The shape of a value found under `key` (the top level has the empty key).
    static Json _shape(const Json &value, const QString &key);
    // The transport settings of a server's raw share link or outbound JSON.
    static Json _transportOf(const QString &raw);

    static bool isSafeKey(const QString &key);
};

} // namespace mirvo
