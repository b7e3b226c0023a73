/*
 * Decides whether the power button shows "on", and passes the uptime text on to the shared
 * formatter.
 */
#include "features/shell/vpn_connection_rules.h"

#include "features/v41/home/home41_rules.h"

namespace mirvo {

bool vpnUiTreatAsConnected(bool pingSweepMode, bool connected, bool userWants, bool disconnecting)
{
    // Tested first, so a tunnel still up while disconnecting already shows as off.
    if (disconnecting)
        return false;
    if (connected)
        return true;
    return pingSweepMode && userWants;
}

std::optional<QString> vpnUptimeLabel(const std::optional<QDateTime> &start, bool connected, const QDateTime &now)
{
    return VpnUptimeFormat::label(start, connected, now);
}

} // namespace mirvo
