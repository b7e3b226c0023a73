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

// True for a name no resolver may answer: one under the special-use domain "invalid" (RFC 6761,
// 6.4), in any case, with or without the final dot.
bool neverResolves(const QString &host);

// The system's resolver (QHostInfo). A name that never resolves fails at once, without asking:
// where no resolver answers, asking would hold the caller until its time limit for an answer
// known beforehand.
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
