#pragma once

// The physical uplink as the runner uses it: two cached lists of physical NICs (one for the TCP
// connect probe, one for the bypass routes and what the app sees) built from a fresh look at the
// system by the rules of net_physical.h.

#include "runner/os/net_physical.h"

#include <QString>
#include <QVariantMap>

#include <mutex>

namespace mirvo {

// A list refilled by its reader when empty or older than five seconds.
class PhysicalNicCache {
public:
    explicit PhysicalNicCache(bool probeVariant) : probeVariant_(probeVariant) { }

    std::vector<PhysicalNic> read();
    void invalidate();

private:
    const bool probeVariant_;
    std::mutex mutex_;
    std::vector<PhysicalNic> nics_;
    std::int64_t filledNs_ = 0;
};

// The probe variant writes its lines into the calling thread's probe record.
std::vector<PhysicalNic> enumeratePhysicalNics(bool probeVariant);

// Process-wide, never destroyed: detached probe workers may outlive everything else.
PhysicalNicCache &probeNicCache();
PhysicalNicCache &routeNicCache();

void invalidateAdapterCache();
std::vector<PhysicalNic> getCachedPhysicalNics();

// The candidate the bypass routes and the uplink use, from a fresh enumeration.
std::optional<PhysicalNic> findUplinkCandidate();
std::optional<PhysicalUplink> findPhysicalUplink();

// {"interface", "localAddress", "gateway", "ifIndex", "ifType"}, or empty without an uplink.
QVariantMap readPhysicalUplinkMap();
QString getUplinkKind();

} // namespace mirvo
