// The VPN pause of a direct leg measured from the app: the user's agreement, the VPN turned off
// through the shell's hooks, a watchdog that gives it back after 120 s whatever happens, and the
// one restore of a run that every way of ending the run waits for.
#include "features/v41/speedtest41_controller/speedtest41_controller.h"

#include "core/detached_task.h"
#include "features/v41/shell/speedtest41_flag_guard.h"
#include "features/v41/speedtest41_controller/speedtest41_run.h"

namespace mirvo {

// Gives true only once the VPN is off. A refusal and a failed pause both give false but leave
// different marks, m_directDeclined here and m_pauseFailed in pauseVpn. The generation is handed
// to check after the waits because the watchdog may have moved m_generation on in the meantime.
QCoro::Task<bool> Speedtest41Controller::confirmAndPause(std::shared_ptr<Run> run)
{
    const qint64 gen = run->generation;
    setPhase(Speedtest41Phase::confirming);
    const qint64 askedAt = wallMs();
    bool agreed = false;
    // With no callback set, agreed stays false, so the VPN is not turned off unasked.
    if (confirmPause) {
        // The copy lives in this coroutine's frame: replacing the member while the question is
        // open must not destroy the function object whose coroutine is still running.
        const std::function<QCoro::Task<bool>()> ask = confirmPause;
        try {
            agreed = co_await ask();
        } catch (...) {
            agreed = false;
        }
    }
    m_leftOutMs += wallMs() - askedAt;
    check(gen);
    if (!agreed) {
        m_directDeclined = true;
        log(QStringLiteral("спидтест: напрямую не мерили, отказ от выключения VPN"));
        co_return false;
    }
    co_await pauseVpn(run);
    // pauseVpn returns no value; its outcome is read from this flag.
    if (!m_vpnPaused)
        co_return false;
    closeDirect();
    co_return true;
}

// The flag, the guard, the watchdog and the stored marker are all set before the first co_await,
// so the coroutine never suspends with the VPN on its way off and nothing in place to bring it
// back. A failing freezeNode is ignored and the pause goes ahead.
QCoro::Task<void> Speedtest41Controller::pauseVpn(std::shared_ptr<Run> run)
{
    const qint64 gen = run->generation;
    const QString expect = m_node->expect;
    setPhase(Speedtest41Phase::pausing);
    // From here on the VPN counts as off because of this run, so even a failed pause is
    // followed by a restore, and the marker stays until one succeeds.
    m_vpnOff = true;
    // m_counted pairs this hold with a single release in restoreOnce.
    if (!m_counted) {
        m_counted = true;
        Speedtest41FlagGuard::hold();
    }
    startWatchdog(gen);
    PrefsSpeedtest41PauseFlag::set(expect, m_options.clock->nowUtc());
    const std::shared_ptr<Speedtest41Vpn> vpn = m_options.vpn;
    try {
        co_await vpn->freezeNode(expect);
    } catch (...) {
    }
    check(gen);

    const qint64 askedAt = wallMs();
    // Lets restoreOnce wait until the pause call has answered; a resume sent earlier could be
    // overtaken by the pause and leave the VPN off.
    const auto pending = std::make_shared<Completion>();
    m_pendingPause = pending;
    bool off = false;
    try {
        off = co_await vpn->pause();
    } catch (...) {
        off = false;
    }
    // Finished before the generation check, since a restore may be waiting for it precisely
    // because this run was stopped.
    pending->finish();
    m_leftOutMs += wallMs() - askedAt;
    check(gen);
    if (off) {
        m_vpnPaused = true;
    } else {
        m_pauseFailed = true;
        log(QStringLiteral("спидтест: напрямую не измерено, VPN не удалось выключить"));
    }
}

// The timer holds only a weak pointer, so it does not keep the controller alive, and it carries
// the generation so that firing for an older run has no effect.
void Speedtest41Controller::startWatchdog(qint64 generation)
{
    if (!m_watchdog)
        m_watchdog = m_options.clock->makeTimer();
    const std::weak_ptr<Speedtest41Controller> weak = weak_from_this();
    m_watchdog->start(vpnOffLimit, [weak, generation] {
        if (const std::shared_ptr<Speedtest41Controller> self = weak.lock())
            self->watchdogFired(generation);
    });
}

void Speedtest41Controller::stopWatchdog()
{
    if (m_watchdog)
        m_watchdog->cancel();
}

void Speedtest41Controller::watchdogFired(qint64 generation)
{
    if (!current(generation) || !running())
        return;
    // Moved on first, so that the coroutines of the stopped run no longer count as current when
    // they wake. The failed phase is set only after the restore.
    ++m_generation;
    closeBoth();
    m_failReason = Speedtest41FailReason::runTimeout;
    log(QStringLiteral("спидтест: VPN выключен дольше 120 с — замер снят, VPN возвращается"));
    runDetached(afterRestore([this] { m_phase = Speedtest41Phase::failed; }), "ending a speed test the VPN-off watchdog stopped");
}

QCoro::Task<void> Speedtest41Controller::afterRestore(std::function<void()> finish)
{
    const std::shared_ptr<Speedtest41Controller> self = shared_from_this();
    stopWatchdog();
    // m_vpnOff alone is not enough: restoreOnce clears it before it waits for forceNode, and an
    // ending that arrives then must still wait for m_restore.
    if (m_vpnOff || m_restore) {
        setPhase(Speedtest41Phase::restoring);
        co_await restore();
    }
    stopWatchdog();
    finish();
    notify();
}

QCoro::Task<void> Speedtest41Controller::restore()
{
    const std::shared_ptr<Speedtest41Controller> self = shared_from_this();
    // The first caller starts the restore and later ones join it. m_restore is set before the
    // detached task starts, so a call made while that task runs finds it and does not resume the
    // VPN twice.
    if (!m_restore) {
        m_restore = std::make_shared<Completion>();
        runDetached(restoreOnce(m_restore), "bringing the VPN back after a speed test");
    }
    const std::shared_ptr<Completion> done = m_restore;
    co_await Completion::wait(done);
}

QCoro::Task<void> Speedtest41Controller::restoreOnce(std::shared_ptr<Completion> done)
{
    const std::shared_ptr<Speedtest41Controller> self = shared_from_this();
    // Whatever happens below, the waiters are let go.
    struct FinishOnExit {
        std::shared_ptr<Completion> done;
        ~FinishOnExit() { done->finish(); }
    } finishOnExit {done};

    stopWatchdog();
    // Copied before the waits, because m_node may have changed by the time the VPN is back.
    const std::optional<QString> expect = m_node ? std::optional<QString>(m_node->expect) : std::nullopt;
    const qint64 startedAt = wallMs();
    if (const std::shared_ptr<Completion> pending = m_pendingPause)
        co_await Completion::wait(pending);

    const std::shared_ptr<Speedtest41Vpn> vpn = m_options.vpn;
    bool on = false;
    try {
        on = co_await vpn->resume();
    } catch (...) {
        on = false;
    }
    // Cleared even when resume failed; from here m_restoreFailed and the marker left in the
    // preferences tell of the failure.
    m_vpnOff = false;
    if (on) {
        if (expect) {
            std::optional<QString> now;
            try {
                now = co_await vpn->forceNode(*expect);
            } catch (...) {
                now.reset();
            }
            // Only an answer naming another node counts as a fallback. No answer or a throw leaves
            // m_fallbackNode as it was, and the restore still counts as done.
            if (now && *now != *expect) {
                m_fallbackNode = now;
                log(QStringLiteral("спидтест: узел ") + *expect + QStringLiteral(" недоступен, выбран другой: ") + *now);
            }
        }
        PrefsSpeedtest41PauseFlag::clear();
        log(QStringLiteral("спидтест: VPN включён обратно"));
    } else {
        m_restoreFailed = true;
        log(QStringLiteral("спидтест: VPN не включился обратно"));
    }
    if (m_counted) {
        m_counted = false;
        Speedtest41FlagGuard::release();
    }
    m_leftOutMs += wallMs() - startedAt;
}

} // namespace mirvo
