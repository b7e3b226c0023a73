#pragma once

// The speed test's hold on the VPN as the rest of the program sees it: the four hooks through
// which the shell turns the VPN off and on for it, the marker a test leaves in the settings while
// the VPN is off (it survives a crash), and the start-up recovery that brings the VPN back when a
// test could not.

#include <QCoroTask>
#include <QDateTime>
#include <QString>

#include <functional>
#include <optional>

namespace mirvo {

struct Speedtest41FnVpn {
    std::function<QCoro::Task<bool>()> pause; // true when the VPN is off
    std::function<QCoro::Task<bool>()> restore; // true when the VPN is on again
    std::function<QCoro::Task<void>(QString node)> freezeNode; // the next connection uses this node
    std::function<QCoro::Task<std::optional<QString>>(QString node)> forceNode; // the node now in use
};

// "speedtest-vpn-paused" (the node key) and "speedtest-vpn-paused-at" (UTC milliseconds); a
// failing store reads as no marker and writes nothing.
struct PrefsSpeedtest41PauseFlag {
    static void set(const QString &node, const QDateTime &at = QDateTime::currentDateTimeUtc());
    static std::optional<QString> read();
    static std::optional<QDateTime> readSetAt();
    static void clear();
};

// At most this long after a pause the next start turns the VPN back on.
inline constexpr qint64 kSpeedtest41RecoverWithinSecs = 600;

// With a marker and the VPN off, a pause of at most ten minutes ago is undone with the marker's
// node; the marker goes in every case. Answers whether the VPN came back.
QCoro::Task<bool> speedtest41RecoverPausedVpn(std::function<void(const QString &)> log, Speedtest41FnVpn vpn, bool vpnOff);

} // namespace mirvo
