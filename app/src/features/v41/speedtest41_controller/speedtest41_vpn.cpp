/*
 * Keeps a marker in the settings while a speed test holds the VPN off, and uses it to bring the
 * VPN back later. The marker is two values, a node key and a time; the key alone decides whether a
 * marker exists, and the time decides whether it is still fresh. Recovery reads both, drives the
 * VPN hooks in a fixed order and then removes the marker. Store failures are swallowed here, so
 * they read as an absent value.
 */
#include "features/v41/speedtest41_controller/speedtest41_vpn.h"

#include "data/settings_store.h"
#include "features/v41/shell/speedtest41_flag_guard.h"

#include <exception>

namespace mirvo {

namespace {

// The widest span of time a stored marker may name, either side of 1970.
constexpr qint64 kDateRangeMs = 8'640'000'000'000'000;

} // namespace

Speedtest41FnVpn::Speedtest41FnVpn(FlagFn pause, FlagFn resume, FreezeFn freezeNode, ForceFn forceNode)
    : m_pause(std::move(pause))
    , m_resume(std::move(resume))
    , m_freezeNode(std::move(freezeNode))
    , m_forceNode(std::move(forceNode))
{
}

void PrefsSpeedtest41PauseFlag::set(const QString &expect, const QDateTime &at)
{
    try {
        SettingsStore &store = SettingsStore::instance();
        // The time goes in before the key: if the process dies between the two writes of a first
        // marker, a time without a key reads as no marker.
        store.setInt(Speedtest41FlagGuard::kPausedAtKey, at.toMSecsSinceEpoch());
        store.setString(Speedtest41FlagGuard::kPausedKey, expect);
    } catch (const std::exception &) {
    }
}

std::optional<QString> PrefsSpeedtest41PauseFlag::read()
{
    try {
        return SettingsStore::instance().getString(Speedtest41FlagGuard::kPausedKey);
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

std::optional<QDateTime> PrefsSpeedtest41PauseFlag::readSetAt()
{
    std::optional<qint64> ms;
    try {
        ms = SettingsStore::instance().getInt(Speedtest41FlagGuard::kPausedAtKey);
    } catch (const std::exception &) {
        return std::nullopt;
    }
    // The range is checked before the conversion, and a value outside it reads as no time, which
    // recovery treats as stale.
    if (!ms || *ms > kDateRangeMs || *ms < -kDateRangeMs)
        return std::nullopt;
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(*ms, Qt::UTC);
    return at.isValid() ? std::optional<QDateTime>(at) : std::nullopt;
}

void PrefsSpeedtest41PauseFlag::clear()
{
    try {
        SettingsStore &store = SettingsStore::instance();
        // The key goes first, so an interrupted removal leaves only a time, which recovery
        // ignores.
        store.remove(Speedtest41FlagGuard::kPausedKey);
        store.remove(Speedtest41FlagGuard::kPausedAtKey);
    } catch (const std::exception &) {
    }
}

// The VPN object is held by reference and used after suspension points, so it must live until the
// task completes.
QCoro::Task<bool> speedtest41RecoverPausedVpn(
    std::function<void(const QString &)> log, Speedtest41Vpn &vpn, bool vpnOff, const Clock &clock)
{
    const std::optional<QString> node = PrefsSpeedtest41PauseFlag::read();
    if (!node)
        co_return false;
    if (!vpnOff) {
        PrefsSpeedtest41PauseFlag::clear();
        log(QStringLiteral("спидтест: флаг выключения VPN снят, VPN уже включён"));
        co_return false;
    }
    const std::optional<QDateTime> at = PrefsSpeedtest41PauseFlag::readSetAt();
    const QDateTime now = clock.nowUtc();
    // A time in the future, as after the clock was set back, counts as stale too. The limit is 600
    // * 1000 = 600000 ms: a pause exactly that old is still undone, one of 600001 ms is not.
    if (!at || now < *at || at->msecsTo(now) > kSpeedtest41RecoverWithinSecs * 1000) {
        PrefsSpeedtest41PauseFlag::clear();
        log(QStringLiteral("спидтест: флаг выключения VPN устарел, VPN не включаю"));
        co_return false;
    }
    log(QStringLiteral("спидтест: VPN был выключен замером и не вернулся, включаю (узел ") + *node + u')');
    bool back = false;
    try {
        // The node is fixed before resuming so that the new connection starts on it. The switch
        // afterwards is an extra attempt whose returned key is ignored: ending on another node
        // still counts as back.
        co_await vpn.freezeNode(*node);
        back = co_await vpn.resume();
        if (back)
            co_await vpn.forceNode(*node);
    } catch (...) {
        // An exception from any of the three hooks is answered as not back.
        back = false;
    }
    // Removed only after the attempt, whatever its outcome, so a failed resume is not repeated
    // from the same marker at the next start.
    PrefsSpeedtest41PauseFlag::clear();
    log(back ? QStringLiteral("спидтест: VPN возвращён после замера") : QStringLiteral("спидтест: VPN вернуть не удалось"));
    co_return back;
}

} // namespace mirvo
