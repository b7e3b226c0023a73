/*
 * Turns the shared connection, ping and selection state into the captions, latency text and
 * country flags that the shell shows. The methods are const and only read that state. Both
 * captions are built from the same _vpnStatusInput, so the card and the desktop chrome cannot
 * disagree about the phase. A running home ping hides the latency and the exit flag. Where no exit
 * flag is known, a flag may come from the name of the selected server.
 */
#include "features/shell/main_shell_state.h"

#include "l10n/app_l10n.h"
#include "ui/country_flag.h"

namespace mirvo {

VpnStatusInput MainShellState::_vpnStatusInput() const
{
    const bool pingRunning = _homePingRunning();
    return {
        .cancelling = conn._vpnCancelling,
        .connecting = conn._vpnConnecting,
        .disconnecting = conn._vpnDisconnecting,
        .blinkOn = conn._vpnBlinkOn,
        .smartPhase = pings._smartConnectPhase,
        .shownConnected = _vpnUiTreatAsConnected(),
        .pingRunning = pingRunning,
        .tspuSweepRunning = pings._tspuSweepSubId.has_value(),
        .pingElapsedSec = pings._pingElapsedSec,
    };
}

VpnStatusCaption MainShellState::_vpnStatusCardCopy() const
{
    return vpnStatusCardCopy(_vpnStatusInput(), _l10n()->isRussian());
}

QString MainShellState::_desktopChromeVpnStatus() const
{
    return desktopChromeVpnStatus(_vpnStatusInput(), _l10n()->isRussian());
}

// A check interval of 0 means no latency at all, and a selection of blanks alone counts as none.
bool MainShellState::_vpnButtonShowsConnectivityLatency() const
{
    return _vpnUiTreatAsConnected() && settings._vpnConnectionCheckIntervalSec > 0 && !pings._holdNePoll
        && !subs._selectedServerRaw.value_or(QString()).trimmed().isEmpty() && !_homePingRunning();
}

// Prefers the latest good probe, then the last good one, then a dash. If the latest probe failed
// and the last good text was "48 ms", the label stays at "48 ms".
QString MainShellState::_vpnButtonConnectivityLatencyLabel() const
{
    const QString none = QStringLiteral("—");
    if (!_vpnButtonShowsConnectivityLatency())
        return none;
    const QString key = subs._selectedServerRaw.value_or(QString()).trimmed();
    const QString latest = conn._connProbeTextByRaw.value(key).value_or(QString());
    if (conn._connProbeOkByRaw.value(key, false) && !latest.isEmpty())
        return latest;
    const QString lastGood = conn._connProbeLastOkTextByRaw.value(key).value_or(QString());
    return lastGood.isEmpty() ? none : lastGood;
}

bool MainShellState::_vpnSplitToggleActive() const
{
    return settings._smartVpnButtonMode == SmartVpnButtonMode::semiAuto && !_vpnUiTreatAsConnected()
        && !conn._vpnCancelling && !conn._vpnConnecting && !conn._vpnDisconnecting && !conn._vpnStartInFlight
        && pings._smartConnectPhase == SmartConnectPhase::idle && !_anySubPingRunning() && !subs._loading;
}

// The first server with the same raw string decides. The comment hint is joined to the name, so a
// country given only there is found as well.
std::optional<QString> MainShellState::_selectedServerIsoFromName() const
{
    const QString raw = subs._selectedServerRaw.value_or(QString());
    if (raw.isEmpty())
        return std::nullopt;
    for (const SubscriptionEntry &entry : subs._subscriptions)
        for (const SubscriptionServer &server : entry.parsed.servers)
            if (server.raw == raw)
                return CountryFlag::isoFromText(server.name + u' ' + server.commentHint.value_or(QString()).trimmed());
    return std::nullopt;
}

// Only gathers the candidates; home41FlagIso makes the choice. The exit code is trimmed and put in
// capitals first, so " de" is passed on as "DE".
std::optional<QString> MainShellState::_vpnDisplayFlagIso() const
{
    if (!_vpnUiTreatAsConnected() || _homePingRunning())
        return std::nullopt;
    std::optional<QString> exitIso;
    if (conn._vpnExitCountryCode)
        exitIso = CountryFlag::normalizeIsoForFlag(conn._vpnExitCountryCode->trimmed().toUpper());
    return home41FlagIso(autoMode._auto41SessionActive, autoMode._ui41CoreNodeIso, autoMode._ui41CoreNodeKey,
        exitIso, conn._vpnExitNodeLabel, _selectedServerIsoFromName());
}

std::optional<QString> MainShellState::_islandFlagIso() const
{
    if (_vpnUiTreatAsConnected() && !_homePingRunning()) {
        if (const std::optional<QString> code = _vpnDisplayFlagIso())
            return code;
        // In such a session the selected server's name is not used as a substitute: no flag is
        // shown until the exit or node gives one.
        if (autoMode._auto41SessionActive)
            return std::nullopt;
    }
    return _selectedServerIsoFromName();
}

} // namespace mirvo
