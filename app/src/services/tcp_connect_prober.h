#pragma once

// The runner's TCP connect probe as the latency services need it. The app's wrapper of the
// "mirvo/net_probe" channel provides it in the program; tests give their own.

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <optional>

namespace mirvo {

class TcpConnectProber {
public:
    virtual ~TcpConnectProber() = default;
    // Milliseconds of one connect (≥ 0), or nothing when it failed for any reason.
    virtual QCoro::Task<std::optional<int>> tcpConnectMs(QString host, int port, std::chrono::milliseconds timeout) = 0;
    // Makes the runner read its adapter list afresh at the next probe.
    virtual QCoro::Task<void> invalidateAdapterCache() = 0;
};

} // namespace mirvo
