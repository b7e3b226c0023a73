#pragma once

// What the controller's source files share of one run, and not the page.

#include "core/wake_signal.h"
#include "features/v41/speedtest41_controller/speedtest41_controller.h"

namespace mirvo {

// Finished once; any number of coroutines may wait for it, before or after.
struct Speedtest41Controller::Completion {
    bool done = false;
    WakeSignal wake;

    void finish()
    {
        done = true;
        wake.wake();
    }
    static QCoro::Task<void> wait(std::shared_ptr<Completion> completion)
    {
        while (!completion->done)
            co_await completion->wake.next();
    }
};

struct Speedtest41Controller::Run {
    std::shared_ptr<Speedtest41Controller> self; // alive until the run has left
    qint64 generation = 0;
    Speedtest41StartRequest request;
    QString label; // "Cloudflare" or "Яндекс"
    QString signature; // the network at the start
    QString directSignature; // the network once the VPN was off (or at the direct leg's start)
    std::optional<QStringList> nodeAddresses;
    std::optional<QString> tunnelExit; // the tunnel's exit address
    std::optional<Speedtest41Source> builtIn; // the built-in source the tunnel leg measured
    std::optional<QString> echo; // the Yandex echo through the tunnel
    std::optional<bool> routeAnswer; // whether that echo came through the tunnel
};

} // namespace mirvo
