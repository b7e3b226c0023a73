#pragma once

// Name resolution behind a small seam: the tunnel start resolves proxy and control-plane hosts
// before the tunnel comes up, and tests script the answers instead of touching real DNS.

#include <QHostAddress>
#include <QList>
#include <QString>

#include <QCoroTask>

#include <chrono>

namespace mirvo {

struct HostLookupResult {
    // False when the lookup failed or ran out of time.
    bool ok = false;
    // Every answer in the resolver's order, of any address family.
    QList<QHostAddress> addresses;
};

class HostResolver {
public:
    virtual ~HostResolver() = default;
    // Looks the host up. May take as long as it likes; callers bound it with lookupHostWithin.
    // The resolver must outlive every lookup it started.
    virtual QCoro::Task<HostLookupResult> lookup(QString host) = 0;
};

// The system's resolver (QHostInfo).
class SystemHostResolver final : public HostResolver {
public:
    QCoro::Task<HostLookupResult> lookup(QString host) override;
};

// A dial lookup must never hold up a tunnel start for long.
inline constexpr std::chrono::milliseconds kHostLookupLimit {4000};

// The resolver's answer, or a failed result when it does not arrive within `limit` (the lookup
// itself is left to finish in the background). An exception from the resolver counts as failure.
QCoro::Task<HostLookupResult> lookupHostWithin(
    HostResolver &resolver, QString host, std::chrono::milliseconds limit = kHostLookupLimit);

} // namespace mirvo
