/*
 * Keeps chosen IPv4 hosts off the tunnel with /32 routes through the physical uplink's gateway.
 * Both sets share one path: find the uplink once per call, turn a host into a route, hand it to
 * createHostRoute, and record it so that the matching clear can delete it. Each set has its own
 * mutex. Ping routes are also listed in a text file, which the stale clean-up reads back, so that
 * clean-up belongs before the first ping routes of a run: it deletes by destination and then
 * removes the file.
 */
#include "runner/os/net_bypass_routes.h"

#include "runner/os/net_private_files.h"
#include "runner/os/net_uplink.h"
#include "runner/os/net_util.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace mirvo {

namespace {

constexpr char kPingRoutesFileName[] = "ping_routes.txt";
constexpr std::uint32_t kBypassRouteMetric = 1;

// The uplink candidate whose gateway the routes go through, or none.
std::optional<PhysicalNic> bypassUplink()
{
    auto candidate = findUplinkCandidate();
    if (!candidate || !candidate->gateway.isV4())
        return std::nullopt;
    return candidate;
}

std::optional<HostRoute> bypassRouteTo(const std::string &host, const PhysicalNic &uplink)
{
    const auto destination = IpAddress::parseV4(host);
    if (!destination)
        return std::nullopt;
    return HostRoute {.ifIndex = uplink.ifIndex,
        .destination = *destination,
        .gateway = uplink.gateway,
        .metric = kBypassRouteMetric};
}

// Deletes every recorded route; one that cannot be deleted is dropped from the record all the same.
void removeRecordedRoutes(std::vector<HostRoute> &routes)
{
    // The caller holds the mutex that guards this vector.
    for (const HostRoute &route : routes)
        deleteHostRoute(route);
    routes.clear();
}

std::string bypassEnvValue(const char *name)
{
    // getenv gives null for an unset variable, so unset and set-but-empty look the same to the
    // fallbacks in pingRoutesFolder.
    const char *value = std::getenv(name);
    return value ? value : "";
}

} // namespace

std::optional<std::string> pingRoutesFolder()
{
    std::string base = bypassEnvValue("LOCALAPPDATA");
    if (base.empty())
        base = bypassEnvValue("XDG_DATA_HOME");
    if (base.empty() && !bypassEnvValue("HOME").empty())
        base = bypassEnvValue("HOME") + "/.local/share";
    if (base.empty())
        return std::nullopt;
    const std::string folder = base + "/MirvoVPN";
    ensurePrivateFolder(folder);
    return folder;
}

std::vector<std::string> readPingRoutesFile()
{
    const auto folder = pingRoutesFolder();
    if (!folder)
        return {};
    const int fd = openPrivateFile(*folder, kPingRoutesFileName, O_RDONLY);
    if (fd < 0)
        return {};
    std::string content;
    char buffer[4096];
    // Only the n bytes just read are appended, since the buffer still holds older data behind
    // them. The loop ends at 0 (end of file) or a negative result, and what was read by then is
    // kept.
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
        content.append(buffer, std::size_t(n));
    close(fd);

    std::vector<std::string> hosts;
    for (std::string &line : netutil::splitLines(content)) {
        // Hosts are written with "\r\n". A carriage return left on the line would make parseV4
        // refuse the host, and its stale route would stay.
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.pop_back();
        if (!line.empty())
            hosts.push_back(std::move(line));
    }
    return hosts;
}

void appendPingRouteHost(const std::string &host)
{
    if (const auto folder = pingRoutesFolder())
        appendPrivateFile(*folder, kPingRoutesFileName, host + "\r\n");
}

void deletePingRoutesFile()
{
    if (const auto folder = pingRoutesFolder())
        removePrivateFile(*folder, kPingRoutesFileName);
}

int BypassHostRoutes::addPingBypassHostRoutes(const std::vector<std::string> &hosts)
{
    if (hosts.empty())
        return 0;
    const auto uplink = bypassUplink();
    if (!uplink)
        return 0;
    // Held for the whole batch, so a clear from another thread runs before or after it and the
    // vector and the file change together.
    const std::lock_guard lock(pingMutex_);
    int created = 0;
    for (const std::string &host : hosts) {
        const auto route = bypassRouteTo(host, *uplink);
        // A route that is already there belongs to someone else: it is neither recorded nor
        // listed, so neither the clear nor the next start's clean-up takes it away.
        if (!route || createHostRoute(*route) != RouteCreate::Created)
            continue;
        pingRoutes_.push_back(*route);
        // Written straight after each route instead of once at the end, so a crash in mid-batch
        // leaves at most the newest route unlisted.
        appendPingRouteHost(host);
        ++created;
    }
    return created;
}

void BypassHostRoutes::clearPingBypassHostRoutes()
{
    const std::lock_guard lock(pingMutex_);
    // The routes go before the file: if the process dies in between, the list is still there for
    // the next start.
    removeRecordedRoutes(pingRoutes_);
    deletePingRoutesFile();
}

int BypassHostRoutes::cleanupStalePingBypassHostRoutes()
{
    const std::vector<std::string> hosts = readPingRoutesFile();
    int removed = 0;
    if (!hosts.empty() && readIpv4RouteTable()) {
        // The file holds hosts without interface or gateway, so deletion goes by destination. The
        // result counts routes, not hosts: one host with two /32 routes adds 2.
        for (const std::string &host : hosts)
            if (const auto destination = IpAddress::parseV4(host))
                removed += deleteHostRoutesTo(*destination);
    }
    deletePingRoutesFile();
    return removed;
}

int BypassHostRoutes::setProxyBypassHostRoutes(const std::vector<std::string> &hosts)
{
    // This takes proxyMutex_ itself, and std::mutex is not recursive, so it must come before the
    // lock below. The old set goes even when the list is empty or no uplink is found.
    clearProxyBypassHostRoutes();
    const auto uplink = bypassUplink();
    if (!uplink || hosts.empty())
        return 0;
    const std::lock_guard lock(proxyMutex_);
    int recorded = 0;
    for (const std::string &host : hosts) {
        const auto route = bypassRouteTo(host, *uplink);
        // A host listed twice is one route: recording it twice would count it twice.
        if (!route || std::find(proxyRoutes_.begin(), proxyRoutes_.end(), *route) != proxyRoutes_.end())
            continue;
        // One that exists already is taken over: the tunnel needs it exactly while it runs.
        const RouteCreate outcome = createHostRoute(*route);
        // Created and AlreadyExists both go on to be recorded, so the clear deletes either.
        if (outcome == RouteCreate::Failed)
            continue;
        proxyRoutes_.push_back(*route);
        ++recorded;
    }
    return recorded;
}

void BypassHostRoutes::clearProxyBypassHostRoutes()
{
    const std::lock_guard lock(proxyMutex_);
    removeRecordedRoutes(proxyRoutes_);
}

} // namespace mirvo
