// Bringing the tunnel up and down and the connection state in line with the outcome. A start is
// single flight (a second caller joins the running one) and checks the lifecycle generation after
// every wait, so a stop or abort that happened meanwhile always wins: the start then stops what
// it may have brought up and never marks the VPN connected. Each wait also checks that the
// controller still exists: it can be deleted while the core answers.
#include "features/shell/main_shell_state.h"

#include "core/detached_task.h"
#include "data/app_preferences.h"
#include "diagnostics/vpn_system_log.h"
#include "features/shell/tunnel_failure_text.h"
#include "l10n/app_l10n.h"
#include "l10n/bilingual.h"
#include "native/tunnel_channel.h"
#include "native/windows_elevation.h"
#include "native/xray/windows_vpn_dns_app_routing.h"
#include "services/server_ping_service.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QCoroTimer>
#include <QElapsedTimer>
#include <QPointer>
#include <QPromise>
#include <QtConcurrent/QtConcurrentRun>

namespace mirvo {

namespace {

// The sleeps of one start add up to at most 30 x 200 ms = 6 s; the status questions asked in each
// round come on top of that.
constexpr int kStartPollCount = 30;
constexpr std::chrono::milliseconds kStartPollInterval {200};

// What the poll loop found. It stays none when the rounds run out without an answer, and the
// status question after the loop then decides.
enum class StartPollVerdict { none, up, failed };

} // namespace

// The first caller stores a future in conn and runs the body; a later caller waits on that future
// and returns. The later caller's silent and silentReason have no effect, and it gets no exception
// from the run it joined: only the first caller sees the rethrow. The outcome itself is read from
// conn.
QCoro::Task<void> MainShellState::_startTunnel(bool silent, std::optional<QString> silentReason)
{
    if (conn._startTunnelFuture) {
        // A copy of the future, because finish() resets the stored one while this caller may still
        // be waiting on it.
        QFuture<void> running = *conn._startTunnelFuture;
        co_await running;
        co_return;
    }
    // A request left from an earlier attempt would make superseded() true at once. It is cleared
    // below the join check, so a joining caller cannot wipe an abort meant for the running start.
    conn._connectAbortRequested = false;
    // Shared, so that the promise lives on in finish when the controller is gone, and so that the
    // lambda holding it can be copied.
    auto completer = std::make_shared<QPromise<void>>();
    completer->start();
    conn._startTunnelFuture = completer->future();
    conn._vpnStartInFlight = true;
    const QPointer<MainShellState> alive(this);
    // The in-flight flag falls before the future completes, so a caller resumed by it does not
    // find a start still marked as running. conn belongs to the controller, hence the check of
    // alive around each access.
    const auto finish = [this, alive, completer] {
        if (alive)
            conn._vpnStartInFlight = false;
        completer->finish(); // a joined caller goes on even when the controller is gone
        if (alive)
            conn._startTunnelFuture.reset();
    };
    try {
        co_await _startTunnelBody(silent, std::move(silentReason));
    } catch (...) {
        // Must run on the exception path too: with _startTunnelFuture left set, later calls would
        // join the old run and no new start would ever begin.
        finish();
        throw;
    }
    finish();
}

// Goes through the parameters, the rights, the core's start, the polling and a final status
// question, and leaves the result in conn. A failure reaches the user in two ways: an error found
// while polling is written inside the try and returns there, a thrown one is carried to the code
// below the handlers.
QCoro::Task<void> MainShellState::_startTunnelBody(bool silent, std::optional<QString> silentReason)
{
    const QPointer<MainShellState> alive(this);
    // Taken before the first wait. If this start began at generation 7 and _stopTunnel raises it
    // to 8 during a wait, the next superseded() is true.
    const int generation = conn._tunnelLifecycleGeneration;
    // Reads conn through this, so after a wait it may be called only once alive has been checked.
    const auto superseded = [this, generation] {
        return conn._tunnelLifecycleGeneration != generation || conn._connectAbortRequested;
    };

    // A coroutine cannot wait inside a handler, so a failure is taken out of the try first.
    std::optional<TunnelStartException> startFailure;
    std::optional<QString> otherFailure;
    try {
        if (silent) {
            const QString reason = silentReason.value_or(QString());
            VpnSystemLog::instance().append(QStringLiteral("Silent tunnel restart (") + reason + u')');
        } else {
            VpnSystemLog::instance().append(QStringLiteral("Start tunnel requested."));
        }

        // Without parameters the start ends here quietly: no error is set and the connection state
        // is not touched by this method.
        const std::optional<ShellTunnelStartParams> params = co_await _resolveTunnelStartParamsForSelectedServer(silent);
        if (!alive || !params)
            co_return;
        if (superseded()) {
            co_await _abortSupersededTunnelStart(generation);
            co_return;
        }

        // Asked of the network helper, which may have to start first: off the main thread.
        QFuture<bool> rightsAsked = QtConcurrent::run(windowsProcessIsElevated);
        const bool coreHasRights = co_await rightsAsked;
        if (!alive)
            co_return;
        if (!coreHasRights) {
            // False covers a refusal, a failure and a dismissed password dialog.
            // _runElevationDialog has done the telling by then, so nothing more is reported here.
            const bool elevated = co_await _runElevationDialog();
            if (!alive || !elevated)
                co_return;
            // The dialogs wait for a person, which leaves plenty of time for a stop. Without this
            // check the core would be started after the user had already turned the VPN off.
            if (superseded()) {
                co_await _abortSupersededTunnelStart(generation);
                co_return;
            }
        }

        autoMode._autoModeShapeRunning = params->autoModeShape;
        // Both flags must be set: with auto41 true but autoModeShape false there is no session,
        // and the polling after a successful start stays off.
        autoMode._auto41SessionActive = params->autoModeShape && params->auto41;
        autoMode._auto41BalancerRepaired = false;
        if (params->auto41)
            _auto41PrepareCheckUrl();

        TunnelStartParams request = _tunnelStartRequest(*params);
        // The core's start removes a capture its dead engine left: the kill switch ends here. One
        // another user's program left stays: the start's refusal says so.
        conn._vpnKillSwitchBlocked = false;
        conn._vpnOthersCaptureBlocked = false;
        conn._vpnOthersCaptureLive = false;
        // Returning without an exception does not yet mean connected; the loop below waits for the
        // status to say so. An exception from here goes to the handlers at the end of the try.
        co_await _tunnel->start(std::move(request));
        if (!alive)
            co_return;

        StartPollVerdict verdict = StartPollVerdict::none;
        QString startupError;
        int polls = 0;
        // Each round checks for a stop, sleeps, asks the status, looks for a startup error and
        // asks the status again. A tunnel first seen up in the third round has slept 3 x 200 ms =
        // 600 ms and logs polls=3. The status comes before the error, so a tunnel that is already
        // up wins over an error text.
        for (int poll = 0; poll < kStartPollCount && verdict == StartPollVerdict::none; ++poll) {
            if (superseded()) {
                co_await _abortSupersededTunnelStart(generation);
                co_return;
            }
            co_await QCoro::sleepFor(kStartPollInterval);
            if (!alive)
                co_return;
            polls = poll + 1;
            const bool upAtPoll = co_await _tunnel->status();
            if (!alive)
                co_return;
            if (upAtPoll) {
                verdict = StartPollVerdict::up;
                break;
            }
            const std::optional<QString> error = _tunnel->consumeStartupError();
            // An empty text does not count as a failure, and the polling goes on.
            if (error && !error->isEmpty()) {
                verdict = StartPollVerdict::failed;
                startupError = *error;
                break;
            }
            // Catches a tunnel that came up since the first question of this round, which saves a
            // further round of sleep.
            const bool upAfterError = co_await _tunnel->status();
            if (!alive)
                co_return;
            if (upAfterError)
                verdict = StartPollVerdict::up;
        }
        // Detached, so that writing a diagnostic line does not hold up the result of the start.
        runDetached(ProxyPingProbeLog::line(QStringLiteral("startTunnel poll done polls=") + QString::number(polls)),
            "writing the start poll line");

        if (!mounted())
            co_return;
        // The loop looks for a stop only at the start of a round, so one that came during its last
        // sleep or status question is caught here, before any outcome is written.
        if (superseded()) {
            co_await _abortSupersededTunnelStart(generation);
            co_return;
        }

        if (verdict == StartPollVerdict::failed) {
            const QString detail = VpnSystemLog::trimDetail(startupError);
            VpnSystemLog::instance().append(QStringLiteral("Tunnel failed: ") + detail);
            // While a ping sweep runs, the uptime is neither started nor cleared by a start or a
            // stop; the other outcomes in this file keep to the same condition.
            if (!pings._pingSweepMode)
                _clearVpnUptime();
            setState([&] {
                conn._vpnConnected = false;
                _setLastError([detail](bool russian) { return tunnelFailureText(detail, russian); });
                conn._tunnelStartError = detail;
                // The polled error is text alone. Writing Unspecified also replaces a code that an
                // earlier failure may have left.
                conn._tunnelStartCode = corelib::CoreErrorCode::Unspecified;
            });
            _rescheduleVpnConnectionProbe();
            co_return;
        }

        // This last answer sets the state, not the verdict. A tunnel that came up after the
        // thirtieth round still counts as connected, and one that dropped right after a good poll
        // does not.
        const bool up = co_await _tunnel->status();
        if (!alive)
            co_return;
        if (superseded()) {
            co_await _abortSupersededTunnelStart(generation);
            co_return;
        }
        if (!up && !mounted())
            co_return;
        if (superseded()) {
            co_await _abortSupersededTunnelStart(generation);
            co_return;
        }

        setState([&] {
            conn._vpnConnected = up;
            if (up) {
                conn._lastError.reset();
                conn._tunnelStartError.reset();
            } else {
                _setLastError(
                    [](bool russian) { return bilingual(russian, u"Tunnel did not start", u"Туннель не поднялся"); });
                // Has to follow _setLastError: read earlier, _lastError would still hold the
                // previous error.
                conn._tunnelStartError = conn._lastError;
                conn._tunnelStartCode = corelib::CoreErrorCode::Unspecified;
            }
        });
        _logVpnUiControlState(QStringLiteral("startTunnel_end"),
            {{QStringLiteral("connected"), up ? QStringLiteral("true") : QStringLiteral("false")},
                {QStringLiteral("silent"), silent ? QStringLiteral("true") : QStringLiteral("false")}});

        if (up) {
            // The country, label and address belong to the exit of the connection before this one,
            // and a silent restart may leave through another exit.
            _clearVpnExitCountry();
            if (!silent) {
                VpnSystemLog::instance().append(QStringLiteral("Tunnel status: connected."));
                if (!pings._pingSweepMode)
                    _beginVpnUptime();
            } else if (!pings._pingSweepMode) {
                // A silent restart keeps the running uptime.
                if (!conn._vpnConnectedSince)
                    _beginVpnUptime();
                else
                    _ensureVpnUptimeTickerRunning();
            }
            co_await _persistServerSlotForRaw(subs._selectedServerRaw);
            if (!alive)
                co_return;
            // Read from shared state after the wait above: a _stopTunnel that ran meanwhile has
            // cleared the flag, so polling is not started for a tunnel that is gone.
            if (autoMode._auto41SessionActive)
                _auto41StartPolling();
            // The flag is set only when the banner is shown. An empty filter or a failed reading
            // leaves it false, so the next connection looks again.
            if (!kCoreMatchesProcesses && !conn._appRulesLeftOutShown) {
                std::optional<WindowsVpnAppFilter> filter;
                // Has its own handler because the outer one would treat an unreadable preference
                // as a failed start, mark the VPN as not connected and abort a tunnel that is up.
                try {
                    auto reading = _prefs->getWindowsVpnAppFilter();
                    filter = co_await reading;
                } catch (const std::exception &) {
                    // Unread, the notice waits for the next connection.
                }
                if (!alive)
                    co_return;
                if (filter && !filter->paths.isEmpty()) {
                    conn._appRulesLeftOutShown = true;
                    _showBanner(AppUserMessageKind::warning,
                        _tr(QStringLiteral("Connected without your per-application rules: this program's VPN core "
                                           "cannot tell apps apart, so every app uses the VPN by the usual rules."),
                            QStringLiteral("Подключено без ваших правил для приложений: ядро VPN этой программы не "
                                           "различает приложения, поэтому все приложения работают через VPN по "
                                           "обычным правилам.")));
                }
            }
        } else {
            if (!pings._pingSweepMode)
                _clearVpnUptime();
            VpnSystemLog::instance().append(QStringLiteral("Tunnel status: not connected after start attempt."));
        }
        _rescheduleVpnConnectionProbe();
        runDetached(_syncPlatformShellTray(), "refreshing the tray after a start");
        // The normal ways through the try end in a co_return, so the code below the handlers runs
        // only after a caught exception.
        co_return;
    } catch (const TunnelStartException &error) {
        startFailure = error;
    } catch (const std::exception &error) {
        otherFailure = QString::fromUtf8(error.what());
    }

    if (!alive)
        co_return;
    // One of the two is set here, since each handler fills its own, so otherFailure can be
    // dereferenced when startFailure is empty. An exception that is not a std::exception never
    // gets this far: it leaves through _startTunnel, which finishes the future and rethrows it.
    const QString message = startFailure ? startFailure->message() : *otherFailure;
    VpnSystemLog::instance().append(QStringLiteral("Tunnel failed: ") + VpnSystemLog::trimDetail(message));
    if (!mounted())
        co_return;
    if (!pings._pingSweepMode)
        _clearVpnUptime();
    const corelib::CoreErrorCode coreCode
        = startFailure ? startFailure->coreCode() : corelib::CoreErrorCode::Unspecified;
    // The error is handed over as a function of the language, not as finished text. This general
    // wording stands unless one of the two codes below replaces it.
    std::function<QString(bool)> shown
        = [message, coreCode](bool russian) { return tunnelFailureText(message, coreCode, russian); };
    if (startFailure && startFailure->code() == u"tunnel_desktop_pending")
        shown = [](bool russian) {
            return bilingual(russian, u"VPN tunnel is not available on this desktop platform yet.",
                u"VPN-туннель на этой платформе пока недоступен.");
        };
    else if (startFailure && startFailure->code() == QLatin1String(TunnelStartException::kWintunAdminCode))
        shown = &MainShellState::_wintunAdminErrorText;
    setState([&] {
        conn._vpnConnected = false;
        conn._tunnelStartError = message;
        conn._tunnelStartCode = coreCode;
        _setLastError(std::move(shown), coreCode);
    });
    // Only an exception other than TunnelStartException also aborts the connect in progress. A
    // refusal by type ends with the state written above.
    if (otherFailure) {
        co_await _abortVpnConnectInProgress(false);
        if (!alive)
            co_return;
    }
    _rescheduleVpnConnectionProbe();
    runDetached(_syncPlatformShellTray(), "refreshing the tray after a failed start");
}

// Used as a plain function that takes only the language flag, so it must stay static and cannot
// read the controller's state.
QString MainShellState::_wintunAdminErrorText(bool russian)
{
    return bilingual(russian,
        u"Could not create the VPN adapter (TUN): the network helper has no administrator rights. Connect again and "
        u"give the administrator password for the network helper (pkexec), or install the app with \"sudo make "
        u"install\" so it connects without a password.",
        u"Не удалось создать VPN-адаптер (TUN): у сетевого помощника нет прав администратора. Подключитесь снова и "
        u"введите пароль администратора для сетевого помощника (pkexec) или установите приложение командой «sudo make "
        u"install» — тогда оно подключается без пароля.");
}

// True means that the rights were obtained and the start may go on. On the other ways out a live
// controller has set an error, shown a banner or both, so the caller can simply return.
QCoro::Task<bool> MainShellState::_runElevationDialog()
{
    const QPointer<MainShellState> alive(this);
    // Where the password cannot help (the helper would refuse this folder's core, or nothing can
    // ask for it), the window says what can, and asks for nothing.
    if (const std::optional<CoreRefusal> blocked = networkHelperElevationBlocked()) {
        _showElevationFailure(*blocked);
        co_return false;
    }
    // Stays empty when there are no prompts to ask with, or when the dialog gives no answer.
    std::optional<bool> askForPassword;
    if (_prompts) {
        auto dialog = _prompts->elevationRequired();
        askForPassword = co_await dialog;
        if (!alive)
            co_return false;
    }
    // Compared with true on purpose: an empty answer and a plain no both skip the password and end
    // at the last error below, without a banner.
    if (askForPassword == true) {
        // The authentication dialog waits for the person at the desktop: off the main thread.
        QFuture<bool> elevating = QtConcurrent::run(windowsTryRelaunchElevated);
        const bool elevated = co_await elevating;
        if (!alive)
            co_return false;
        if (elevated)
            co_return true;
        if (const std::optional<CoreRefusal> failure = networkHelperElevationFailure()) {
            _showElevationFailure(*failure);
            co_return false;
        }
        // The password dialog was dismissed: asking again is what Connect does.
        _showBanner(AppUserMessageKind::error,
            _tr(QStringLiteral("Could not start the network helper with administrator rights. Connect again to be "
                               "asked for the password, or install the app with \"sudo make install\"."),
                QStringLiteral("Не удалось запустить сетевой помощник с правами администратора. Подключитесь снова, "
                               "чтобы ввести пароль, или установите приложение командой «sudo make install».")));
        co_return false;
    }
    setState([this] { _setLastError(&MainShellState::_wintunAdminErrorText); });
    co_return false;
}

// Puts the refusal in the log twice, first in its own words and then in the English wording for
// the user. The same wording, in the interface language, becomes the last error and the banner.
void MainShellState::_showElevationFailure(const CoreRefusal &failure)
{
    VpnSystemLog::instance().append(QStringLiteral("network helper: ") + failure.words);
    // The lambda goes to _setLastError and can outlive the caller's local optional that failure
    // refers to, so it carries its own copy.
    const CoreRefusal said = failure;
    const auto say = [said](bool russian) {
        if (said.code != corelib::CoreErrorCode::Unspecified)
            return tunnelFailureText(said.words, said.code, russian);
        // Its English words are in the System log; what the user can do is the same.
        return networkHelperElevationFailedText(russian);
    };
    VpnSystemLog::instance().append(say(false));
    setState([&] { _setLastError(say, said.code); });
    _showBanner(AppUserMessageKind::error, say(_l10n()->isRussian()));
}

// Acts only when the lifecycle generation has moved on. A start from generation 7 that finds 8
// stops the core and clears the connected flag; with the generation still at 7, as after an abort
// request alone, it returns and changes nothing.
QCoro::Task<void> MainShellState::_abortSupersededTunnelStart(int generation)
{
    if (generation == conn._tunnelLifecycleGeneration)
        co_return;
    const QPointer<MainShellState> alive(this);
    try {
        co_await _tunnel->stop();
    } catch (const std::exception &) {
        // The stop or abort that overtook this start owns the outcome.
    }
    if (alive)
        setState([this] { conn._vpnConnected = false; });
}

// Clears the auto mode flags and raises the generation before it first waits, then stops the core,
// asks what is really running and writes that. An exception is kept in failure, so that both
// outcomes share the closing steps.
QCoro::Task<void> MainShellState::_stopTunnel()
{
    autoMode._autoModeShapeRunning = false;
    autoMode._auto41SessionActive = false;
    autoMode._auto41BalancerRepaired = false;
    _auto41StopPolling();
    // Before the first wait, so a start polling now cannot mark the VPN connected afterwards.
    _bumpTunnelLifecycleGeneration();
    _logVpnUiControlState(QStringLiteral("stopTunnel_begin"));

    const QPointer<MainShellState> alive(this);
    std::optional<QString> failure;
    try {
        VpnSystemLog::instance().append(QStringLiteral("Stop tunnel requested."));
        QElapsedTimer stopwatch;
        stopwatch.start();
        co_await _tunnel->stop();
        if (!alive)
            co_return;
        // Asked rather than assumed: a tunnel that outlived the stop is still shown as connected.
        const bool stillRunning = co_await _tunnel->status();
        if (!alive)
            co_return;
        // Covers the stop and the status question after it, in milliseconds.
        const QString elapsed = QString::number(stopwatch.elapsed());
        const QString running = stillRunning ? QStringLiteral("true") : QStringLiteral("false");
        runDetached(ProxyPingProbeLog::line(QStringLiteral("stopTunnel nativeRunning=") + running + QStringLiteral(" ms=") + elapsed),
            "writing the stop line");
        if (!mounted())
            co_return; // the window is being torn down: the core is stopped, the state left alone
        if (!pings._pingSweepMode)
            _clearVpnUptime();
        setState([&] {
            conn._vpnConnected = stillRunning;
            conn._vpnKillSwitchBlocked = false;
        });
        // Off is not done while another user's capture refuses this user's traffic: Home says so.
        const VpnTunnelTruth after = co_await _readTunnelTruth();
        if (!alive)
            co_return;
        // A starting answer is passed over, so whatever was noted before stays. mounted() is asked
        // again because the wait for the truth may have lasted into the teardown.
        if (mounted() && after != VpnTunnelTruth::starting)
            _noteOthersCapture(after);
        _logVpnUiControlState(QStringLiteral("stopTunnel_end"),
            {{QStringLiteral("nativeRunning"), running}, {QStringLiteral("ms"), elapsed}});
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    if (!alive)
        co_return;
    // After an exception the status is not asked again: the VPN is marked as not connected, and
    // the failure text goes to the UI log.
    if (failure) {
        if (mounted()) {
            if (!pings._pingSweepMode)
                _clearVpnUptime();
            setState([this] {
                conn._vpnConnected = false;
                conn._vpnKillSwitchBlocked = false;
            });
        }
        _logVpnUiControlState(QStringLiteral("stopTunnel_failed"), {}, *failure);
    }
    // Reached after a failed stop as well as a finished one, so the probe schedule and the tray
    // follow the new state either way.
    _ui41OnTunnelStopped();
    _rescheduleVpnConnectionProbe();
    runDetached(_syncPlatformShellTray(), "refreshing the tray after a stop");
}

// Ends more than the clock: what was learnt about the connection, its exit and its probe results,
// goes too. Code that only restarts the tunnel must not call it, or the running uptime is lost.
void MainShellState::_clearVpnUptime()
{
    conn._vpnUptimeTicker.cancel();
    conn._vpnConnectedSince.reset();
    _clearVpnExitCountry();
    _clearConnDisplayCaches();
    runDetached(_pingService->invalidateNetProbeAdapterCache(), "dropping the runner's adapter list");
    runDetached(_syncPlatformShellTray(), "refreshing the tray after the uptime ended");
}

// The maps are keyed by the raw server string. Once they are empty, the latency label on the
// button falls back to its dash until a new probe result arrives.
void MainShellState::_clearConnDisplayCaches()
{
    conn._connProbeTextByRaw.clear();
    conn._connProbeOkByRaw.clear();
    conn._connProbeLastOkTextByRaw.clear();
    conn._connProbeFailStreak = 0;
    conn._connProbeLastAt.reset();
}

void MainShellState::_clearVpnExitCountry()
{
    // Raised with each clearing, so that a lookup begun before it can be told from a later one and
    // its late answer need not be taken for the current exit.
    ++conn._vpnExitLookupGeneration;
    conn._vpnExitCountryCode.reset();
    conn._vpnExitNodeLabel.reset();
    conn._vpnExitIp.reset();
}

} // namespace mirvo
