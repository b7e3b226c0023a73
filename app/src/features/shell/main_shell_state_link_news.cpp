// Another account's capture comes and goes without anything this window does: a program of that
// account that died leaves its capture refusing everyone's traffic, and that account's next start
// or stop lifts it. The window follows the machine's links and, once a burst of news is over,
// reads the capture again, so Home says so within seconds and stops saying so when it is gone.
#include "features/shell/main_shell_state.h"

#include "core/detached_task.h"
#include "native/link_watch.h"

namespace mirvo {

void MainShellState::_followLinks(std::unique_ptr<LinkWatch> watch)
{
    _linkWatch = std::move(watch);
    if (!_linkWatch)
        return;
    connect(_linkWatch.get(), &LinkWatch::settled, this,
        [this] { runDetached(_rereadCaptureAfterLinkNews(), "reading the capture after news of the links"); });
}

QCoro::Task<void> MainShellState::_rereadCaptureAfterLinkNews()
{
    if (!mounted() || !_linkWatch)
        co_return;
    // This user's own tunnel is watched by its watchdog and connectivity probe, and no other
    // capture can stand beside it.
    if (conn._vpnUserWants || conn._vpnConnected)
        co_return;
    // Start-up, a start, a stop or a sweep reads the capture itself; news that came meanwhile is
    // read once it is over.
    if (!startup._bootstrapDone || conn._vpnConnecting || conn._vpnStartInFlight || conn._vpnDisconnecting
        || pings._pingSweepMode || pings._pingViaOffPath || pings._holdNePoll) {
        _linkWatch->noteChange();
        co_return;
    }
    co_await _reconcileWindowsVpnOnForeground();
}

void MainShellState::_forgetOthersCaptureRefusal()
{
    // Only while Home still shows that refusal: another error written since stays.
    const auto &words = conn._lastErrorWords;
    const std::optional<QString> &shown = conn._lastError;
    if (!words
        || (words->code != corelib::CoreErrorCode::OtherUsersLeftCapture
            && words->code != corelib::CoreErrorCode::OtherUsersCapture)
        || !shown || (*shown != words->say(false) && *shown != words->say(true)))
        return;
    setState([this] {
        conn._lastError.reset();
        conn._lastErrorWords.reset();
        conn._tunnelStartError.reset();
    });
}

} // namespace mirvo
