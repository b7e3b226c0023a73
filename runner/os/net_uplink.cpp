/*
 * Lists the physical adapters from the system's interfaces and IPv4 routes, and keeps the lists in
 * two process-wide caches. The probe and route caches share the enumeration but are filled and
 * emptied apart, so a probe's refresh leaves the route list alone. Uplink queries empty the route
 * cache first, so each one enumerates again; getCachedPhysicalNics accepts a list up to five
 * seconds old.
 */
#include "runner/os/net_uplink.h"

#include "runner/os/net_probe_log.h"

#include <chrono>

namespace mirvo {

namespace {

constexpr std::int64_t kNicCacheLifetimeNs = 5'000'000'000;

std::int64_t nicCacheClockNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

std::vector<PhysicalNic> enumeratePhysicalNics(bool probeVariant)
{
    const auto interfaces = enumerateNetInterfaces();
    // A failed enumeration looks the same to callers as a system without physical adapters.
    if (!interfaces)
        return {};
    NicLogger log;
    if (probeVariant)
        log = [](const std::string &line) { NetProbeLog::printf("%s", line.c_str()); };
    return physicalNicsFrom(*interfaces, readIpv4RouteTable(), log);
}

std::vector<PhysicalNic> PhysicalNicCache::read()
{
    const std::int64_t now = nicCacheClockNs();
    // Held during the enumeration, so concurrent readers wait for one refill and then share it.
    const std::lock_guard lock(mutex_);
    // An empty list is never treated as cached: without adapters, every read asks the system
    // again.
    if (nics_.empty() || now - filledNs_ > kNicCacheLifetimeNs) {
        nics_ = enumeratePhysicalNics(probeVariant_);
        filledNs_ = now;
    }
    return nics_;
}

void PhysicalNicCache::invalidate()
{
    const std::lock_guard lock(mutex_);
    nics_.clear();
    filledNs_ = 0;
}

PhysicalNicCache &probeNicCache()
{
    static auto *cache = new PhysicalNicCache(true);
    return *cache;
}

PhysicalNicCache &routeNicCache()
{
    static auto *cache = new PhysicalNicCache(false);
    return *cache;
}

void invalidateAdapterCache()
{
    probeNicCache().invalidate();
    routeNicCache().invalidate();
}

std::vector<PhysicalNic> getCachedPhysicalNics()
{
    return routeNicCache().read();
}

std::optional<PhysicalNic> findUplinkCandidate()
{
    routeNicCache().invalidate();
    return uplinkCandidate(getCachedPhysicalNics());
}

std::optional<PhysicalUplink> findPhysicalUplink()
{
    return physicalUplinkOf(findUplinkCandidate());
}

QVariantMap readPhysicalUplinkMap()
{
    const auto uplink = findPhysicalUplink();
    if (!uplink)
        return {};
    return {
        {QStringLiteral("interface"), QString::fromStdString(uplink->interface)},
        {QStringLiteral("localAddress"), QString::fromStdString(uplink->localAddress)},
        {QStringLiteral("gateway"), QString::fromStdString(uplink->gateway)},
        {QStringLiteral("ifIndex"), uplink->ifIndex},
        {QStringLiteral("ifType"), uplink->ifType},
    };
}

QString getUplinkKind()
{
    return QString::fromLatin1(uplinkKindOf(findPhysicalUplink()));
}

} // namespace mirvo
