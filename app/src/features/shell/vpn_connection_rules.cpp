#include "features/shell/vpn_connection_rules.h"

namespace mirvo {

bool vpnUiTreatAsConnected(bool pingSweepMode, bool connected, bool userWants, bool disconnecting)
{
    if (disconnecting)
        return false;
    if (connected)
        return true;
    return pingSweepMode && userWants;
}

std::optional<QString> vpnUptimeLabel(const std::optional<QDateTime> &start, bool connected, const QDateTime &now)
{
    if (!connected || !start)
        return std::nullopt;
    const qint64 seconds = std::max<qint64>(0, start->secsTo(now));
    const auto two = [](qint64 value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); };
    const qint64 days = seconds / 86400;
    const QString clock = two(seconds / 3600 % 24) + u':' + two(seconds / 60 % 60) + u':' + two(seconds % 60);
    return days > 0 ? two(days) + QStringLiteral("d ") + clock : clock;
}

} // namespace mirvo
