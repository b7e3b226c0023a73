#pragma once

// Two small rules of the power button's display: whether it shows "on", and the uptime text.

#include <QDateTime>
#include <QString>

#include <optional>

namespace mirvo {

// False while disconnecting; true while the tunnel runs; during a ping sweep (which may stop the
// tunnel for a while) the user's wish; otherwise false. The connecting blink does not count.
bool vpnUiTreatAsConnected(bool pingSweepMode, bool connected, bool userWants, bool disconnecting);

// "hh:mm:ss" since `start`, with "dd" and "d " in front from one day on; "00:00:00" for a start
// in the future; none unless connected with a start.
std::optional<QString> vpnUptimeLabel(const std::optional<QDateTime> &start, bool connected, const QDateTime &now);

} // namespace mirvo
