#pragma once

// IPv4 host routes (/32, metric 1) that keep chosen traffic off the tunnel by pinning it to the
// physical uplink's gateway. Two independent sets: proxy routes for the servers of the running
// tunnel, replaced as a whole by each set and removed by their clear; ping routes for servers
// being measured, which accumulate until cleared and are also listed in "ping_routes.txt" so
// that the next start removes what a crash left behind.

#include "runner/os/net_interfaces.h"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace mirvo {

class BypassHostRoutes {
public:
    // Hosts are IPv4 literals; anything else is skipped. Each returns the number of routes made
    // (ping) or now recorded (proxy).
    int addPingBypassHostRoutes(const std::vector<std::string> &hosts);
    void clearPingBypassHostRoutes();
    int cleanupStalePingBypassHostRoutes();
    int setProxyBypassHostRoutes(const std::vector<std::string> &hosts);
    void clearProxyBypassHostRoutes();

private:
    std::mutex pingMutex_;
    std::vector<HostRoute> pingRoutes_;
    std::mutex proxyMutex_;
    std::vector<HostRoute> proxyRoutes_;
};

// The private folder of "ping_routes.txt": "MirvoVPN" in the local application-data folder
// ($LOCALAPPDATA, else the XDG data home), created on the way; none when no such folder is known.
std::optional<std::string> pingRoutesFolder();
std::vector<std::string> readPingRoutesFile();
void appendPingRouteHost(const std::string &host);
void deletePingRoutesFile();

} // namespace mirvo
