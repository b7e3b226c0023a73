// Stand-ins for the subscription family until it lands: the cache is restored as stored, and
// nothing is downloaded or added.
#include "features/shell/main_shell_state.h"

#include "data/multi_subscription_cache.h"

namespace mirvo {

QCoro::Task<void> MainShellState::_addSubscriptionFromUrl(QString)
{
    co_return;
}

QCoro::Task<void> MainShellState::_addSubscriptionFromRaw(QString)
{
    co_return;
}

void MainShellState::_showShareQrHint() { }

QCoro::Task<void> MainShellState::_fetchAndApplyOriginalSubscriptionWithRetry(QString, QString, bool)
{
    co_return;
}

QCoro::Task<void> MainShellState::_restoreSubscriptionsFromCache(bool excludeOriginal)
{
    QList<SubscriptionEntry> entries = co_await _subsCache->load();
    if (excludeOriginal)
        entries.removeIf([](const SubscriptionEntry &entry) { return entry.isOriginal; });
    setState([&] { subs._subscriptions = std::move(entries); });
}

} // namespace mirvo
