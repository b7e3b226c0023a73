#pragma once

// The country and public address under which traffic leaves the tunnel, found with plain HTTPS
// requests that go through the tunnel like any other traffic: a trace endpoint first, then two
// JSON geolocation services. Answers are cached per address; failures are held back.

#include "core/json.h"

#include <QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace mirvo {

class HttpClient;

struct VpnExitInfo {
    std::optional<QString> countryCode;
    std::optional<QString> ip;
    bool operator==(const VpnExitInfo &) const = default;
};

// Full URLs; only the hosts are the implementer's choice, the paths are what the services serve.
struct VpnExitEndpoints {
    QString trace1 = QStringLiteral("https://www.cloudflare.com/cdn-cgi/trace");
    QString trace2 = QStringLiteral("https://one.one.one.one/cdn-cgi/trace");
    QString geo1 = QStringLiteral("https://ipinfo.io/");
    QString geo2 = QStringLiteral("https://ipapi.co/json/");
};

class VpnExitCountryService {
public:
    static constexpr std::chrono::seconds kNoIpThrottle {60};
    static constexpr std::chrono::seconds kNegativeCache {600};

    explicit VpnExitCountryService(VpnExitEndpoints endpoints = {});
    ~VpnExitCountryService();

    // Never raises. `timeout` bounds sending and receiving of each request.
    QCoro::Task<std::optional<VpnExitInfo>> fetchExitInfo(std::chrono::milliseconds timeout);

    static std::optional<VpnExitInfo> parseCloudflareTraceAddress(const QString &text);
    static std::optional<VpnExitInfo> parseJsonGeo(const std::optional<Json> &object);

    // The clock the caches read; tests move it.
    void setClock(std::function<QDateTime()> now) { m_now = std::move(now); }

private:
    using Step = std::function<QCoro::Task<std::optional<VpnExitInfo>>()>;
    QCoro::Task<std::optional<VpnExitInfo>> resolveExitInfo(Step trace, QList<Step> geoSteps);
    QCoro::Task<std::optional<VpnExitInfo>> _traceStep(std::chrono::milliseconds timeout);
    QCoro::Task<std::optional<VpnExitInfo>> _tryCloudflareTrace(QString url, std::chrono::milliseconds timeout);
    QCoro::Task<std::optional<VpnExitInfo>> _tryJsonGeo(QString url, std::chrono::milliseconds timeout);
    QCoro::Task<std::optional<QByteArray>> _get(QString url, std::chrono::milliseconds timeout, QString accept);

    VpnExitEndpoints m_endpoints;
    std::unique_ptr<HttpClient> m_httpClient;
    QHash<QString, QString> m_countryByIp;
    QHash<QString, QDateTime> m_failedUntil;
    std::optional<VpnExitInfo> m_lastNoIpInfo;
    std::optional<QDateTime> m_lastNoIpAt;
    std::function<QDateTime()> m_now = [] { return QDateTime::currentDateTimeUtc(); };
};

} // namespace mirvo
