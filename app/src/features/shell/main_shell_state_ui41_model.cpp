/*
 * Turns the shell's connection, subscription, settings and ping fields into the one value the v4.1
 * screens draw from. Saved subscriptions are first rated as candidates, from which the primary
 * entry and the entry for the home card are chosen. Errors are kept both as text and as a function
 * that words them, so they can follow a change of language and be matched to their code. The
 * connection flags and the error text are then condensed into a single home state, and the model
 * is filled around that state, with its copy made last from the finished fields.
 */
#include "features/shell/main_shell_state.h"

#include "features/shell/selected_server_rules.h"
#include "core/client_identity.h"
#include "features/shell/tunnel_failure_text.h"

#include "features/v41/shell/speedtest41_flag_guard.h"
#include "features/v41/shell/speedtest41_hooks.h"
#include "features/v41/speedtest41_core_channel_transport/speedtest41_core_channel_transport.h"
#include "l10n/app_l10n.h"
#include "native/tunnel_channel.h"
#include "utils/country_names.h"

#include <algorithm>

namespace mirvo {

// An entry is never both valid and usable: usable is considered only for a list whose check gives
// `noBoth`, and then needs at least one connectable server. A list refused for another reason gets
// neither mark.
QList<Sub41Candidate> MainShellState::_ui41Candidates() const
{
    QList<Sub41Candidate> candidates;
    candidates.reserve(subs._subscriptions.size());
    for (const SubscriptionEntry &entry : subs._subscriptions) {
        const Sub41Validity validity = validateSubscription(entry.parsed);
        const bool usable = validity == Sub41Validity::noBoth
            && std::any_of(entry.parsed.servers.cbegin(), entry.parsed.servers.cend(),
                [](const SubscriptionServer &server) { return isConnectableServer(server); });
        candidates.append({.id = entry.id, .url = entry.url, .valid = validity == Sub41Validity::valid, .usable = usable});
    }
    return candidates;
}

// The pick works on ids, so the entry is looked up again and returned as a copy. It is empty when
// no candidate qualifies.
std::optional<SubscriptionEntry> MainShellState::_ui41PrimaryEntry() const
{
    const std::optional<QString> id = pickPrimaryId(_ui41Candidates(), _effectiveCurrentSubscriptionId());
    if (!id)
        return std::nullopt;
    for (const SubscriptionEntry &entry : subs._subscriptions)
        if (entry.id == *id)
            return entry;
    return std::nullopt;
}

namespace {

std::optional<QDateTime> expiryOf(const SubscriptionEntry &entry)
{
    // Without traffic data the expiry is unknown, which is not the same as expired.
    return entry.parsed.trafficMeta ? entry.parsed.trafficMeta->expireUtc() : std::nullopt;
}

} // namespace

std::optional<SubscriptionEntry> MainShellState::_ui41CardEntry() const
{
    // AUTO runs on the primary subscription's balancers; a server chosen by hand is its own list's.
    const bool autoApplies = conn._vpnConnected ? autoMode._autoModeShapeRunning : _autoModeActive();
    // While connected, the shape the tunnel runs with decides, not the setting, so changing the
    // mode during a session does not move the card to another subscription. If no entry is found
    // for a hand-picked server, the primary one stands in.
    if (!autoApplies) {
        if (std::optional<SubscriptionEntry> holding = _currentSubscriptionEntry())
            return holding;
    }
    return _ui41PrimaryEntry();
}

bool MainShellState::_ui41IsExpired() const
{
    const std::optional<SubscriptionEntry> primary = _ui41PrimaryEntry();
    // With no primary subscription the answer is false, so having none does not read as having an
    // expired one.
    return primary && isExpiredByData(expiryOf(*primary), QDateTime::currentDateTime());
}

bool MainShellState::_ui41ErrorAsksOtherServer() const
{
    // The words shown must be this start error's: another error may have replaced them since.
    const std::optional<QString> &start = conn._tunnelStartError;
    // The start error is worded again in the window's present language and compared as whole text.
    // Its presence is tested first because it is dereferenced in the comparison.
    return start && conn._lastError && tunnelFailureAsksForAnotherServer(conn._tunnelStartCode)
        && _lastErrorShown() == tunnelFailureText(*start, conn._tunnelStartCode, _l10n()->isRussian());
}

void MainShellState::_setLastError(std::function<QString(bool russian)> say, corelib::CoreErrorCode code)
{
    // The function must be called before it is moved into the stored words on the next line;
    // calling it after the move could throw.
    conn._lastError = say(_l10n()->isRussian());
    conn._lastErrorWords = ShellConnectionFields::ErrorWords {.say = std::move(say), .code = code};
}

namespace {

// The words still stand for the error shown: nothing has written another error over them.
bool saysTheError(const std::optional<ShellConnectionFields::ErrorWords> &words, const std::optional<QString> &error)
{
    // Both languages are tried because the text keeps the language it was stored in. An error
    // stored in Russian still matches after the window turns to English and can then be shown in
    // English. Text written directly into the error field matches neither, so the old words and
    // their code are ignored.
    return words && error && (*error == words->say(false) || *error == words->say(true));
}

} // namespace

std::optional<QString> MainShellState::_lastErrorShown() const
{
    if (saysTheError(conn._lastErrorWords, conn._lastError))
        return conn._lastErrorWords->say(_l10n()->isRussian());
    // An error without matching words is shown exactly as stored and does not follow the language.
    return conn._lastError;
}

bool MainShellState::_ui41ErrorAsksAdministrator() const
{
    // The code belongs to the stored words, so it may be used only while those words still
    // describe the error on screen.
    if (!saysTheError(conn._lastErrorWords, conn._lastError))
        return false;
    const corelib::CoreErrorCode code = conn._lastErrorWords->code;
    // Neither a retry nor the administrator's password mends these: only an install or the
    // administrator does.
    return code == corelib::CoreErrorCode::CallerNotAllowed || code == corelib::CoreErrorCode::CallerUnchecked
        || code == corelib::CoreErrorCode::ElevationUnavailable || code == corelib::CoreErrorCode::CoreLibraryRefused
        || code == corelib::CoreErrorCode::TunDeviceRestricted;
}

void MainShellState::_clearStaleStartError()
{
    // During a session, an attempt or a start in flight the error may belong to what is going on,
    // so it stays. With no error shown there is nothing to clear and no rebuild is asked for.
    if (conn._vpnConnected || conn._vpnConnecting || conn._vpnStartInFlight || !conn._lastError)
        return;
    // The text, its words and the start error go together, so that no later check can match an
    // error already dismissed.
    setState([this] {
        conn._lastError.reset();
        conn._lastErrorWords.reset();
        conn._tunnelStartError.reset();
    });
}

Home41Derived MainShellState::_ui41Derived() const
{
    // Another account's capture is a fact of the machine, said over any refusal it caused.
    std::optional<QString> errorText;
    // A blocking capture outranks a live one when both flags are set. The model follows the same
    // order when it sets its own live flag.
    if (conn._vpnOthersCaptureBlocked)
        errorText = otherUsersLeftCaptureText(_l10n()->isRussian());
    else if (conn._vpnOthersCaptureLive)
        errorText = otherUsersLiveCaptureText(_l10n()->isRussian());
    else
        errorText = _lastErrorShown();
    // Only the searching and connecting phases count as smart busy here, which is narrower than
    // the lock on the subscription row, where any phase but idle counts.
    return derive41Home({
        .cancelling = conn._vpnCancelling,
        .checking = ui41._ui41PowerChecking,
        .disconnecting = conn._vpnDisconnecting,
        .smartBusy = pings._smartConnectPhase == SmartConnectPhase::searching
            || pings._smartConnectPhase == SmartConnectPhase::connecting,
        .hasPrimary = _ui41PrimaryEntry().has_value(),
        .pingRunning = _homePingRunning(),
        .errorText = errorText,
        .connected = _vpnUiTreatAsConnected(),
        .connecting = conn._vpnConnecting,
        .killSwitchBlocked = conn._vpnKillSwitchBlocked,
        .othersCapture = conn._vpnOthersCaptureBlocked || conn._vpnOthersCaptureLive,
    });
}

Shell41Model MainShellState::_ui41Model()
{
    const bool ru = _l10n()->isRussian();
    const QDateTime now = QDateTime::currentDateTime();
    // The state is derived once and reused, so every field that depends on being connected agrees
    // with the state shown.
    const Home41Derived derived = _ui41Derived();
    const bool shownConnected = derived.connected;
    const std::optional<SubscriptionEntry> primary = _ui41PrimaryEntry();
    // Building the model has this one side effect: each build in a connected state reports it to
    // the guard, so the call is repeated often during a session.
    if (shownConnected)
        Speedtest41FlagGuard::seenConnected();

    Shell41Model m;
    m.state = derived.state;
    m.signedIn = _signedIn();
    if (const std::optional<SubscriptionEntry> card = _ui41CardEntry())
        m.subSummary = summarizeSubscriptions({expiryOf(*card)}, now);
    if (shownConnected)
        m.connectedSince = conn._vpnConnectedSince;
    m.exitIso = _islandFlagIso();
    if (m.exitIso)
        m.exitCountry = CountryNames::of(m.exitIso, ru ? u"ru" : u"en");
    const int probeInterval = settings._vpnConnectionCheckIntervalSec;
    // With an interval of 0 the probe is off and the field keeps its default, rather than claiming
    // that the internet is there or not.
    if (shownConnected && probeInterval > 0)
        m.internetOk = !connProbeSaysOffline(probeInterval, conn._connProbeFailStreak, conn._connProbeLastAt, now);

    // The order is a priority: the subscription check hides a cancellation, which in turn hides a
    // running ping. With none of them the text keeps its default.
    if (ui41._ui41PowerChecking)
        m.busyText = ru ? QStringLiteral("Проверяю подписку…") : QStringLiteral("Checking the subscription…");
    else if (conn._vpnCancelling)
        m.busyText = ru ? QStringLiteral("ОТМЕНА") : QStringLiteral("CANCELLING");
    else if (_homePingRunning())
        m.busyText = _vpnStatusCardCopy().text;
    m.errorText = derived.errorText;
    // Both hints are limited to the error state, since an error text can also be present while the
    // home shows something else.
    m.errorAsksOtherServer = m.state == Home41State::error && _ui41ErrorAsksOtherServer();
    m.errorAsksAdministrator = m.state == Home41State::error && _ui41ErrorAsksAdministrator();
    m.othersCapture = derived.othersCapture;
    m.othersCaptureLive = conn._vpnOthersCaptureLive && !conn._vpnOthersCaptureBlocked;
    if (startup._secureStorageUnavailable)
        m.storageNote = ru ? QStringLiteral("Защищённое хранилище недоступно: вход в аккаунт и выбор сервера не читаются и не сохраняются.")
                           : QStringLiteral("The secure storage is unavailable: the sign-in and the chosen server can be neither read nor kept.");

    // Every mode other than regular is shown as automatic.
    m.serverMode = settings._smartVpnButtonMode == SmartVpnButtonMode::regular ? ServerMode41::manual : ServerMode41::auto_;
    if (const std::optional<Auto41Message> line = _auto41LineMessage()) {
        m.autoMessage = _auto41MessageText(*line);
        // The message is shown in either mode, but it marks automatic as unavailable only while
        // that mode is the one chosen.
        m.autoUnavailable = auto41MessageSaysUnavailable(*line) && m.serverMode == ServerMode41::auto_;
    }
    m.switching = ui41._ui41Switching;
    // A search flag left set after a switch has ended does not show, because it counts only while
    // switching.
    m.switchSearching = m.switching && ui41._ui41SwitchSearching;
    if (ui41._ui41SwitchNote) {
        m.switchNoteCountry = ui41._ui41SwitchNote->country;
        m.switchNoteLine = ui41._ui41SwitchNote->line;
    }
    if (shownConnected) {
        // The same rule as for the card: the running shape while the tunnel is connected,
        // otherwise the setting. In automatic mode LTE comes from the core's state, and with a
        // hand-picked server from that server's own matched field.
        const bool autoApplies = conn._vpnConnected ? autoMode._autoModeShapeRunning : _autoModeActive();
        if (autoApplies) {
            m.lteOn = autoMode._auto41State && autoMode._auto41State->onLte();
        } else {
            const std::optional<SubscriptionServer> selected = _serverForRaw(subs._selectedServerRaw);
            m.lteOn = selected && selected->mobileAccessMatchedField().has_value();
        }
    }

    std::optional<int> pingMs;
    if (_vpnButtonShowsConnectivityLatency()) {
        m.pingText = _vpnButtonConnectivityLatencyLabel();
        // The number is read back out of the label, so the level and the text cannot disagree.
        pingMs = islandLatencyMs(m.pingText);
    } else {
        const QString raw = subs._selectedServerRaw.value_or(QString());
        const QString key = raw.trimmed();
        // The trimmed key is tried first and the raw one second. A stored 42 gives "42 ms", while
        // a missing, empty or negative value gives a dash and leaves the level without a number.
        const auto found = pings._pingMsByRaw.contains(key) ? pings._pingMsByRaw.constFind(key) : pings._pingMsByRaw.constFind(raw);
        if (found != pings._pingMsByRaw.cend() && found.value() && *found.value() >= 0)
            pingMs = found.value();
        m.pingText = pingMs ? QString::number(*pingMs) + (ru ? QStringLiteral(" мс") : QStringLiteral(" ms")) : QStringLiteral("—");
    }
    m.pingLevel = ping41Level(pingMs);
    // No traffic has been read before the first reading of a session.
    const bool traffic = conn._tunnelTrafficShown;
    m.downText = formatBytesNum(traffic ? std::optional<qint64>(conn._tunnelTraffic.downloadBytes) : std::nullopt);
    m.upText = formatBytesNum(traffic ? std::optional<qint64>(conn._tunnelTraffic.uploadBytes) : std::nullopt);
    // The memory figure stays up while disconnecting too, and is a dash until a reading exists.
    if (m.state == Home41State::on || m.state == Home41State::disconnecting) {
        const std::optional<QString> &memory = conn._tunnelRamWorkingSetText;
        m.memText = memory ? *memory + (ru ? QStringLiteral(" МБ") : QStringLiteral(" MB")) : QStringLiteral("—");
    }
    m.supportUnread = account._supportUnread;
    m.ui41Active = _ui41Active();
    m.themeMode = root.themeMode;
    if (!settings._appLocale)
        m.languageLabel = ru ? QStringLiteral("Системный") : QStringLiteral("System");
    else
        m.languageLabel = *settings._appLocale == u"ru" ? QStringLiteral("Русский") : QStringLiteral("English");
    m.serverLayoutLabel = homeServerLayoutLabel41(ru, settings._homeServerLayout);
    m.alwaysOnTop = startup._windowAlwaysOnTop;
    m.autostart = startup._windowsAutostartRegistered;
    m.autostartBusy = startup._windowsAutostartBusy;
    m.exitOnClose = startup._windowsExitOnClose;
    // The version with its build, as the About page shows it: "1.0.0 (100)".
    m.version = startup._packageInfo
        ? AppBuildVariant::displayAppVersion(startup._packageInfo->version, startup._packageInfo->buildNumber)
        : QStringLiteral("—");
    m.checkingUpdates = startup._manualUpdateCheckRunning;
    m.loading = subs._loading;

    // The primary subscription's link is preferred. If it has none, the first saved entry with a
    // link supplies it, so the link shown may belong to another entry than the info below.
    if (primary && !primary->url.isEmpty()) {
        m.subRow.link = primary->url;
    } else {
        for (const SubscriptionEntry &entry : subs._subscriptions)
            if (!entry.url.isEmpty()) {
                m.subRow.link = entry.url;
                break;
            }
    }
    if (primary) {
        m.subRow.info = Sub41Info::of(primary->parsed);
        // A list saved another way (pasted, received) is held to the same check as a typed link.
        const Sub41Validity validity = validateSubscription(primary->parsed);
        // Anything short of valid gets a refusal text, including a `noBoth` list that the
        // candidates count as usable.
        if (validity != Sub41Validity::valid)
            m.subRow.refusal = _ui41ValidityError(validity);
    }
    m.subRow.checking = ui41._ui41SubCheckRunning;
    m.subRow.error = ui41._ui41SubCheckError;
    m.subRow.updateFailed = primary && subs._ui41KeptSubIds.contains(primary->id);
    m.subLocked = pings._smartConnectPhase != SmartConnectPhase::idle || ui41._ui41PowerChecking;
    m.checkingSub = ui41._ui41PowerChecking;
    // The node, its name and its tag are filled only while connected; otherwise they keep their
    // defaults.
    if (shownConnected) {
        m.speedtestNode = _ui41SpeedtestNode();
        if (m.speedtestNode)
            m.speedtestNodeName = _ui41SpeedtestNodeName(*m.speedtestNode);
        if (speedtest41WindowsCoreCapable())
            m.speedtestTag = _ui41SpeedtestTag();
    }
    // The copy is built from the model itself, so it must stay last: a field set after this line
    // would not be reflected in the words.
    m.copy = Home41Copy::of(ru, m);
    return m;
}

} // namespace mirvo
