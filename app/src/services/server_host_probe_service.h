#pragma once

// The short probe series of the server information dialog (ICMP, TCP to a port, and the proxy
// ping through the same series runner) and its DNS lookup.

#include "services/server_ping_service.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

namespace mirvo {

class HostResolver;

struct ServerCheckResult {
    bool ok = false;
    std::optional<int> ms;

    static const ServerCheckResult failed;
    bool operator==(const ServerCheckResult &) const = default;
};

class ServerHostProbeService {
public:
    // Both must outlive the service.
    ServerHostProbeService(TcpConnectProber &probeChannel, HostResolver &resolver);

    // Up to 5 tries while not cancelled; the third failure ends the series. The mean of the
    // successes is rounded half away from zero.
    static QCoro::Task<ServerCheckResult> runSeries(MsProbe probe, IsCancelled isCancelled);
    QCoro::Task<ServerCheckResult> checkTcp(
        QString host, IsCancelled isCancelled, int port, std::chrono::milliseconds timeout);
    QCoro::Task<ServerCheckResult> checkIcmp(QString host, IsCancelled isCancelled, std::chrono::milliseconds timeout);
    QCoro::Task<QStringList> resolveIps(QString host, std::chrono::milliseconds timeout);
    static bool isIpLiteral(const QString &text);

    ServerPingService &pingService() { return m_pingService; }

private:
    QCoro::Task<std::optional<int>> _tcpTry(QString host, int port, std::chrono::milliseconds timeout);

    TcpConnectProber &m_probeChannel;
    HostResolver &m_resolver;
    ServerPingService m_pingService;
};

} // namespace mirvo
