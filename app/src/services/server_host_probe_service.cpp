/*
 * Measures a server's delay as a short series of tries and turns a host name into its addresses.
 * checkTcp and checkIcmp each wrap one kind of attempt in a probe and hand it to runSeries, which
 * decides when to stop and reduces the times to one ServerCheckResult. TCP attempts go straight to
 * the connect prober, ICMP ones through the ping service. resolveIps stands apart and asks the
 * resolver only when the text is not already an address.
 */
#include "services/server_host_probe_service.h"

#include "core/text_util.h"
#include "native/host_resolver.h"

#include <QHostAddress>

#include <cmath>

namespace mirvo {

namespace {

constexpr int kSeriesTries = 5;
constexpr int kSeriesFailureLimit = 3;

} // namespace

const ServerCheckResult ServerCheckResult::failed {};

ServerHostProbeService::ServerHostProbeService(TcpConnectProber &probeChannel, HostResolver &resolver)
    : m_probeChannel(probeChannel), m_resolver(resolver), m_pingService(probeChannel)
{
}

// No time, or one below 1 ms, counts as a failure. Probes giving none, 30, none, 35, none end on
// the fifth try with ok set and 65 / 2 = 32.5, returned as 33.
QCoro::Task<ServerCheckResult> ServerHostProbeService::runSeries(MsProbe probe, IsCancelled isCancelled)
{
    const auto cancelled = [&isCancelled] { return isCancelled && isCancelled(); };
    int successes = 0;
    int failures = 0;
    qint64 sum = 0;
    for (int i = 0; i < kSeriesTries && !cancelled(); ++i) {
        const std::optional<int> ms = co_await probe();
        // A cancellation during the probe drops the time it just gave, but earlier successes still
        // yield their mean.
        if (cancelled())
            break;
        if (!ms || *ms < 1) {
            if (++failures == kSeriesFailureLimit)
                break;
            continue;
        }
        sum += *ms;
        ++successes;
    }
    if (successes == 0)
        co_return ServerCheckResult::failed;
    co_return ServerCheckResult {true, int(std::lround(double(sum) / successes))};
}

QCoro::Task<ServerCheckResult> ServerHostProbeService::checkTcp(
    QString host, IsCancelled isCancelled, int port, std::chrono::milliseconds timeout)
{
    // Built apart from the co_await: GCC 12 mishandles a converted temporary in a co_await operand.
    MsProbe probe = [this, host, port, timeout] { return _tcpTry(host, port, timeout); };
    auto series = runSeries(std::move(probe), std::move(isCancelled));
    co_return co_await std::move(series);
}

QCoro::Task<std::optional<int>> ServerHostProbeService::_tcpTry(
    QString host, int port, std::chrono::milliseconds timeout)
{
    auto connect = m_probeChannel.tcpConnectMs(host, port, timeout);
    const std::optional<int> ms = co_await std::move(connect);
    // A negative time becomes no value; 0 passes here and is then a failure to runSeries.
    co_return ms && *ms >= 0 ? ms : std::nullopt;
}

QCoro::Task<ServerCheckResult> ServerHostProbeService::checkIcmp(
    QString host, IsCancelled isCancelled, std::chrono::milliseconds timeout)
{
    // The ping gets no canceller, so one under way runs to its end before runSeries notices a
    // cancellation.
    MsProbe probe = [this, host, timeout] { return m_pingService.icmpPingAdaptive(host, timeout); };
    auto series = runSeries(std::move(probe), std::move(isCancelled));
    co_return co_await std::move(series);
}

QCoro::Task<QStringList> ServerHostProbeService::resolveIps(QString host, std::chrono::milliseconds timeout)
{
    host = trimText(host);
    if (host.isEmpty() || host == QLatin1String("unknown"))
        co_return QStringList {};
    if (isIpLiteral(host))
        co_return QStringList {host};
    try {
        auto looking = lookupHostWithin(m_resolver, host, timeout);
        const HostLookupResult result = co_await std::move(looking);
        QStringList out;
        if (result.ok) {
            for (const QHostAddress &address : result.addresses) {
                const QString text = address.toString();
                // Repeated addresses are dropped and the resolver's order is kept.
                if (!out.contains(text))
                    out.append(text);
            }
        }
        co_return out;
    } catch (...) {
        co_return QStringList {};
    }
}

bool ServerHostProbeService::isIpLiteral(const QString &text)
{
    QHostAddress address;
    return address.setAddress(text) && (address.protocol() == QAbstractSocket::IPv4Protocol
                                           || address.protocol() == QAbstractSocket::IPv6Protocol);
}

} // namespace mirvo
