#pragma once

// The speed test's hold on the VPN as the rest of the program sees it: the four hooks through
// which the shell turns the VPN off and on for it, the marker a test leaves in the settings while
// the VPN is off (it survives a crash), and the start-up recovery that brings the VPN back when a
// test could not.

#include "core/clock.h"

#include <QCoroTask>
#include <QDateTime>
#include <QString>

#include <functional>
#include <optional>

namespace mirvo {

class Speedtest41Vpn {
public:
    virtual ~Speedtest41Vpn() = default;
    // True when the VPN is off; false when it was not on, the shell was busy or it stayed on.
    virtual QCoro::Task<bool> pause() = 0;
    // True when the VPN is on again.
    virtual QCoro::Task<bool> resume() = 0;
    // The next connection uses the node with this key.
    virtual QCoro::Task<void> freezeNode(QString expect) = 0;
    // The key of the node in use once the VPN is back, after trying to switch to `expect`.
    virtual QCoro::Task<std::optional<QString>> forceNode(QString expect) = 0;
};

// The hooks as four functions, in the order above.
class Speedtest41FnVpn final : public Speedtest41Vpn {
public:
    using FlagFn = std::function<QCoro::Task<bool>()>;
    using FreezeFn = std::function<QCoro::Task<void>(QString)>;
    using ForceFn = std::function<QCoro::Task<std::optional<QString>>(QString)>;

    Speedtest41FnVpn(FlagFn pause, FlagFn resume, FreezeFn freezeNode, ForceFn forceNode);

    QCoro::Task<bool> pause() override { return m_pause(); }
    QCoro::Task<bool> resume() override { return m_resume(); }
    QCoro::Task<void> freezeNode(QString expect) override { return m_freezeNode(std::move(expect)); }
    QCoro::Task<std::optional<QString>> forceNode(QString expect) override { return m_forceNode(std::move(expect)); }

private:
    FlagFn m_pause;
    FlagFn m_resume;
    FreezeFn m_freezeNode;
    ForceFn m_forceNode;
};

// "speedtest-vpn-paused" (the node key) and "speedtest-vpn-paused-at" (UTC milliseconds); a
// failing store reads as no marker and writes nothing, and no operation fails to its caller.
struct PrefsSpeedtest41PauseFlag {
    static void set(const QString &expect, const QDateTime &at = QDateTime::currentDateTimeUtc());
    static std::optional<QString> read();
    // Nothing when absent, not an integer or beyond the range of a date.
    static std::optional<QDateTime> readSetAt();
    static void clear();
};

// At most this long after a pause the next start turns the VPN back on.
inline constexpr qint64 kSpeedtest41RecoverWithinSecs = 600;

// With a marker and the VPN off, a pause of at most ten minutes ago is undone with the marker's
// node; the marker goes in every case. Answers whether the VPN came back.
QCoro::Task<bool> speedtest41RecoverPausedVpn(
    std::function<void(const QString &)> log, Speedtest41Vpn &vpn, bool vpnOff, const Clock &clock = *Clock::system());

} // namespace mirvo
