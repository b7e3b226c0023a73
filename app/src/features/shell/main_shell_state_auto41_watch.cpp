// Watching a running auto 4.1 session: the core holds the node, the shell reads its state while
// a screen that shows it is in front, keeps the node each pool held across restarts, announces the
// mobile pool, and after a resume or a cold start asks the core for one route check (and a heal
// when the check fails). After every wait the controller may be gone; each step checks first.
#include "features/shell/main_shell_state.h"

#include "core/detached_task.h"
#include "data/app_preferences.h"
#include "diagnostics/vpn_system_log.h"
#include "features/v41/servers/servers_auto41.h"
#include "features/v41/shell/shell41_nav.h"
#include "native/tunnel_channel.h"
#include "ui/app_user_banner.h"

#include <QPointer>

namespace mirvo {

namespace {

// The line message a check or heal leaves for its verdict; `failed` only after a check, where
// the heal that follows tells the user it is switching.
std::optional<Auto41Message> auto41CheckMessageFor(Auto41Verdict verdict, bool afterHeal)
{
    switch (verdict) {
    case Auto41Verdict::failed:
        return afterHeal ? std::nullopt : std::optional<Auto41Message>(Auto41Message::internetProblem);
    case Auto41Verdict::networkDown:
        return Auto41Message::noNetwork;
    case Auto41Verdict::noWorking:
        return Auto41Message::noWorking;
    case Auto41Verdict::spilledLte:
        return Auto41Message::lte;
    case Auto41Verdict::noAlternative:
        return Auto41Message::noAlternative;
    // Verdicts such as `ok` and `switched` land here; passing the empty result on clears a line
    // left by an earlier check.
    default:
        return std::nullopt;
    }
}

} // namespace

// The timer fires first after a full period, so one read is made at once to give the screens a
// state without that delay.
void MainShellState::_auto41StartPolling()
{
    _auto41RestartPollTimer();
    runDetached(_auto41PollOnce(), "reading the core's auto state");
}

// Cancelling first makes a repeated call start a fresh full period instead of depending on what
// the timer was doing.
void MainShellState::_auto41RestartPollTimer()
{
    autoMode._auto41PollTimer.cancel();
    autoMode._auto41PollTimer.startPeriodic(
        autoMode._auto41PollPeriod, [this] { runDetached(_auto41PollOnce(), "reading the core's auto state"); });
}

// Unlike a stop, a pause keeps the last state and message, so the screens go on showing them until
// polling restarts.
void MainShellState::_auto41PausePollTimer()
{
    autoMode._auto41PollTimer.cancel();
}

void MainShellState::_auto41StopPolling()
{
    autoMode._auto41PollTimer.cancel();
    autoMode._auto41MessageTimer.cancel();
    autoMode._auto41State.reset();
    autoMode._auto41StateAt.reset();
    autoMode._auto41Message.reset();
    autoMode._auto41MessageAt.reset();
    _ui41ResetCoreNodeCountry();
}

std::optional<Auto41State> MainShellState::_auto41ReadState()
{
    return Auto41State::tryParse(_tunnel->mirvoAutoState());
}

// A tick does nothing unless the session is active, the VPN is connected, the app is in the
// foreground and a screen that shows the state is in front. On the older interface that screen is
// the tab with index 0.
QCoro::Task<void> MainShellState::_auto41PollOnce()
{
    if (!mounted() || !autoMode._auto41SessionActive || !conn._vpnConnected)
        co_return;
    const bool shown = _ui41Active() ? (_shell41Nav && auto41PollScreenVisible(*_shell41Nav)) : legacy._legacyTabIndex == 0;
    if (!shown || !_appForegroundForVpnProbe())
        co_return;
    std::optional<Auto41State> state = _auto41ReadState();
    if (!mounted() || !autoMode._auto41SessionActive)
        co_return;
    // Pins are read only for a profile this shell built, and only until a read succeeds; building
    // the next profile resets them. The helper gets the profile text captured here together with a
    // way to fetch the present one and the pins.
    if (autoMode._auto41OwnProfile && !autoMode._auto41DialPins && autoMode._auto41Profile) {
        const QString profileJson = autoMode._auto41Profile->profileJson;
        const std::function<std::optional<QString>()> current = [this]() -> std::optional<QString> {
            return autoMode._auto41Profile ? std::optional<QString>(autoMode._auto41Profile->profileJson) : std::nullopt;
        };
        const std::function<DialPinMap()> readPins = [this] { return _tunnel->currentDialPins(); };
        if (std::optional<DialPinMap> pins = auto41ReadDialPinsFor(profileJson, current, readPins))
            autoMode._auto41DialPins = std::move(pins);
    }
    _auto41ApplyState(std::move(state));
}

// Takes over a reading from the core, where an empty one means no readable state. The former
// notice, line and key are captured before the fields are overwritten, because the announcement
// and the redraw at the end are decided by comparing old with new.
void MainShellState::_auto41ApplyState(std::optional<Auto41State> state)
{
    ShellAutoModeFields &a = autoMode;
    // A missing state has the same key as an inactive one with no uplink, so going from one to the
    // other does not cause a redraw by itself.
    const auto changeKey = [](const std::optional<Auto41State> &s) {
        return s ? std::tuple {s->active, s->onLte(), s->uplink} : std::tuple {false, false, QString()};
    };
    const Auto41Notice previousNotice = a._auto41State ? a._auto41State->notice : Auto41Notice::none;
    const std::optional<Auto41Message> previousLine = _auto41LineMessage();
    const auto previousKey = changeKey(a._auto41State);

    a._auto41State = state;
    a._auto41StateAt = state ? std::optional<QDateTime>(QDateTime::currentDateTime()) : std::nullopt;
    _ui41SyncCoreNodeCountry(state);

    if (state && state->isHolding()) {
        const std::optional<QString> key = auto41HostPortKey(state->host, state->port);
        const QString pool = state->currentPoolKey();
        // The node is remembered per pool and stored only when it differs. If the regular pool
        // holds a:443 over ten polls, the preference is written once; a move to b:443 writes it
        // again.
        if (key && a._auto41LastWorking.value(pool) != *key) {
            QMap<QString, QString> lastWorking = a._auto41LastWorking;
            lastWorking.insert(pool, *key);
            a._auto41LastWorking = std::move(lastWorking);
            a._auto41StartNodeKey.reset();
            runDetached(_prefs->setAuto41LastWorking(pool, *key), "storing the node the core holds");
        }
    }

    const Auto41Notice notice = state ? state->notice : Auto41Notice::none;
    // Announced on the change into `lte` only: none, lte, lte gives one banner, and a return to
    // none followed by lte gives another.
    if (notice == Auto41Notice::lte && previousNotice != Auto41Notice::lte && mounted()) {
        VpnSystemLog::instance().append(autoTierSwitchLogLine(AutoTier::lte, QStringLiteral("core")));
        _showBanner(AppUserMessageKind::warning, _auto41MessageText(Auto41Message::lte));
    }

    // The empty setState only asks for a redraw. The line is computed again here with the current
    // time, so a message whose time has run out can trigger it too.
    if (_auto41LineMessage() != previousLine || notice != previousNotice || changeKey(state) != previousKey)
        setState([] {});
    if (mounted())
        _ui41OnAutoMessage();
}

std::optional<Auto41Message> MainShellState::_auto41LineMessage() const
{
    const Auto41Notice notice = autoMode._auto41State ? autoMode._auto41State->notice : Auto41Notice::none;
    return auto41LineMessage(autoMode._auto41Message, autoMode._auto41MessageAt, notice, QDateTime::currentDateTime());
}

QCoro::Task<void> MainShellState::_auto41MaybeCheckRoute()
{
    ShellAutoModeFields &a = autoMode;
    // The fields are read afresh at each call, while `connected` and `now` come from the caller;
    // this lets the same rule be applied before and after the status wait.
    const auto decide = [this](bool connected, const QDateTime &now) {
        return auto41ForegroundCheckDecision({.autoSession = autoMode._auto41SessionActive,
            .busy = autoMode._auto41CheckBusy,
            .lastCheckAt = autoMode._auto41LastCheckAt,
            .lastSuccessAt = autoMode._auto41LastCheckOkAt,
            .connected = connected,
            .now = now,
            .vpnWanted = conn._vpnUserWants});
    };
    const QDateTime now = QDateTime::currentDateTime();
    // Asked first as if connected, so the tunnel is not queried when the other conditions already
    // rule a check out. The second decision uses the real status and also sees a check that began
    // during the wait.
    if (decide(true, now) != Auto41CheckDecision::run)
        co_return;
    const QPointer<MainShellState> alive(this);
    bool running = false;
    try {
        running = co_await _tunnel->status();
    } catch (const std::exception &) {
        co_return;
    }
    if (!alive || !mounted() || decide(running, now) != Auto41CheckDecision::run)
        co_return;
    // No wait lies between the decision above and this line, so overlapping calls cannot both find
    // the flag clear. Each way out below has to clear it while the controller exists, or further
    // checks would see a check still in progress.
    a._auto41CheckBusy = true;
    a._auto41LastCheckAt = now;
    const auto attached = [alive] { return alive && alive->mounted() && alive->autoMode._auto41SessionActive; };
    try {
        const QString checkRequest = auto41CheckRouteRequest(false);
        const std::optional<QString> checkAnswer = co_await _tunnel->mirvoCheckRoute(checkRequest);
        if (!attached()) {
            if (alive)
                alive->autoMode._auto41CheckBusy = false;
            co_return;
        }
        const Auto41RouteResult check = Auto41RouteResult::parse(checkAnswer);
        if (check.verdict == Auto41Verdict::ok) {
            a._auto41LastCheckOkAt = QDateTime::currentDateTime();
            _auto41SetCheckMessage(std::nullopt);
        } else {
            _auto41SetCheckMessage(auto41CheckMessageFor(check.verdict, false));
        }
        // Only `failed` leads to a heal request. For the other verdicts, a missing network for
        // instance, the message set above is the whole reaction.
        if (check.verdict == Auto41Verdict::failed) {
            VpnSystemLog::instance().append(QStringLiteral("АВТО 4.1: проверка 24 КБ не прошла (") + check.detail
                + QStringLiteral(") — просим ядро сменить сервер"));
            const QString healRequest = auto41CheckRouteRequest(true);
            const std::optional<QString> healAnswer = co_await _tunnel->mirvoCheckRoute(healRequest);
            if (!attached()) {
                if (alive)
                    alive->autoMode._auto41CheckBusy = false;
                co_return;
            }
            const Auto41RouteResult heal = Auto41RouteResult::parse(healAnswer);
            // A switch to another server counts as a success just as `ok` does, so the time of the
            // last good check moves on and feeds the next decision.
            if (heal.verdict == Auto41Verdict::ok || heal.verdict == Auto41Verdict::switched)
                a._auto41LastCheckOkAt = QDateTime::currentDateTime();
            _auto41SetCheckMessage(auto41CheckMessageFor(heal.verdict, true));
        }
    } catch (const std::exception &) {
        if (alive)
            alive->_auto41SetCheckMessage(std::nullopt);
    }
    if (alive)
        alive->autoMode._auto41CheckBusy = false;
}

// The order matters: the attach can mark a running session as active, which the route check takes
// into account, and the final poll then reads the state left by a possible heal.
QCoro::Task<void> MainShellState::_auto41AfterResume(QCoro::Task<void> reconcile)
{
    const QPointer<MainShellState> alive(this);
    try {
        co_await std::move(reconcile);
    } catch (const std::exception &) {
        // The check below reads the tunnel's state itself.
    }
    if (!alive || !mounted())
        co_return;
    co_await _auto41AttachRunning();
    if (!alive || !mounted())
        co_return;
    co_await _auto41MaybeCheckRoute();
    if (!alive || !mounted())
        co_return;
    co_await _auto41PollOnce();
}

} // namespace mirvo
