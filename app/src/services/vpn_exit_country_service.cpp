/*
 * Determines the tunnel's exit country and address by running a trace step and, when the caches
 * cannot settle the matter, geolocation steps in order. fetchExitInfo wraps the requests as
 * callable steps, and resolveExitInfo decides which of them run and what is remembered. Answers
 * are remembered by address; when the trace yields no address, a single stored answer and its time
 * stamp serve instead. Failed requests and unusable bodies become empty results on the way up, so
 * a later source can still be tried.
 */
#include "services/vpn_exit_country_service.h"

#include "core/text_util.h"
#include "data/http_client.h"
#include "ui/country_flag.h"

#include <QHostAddress>
#include <QUrl>

namespace mirvo {

namespace {

constexpr std::chrono::seconds kConnectTimeout {8};

bool parsesAsIp(const QString &text)
{
    QHostAddress address;
    return !text.isEmpty() && address.setAddress(text);
}

} // namespace

VpnExitCountryService::VpnExitCountryService(VpnExitEndpoints endpoints)
    : m_endpoints(std::move(endpoints)),
      m_httpClient(std::make_unique<HttpClient>([] { return HttpHeaderList {{"Accept", "*/*"}}; }))
{
}

// Defined here because the header only forward-declares HttpClient, and the unique_ptr needs the
// complete type to delete it.
VpnExitCountryService::~VpnExitCountryService() = default;

QCoro::Task<std::optional<VpnExitInfo>> VpnExitCountryService::fetchExitInfo(std::chrono::milliseconds timeout)
{
    try {
        // Wrapping the calls delays them: nothing is sent until resolveExitInfo invokes a step, so
        // the second geolocation service is asked only if the first gave no country.
        const Step trace = [this, timeout] { return _traceStep(timeout); };
        const QList<Step> geo = {[this, timeout] { return _tryJsonGeo(m_endpoints.geo1, timeout); },
            [this, timeout] { return _tryJsonGeo(m_endpoints.geo2, timeout); }};
        auto resolving = resolveExitInfo(trace, geo);
        co_return co_await std::move(resolving);
    } catch (...) {
        co_return std::nullopt;
    }
}

QCoro::Task<std::optional<VpnExitInfo>> VpnExitCountryService::_traceStep(std::chrono::milliseconds timeout)
{
    // The second endpoint is tried only when the first gave neither country nor address. An answer
    // with just one of them is accepted as it is.
    for (const QString &url : {m_endpoints.trace1, m_endpoints.trace2}) {
        auto trying = _tryCloudflareTrace(url, timeout);
        if (auto answer = co_await std::move(trying))
            co_return answer;
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<QByteArray>> VpnExitCountryService::_get(
    QString url, std::chrono::milliseconds timeout, QString accept)
{
    try {
        HttpRequest request {.url = QUrl(url), .headers = {{"Accept", accept}, {"Connection", "close"}}};
        // Connecting is bounded by the fixed 8 seconds, sending and receiving by `timeout` each,
        // so a whole request can take longer than `timeout`. The client accepts any status because
        // the range check below does the judging.
        HttpOptions options {.connectTimeout = kConnectTimeout, .sendTimeout = timeout, .receiveTimeout = timeout,
            .maxRedirects = 0, .acceptAnyStatus = true};
        auto sending = m_httpClient->send(std::move(request), std::move(options));
        const HttpResponse response = co_await std::move(sending);
        if (response.statusCode < 200 || response.statusCode > 399)
            co_return std::nullopt;
        co_return response.body;
    } catch (...) {
        co_return std::nullopt;
    }
}

QCoro::Task<std::optional<VpnExitInfo>> VpnExitCountryService::_tryCloudflareTrace(
    QString url, std::chrono::milliseconds timeout)
{
    auto getting = _get(url, timeout, QStringLiteral("text/plain"));
    const std::optional<QByteArray> body = co_await std::move(getting);
    if (!body)
        co_return std::nullopt;
    co_return parseCloudflareTraceAddress(QString::fromUtf8(*body));
}

QCoro::Task<std::optional<VpnExitInfo>> VpnExitCountryService::_tryJsonGeo(QString url, std::chrono::milliseconds timeout)
{
    auto getting = _get(url, timeout, QStringLiteral("application/json"));
    const std::optional<QByteArray> body = co_await std::move(getting);
    if (!body)
        co_return std::nullopt;
    co_return parseJsonGeo(parseJsonBytes(*body));
}

// Reads "key=value" lines and ignores other keys; "loc=de" gives "DE". A later valid "loc="
// replaces an earlier one, while a later "ip=" that does not parse clears the address. Either
// value alone is enough for a result.
std::optional<VpnExitInfo> VpnExitCountryService::parseCloudflareTraceAddress(const QString &text)
{
    VpnExitInfo info;
    for (const QString &raw : text.split(u'\n')) {
        const QString line = trimText(raw);
        if (line.startsWith(QLatin1String("loc="))) {
            const QString code = trimText(line.mid(4)).toUpper();
            if (CountryFlag::normalizeIsoForFlag(code))
                info.countryCode = code;
        } else if (line.startsWith(QLatin1String("ip="))) {
            const QString ip = trimText(line.mid(3));
            info.ip = parsesAsIp(ip) ? std::optional<QString>(ip) : std::nullopt;
        }
    }
    if (!info.countryCode && !info.ip)
        return std::nullopt;
    return info;
}

// Unlike the trace parser, this one requires a country; the address is optional.
std::optional<VpnExitInfo> VpnExitCountryService::parseJsonGeo(const std::optional<Json> &object)
{
    if (!object || !object->is_object())
        return std::nullopt;
    VpnExitInfo info;
    for (const char *key : {"country_code", "countryCode", "country"}) {
        const Json *value = jsonMember(*object, key);
        if (!value || !value->is_string())
            continue;
        const QString code = trimText(fromStdString(value->get<std::string>())).toUpper();
        // The length test lets a full name fall through to the next key: with "country_code" set
        // to "Germany" and "country" to "de", the result is "DE".
        if (code.size() == 2 && CountryFlag::normalizeIsoForFlag(code)) {
            info.countryCode = code;
            break;
        }
    }
    if (!info.countryCode)
        return std::nullopt;
    for (const char *key : {"ip", "query"}) {
        const Json *value = jsonMember(*object, key);
        if (!value || !value->is_string())
            continue;
        const QString ip = trimText(fromStdString(value->get<std::string>()));
        if (parsesAsIp(ip)) {
            info.ip = ip;
            break;
        }
    }
    return info;
}

// Chooses between cached, held-back and fresh answers. The clock is read once, before the first
// wait, so both hold-back periods count from the start of the call.
QCoro::Task<std::optional<VpnExitInfo>> VpnExitCountryService::resolveExitInfo(Step traceStep, QList<Step> geoSteps)
{
    const QDateTime now = m_now();
    const std::optional<VpnExitInfo> trace = co_await traceStep();
    const std::optional<QString> traceIp = trace ? trace->ip : std::nullopt;

    if (!traceIp) {
        // With no address to key on, geolocation runs at most once per 60 seconds: after a run at
        // 12:00:00, a call at 12:00:59 reuses the stored answer and one at 12:01:00 asks again.
        // The stored answer takes precedence over the country of the new trace.
        if (m_lastNoIpAt && now < m_lastNoIpAt->addSecs(kNoIpThrottle.count())) {
            if (m_lastNoIpInfo) {
                const auto lastInfo = m_lastNoIpInfo;
                co_return lastInfo;
            }
            co_return trace && trace->countryCode ? trace : std::nullopt;
        }
        // Set before the geolocation steps are awaited, so that a call arriving in the meantime is
        // already held back.
        m_lastNoIpAt = now;
    } else {
        // Entries here have no expiry, and the cached country is returned in place of the one in
        // the trace.
        if (const auto cached = m_countryByIp.constFind(*traceIp); cached != m_countryByIp.constEnd())
            co_return VpnExitInfo {*cached, traceIp};
        if (const auto until = m_failedUntil.constFind(*traceIp); until != m_failedUntil.constEnd() && *until > now)
            co_return trace;
    }

    for (const Step &step : geoSteps) {
        const std::optional<VpnExitInfo> geo = co_await step();
        if (!geo || !geo->countryCode)
            continue;
        // The service may see a different address than the trace did, for example IPv6 instead of
        // IPv4, so the country is stored under both. The result still prefers the trace's address.
        if (traceIp)
            m_countryByIp.insert(*traceIp, *geo->countryCode);
        if (geo->ip)
            m_countryByIp.insert(*geo->ip, *geo->countryCode);
        const VpnExitInfo result {geo->countryCode, traceIp ? traceIp : geo->ip};
        if (!traceIp)
            m_lastNoIpInfo = result;
        co_return result;
    }
    // No step gave a country. A known address is held back for 600 seconds; without one, the older
    // stored answer is dropped so that the throttle does not go on repeating it. The trace is
    // still returned, as it may carry a country of its own.
    if (traceIp)
        m_failedUntil.insert(*traceIp, now.addSecs(kNegativeCache.count()));
    else
        m_lastNoIpInfo.reset();
    co_return trace;
}

} // namespace mirvo
