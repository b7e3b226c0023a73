// The rows of the automatic list: which row is the node the core holds, which rows cannot be
// had right now, and a tap on a row. Before connecting a tap picks the node AUTO starts from;
// during a session a core that takes a named node (build 89 on) is asked to move to it through
// the switch engine of the change-server action; otherwise the list is for reading only.
#include "features/shell/main_shell_state.h"

#include "core/detached_task.h"
#include "data/app_preferences.h"
#include "diagnostics/vpn_system_log.h"
#include "features/v41/servers/servers_auto41.h"
#include "native/tunnel_channel.h"
#include "ui/app_user_banner.h"

#include <QElapsedTimer>
#include <QPointer>

namespace mirvo {

// The tags come from one of two sources. With a running config they are parsed out of it,
// otherwise they are built from the profile, its dial pins and its host and tag maps. With neither
// a config nor a profile the result is empty, and callers must treat that as no known mapping.
std::optional<Auto41NodeTags> MainShellState::_auto41Tags(const QList<SubscriptionServer> &rows)
{
    ShellAutoModeFields &a = autoMode;
    if (!a._auto41RunningConfigJson) {
        if (!a._auto41Profile)
            return std::nullopt;
        return auto41BuiltProfileTags(a._auto41OwnProfile, a._auto41DialPins, a._auto41Profile->hostPortByTag, a._auto41Profile->tagByRaw);
    }
    const QString &config = *a._auto41RunningConfigJson;
    // The rows are compared by buffer address, not row by row. The cache holds its own share of
    // the list, so that buffer cannot be freed and reused for other rows, and a write through
    // another holder detaches to a new address. Equal rows in a separate buffer merely miss the
    // cache and are parsed again.
    if (a._auto41TagsCache && a._auto41TagsCache->configJson == config && a._auto41TagsCache->rows.size() == rows.size()
        && a._auto41TagsCache->rows.constData() == rows.constData())
        return a._auto41TagsCache->tags;
    std::optional<Auto41NodeTags> tags = Auto41NodeTags::fromRunningConfig(config, rows);
    // An empty result is cached too, so a config that yields no tags is not parsed again on the
    // next call.
    a._auto41TagsCache = ShellAutoModeFields::TagsCache {config, rows, tags};
    return tags;
}

// The tags travel as a pointer to the local above, null when there is no mapping, so they are good
// only for the duration of the call.
int MainShellState::_auto41MarkedIndex(const QList<SubscriptionServer> &rows)
{
    const std::optional<Auto41NodeTags> tags = _auto41Tags(rows);
    return auto41MarkedRowIndex(rows,
        {.lastWorking = autoMode._auto41LastWorking,
            .startNodeKey = autoMode._auto41StartNodeKey,
            .liveSession = autoMode._auto41SessionActive && conn._vpnConnected,
            .state = autoMode._auto41State,
            .tags = tags ? &*tags : nullptr});
}

bool MainShellState::_auto41TargetSupported() const
{
    // A version not reported yet reads as an empty string and is passed on as no version at all.
    const QString version = startup._nativeVersionInfo.value(QStringLiteral("xrayCoreVersion"));
    return auto41TargetSupported(version.isEmpty() ? std::nullopt : std::optional<QString>(version));
}

bool MainShellState::_auto41NodeUnavailable(const SubscriptionServer &row, const std::optional<Auto41State> &state) const
{
    return auto41NodeUnavailableOnLte(row, _auto41LteGuard(state));
}

Auto41LteGuardInputs MainShellState::_auto41LteGuard(const std::optional<Auto41State> &state) const
{
    // A state handed in by the caller counts as just read, with age 0. The stored one is aged from
    // the time it was recorded, so one recorded five seconds ago gives 5000, and without a
    // recorded time the age is unknown.
    std::optional<qint64> age = 0;
    if (!state)
        age = autoMode._auto41StateAt ? std::optional<qint64>(autoMode._auto41StateAt->msecsTo(QDateTime::currentDateTime()))
                                      : std::nullopt;
    const bool autoModeActive = _autoModeActive();
    const bool autoSession = autoMode._auto41Supported && autoMode._auto41SessionActive;
    // The core's version is read only for a live session, the only one whose nodes can be
    // unavailable: the server list asks this for each of its rows.
    const bool live = autoModeActive && autoSession && conn._vpnConnected;
    return {.autoModeActive = autoModeActive,
        .connectBusy = conn._vpnConnecting || pings._smartConnectPhase != SmartConnectPhase::idle,
        .autoSession = autoSession,
        .state = state ? state : autoMode._auto41State,
        .stateAgeMs = age,
        .targetSupported = live && _auto41TargetSupported(),
        .connected = conn._vpnConnected};
}

bool MainShellState::_auto41PickNoteVisible()
{
    // The note is for sessions whose core could take a named node while a tap still cannot be
    // carried out: the tags are missing or empty, or the core has ignored a target before.
    if (!conn._vpnConnected || !autoMode._auto41Supported || !autoMode._auto41SessionActive || !_auto41TargetSupported())
        return false;
    const std::optional<Auto41NodeTags> tags = _auto41Tags(ui41._auto41ServerRows);
    return !tags || tags->isEmpty() || autoMode._auto41TargetIgnored;
}

// The row is taken by value because the coroutine suspends, and the list it came from may be
// replaced meanwhile. After each suspension the shell may be gone, so `alive` has to be tested
// before any member is touched, including through the reference `a`.
QCoro::Task<void> MainShellState::_ui41TapAutoNode(SubscriptionServer row)
{
    const QPointer<MainShellState> alive(this);
    ShellAutoModeFields &a = autoMode;
    const bool supported = _auto41TargetSupported();
    bool unavailable = _auto41NodeUnavailable(row);
    if (unavailable) {
        // The stored state may be old news: the core is asked once more before refusing.
        const std::optional<Auto41State> fresh = _auto41ReadState();
        // When the core gives no fresh state the refusal is dropped and the tap goes on. Only a
        // fresh answer may confirm that the node is unavailable.
        unavailable = false;
        if (fresh) {
            // The fresh state is kept only for a live session, but the row is judged by it either
            // way, because it is passed on explicitly.
            if (mounted() && a._auto41SessionActive && conn._vpnConnected)
                _auto41ApplyState(fresh);
            unavailable = _auto41NodeUnavailable(row, fresh);
        }
    }
    if (!mounted())
        co_return;
    const std::optional<Auto41NodeTags> tags = _auto41Tags(ui41._auto41ServerRows);
    // This call alone decides what the tap means. The switch below ends every outcome except
    // setting the start node and moving the core, which carry on after it.
    const Auto41NodeTapAction action = auto41NodeTapAction(row,
        {.autoSession = a._auto41Supported && a._auto41SessionActive,
            .switchBusy = ui41._ui41Switching || a._auto41CheckBusy,
            .connectBusy = conn._vpnConnecting || pings._smartConnectPhase != SmartConnectPhase::idle,
            .tagsAvailable = tags && !tags->isEmpty(),
            .targetIgnoredBefore = a._auto41TargetIgnored,
            .targetSupported = supported,
            .connected = conn._vpnConnected,
            .unavailableOnLte = unavailable});
    const QString versionText = startup._nativeVersionInfo.value(QStringLiteral("xrayCoreVersion"));
    VpnSystemLog &log = VpnSystemLog::instance();
    switch (action) {
    case Auto41NodeTapAction::readOnly:
        if (supported) {
            const QString reason = a._auto41TargetIgnored ? QStringLiteral("ignored_before") : QStringLiteral("no_tag_map");
            // A repeated tap for the same reason adds no line to the log; a change of reason is
            // logged again.
            if (a._auto41TapIgnoreLogged != reason) {
                a._auto41TapIgnoreLogged = reason;
                log.append(auto41NodeTapLogLine(action, Auto41NodeTapOutcome::readOnly, reason));
            }
            setState([] {});
        } else if (!a._auto41PickUnsupportedLogged) {
            a._auto41PickUnsupportedLogged = true;
            log.append(auto41PickUnsupportedLogLine(versionText.isEmpty() ? std::nullopt : std::optional<QString>(versionText)));
        }
        co_return;
    case Auto41NodeTapAction::ignore:
        co_return;
    case Auto41NodeTapAction::unavailableOnLte:
        log.append(auto41NodeTapLogLine(action, Auto41NodeTapOutcome::unavailableOnLte, QStringLiteral("lte_spill")));
        _showBanner(AppUserMessageKind::warning, _auto41MessageText(Auto41Message::notInPool));
        co_return;
    case Auto41NodeTapAction::setStartNode:
    case Auto41NodeTapAction::coreSwitch:
        break;
    }

    const std::optional<QString> tag = tags ? tags->tagForRow(row) : std::nullopt;
    // The wall clock stamps the press, while the elapsed timer measures the duration, which a
    // change of the system time would otherwise distort.
    const qint64 pressMs = QDateTime::currentMSecsSinceEpoch();
    QElapsedTimer clock;
    clock.start();
    Auto41NodeTapEffects effects;
    if (action == Auto41NodeTapAction::setStartNode) {
        // The pools are built only when none are held. If that yields nothing, whether a regular
        // pool exists is passed as unknown rather than as false.
        std::optional<AutoModePools> pools = a._autoModePools;
        if (!pools)
            pools = _ensureAutoPools();
        const QString pool = auto41StartNodePool(row, pools ? std::optional<bool>(pools->hasRegular()) : std::nullopt);
        // This lambda is itself a coroutine, and its capture lives in the closure rather than in
        // the coroutine's frame. The closure must therefore outlive the run, which is why the tap
        // is awaited while `effects` is still in scope.
        effects.storeStartNode = [alive](QString pool, QString key) -> QCoro::Task<void> {
            if (!alive)
                co_return;
            // Memory is updated before the stored preference, so the rows can show the new start
            // node without waiting for the write. Only this pool's entry is replaced; the others
            // are kept.
            QMap<QString, QString> lastWorking = alive->autoMode._auto41LastWorking;
            lastWorking.insert(pool, key);
            alive->autoMode._auto41LastWorking = std::move(lastWorking);
            alive->autoMode._auto41StartNodeKey = key;
            co_await alive->_prefs->setAuto41LastWorking(pool, key);
        };
        const std::optional<Auto41State> noState;
        const Auto41NodeTapResult result = co_await runAuto41NodeTap(action, effects, row, pool, pressMs, tags, noState);
        if (!alive)
            co_return;
        log.append(auto41NodeTapLogLine(action, result.outcome, QStringLiteral("none"), 0, tag) + QStringLiteral(" pool=") + pool);
        setState([] {});
        co_return;
    }

    // Each switch takes a new number. If this one gets 5 and a later one 6, the first sees the
    // mismatch and counts as stale. The tunnel's lifecycle number does the same for a tunnel that
    // has changed since the press.
    const int generation = ++ui41._ui41SwitchGeneration;
    const int lifecycle = conn._tunnelLifecycleGeneration;
    const std::function<bool()> stale = [alive, generation, lifecycle] {
        // The null test has to stay first, since every later term reads through the pointer.
        return !alive || !alive->mounted() || !alive->autoMode._auto41SessionActive
            || alive->ui41._ui41SwitchGeneration != generation || alive->conn._tunnelLifecycleGeneration != lifecycle;
    };
    _ui41SetSwitchNote(std::nullopt);
    // The busy flags are raised before the first suspension, so a second tap arriving during the
    // wait is judged as busy.
    ui41._ui41Switching = true;
    ui41._ui41SwitchSearching = false;
    a._auto41CheckBusy = true;
    const int token = ui41._auto41RowSwitch.begin(row.raw);
    setState([] {});
    effects.switchEffects = _auto41SwitchEffects(stale, {});
    bool failed = false;
    try {
        // A copy is taken because the stored state can be replaced while the switch is awaited,
        // and the run needs the one from the moment of the press.
        const std::optional<Auto41State> atPress = a._auto41State;
        const QString regular = QStringLiteral("REG");
        const Auto41NodeTapResult result = co_await runAuto41NodeTap(action, effects, row, regular, pressMs, tags, atPress);
        const bool isStale = stale();
        log.append(auto41NodeTapLogLine(action, result.outcome, result.coreCode, clock.elapsed(), tag, result.to)
            + (isStale ? QStringLiteral(" stale") : QString()));
        // A stale run is not marked as failed, and neither is a target mismatch; any other outcome
        // short of a switch is.
        failed = !isStale && result.outcome != Auto41NodeTapOutcome::switched && result.outcome != Auto41NodeTapOutcome::targetMismatch;
        if (!isStale) {
            // Once set here, the flag makes later taps count as ignored before and brings up the
            // pick note. The guard keeps the log to one line.
            if (result.targetIgnored && !a._auto41TargetIgnored) {
                a._auto41TargetIgnored = true;
                const std::optional<QString> version = versionText.isEmpty() ? std::nullopt : std::optional<QString>(versionText);
                log.append(auto41TargetIgnoredLogLine(auto41CoreBuildOf(version), version));
            }
            // A mismatch also refreshes the state and the exit country, but only a real switch
            // records a good check and clears the check message.
            if (result.outcome == Auto41NodeTapOutcome::switched || result.outcome == Auto41NodeTapOutcome::targetMismatch) {
                if (result.outcome == Auto41NodeTapOutcome::switched) {
                    a._auto41LastCheckOkAt = QDateTime::currentDateTime();
                    _auto41SetCheckMessage(std::nullopt);
                }
                const std::optional<Auto41State> state = _auto41ReadState();
                // Staleness is tested again after the read, so that a state from a changed session
                // is not applied.
                if (!stale()) {
                    _auto41ApplyState(state);
                    runDetached(_refreshVpnExitCountry(), "the exit country after a node tap");
                }
            } else if (result.message) {
                _showBanner(AppUserMessageKind::warning, _auto41MessageText(*result.message));
            }
        }
    } catch (const std::exception &) {
        // The exception stops here so that the clean-up below still runs; otherwise the row and
        // the busy flags would stay as they were.
        failed = true;
    }
    if (!alive)
        co_return;
    // The row's own switch is closed by its token in every case, stale or not.
    ui41._auto41RowSwitch.end(token, failed && mounted());
    // Only the newest switch may lower the shared flags, since a later one has raised them for
    // itself. The test is on the generation alone, so a switch made stale by the end of its
    // session still releases them.
    if (ui41._ui41SwitchGeneration == generation) {
        ui41._ui41Switching = false;
        ui41._ui41SwitchSearching = false;
        a._auto41CheckBusy = false;
    }
    if (mounted())
        setState([] {});
}

} // namespace mirvo
