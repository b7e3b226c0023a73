/*
 * Decides what a subscription refresh stores, when the next automatic one is due, and whether the
 * tunnel is still servable afterwards. The servability check is asked first, and only a negative
 * answer starts the attach, whose end reaches the waiting coroutine through a shared flag and
 * signal.
 */
#include "domain/subscription_refresh_policy.h"

#include "core/signal_wait.h"

#include <QObject>

#include <memory>

namespace mirvo {

namespace {

constexpr auto kAttachWait = std::chrono::seconds(3);

class AttachRelay : public QObject {
    Q_OBJECT
signals:
    void finished();
};

// Shared by the attach and its waiter, so the relay still exists when an attach finishes after the
// wait has timed out.
struct PendingAttach {
    bool done = false;
    AttachRelay relay;
};

QCoro::Task<void> runAttach(std::function<QCoro::Task<void>()> attach, std::shared_ptr<PendingAttach> pending)
{
    try {
        auto task = attach();
        co_await task;
    } catch (...) {
        // The caller only needs to know that the attempt is over.
    }
    // The flag covers an attach that ends before anyone listens for the signal; without it the
    // caller would sit out the full wait.
    pending->done = true;
    emit pending->relay.finished();
}

} // namespace

bool SubscriptionRefreshGuard::lostHostsUnexpectedly(
    const ParsedSubscription &previous, const ParsedSubscription &fresh)
{
    return fresh.servers.isEmpty() && !previous.servers.isEmpty() && !fresh.hasEmptyProfileMessages();
}

ParsedSubscription SubscriptionRefreshGuard::parsedToStore(
    const ParsedSubscription &previous, const ParsedSubscription &fresh)
{
    if (!lostHostsUnexpectedly(previous, fresh))
        return fresh;
    return fresh.withServers(previous.servers);
}

QDateTime subscriptionAdjustedNextAt(const QDateTime &regularDueAt, int failureCount,
    std::chrono::milliseconds updateInterval, const std::optional<QDateTime> &lastFailureAt)
{
    if (failureCount < 1 || !lastFailureAt)
        return regularDueAt;
    // With two failures and a one-hour interval the step is 300 s: a last failure at 12:00 gives
    // 12:05, which replaces a due time of 12:03 but not one of 12:30. A two-minute interval would
    // give 12:02 instead.
    const std::chrono::milliseconds step = failureCount == 1 ? std::chrono::seconds(60)
        : failureCount == 2                                  ? std::chrono::seconds(300)
                                                             : std::chrono::seconds(900);
    const QDateTime candidate = lastFailureAt->addMSecs(std::min(updateInterval, step).count());
    return candidate > regularDueAt ? candidate : regularDueAt;
}

QCoro::Task<bool> vpnServableAfterRefresh(
    std::function<QCoro::Task<void>()> attachAutoSession, std::function<bool()> isServable)
{
    if (isServable())
        co_return true;
    auto pending = std::make_shared<PendingAttach>();
    // An attach that outlives the wait goes on by itself; nothing waits for it any more.
    auto attach = runAttach(std::move(attachAutoSession), pending);
    // A QCoro task starts running at once, so an attach that never suspends is already done here.
    if (!pending->done)
        co_await waitForSignal(&pending->relay, &AttachRelay::finished, kAttachWait);
    co_return isServable();
}

bool vpnServableDecision(bool autoModeActive, const std::function<bool()> &autoModePoolsUsable,
    const std::function<bool()> &selectedServerConnectable, bool ui41Active)
{
    if (autoModeActive && ui41Active)
        return autoModePoolsUsable();
    return selectedServerConnectable();
}

QCoro::Task<bool> vpnServableAfterRefresh(SubscriptionRefreshShell &shell)
{
    // Both lambdas refer to the shell, which must therefore stay alive until the answer is in.
    auto answer = vpnServableAfterRefresh([&shell] { return shell._attachAutoSessionBeforeStopCheck(); },
        [&shell] { return shell._isVpnServableAfterRefresh(); });
    co_return co_await answer;
}

} // namespace mirvo

#include "subscription_refresh_policy.moc"
