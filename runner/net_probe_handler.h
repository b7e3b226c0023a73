#pragma once

#include "engine/method_channel.h"
#include "runner/os/net_bypass_routes.h"
#include "runner/os/net_tcp_probe.h"
#include "runner/os/net_uplink_watch.h"

#include <QThreadPool>

#include <functional>

namespace mirvo {

// Answers the app's calls on "mirvo/net_probe": the physical uplink and its kind, the uplink
// watch, bypass host routes, the TCP and SOCKS probes and the probe log's path. It also carries
// the runner's "uplinkChanged" calls to the app while the uplink watch runs.
class NetProbeHandler {
public:
    static constexpr char kChannelName[] = "mirvo/net_probe";

    struct Options {
        ProbeSettings probe;
        // Runs one probe ("tcpConnect" or "socksHttpHead") on a thread of its own; throws when no
        // thread can be started.
        std::function<void(std::function<void()>)> startWorker;
    };

    explicit NetProbeHandler(BinaryMessenger &messenger) : NetProbeHandler(messenger, Options {}) { }
    NetProbeHandler(BinaryMessenger &messenger, Options options);
    // Stops the uplink watch; the routes stay, as the app's clean-up calls expect.
    ~NetProbeHandler();

private:
    void handle(const MethodCall &call, const std::shared_ptr<MethodResult> &result);
    void startTcpConnect(const QVariantMap *arguments, const std::shared_ptr<MethodResult> &result);
    void startSocksHttpHead(const QVariantMap &arguments, const std::shared_ptr<MethodResult> &result);
    // Runs a change of the host routes after the ones asked before it, off the GUI thread: each
    // is a call to the network helper, which may first have to be started and asked for.
    void changeRoutes(std::function<QVariant()> change, const std::shared_ptr<MethodResult> &result);
    void sendUplinkChanged();

    Options options_;
    MethodChannel channel_;
    BypassHostRoutes routes_;
    // One thread, so the route changes keep their order; ends (waiting for them) before routes_.
    QThreadPool routeWork_;
    UplinkWatch uplinkWatch_;
};

} // namespace mirvo
