#pragma once

// Keeps a private copy of the geoip/geosite files a subscription announces, one folder per
// subscription under "<support>/subscription_geo": probes and downloads them, checks size and
// content, records the outcome in "geo_status.json" and answers which files a tunnel start may
// use.

#include "data/http_client.h"
#include "data/subscription_geo_status.h"
#include "domain/subscription_models.h"

#include <QCoroTask>

namespace mirvo {

struct SubscriptionGeoSyncOptions {
    bool force = false; // fetch both files even when they look current
};

class SubscriptionGeoService {
public:
    // The outcome of probing one URL before deciding to download it.
    struct Probe {
        std::optional<qint64> contentLength;
        std::optional<SubscriptionGeoFileErrorCode> error;
        bool ok = false;
        std::optional<int> statusCode;
    };

    explicit SubscriptionGeoService(HttpClient &http);

    // Never fails: problems end up in the returned (and stored) status.
    QCoro::Task<SubscriptionGeoCacheStatus> syncGeoForSubscription(
        ParsedSubscription subscription, QString subscriptionId, SubscriptionGeoSyncOptions options = {});
    QCoro::Task<bool> needsGeoSync(QString subscriptionId, ParsedSubscription subscription);
    QCoro::Task<SubscriptionGeoCacheStatus> readCacheStatus(QString subscriptionId);
    QCoro::Task<TunnelGeoResolution> resolveGeoForTunnel(ParsedSubscription subscription, QString subscriptionId);
    QCoro::Task<void> clearSubscription(QString subscriptionId);

    QCoro::Task<Probe> probeGeoUrl(QString url);

    static QString rootFolder();
    // The subscription's folder; created with its parents.
    static QString subscriptionFolder(const QString &subscriptionId);

    // At least 2048 bytes, and from 2048 to 3999 bytes not starting like an HTML or JSON page.
    static bool fileOk(const QString &path);

private:
    QCoro::Task<bool> mustFetchGeoFile(QString path, QString url);
    QCoro::Task<void> downloadTo(QString url, QString target);
    QCoro::Task<SubscriptionGeoFileSlotStatus> syncOneFile(bool force, QString target, QString url);
    SubscriptionGeoCacheStatus finalizeGeoCacheStatus(const ParsedSubscription &subscription, const QString &folder,
        const std::optional<SubscriptionGeoFileSlotStatus> &geoIp,
        const std::optional<SubscriptionGeoFileSlotStatus> &geoSite);

    HttpClient &m_http;
};

} // namespace mirvo
