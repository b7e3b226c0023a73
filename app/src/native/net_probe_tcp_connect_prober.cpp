/*
 * Adapts the probe channel to the latency services' prober interface by forwarding both calls;
 * only the measured milliseconds get through, the error key is dropped.
 */
#include "native/net_probe_tcp_connect_prober.h"

namespace mirvo {

QCoro::Task<std::optional<int>> NetProbeTcpConnectProber::tcpConnectMs(
    QString host, int port, std::chrono::milliseconds timeout)
{
    // A failed probe carries an error key and no time, so the caller gets nothing, whatever the
    // cause was.
    const TcpConnectProbeResult result = co_await m_channel.tcpConnect(std::move(host), port, timeout);
    co_return result.ms;
}

QCoro::Task<void> NetProbeTcpConnectProber::invalidateAdapterCache()
{
    co_await m_channel.invalidateAdapterCache();
}

} // namespace mirvo
