#pragma once

// Bytes up and down through the tunnel during one connection. The core's counters start from
// zero at every core restart, and a connection may restart its core (a configuration applied to
// the running tunnel), so the totals of stopped cores are carried.

#include <QString>
#include <QtGlobal>

#include <optional>
#include <utility>

namespace mirvo {

struct TunnelTrafficStats {
    qint64 uploadBytes = 0;
    qint64 downloadBytes = 0;
    bool operator==(const TunnelTrafficStats &) const = default;
};

class TunnelTrafficSession {
public:
    void begin();
    // The running core's counts join the carried totals.
    void carryStoppedCore();
    // The core's cumulative counts; either one falling means the core restarted.
    void readCumulative(qint64 upload, qint64 download);
    TunnelTrafficStats totals() const;
    QString toString() const;

private:
    qint64 m_carriedUpload = 0;
    qint64 m_carriedDownload = 0;
    qint64 m_lastUpload = 0;
    qint64 m_lastDownload = 0;
};

// (upload, download) summed over the counted outbounds of the core's expvar document; nothing
// when no counted outbound is listed or the document is not what the core serves.
std::optional<std::pair<qint64, qint64>> outboundCumulativeFromExpvar(const QString &document);

} // namespace mirvo
