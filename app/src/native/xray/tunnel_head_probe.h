#pragma once

// How long an HTTP request through the running tunnel takes: the app's own HTTP client first
// (its traffic follows the system routes into the tunnel), curl bound to the tunnel's address
// as a last resort.

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <optional>

namespace mirvo {

struct ConnectivityLatencyResult {
    std::optional<int> ms;
    std::optional<QString> error;

    static ConnectivityLatencyResult ok(int ms) { return {ms, std::nullopt}; }
    static ConnectivityLatencyResult failed(QString code) { return {std::nullopt, std::move(code)}; }
    bool operator==(const ConnectivityLatencyResult &) const = default;
};

inline constexpr char kConnProbeUserAgent[] = "MirvoVPN-conn-probe";
// The connectivity-check endpoint; the host is a setting, this is its default.
inline constexpr char kDefaultConnProbeUrl[] = "http://connectivitycheck.gstatic.com/generate_204";

// The tunnel facade's probe: nothing is requested unless the core runs and the tunnel's data
// plane is ready. Never raises; every failure is the error "no_reply".
QCoro::Task<ConnectivityLatencyResult> tunnelHeadProbeLatency(bool coreRunning, QString url, int timeoutSeconds);

QCoro::Task<std::optional<int>> windowsActiveTunnelCurlHeadMs(std::chrono::seconds timeout, QString url);

// The curl program the last resort runs; tests point it elsewhere.
void setTunnelCurlProgram(const QString &program);

std::optional<double> _parseCurlTtfbSec(const QString &text);

} // namespace mirvo
