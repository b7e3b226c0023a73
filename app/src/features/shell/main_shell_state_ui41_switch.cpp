// The change-server action of the v4.1 screens and the country of the node the core holds. In
// AUTO the core picks the node: a press asks it to move, the shell watches its state until the
// move shows and says where it went ("Germany → Finland"). A newer switch or a tunnel stop makes
// a running one stale: it then only logs its outcome.
#include "features/shell/main_shell_state.h"

#include "core/detached_task.h"
#include "diagnostics/vpn_system_log.h"
#include "features/v41/node_country41.h"
#include "features/v41/shell/shell41_nav.h"
#include "l10n/app_l10n.h"
#include "native/tunnel_channel.h"
#include "utils/country_names.h"

#include <QCoroTimer>
#include <QElapsedTimer>
#include <QPointer>

#include <iterator>

namespace mirvo {

namespace {

constexpr std::chrono::seconds kSwitchNoteLifetime {4};
constexpr std::chrono::milliseconds kAutoSupportRetryDelay {600};

// Gives the log word for an outcome: "switched" on success, "none" if there is no message,
// otherwise the name of the message.
QString switchOutcomeName(const Switch41Result &result)
{
    if (result.switched)
        return QStringLiteral("switched");
    if (!result.message)
        return QStringLiteral("none");
    // Indexed by the value of the message, so the names must stay in the order of the enum: value
    // 0 gives "internetProblem", value 1 "searching". The assertion below compares only the count
    // and would not notice two swapped names.
    static const char *const names[] = {"internetProblem", "searching", "noWorking", "noNetwork", "noAlternative",
        "switchFailed", "targetFailed", "notInPool", "autoUnavailable", "autoOnNextConnect", "helperNoAnswer", "lte",
        "autoGroupsWithoutServers"};
    static_assert(std::size(names) == std::size_t(Auto41Message::autoGroupsWithoutServers) + 1, "a name per message");
    return QString::fromLatin1(names[int(*result.message)]);
}

} // namespace

// Decides what a press means. A running switch comes first and swallows it. Manual mode opens the
// server list, an automatic session asks the core to move, and automatic mode without a session
// goes to _ui41AutoNoSession, which may attach to a running one and call back here.
QCoro::Task<void> MainShellState::_ui41ChangeServer()
{
    const bool manual = settings._smartVpnButtonMode == SmartVpnButtonMode::regular;
    const bool session = autoMode._auto41Supported && autoMode._auto41SessionActive;
    // The starting value covers automatic mode without a session, which none of the branches below
    // changes.
    Switch41Action action = Switch41Action::autoUnavailable;
    if (ui41._ui41Switching)
        action = Switch41Action::ignore;
    else if (manual)
        action = pings._smartConnectPhase == SmartConnectPhase::idle ? Switch41Action::openServerList : Switch41Action::ignore;
    else if (session)
        action = autoMode._auto41CheckBusy ? Switch41Action::ignore : Switch41Action::coreSwitch;
    if (action == Switch41Action::ignore)
        co_return;
    // Written after the ignored presses have been dropped, so those leave no line in the log.
    VpnSystemLog::instance().append(switch41PressLogLine(action, manual, autoMode._auto41State));
    switch (action) {
    case Switch41Action::openServerList:
        if (_shell41Nav)
            _shell41Nav->push(Sub41::servers);
        break;
    case Switch41Action::autoUnavailable:
        co_await _ui41AutoNoSession();
        break;
    case Switch41Action::coreSwitch:
        co_await _ui41CoreSwitch();
        break;
    case Switch41Action::ignore:
        break;
    }
}

// Connects the switch routine to the shell. Each callback may run after a suspension, so it checks
// for itself that the shell still exists.
Switch41Effects MainShellState::_auto41SwitchEffects(
    std::function<bool()> stale, std::function<void(const Auto41RouteResult &)> onResult)
{
    const QPointer<MainShellState> alive(this);
    Switch41Effects effects;
    effects.stale = stale;
    effects.onResult = std::move(onResult);
    effects.pollInterval = ui41._ui41SwitchPollInterval;
    effects.checkRoute = [alive](QString request) -> QCoro::Task<std::optional<QString>> {
        if (!alive)
            co_return std::nullopt;
        std::optional<QString> answer = co_await alive->_tunnel->mirvoCheckRoute(std::move(request));
        co_return answer;
    };
    effects.readState = [alive]() -> QCoro::Task<std::optional<Auto41State>> {
        std::optional<Auto41State> state;
        if (alive)
            state = alive->_auto41ReadState();
        co_return state;
    };
    effects.onState = [alive, stale](const std::optional<Auto41State> &state) {
        // A late answer of a stale switch must not overwrite the state of a newer session.
        if (alive && state && !stale())
            alive->_auto41ApplyState(state);
    };
    return effects;
}

// Asks the core for another node and reports the move. The outcome is logged even when stale,
// while messages, notes and country are touched only if the switch still counts. The flags set at
// the start are released at the end by whoever owns the current generation.
QCoro::Task<void> MainShellState::_ui41CoreSwitch()
{
    // If this switch takes number 5 and the tunnel then stops, _ui41OnTunnelStopped makes it 6 and
    // the comparison below reports stale.
    const int generation = ++ui41._ui41SwitchGeneration;
    const int lifecycle = conn._tunnelLifecycleGeneration;
    const QPointer<MainShellState> alive(this);
    const std::function<bool()> stale = [alive, generation, lifecycle] {
        return !alive || !alive->mounted() || !alive->autoMode._auto41SessionActive
            || alive->ui41._ui41SwitchGeneration != generation || alive->conn._tunnelLifecycleGeneration != lifecycle;
    };
    // State and flag are taken before the request, because both may already describe the new node
    // once the answer is here.
    const std::optional<Auto41State> atPress = autoMode._auto41State;
    const std::optional<QString> flagBefore = _islandFlagIso();
    _ui41SetSwitchNote(std::nullopt);
    ui41._ui41Switching = true;
    ui41._ui41SwitchSearching = false;
    // Also holds back a second press, since the automatic branch of _ui41ChangeServer ignores
    // presses while a check is busy.
    autoMode._auto41CheckBusy = true;
    setState([] {});

    const qint64 pressMs = QDateTime::currentMSecsSinceEpoch();
    QElapsedTimer clock;
    clock.start();
    // The nodes as they were before the switch, for the old country.
    const Auto41NodeResolver before = _ui41NodeResolver();
    // Shared ownership lets the callback store the route result while the log lambda reads the
    // same value later.
    auto kept = std::make_shared<std::optional<Auto41RouteResult>>();
    const std::function<void(const Auto41RouteResult &)> keep = [kept](const Auto41RouteResult &result) { *kept = result; };
    Switch41Effects effects = _auto41SwitchEffects(stale, keep);
    effects.onPhase = [alive, stale](bool searching) {
        // Redraws only on a change of phase, not on each repeated report.
        if (alive && !stale() && alive->ui41._ui41SwitchSearching != searching)
            alive->setState([&] { alive->ui41._ui41SwitchSearching = searching; });
    };
    const auto logResult = [&](const QString &outcome, const std::optional<QString> &from, const std::optional<QString> &to) {
        VpnSystemLog::instance().append(switch41ResultLogLine(switch41CoreCode(*kept), clock.elapsed(), false, outcome, from, to));
    };
    try {
        const Switch41Result result = co_await runServerSwitch(effects, pressMs, atPress);
        // Logged before the branches, so a switch overtaken by another event still leaves a line.
        logResult(stale() ? QStringLiteral("stale") : switchOutcomeName(result), result.from, result.to);
        if (!stale() && !result.switched) {
            _auto41SetCheckMessage(result.message);
        } else if (!stale()) {
            autoMode._auto41LastCheckOkAt = QDateTime::currentDateTime();
            _auto41SetCheckMessage(std::nullopt);
            // Polls once more so that the state and the country are read from after the move;
            // staleness is then tested again because this suspends.
            co_await _auto41PollOnce();
            if (!stale()) {
                runDetached(_refreshVpnExitCountry(), "the exit country after a switch");
                const std::optional<Auto41State> &now = autoMode._auto41State;
                const QString newTag = result.to ? *result.to : (now ? now->tag : QString());
                // The polled state can lag behind the switch. If the result names "b" but the
                // state still says "a", its host and port belong to the old node, so the country
                // is looked up by tag "b" alone.
                const bool trusted = now && auto41HostPortKey(now->host, now->port) && (!result.to || now->tag == *result.to);
                const Auto41NodeResolver after = _ui41NodeResolver();
                std::optional<QString> oldIso;
                if (atPress)
                    oldIso = before.isoFor(atPress->host, atPress->port, atPress->tag);
                // If the old node cannot be resolved, the flag shown before the press stands in
                // for its country.
                if (!oldIso)
                    oldIso = flagBefore;
                const std::optional<QString> newIso = trusted ? after.isoFor(now->host, now->port, newTag)
                                                              : after.isoFor(std::nullopt, std::nullopt, newTag);
                const std::optional<QString> oldName = _ui41CountryName(oldIso);
                const std::optional<QString> newName = _ui41CountryName(newIso);
                _ui41SetSwitchNote(Switch41Note {newName, switch41Line(oldName, newName, _l10n()->isRussian())});
            }
        }
    } catch (const std::exception &) {
        logResult(QStringLiteral("error"), std::nullopt, std::nullopt);
        if (!stale())
            _auto41SetCheckMessage(Auto41Message::switchFailed);
    }
    // Compares the generation alone, not stale(): a session that ended without a new number must
    // still give the button back.
    if (alive && ui41._ui41SwitchGeneration == generation) {
        ui41._ui41Switching = false;
        ui41._ui41SwitchSearching = false;
        autoMode._auto41CheckBusy = false;
        if (mounted())
            setState([] {});
    }
}

// Handles a press in automatic mode without a session. It first finds out whether the core
// supports the mode, then tries to attach to a running tunnel, and otherwise tells the user why no
// switch is possible.
QCoro::Task<void> MainShellState::_ui41AutoNoSession()
{
    const QPointer<MainShellState> alive(this);
    if (!autoMode._auto41SupportKnown) {
        co_await _ensureAuto41Ready();
        if (!alive)
            co_return;
        // A first attempt without an answer gets one more after 600 ms; after that the support is
        // reported as undecided.
        if (!autoMode._auto41SupportKnown && mounted()) {
            co_await QCoro::sleepFor(kAutoSupportRetryDelay);
            if (!alive)
                co_return;
            co_await _ensureAuto41Ready();
            if (!alive)
                co_return;
        }
    }
    const bool known = autoMode._auto41SupportKnown;
    if (known && autoMode._auto41Supported && conn._vpnConnected) {
        const bool attached = co_await _auto41AttachRunning();
        if (!alive)
            co_return;
        if (attached) {
            // The press is handled again from the start, now that a running session has been
            // attached.
            co_await _ui41ChangeServer();
            co_return;
        }
    }
    if (!mounted())
        co_return;
    // Must come before the support test below, where an unknown answer would look like a missing
    // feature.
    if (!known) {
        _ui41AutoSupportUndecided();
        co_return;
    }
    if (!autoMode._auto41Supported) {
        _ui41AutoBlocked(Auto41Message::switchFailed, QStringLiteral("ядро без АВТО 4.1"));
        co_return;
    }
    const std::optional<AutoModePools> pools = _ensureAutoPools();
    // No pools means the subscription offers nothing for this mode. With pools, the tunnel was
    // started without it and the next connect can use it.
    if (!pools || pools->isEmpty())
        _ui41AutoBlocked(Auto41Message::autoUnavailable, QStringLiteral("в подписке нет пулов АВТО"));
    else
        _ui41AutoBlocked(Auto41Message::autoOnNextConnect, QStringLiteral("туннель запущен без АВТО"));
}

void MainShellState::_ui41SetSwitchNote(std::optional<Switch41Note> note)
{
    // The old timer is stopped first, or it would remove the new note early: a note set 3 seconds
    // after another would vanish after 1 second instead of 4.
    ui41._ui41SwitchNoteTimer.cancel();
    ui41._ui41SwitchNote = std::move(note);
    // An empty note just clears the old one and needs no timer.
    if (!ui41._ui41SwitchNote)
        return;
    ui41._ui41SwitchNoteTimer.start(kSwitchNoteLifetime, [this] {
        ui41._ui41SwitchNote.reset();
        if (mounted())
            setState([] {});
    });
}

std::optional<QString> MainShellState::_ui41CountryName(const std::optional<QString> &code) const
{
    // No code gives no name, so a missing country stays missing instead of becoming an empty text.
    if (!code)
        return std::nullopt;
    return CountryNames::of(code, _l10n()->isRussian() ? u"ru" : u"en");
}

// Builds a resolver from what the shell holds right now: dial pins, the nodes of the profile and
// the server texts. It describes this moment, which is why a switch makes one before and one after
// the move.
Auto41NodeResolver MainShellState::_ui41NodeResolver() const
{
    const DialPinMap pins = _tunnel->currentDialPins();
    QHash<QString, QString> texts;
    for (const SubscriptionServer &server : _allServers()) {
        if (const std::optional<QString> key = auto41HostPortKey(server.host, server.port))
            texts.insert(*key, server.name + u' ' + server.commentHint.value_or(QString()).trimmed());
    }
    const std::optional<Auto41Profile> &profile = autoMode._auto41Profile;
    const QList<Auto41Node> nodes
        = auto41NodesFromProfileJson(profile ? std::optional<QString>(profile->profileJson) : std::nullopt);
    return Auto41NodeResolver(pins, nodes, texts);
}

// Follows the core to another node. An empty state leaves the known country alone, and an
// unchanged key returns early, so repeated polls of the same node do no lookup.
void MainShellState::_ui41SyncCoreNodeCountry(const std::optional<Auto41State> &state)
{
    if (!state)
        return;
    const std::optional<QString> key = home41CoreNodeKey(state);
    ShellAutoModeFields &a = autoMode;
    if (key == a._ui41CoreNodeKey)
        return;
    ++a._ui41CoreNodeGeneration;
    a._ui41CoreNodeKey = key;
    // Cleared before the lookup, so an unresolved new node does not go on showing the country of
    // the old one.
    a._ui41CoreNodeIso.reset();
    if (!key)
        return;
    // The lookup reads only what the shell holds: done at once, it cannot be overtaken.
    const std::optional<QString> iso = _ui41NodeResolver().isoFor(state->host, state->port, state->tag);
    if (iso && mounted())
        setState([&] { a._ui41CoreNodeIso = iso; });
}

void MainShellState::_ui41ResetCoreNodeCountry()
{
    // The number grows on a reset as well, so it changes whenever the stored key is dropped or
    // replaced.
    ++autoMode._ui41CoreNodeGeneration;
    autoMode._ui41CoreNodeKey.reset();
    autoMode._ui41CoreNodeIso.reset();
}

void MainShellState::_ui41OnAutoMessage()
{
    if (!_ui41Active() || !settings._uiPrefsLoaded)
        return;
    // Opens renewal only if an automatic session reports no working node and the subscription has
    // expired; without the expiry, renewing would not be the answer.
    if (autoMode._auto41SessionActive && _auto41LineMessage() == Auto41Message::noWorking && _ui41IsExpired()
        && !autoMode._ui41AutoMessageSeen) {
        // Set before the page opens, so repeated messages do not push it again; a tunnel stop
        // clears it.
        autoMode._ui41AutoMessageSeen = true;
        _ui41OpenRenew();
    }
}

} // namespace mirvo
