#pragma once

// What the shell's speed-test hooks share: the choice of a node's row and one process-wide
// wake-up for everything that waits on the power button.

#include "domain/subscription_models.h"
#include "features/v41/speedtest41_controller/speedtest41_vpn.h"

#include <QCoroTask>
#include <QList>

#include <chrono>
#include <functional>
#include <optional>

namespace mirvo {

class WakeSignal;

// The row at `preferred` when it matches; else the first matching row; else the preferred row
// when `fallback` holds; else none.
std::optional<SubscriptionServer> speedtest41NodeRow(const QList<SubscriptionServer> &rows, int preferred,
    const std::function<bool(const SubscriptionServer &)> &matches, const std::function<bool()> &fallback);

// Hooks with no shell behind them: the VPN is neither paused nor restored, no node is known.
Speedtest41FnVpn speedtest41RefusingVpn();

// Every wait on the power button re-checks at once.
void speedtest41Wake();
// What those waits listen to.
WakeSignal &speedtest41WakeSignal();
// Until the next wake-up or `delay`, whichever comes first.
QCoro::Task<void> speedtest41WaitForWake(std::chrono::milliseconds delay);

} // namespace mirvo
