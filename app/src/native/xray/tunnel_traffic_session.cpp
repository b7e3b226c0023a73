/*
 * Keeps the traffic totals of one connection steady across core restarts. Counts read by
 * outboundCumulativeFromExpvar() are meant for readCumulative(), and totals() is the carried part
 * plus the last reading. begin() sets all of it back to zero for a new connection.
 */
#include "native/xray/tunnel_traffic_session.h"

#include "core/json.h"
#include "native/xray/tunnel_traffic_stats.h"

namespace mirvo {

void TunnelTrafficSession::begin()
{
    *this = TunnelTrafficSession();
}

// Zeroing the last reading after adding it makes a second call in a row harmless, and the next
// core's first reading cannot be carried by mistake.
void TunnelTrafficSession::carryStoppedCore()
{
    m_carriedUpload += m_lastUpload;
    m_carriedDownload += m_lastDownload;
    m_lastUpload = 0;
    m_lastDownload = 0;
}

void TunnelTrafficSession::readCumulative(qint64 upload, qint64 download)
{
    // Both directions are carried even if one fell, and before the new values overwrite the old.
    // After 1000/5000, a reading of 200/300 gives totals of 1200/5300.
    if (upload < m_lastUpload || download < m_lastDownload)
        carryStoppedCore();
    m_lastUpload = upload;
    m_lastDownload = download;
}

TunnelTrafficStats TunnelTrafficSession::totals() const
{
    return {m_carriedUpload + m_lastUpload, m_carriedDownload + m_lastDownload};
}

QString TunnelTrafficSession::toString() const
{
    return QStringLiteral("TunnelTrafficSession(carry=%1/%2 last=%3/%4)")
        .arg(m_carriedUpload)
        .arg(m_carriedDownload)
        .arg(m_lastUpload)
        .arg(m_lastDownload);
}

std::optional<std::pair<qint64, qint64>> outboundCumulativeFromExpvar(const QString &document)
{
    try {
        const auto root = parseJsonObject(document);
        if (!root)
            return std::nullopt;
        const auto stats = root->find("stats");
        if (stats == root->end() || !stats->is_object())
            return std::nullopt;
        const auto outbound = stats->find("outbound");
        if (outbound == stats->end() || !outbound->is_object())
            return std::nullopt;
        const auto count = [](const Json &counters, const char *key) -> qint64 {
            const auto value = counters.find(key);
            if (value == counters.end())
                return 0;
            if (value->is_number_integer())
                return value->get<qint64>();
            if (value->is_number_float())
                return qint64(value->get<double>());
            return 0;
        };
        qint64 upload = 0;
        qint64 download = 0;
        // Tells "no counted outbound" from "no traffic yet": a made-up 0/0 would look like a
        // restart to readCumulative().
        bool seen = false;
        for (const auto &[tag, counters] : outbound->items()) {
            if (!counters.is_object() || !isTrafficCountedOutboundTag(fromStdString(tag)))
                continue;
            seen = true;
            upload += count(counters, "uplink");
            download += count(counters, "downlink");
        }
        if (!seen)
            return std::nullopt;
        return std::pair {upload, download};
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

} // namespace mirvo
