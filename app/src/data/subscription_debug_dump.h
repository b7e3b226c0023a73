#pragma once

// Copies of the last subscription answer and of the last subscription answer of the panel API,
// kept for the developer page and the support bundle. They hold the answers as received (links
// and keys included), so the files are readable by their owner only.

#include "core/json.h"
#include "data/http_client.h"

#include <QString>

#include <QCoroTask>

namespace mirvo {

class SubscriptionDebugDump {
public:
    static inline const QString networkFetchFileName = QStringLiteral("last_subscription_response.json");
    static inline const QString apiSubscriptionFileName = QStringLiteral("last_api_subscription.json");

    SubscriptionDebugDump() = delete;

    // "last_subscription_response.json" of a body in UTF-8; fails with AppError when the file
    // cannot be written.
    static QCoro::Task<void> writeLastNetworkFetch(
        QByteArray body, Json parseSummary, HttpResponse response, QString subscriptionUrl);
    // "last_api_subscription.json"; fails with AppError when the file cannot be written.
    static QCoro::Task<void> writeLastApiSubscription(Json apiResponse);

    // Full path of "last_subscription_response.json".
    static QString resolvedPath();

    // The documents the two writes store.
    static Json networkFetchDocument(
        const QByteArray &body, const Json &parseSummary, const HttpResponse &response, const QString &subscriptionUrl);
    static Json apiSubscriptionDocument(const Json &apiResponse);
};

} // namespace mirvo
