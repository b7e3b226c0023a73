#include "features/v41/speedtest41_controller/speedtest41_vpn.h"

#include "data/settings_store.h"
#include "features/v41/shell/speedtest41_flag_guard.h"

#include <exception>

namespace mirvo {

void PrefsSpeedtest41PauseFlag::set(const QString &node, const QDateTime &at)
{
    SettingsStore &store = SettingsStore::instance();
    store.setInt(Speedtest41FlagGuard::kPausedAtKey, at.toMSecsSinceEpoch());
    store.setString(Speedtest41FlagGuard::kPausedKey, node);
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
    if (!ms)
        return std::nullopt;
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(*ms, Qt::UTC);
    return at.isValid() ? std::optional<QDateTime>(at) : std::nullopt;
}

void PrefsSpeedtest41PauseFlag::clear()
{
    SettingsStore &store = SettingsStore::instance();
    store.remove(Speedtest41FlagGuard::kPausedKey);
    store.remove(Speedtest41FlagGuard::kPausedAtKey);
}

QCoro::Task<bool> speedtest41RecoverPausedVpn(std::function<void(const QString &)> log, Speedtest41FnVpn vpn, bool vpnOff)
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
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (!at || now < *at || at->secsTo(now) > kSpeedtest41RecoverWithinSecs) {
        PrefsSpeedtest41PauseFlag::clear();
        log(QStringLiteral("спидтест: флаг выключения VPN устарел, VPN не включаю"));
        co_return false;
    }
    log(QStringLiteral("спидтест: VPN был выключен замером и не вернулся, включаю (узел ") + *node + u')');
    bool back = false;
    try {
        co_await vpn.freezeNode(*node);
        back = co_await vpn.restore();
        if (back)
            co_await vpn.forceNode(*node);
    } catch (...) {
        back = false;
    }
    PrefsSpeedtest41PauseFlag::clear();
    log(back ? QStringLiteral("спидтест: VPN возвращён после замера") : QStringLiteral("спидтест: VPN вернуть не удалось"));
    co_return back;
}

} // namespace mirvo
