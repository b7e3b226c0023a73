#pragma once

#include "engine/method_channel.h"

namespace mirvo {

// Answers the app's calls on "mirvo/net_probe": uplink watch, bypass host routes and the TCP
// and SOCKS probes. It also carries the runner's "uplinkChanged" calls to the app.
class NetProbeHandler {
public:
    static constexpr char kChannelName[] = "mirvo/net_probe";

    explicit NetProbeHandler(BinaryMessenger &messenger);

private:
    void handle(const MethodCall &call, const std::shared_ptr<MethodResult> &result);

    MethodChannel channel_;
};

} // namespace mirvo
