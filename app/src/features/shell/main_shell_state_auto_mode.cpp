// Automatic mode in the shell: the pools of the active subscription, the older mode's tier
// machine after each connectivity probe, the start profile a start runs in place of one server
// (the app's own least-load pool, or with a core of build 86 on the v4.1 screens the two-balancer
// profile whose node the core holds), the attach to an auto 4.1 session the core already runs,
// and the one-time repair of a tunnel that runs a panel balancer instead. After every wait the
// controller may be gone; each step checks first.
#include "features/shell/main_shell_state.h"

#include "core/detached_task.h"
#include "data/app_preferences.h"
#include "diagnostics/vpn_system_log.h"
#include "domain/auto41_panel_guard.h"
#include "l10n/app_l10n.h"
#include "native/net_probe_channel.h"
#include "native/tunnel_channel.h"
#include "native/xray/server_endpoint_readers.h"
#include "native/xray_config_builder.h"
#include "ui/app_user_banner.h"

#include <QCoroFuture>
#include <QPointer>
#include <QPromise>

#include <algorithm>

namespace mirvo {

namespace {

// Both texts must keep their common beginning: _auto41ReportPushSkipped compares it to tell a
// subscription unfit for AUTO from a failed switch.
constexpr char16_t kNoUsableNodes[] = u"в подписке нет пригодных узлов";
// Only the nodes of a subscription's JSON profiles make an AUTO profile; a list of share links
// gives none, whatever the pools hold.
constexpr char16_t kOnlyLinks[] = u"в подписке нет групп для АВТО, только отдельные серверы";
// How long the older tier machine rests after a new tier's configuration was not applied.
constexpr std::chrono::seconds kAutoTierRetryDelay {120};

QString buildFailure(const QString &shortError)
{
    return QStringLiteral("не удалось собрать конфигурацию: ") + shortError;
}

// True as soon as one server of the pool yields an outbound tag. A missing pool counts as holding
// none, so the caller can ask about both pools without testing them first.
bool holdsProfileNode(const std::optional<AutoModePool> &pool)
{
    if (!pool)
        return false;
    QStringList raws;
    for (const SubscriptionServer &server : pool->servers)
        raws.append(server.raw);
    const QList<std::optional<QString>> tags = XrayConfigBuilder::autoModeOutboundTags(raws);
    return std::any_of(tags.cbegin(), tags.cend(), [](const std::optional<QString> &tag) { return tag.has_value(); });
}

} // namespace

// Semi-automatic counts as automatic only on the v4.1 screens; on the older ones it is treated
// like a manual mode here.
bool MainShellState::_autoModeActive() const
{
    const SmartVpnButtonMode mode = settings._smartVpnButtonMode;
    return mode == SmartVpnButtonMode::auto_ || (mode == SmartVpnButtonMode::semiAuto && _ui41Active());
}

// Falls back to the first subscription when the effective id matches no entry, so a list that is
// not empty still yields the servers of one of its entries.
QList<SubscriptionServer> MainShellState::_activeEntryServersForAutoPools() const
{
    if (subs._subscriptions.isEmpty())
        return {};
    const std::optional<QString> currentId = _effectiveCurrentSubscriptionId();
    for (const SubscriptionEntry &entry : subs._subscriptions) {
        if (entry.id == currentId)
            return entry.parsed.servers;
    }
    return subs._subscriptions.front().parsed.servers;
}

// No result means that automatic mode is off or there are no subscriptions; a result may still
// hold empty pools, which callers test themselves. The pools are rebuilt on each call from the
// current latencies.
std::optional<AutoModePools> MainShellState::_ensureAutoPools()
{
    if (!_autoModeActive() || subs._subscriptions.isEmpty())
        return std::nullopt;
    AutoModePools pools = buildAutoModePools(_activeEntryServersForAutoPools(), pings._pingMsByRaw);
    // Logged only when the text changes, because each connectivity probe that reaches the tier
    // machine comes through here.
    if (pools.report != autoMode._autoPoolsReport) {
        autoMode._autoPoolsReport = pools.report;
        VpnSystemLog::instance().append(pools.report);
    }
    autoMode._autoModePools = pools;
    return pools;
}

// Drives the older mode only: a session whose node the core holds is turned away at once.
// Otherwise it feeds the probe failures and the uplink to nextAutoTier and, if that gives a
// reason, pushes the new tier's configuration into the running tunnel.
QCoro::Task<void> MainShellState::_maybeSwitchAutoTier()
{
    const QDateTime now = QDateTime::currentDateTime();
    if (autoMode._auto41SessionActive || !_autoModeActive() || !autoMode._autoModeShapeRunning
        || autoMode._autoTierSwitching || !_vpnUiTreatAsConnected()
        || (autoMode._autoTierRetryAt && now < *autoMode._autoTierRetryAt))
        co_return;
    const std::optional<AutoModePools> pools = _ensureAutoPools();
    if (!pools)
        co_return;
    const bool offline = connProbeSaysOffline(
        settings._vpnConnectionCheckIntervalSec, conn._connProbeFailStreak, conn._connProbeLastAt, now);

    const QPointer<MainShellState> alive(this);
    bool uplinkChanged = false;
    bool cellular = false;
    // The uplink matters only while offline, on the mobile tier or with both tiers exhausted, so
    // it is read only then. Otherwise the remembered kind is dropped, and the next reading has
    // nothing to be compared with. After such a reset a first cellular reading reports no change;
    // a different kind on the following probe does.
    if (offline || autoMode._autoTierState.tier == AutoTier::lte || autoMode._autoTierState.exhausted) {
        NetProbeChannel probe;
        const UplinkKind kind = co_await probe.readUplinkKind();
        if (!alive)
            co_return;
        cellular = kind == UplinkKind::cellular;
        uplinkChanged = autoMode._autoTierUplinkKind && *autoMode._autoTierUplinkKind != kind;
        autoMode._autoTierUplinkKind = kind;
    } else {
        autoMode._autoTierUplinkKind.reset();
    }

    // Kept so that the tier can be put back if the configuration does not reach the tunnel.
    const AutoTierState previous = autoMode._autoTierState;
    const AutoTierDecision decision = nextAutoTier({.failures = conn._connProbeFailStreak,
        .hasLte = pools->hasLte(),
        .hasRegular = pools->hasRegular(),
        .uplinkChanged = uplinkChanged,
        .now = now,
        .offline = offline,
        .cellular = cellular,
        .state = previous});
    autoMode._autoTierState = decision.state;

    // The flag limits this message to once per exhausted spell: it is set here and cleared below
    // as soon as the state is no longer exhausted.
    if (decision.noWorkingNodes && !autoMode._autoTierProbeNoted) {
        autoMode._autoTierProbeNoted = true;
        VpnSystemLog::instance().append(autoNoWorkingServersLogLine());
        _showBanner(AppUserMessageKind::error,
            _tr(QStringLiteral("No working servers in the subscription: neither the regular nor the mobile nodes give "
                               "internet access."),
                QStringLiteral("В подписке нет рабочих серверов: ни обычные, ни мобильные узлы не дают интернета.")));
    }
    if (!decision.state.exhausted)
        autoMode._autoTierProbeNoted = false;
    // Without a reason no switch is due, yet the new state, with whatever the machine counted, has
    // already been stored.
    if (!decision.reason)
        co_return;

    // Probes that finish while the configuration is being applied are turned away by this flag at
    // the top. It is cleared on the exception path too, otherwise the tier could not change again.
    autoMode._autoTierSwitching = true;
    const AutoTier tier = decision.state.tier;
    VpnSystemLog::instance().append(autoTierSwitchLogLine(tier, *decision.reason));
    bool applied = false;
    try {
        const QString reason = QStringLiteral("auto tier → ") + autoTierName(tier);
        applied = co_await _applyConfigToRunningTunnel(reason);
    } catch (...) {
        if (alive)
            autoMode._autoTierSwitching = false;
        throw;
    }
    if (!alive)
        co_return;
    autoMode._autoTierSwitching = false;
    if (applied) {
        // Failures counted on the former tier must not weigh against the new one, so its streak
        // starts at zero.
        conn._connProbeFailStreak = 0;
        autoMode._autoTierRetryAt.reset();
        setState([] {});
        if (tier == AutoTier::lte)
            _showBanner(AppUserMessageKind::warning, _auto41MessageText(Auto41Message::lte));
    } else {
        // The tunnel still runs the former tier, so the state goes back to match it. A failure at
        // 12:00:00 makes probes before 12:02:00 return at the top, and after that the decision is
        // taken afresh.
        autoMode._autoTierState = previous;
        autoMode._autoTierRetryAt = QDateTime::currentDateTime().addSecs(kAutoTierRetryDelay.count());
    }
}

QString MainShellState::_autoTierLabel(AutoTier tier) const
{
    return tier == AutoTier::lte ? _tr(QStringLiteral("mobile"), QStringLiteral("мобильные"))
                                 : _tr(QStringLiteral("regular"), QStringLiteral("обычные"));
}

// Gives the node count and tier to show. A built profile takes precedence, since its tags are what
// was handed to the core; its mobile pool is named only when the core reports being on it. Without
// a profile the subscription's pools serve, the regular one first.
std::optional<std::pair<int, AutoTier>> MainShellState::_auto41DisplayPool() const
{
    if (const auto &profile = autoMode._auto41Profile) {
        const bool onLte = autoMode._auto41State && autoMode._auto41State->onLte();
        if (onLte && !profile->lteTags.isEmpty())
            return std::pair {int(profile->lteTags.size()), AutoTier::lte};
        return std::pair {int(profile->regTags.size()), AutoTier::regular};
    }
    std::optional<AutoModePools> pools = autoMode._autoModePools;
    // Built for this answer alone: the method is const, so these pools are neither kept nor
    // logged.
    if (!pools && _autoModeActive() && !subs._subscriptions.isEmpty())
        pools = buildAutoModePools(_activeEntryServersForAutoPools(), pings._pingMsByRaw);
    if (!pools)
        return std::nullopt;
    if (pools->hasRegular())
        return std::pair {pools->regular->size(), AutoTier::regular};
    if (pools->hasLte())
        return std::pair {pools->lte->size(), AutoTier::lte};
    return std::nullopt;
}

// Empty when there is nothing automatic to name or no pool to count. Twelve regular nodes give
// "AUTO • regular (12)" in English.
std::optional<QString> MainShellState::_autoModeLabel() const
{
    // While connected the label names what the core runs, whichever mode was chosen since.
    const bool autoShape = _vpnUiTreatAsConnected() ? autoMode._autoModeShapeRunning : _autoModeActive();
    if (!autoShape)
        return std::nullopt;
    std::optional<std::pair<int, AutoTier>> shown;
    if (autoMode._auto41Supported) {
        shown = _auto41DisplayPool();
    } else if (const auto &pools = autoMode._autoModePools) {
        // Needs both the mobile tier and a mobile pool; with the tier set but the pool absent, the
        // regular pool is named instead.
        const bool onLte = autoMode._autoTierState.tier == AutoTier::lte && pools->lte;
        const std::optional<AutoModePool> &pool = onLte ? pools->lte : pools->regular;
        if (pool && !pool->isEmpty())
            shown = std::pair {pool->size(), pool->tier};
    }
    if (!shown)
        return std::nullopt;
    return _tr(QStringLiteral("AUTO • "), QStringLiteral("АВТО • ")) + _autoTierLabel(shown->second)
        + QStringLiteral(" (") + QString::number(shown->first) + u')';
}

// While connected, the shape already running decides and not the chosen mode, so applying a
// configuration again does not change the kind of session halfway.
bool MainShellState::_autoModeShapeForStart() const
{
    return conn._vpnConnected ? autoMode._autoModeShapeRunning : _autoModeActive();
}

// Returns the profile a start runs in place of a single server. No result has two meanings: the
// automatic shape was not asked for, which leaves the error text alone, or it could not be built,
// which sets it. `forceAutoShape` skips only the shape test; the pools still require automatic
// mode.
std::optional<AutoModeStartProfile> MainShellState::_autoModeStartProfile(bool forceAutoShape)
{
    // Cleared before any exit, so that a caller reading it afterwards learns about this call and
    // not an earlier one.
    autoMode._auto41ProfileBuilt = false;
    if (!forceAutoShape && !_autoModeShapeForStart())
        return std::nullopt;
    const std::optional<AutoModePools> pools = _ensureAutoPools();
    if (!pools) {
        autoMode._autoModeProfileError = QStringLiteral("подписка не выбрана");
        return std::nullopt;
    }
    // Pools with servers but no node usable in a profile get the links-only text. Empty pools pass
    // through and are reported further down as having no usable nodes.
    if (!pools->isEmpty() && !holdsProfileNode(pools->regular) && !holdsProfileNode(pools->lte)) {
        autoMode._autoModeProfileError = QString::fromUtf16(kOnlyLinks);
        return std::nullopt;
    }
    if (autoMode._auto41Supported)
        return _autoModeStartProfile41(*pools);

    // The pool of the current tier is tried first, then the regular one, then the mobile one. With
    // the mobile tier set, an empty mobile pool and five regular nodes, the regular pool is used.
    // The pointer aims into `pools`, which lives until the return.
    const AutoModePool *pool = nullptr;
    const std::optional<AutoModePool> &current =
        autoMode._autoTierState.tier == AutoTier::lte ? pools->lte : pools->regular;
    if (current && !current->isEmpty())
        pool = &*current;
    else if (pools->hasRegular())
        pool = &*pools->regular;
    else if (pools->hasLte())
        pool = &*pools->lte;
    if (!pool) {
        autoMode._autoModeProfileError = QString::fromUtf16(kNoUsableNodes);
        return std::nullopt;
    }
    QStringList raws;
    for (const SubscriptionServer &server : pool->servers)
        raws.append(server.raw);
    AutoModeStartProfile profile;
    try {
        const AutoModeProfileOptions options {.fallbackTag = _autoModeFallbackTag(*pool)};
        profile.profileContextJson = XrayConfigBuilder::buildAutoModeProfileContextJson(
            pool->dnsJson, pool->observatoryJson, raws, pool->routingJson, options);
    } catch (...) {
        autoMode._autoModeProfileError = buildFailure(_shortErr(std::current_exception()));
        return std::nullopt;
    }
    // The error is cleared only now that the build has succeeded. The first server becomes the
    // anchor, and the tier is that of the pool actually used, which may differ from the tier
    // machine's.
    autoMode._autoModeProfileError.reset();
    profile.anchorRaw = pool->servers.front().raw;
    profile.raw = autoModeMainOutboundRaw(profile.anchorRaw);
    profile.poolSize = pool->size();
    profile.dnsJson = pool->dnsJson;
    profile.routingJson = pool->routingJson;
    profile.tier = pool->tier;
    return profile;
}

std::optional<AutoModeStartProfile> MainShellState::_autoModeStartProfile41(const AutoModePools &pools)
{
    const std::optional<Auto41Sources> sources = auto41SourcesFromPools(pools);
    if (!sources) {
        autoMode._autoModeProfileError = QString::fromUtf16(kNoUsableNodes);
        return std::nullopt;
    }
    const auto lastWorking = [this](const char *pool) -> std::optional<QString> {
        // A pool without a remembered node gives an empty string from the map; it is passed on as
        // no value, so the builder does not receive an empty key.
        const QString key = autoMode._auto41LastWorking.value(QLatin1String(pool));
        return key.isEmpty() ? std::nullopt : std::optional<QString>(key);
    };
    std::optional<Auto41Profile> built;
    try {
        // Each pool is built with the node it last held, looked up under its own name. When the
        // subscription has only mobile nodes, the mobile memory is withheld and just the "REG" one
        // is passed.
        built = XrayConfigBuilder::buildAutoModeProfile41(sources->primary, lastWorking("REG"), sources->lte,
            sources->lteOnly ? std::nullopt : lastWorking("LTE"), _auto41PingByHostPort(),
            subscriptionParserEndpointReaders());
    } catch (...) {
        autoMode._autoModeProfileError = buildFailure(_shortErr(std::current_exception()));
        return std::nullopt;
    }
    if (built->lteSkipReason)
        VpnSystemLog::instance().append(
            QStringLiteral("АВТО 4.1: мобильный пул не включён (") + *built->lteSkipReason + u')');
    // With mobile nodes only, the anchor, DNS and routing come from the mobile pool, while the
    // size below is still counted from `regTags`.
    const std::optional<AutoModePool> &anchorPool = sources->lteOnly ? pools.lte : pools.regular;
    if (!anchorPool || anchorPool->isEmpty()) {
        autoMode._autoModeProfileError = QString::fromUtf16(kNoUsableNodes);
        return std::nullopt;
    }
    // Reached only when nothing can fail any more, so a failed build leaves the former profile and
    // its pins in place. The pins are dropped here because they belong to the former profile,
    // which lets the poll read them for this one.
    autoMode._autoModeProfileError.reset();
    autoMode._auto41ProfileBuilt = true;
    autoMode._auto41OwnProfile = true;
    autoMode._auto41RunningConfigJson.reset();
    autoMode._auto41DialPins.reset();
    autoMode._auto41TapIgnoreLogged.reset();
    autoMode._auto41TargetIgnored = false;
    AutoModeStartProfile profile;
    profile.anchorRaw = anchorPool->servers.front().raw;
    profile.dnsJson = anchorPool->dnsJson;
    profile.routingJson = anchorPool->routingJson;
    profile.poolSize = int(built->regTags.size());
    profile.profileContextJson = built->profileJson;
    profile.raw = built->firstRegOutboundJson;
    profile.tier = sources->lteOnly ? AutoTier::lte : AutoTier::regular;
    // Moved last, because the lines above still read from `built`.
    autoMode._auto41Profile = std::move(built);
    return profile;
}

std::optional<QString> MainShellState::_autoModeFallbackTag(const AutoModePool &pool) const
{
    return autoModeFallbackTag(pool, pings._pingMsByRaw);
}

Auto41LatencyByKey MainShellState::_auto41PingByHostPort() const
{
    return auto41PingByHostPort(_allServers(), pings._pingMsByRaw);
}

// Decides once whether the core can run the v4.1 automatic mode. An exit before the end leaves the
// support unknown, so the next call asks again. On the older screens the answer is a plain no,
// reached without asking the core.
QCoro::Task<void> MainShellState::_ensureAuto41Ready()
{
    if (autoMode._auto41SupportKnown)
        co_return;
    const QPointer<MainShellState> alive(this);
    bool supported = false;
    if (_ui41Active()) {
        // Before the settings are read the screens' choice is not known: a later call decides.
        if (!settings._uiPrefsLoaded)
            co_return;
        QMap<QString, QString> versions = co_await _tunnel->getVersionInfo();
        if (!alive)
            co_return;
        if (!versions.isEmpty() && mounted())
            setState([&] { startup._nativeVersionInfo = versions; });
        const std::optional<QString> version = versions.contains(QStringLiteral("xrayCoreVersion"))
            ? std::optional<QString>(versions.value(QStringLiteral("xrayCoreVersion")))
            : std::nullopt;
        // No version is no answer: a helper that died before its hello says nothing about the
        // core, and the one started at the next call may well run AUTO. Without a core library
        // nothing will answer: that is decided now, and said as the core missing.
        autoMode._auto41VersionUnanswered = !version && _tunnel->prepare();
        if (autoMode._auto41VersionUnanswered)
            co_return;
        supported = auto41WindowsGate(_tunnel->windowsAutoApiAvailable(), version, _ui41Active());
    }
    // The remembered nodes are loaded before the support is marked known, so code that waits for
    // that mark finds them in place.
    try {
        QMap<QString, QString> lastWorking = co_await _prefs->getAuto41LastWorking();
        if (!alive)
            co_return;
        autoMode._auto41LastWorking = std::move(lastWorking);
    } catch (const std::exception &) {
        // The map read before stays.
    }
    // Another call may have finished while this one waited; its decision stands and is not
    // overwritten.
    if (!alive || autoMode._auto41SupportKnown)
        co_return;
    autoMode._auto41Supported = supported;
    autoMode._auto41SupportKnown = true;
    autoMode._auto41VersionUnanswered = false;
}

// Tells the user why AUTO did not start while the support is undecided. A helper that did not
// answer gets its own message; any other cause, such as settings not yet read, is shown as a
// failed switch.
void MainShellState::_ui41AutoSupportUndecided()
{
    // Without a core library no helper could answer: that is said instead (by the blocked hook).
    if (autoMode._auto41VersionUnanswered) {
        if (_tunnel->prepare())
            VpnSystemLog::instance().append(QStringLiteral(
                "АВТО: сетевой помощник не ответил на запрос версии ядра; АВТО не запущен, версия будет запрошена "
                "снова при следующем подключении"));
        _ui41AutoBlocked(Auto41Message::helperNoAnswer, QStringLiteral("сетевой помощник не ответил"));
        return;
    }
    _ui41AutoBlocked(Auto41Message::switchFailed, QStringLiteral("проверка ядра не готова"));
}

void MainShellState::_auto41PrepareCheckUrl()
{
    _tunnel->setCheckUrls(auto41CheckUrls());
}

// Adopts an automatic session the core already runs; true means one is active. Overlapping calls
// share a single attempt through `_auto41AttachFuture`. With `tunnelKnownUp` the caller vouches
// for the tunnel while `_vpnConnected` is still false.
QCoro::Task<bool> MainShellState::_auto41AttachRunning(bool tunnelKnownUp)
{
    if (autoMode._auto41SessionActive)
        co_return true;
    const QPointer<MainShellState> alive(this);
    if (autoMode._auto41AttachFuture) {
        QFuture<bool> running = autoMode._auto41AttachFuture->future();
        const bool attached = co_await running;
        if (!alive)
            co_return false;
        // The shared attempt may have failed only because its caller did not know the tunnel was
        // up. A caller that does know tries again instead of accepting that answer.
        if (!attached && tunnelKnownUp && !autoMode._auto41SessionActive) {
            const bool again = co_await _auto41AttachRunning(true);
            co_return again;
        }
        co_return attached || autoMode._auto41SessionActive;
    }
    // Shared ownership keeps the promise alive in this frame, so the waiting calls get their
    // answer even if the controller goes away meanwhile.
    auto promise = std::make_shared<QPromise<bool>>();
    promise->start();
    autoMode._auto41AttachFuture = promise;
    bool attached = false;
    // Completes the waiters and then clears the field, but only if it still holds this promise, so
    // a newer attempt is not detached from its callers.
    const auto finish = [this, alive, promise](bool result) {
        promise->addResult(result);
        promise->finish();
        if (alive && autoMode._auto41AttachFuture == promise)
            autoMode._auto41AttachFuture.reset();
    };
    try {
        attached = co_await _auto41AttachRunningBody(tunnelKnownUp);
    } catch (...) {
        // Waiting calls receive a plain false; the exception itself goes only to the call that ran
        // the attempt.
        finish(false);
        throw;
    }
    finish(attached);
    co_return attached;
}

QCoro::Task<bool> MainShellState::_auto41AttachRunningBody(bool tunnelKnownUp)
{
    if (!_autoModeActive() || !(conn._vpnConnected || tunnelKnownUp) || !conn._vpnUserWants)
        co_return false;
    const QPointer<MainShellState> alive(this);
    co_await _ensureAuto41Ready();
    // A shape already marked as running needs no adoption, so this ends with false without reading
    // the core's state.
    if (!alive || !mounted() || !autoMode._auto41Supported || autoMode._autoModeShapeRunning)
        co_return false;
    const std::optional<Auto41State> state = Auto41State::tryParse(_tunnel->mirvoAutoState());
    const bool up = conn._vpnConnected || tunnelKnownUp;
    if (state && state->active && up) {
        const std::optional<QString> running = _tunnel->readAppleNeRunningConfigJson();
        if (!mounted() || autoMode._auto41SessionActive)
            co_return bool(autoMode._auto41SessionActive);
        _ensureAutoPools();
        autoMode._autoModeShapeRunning = true;
        autoMode._auto41SessionActive = true;
        autoMode._auto41StartNodeKey.reset();
        autoMode._auto41TargetIgnored = false;
        autoMode._auto41TapIgnoreLogged.reset();
        // The core's profile was not built by this call, so the poll must not look for its dial
        // pins; the configuration read from the tunnel is kept instead.
        autoMode._auto41OwnProfile = false;
        autoMode._auto41RunningConfigJson = running;
        VpnSystemLog::instance().append(
            QStringLiteral("АВТО 4.1: подключились к работающему туннелю (ядро сообщает активный АВТО)"));
        _auto41StartPolling();
        setState([] {});
        co_return true;
    }
    // A readable state that says inactive, with the tunnel up, means the core runs something other
    // than its own automatic mode, so the repair is tried. A state that cannot be parsed triggers
    // nothing. It runs detached, so the attach does not wait for a restart.
    if (state && !state->active && up)
        runDetached(_auto41RepairPanelBalancerIfNeeded(), "repairing a panel balancer");
    co_return false;
}

// Updates the memory held here but does not write the preference, unlike the path through
// _auto41ApplyState. The node is filed under the pool the core names, and a start node key is
// dropped because the live node replaces it.
void MainShellState::_auto41RememberLiveNode()
{
    const std::optional<Auto41State> state = Auto41State::tryParse(_tunnel->mirvoAutoState());
    const std::optional<QString> key = auto41LiveNodeKey(state);
    if (!state || !key)
        return;
    QMap<QString, QString> lastWorking = autoMode._auto41LastWorking;
    lastWorking.insert(state->currentPoolKey(), *key);
    autoMode._auto41LastWorking = std::move(lastWorking);
    autoMode._auto41StartNodeKey.reset();
}

// Restarts a tunnel that runs a panel balancer into the automatic profile. One flag keeps two
// repairs from overlapping; the other, set when the restart begins, keeps the repair from being
// repeated.
QCoro::Task<void> MainShellState::_auto41RepairPanelBalancerIfNeeded()
{
    if (autoMode._auto41BalancerRepaired || autoMode._auto41BalancerRepairRunning || !_autoModeActive()
        || !autoMode._auto41SupportKnown || !autoMode._auto41Supported || !conn._vpnConnected || !conn._vpnUserWants)
        co_return;
    autoMode._auto41BalancerRepairRunning = true;
    const std::optional<QString> running = _tunnel->readAppleNeRunningConfigJson();
    // The cheap tests above come first, so the running configuration is read only when a repair is
    // possible at all; its content then settles the question.
    const bool repair = mounted()
        && auto41ShouldRepairRunning({.repairDone = autoMode._auto41BalancerRepaired,
            .autoActive = _autoModeActive(),
            .supported = autoMode._auto41Supported,
            .attached = autoMode._auto41SessionActive,
            .runningConfigJson = running,
            .connected = conn._vpnConnected});
    if (!repair) {
        autoMode._auto41BalancerRepairRunning = false;
        co_return;
    }
    const QString violation = auto41PanelBalancerViolation(running).value_or(QString());
    bool started = false;
    // Named before the await: g++ 12 mis-destroys a capturing lambda converted inside one.
    const std::function<void()> onStart = [this, &started, violation] {
        started = true;
        autoMode._auto41BalancerRepaired = true;
        VpnSystemLog::instance().append(QStringLiteral("АВТО 4.1: в работающем туннеле панельный балансировщик (")
            + violation + QStringLiteral(") — один раз перезапускаю ядро в профиль АВТО"));
    };
    const QPointer<MainShellState> alive(this);
    bool applied = false;
    try {
        _auto41PrepareCheckUrl();
        applied = co_await _applyConfigToRunningTunnel(QStringLiteral("repair-panel-balancer"), onStart, true);
    } catch (const std::exception &) {
        // The repair is tried once per connection; its outcome is in the log.
    }
    if (!alive)
        co_return;
    // Both conditions are needed: an applied configuration alone does not show that it was the
    // two-pool profile, and only that one has a state worth polling.
    if (applied && autoMode._auto41ProfileBuilt) {
        // The core now holds the two pools itself: watch it like a session started here.
        autoMode._auto41SessionActive = true;
        _auto41StartPolling();
    }
    // Without a restart there is no outcome to report, so the log stays silent.
    if (started)
        VpnSystemLog::instance().append(applied
                ? QStringLiteral("АВТО 4.1: туннель перезапущен в профиль АВТО (REG/LTE), панельный балансировщик снят")
                : QStringLiteral("АВТО 4.1: перезапуск в профиль АВТО не удался; повторно не пробую до нового подключения"));
    autoMode._auto41BalancerRepairRunning = false;
}

// Records why no automatic configuration was handed over. The same reason twice in a row is logged
// once. The user is told only for a start, not for a change to a running tunnel, and a silent
// start tells them only when the reason is new.
void MainShellState::_auto41ReportPushSkipped(const QString &reason, bool applyToRunning, bool silent)
{
    const bool isNew = autoMode._auto41LastSkipReason != reason;
    autoMode._auto41LastSkipReason = reason;
    if (isNew)
        VpnSystemLog::instance().append(QStringLiteral("АВТО 4.1: конфиг не отдан (") + reason
            + QStringLiteral("); панельный балансировщик в АВТО не используется"));
    if (!applyToRunning && mounted() && (!silent || isNew)) {
        // The beginning of the reason picks the message: the two texts about the subscription's
        // content share it, while a build failure starts differently and is shown as a helper
        // without an answer or a failed switch.
        const Auto41Message message = reason.startsWith(QString::fromUtf16(u"в подписке нет"))
            ? Auto41Message::autoUnavailable
            : !autoMode._auto41SupportKnown && autoMode._auto41VersionUnanswered ? Auto41Message::helperNoAnswer
                                                                                : Auto41Message::switchFailed;
        _ui41AutoBlocked(message, reason);
    }
}

// Replaces the timed line message; an empty one removes it. The mobile notice is not kept here,
// because the line takes it from the core's own state and it would otherwise outlive that state.
void MainShellState::_auto41SetCheckMessage(std::optional<Auto41Message> message)
{
    autoMode._auto41MessageTimer.cancel();
    if (!message || *message == Auto41Message::lte) {
        autoMode._auto41Message.reset();
        autoMode._auto41MessageAt.reset();
    } else {
        autoMode._auto41Message = message;
        autoMode._auto41MessageAt = QDateTime::currentDateTime();
        // The timer only asks for a redraw. Whether the message still shows is decided from its
        // time stamp when the line is computed, so the redraw is there to make an outdated one
        // disappear.
        autoMode._auto41MessageTimer.start(std::chrono::milliseconds(kAuto41MessageLifetimeMs), [this] { setState([] {}); });
    }
    setState([] {});
}

QString MainShellState::_auto41MessageText(Auto41Message message) const
{
    return auto41MessageText(message, _l10n()->isRussian());
}

// Shows the message both as the timed line and as a banner. When the core is missing neither
// appears, and the notice about the core takes their place.
void MainShellState::_ui41AutoBlocked(Auto41Message message, const QString &reason)
{
    Q_UNUSED(reason); // for the caller's diagnostics: the screens show the message alone
    // Without a core nothing was switched and no helper can answer: the user is told the core is
    // missing instead.
    if ((message == Auto41Message::switchFailed || message == Auto41Message::helperNoAnswer) && !_tunnel->prepare()) {
        _showVpnCoreMissing();
        return;
    }
    // "No groups" is said only of a subscription that has none: the panel's groups without single
    // servers are named as such.
    if (message == Auto41Message::autoUnavailable)
        message = autoUnavailableMessage(_activeEntryServersForAutoPools());
    _auto41SetCheckMessage(message);
    if (mounted())
        _showBanner(AppUserMessageKind::warning, _auto41MessageText(message));
}

// During a session the line belongs to the route check, so it is left alone; outside one it can
// only be left over from an earlier attempt or session.
void MainShellState::_ui41ClearNoSessionNotice()
{
    if (!autoMode._auto41SessionActive && autoMode._auto41Message)
        _auto41SetCheckMessage(std::nullopt);
}

} // namespace mirvo
