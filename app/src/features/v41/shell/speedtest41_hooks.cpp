/*
 * Chooses the server row for a node, supplies VPN hooks that refuse, and lets coroutines sleep
 * until a shared signal or a timeout. speedtest41Wake() fires the shared signal, which each
 * pending wait forwards to a signal of its own.
 */
#include "features/v41/shell/speedtest41_hooks.h"

#include "core/wake_signal.h"

#include <QTimer>


namespace mirvo {

std::optional<SubscriptionServer> speedtest41NodeRow(const QList<SubscriptionServer> &rows, int preferred,
    const std::function<bool(const SubscriptionServer &)> &matches, const std::function<bool()> &fallback)
{
    const bool hasPreferred = preferred >= 0 && preferred < rows.size();
    if (hasPreferred && matches(rows.at(preferred)))
        return rows.at(preferred);
    for (const SubscriptionServer &row : rows)
        if (matches(row))
            return row;
    // Asked only after no row matched, and only for an index in range: with 3 rows, a preferred of
    // 3 or -1 ends in none.
    if (hasPreferred && fallback())
        return rows.at(preferred);
    return std::nullopt;
}

Speedtest41FnVpn speedtest41RefusingVpn()
{
    return Speedtest41FnVpn([]() -> QCoro::Task<bool> { co_return false; }, []() -> QCoro::Task<bool> { co_return false; },
        [](QString) -> QCoro::Task<void> { co_return; },
        [](QString) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; });
}

WakeSignal &speedtest41WakeSignal()
{
    static WakeSignal signal;
    return signal;
}

QCoro::Task<void> speedtest41WaitForWake(std::chrono::milliseconds delay)
{
    // A wake-up of this wait alone, from either source; it ends the wait once however often it comes.
    WakeSignal woken;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &woken, &WakeSignal::wake);
    QObject::connect(&speedtest41WakeSignal(), &WakeSignal::woken, &woken, &WakeSignal::wake);
    timer.start(delay);
    // The signal and timer live in the coroutine frame until this resumes; destroying them then
    // drops their connections, so finished waits leave nothing on the shared signal.
    co_await woken.next();
}

void speedtest41Wake()
{
    speedtest41WakeSignal().wake();
}


} // namespace mirvo
