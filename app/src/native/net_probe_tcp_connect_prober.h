#pragma once

// The latency services' TCP connect probe, answered by the runner's "mirvo/net_probe" channel.

#include "native/net_probe_channel.h"
#include "services/tcp_connect_prober.h"

namespace mirvo {

class NetProbeTcpConnectProber final : public TcpConnectProber {
public:
    QCoro::Task<std::optional<int>> tcpConnectMs(QString host, int port, std::chrono::milliseconds timeout) override;
    QCoro::Task<void> invalidateAdapterCache() override;

private:
    NetProbeChannel m_channel;
};

} // namespace mirvo
