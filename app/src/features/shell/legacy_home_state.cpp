/*
 * Presents the shell controller's state to the Home screen as simple values and passes the user's
 * taps back to it. Without an attached shell the getters that read it return empty or neutral
 * values and the actions do nothing. The dashboard is built from one DashboardIslandInput
 * snapshot, which decides both the tiles and the action buttons; runIslandAction builds a new one
 * to turn a button's index back into an action. Connecting, cancelling and adding are started
 * detached, so those calls give the screen no result. Only the text scale is stored here.
 */
#include "features/shell/legacy_home_state.h"

#include "core/detached_task.h"
#include "features/shell/dashboard_island.h"
#include "features/shell/main_shell_state.h"
#include "l10n/app_l10n.h"
#include "l10n/bilingual.h"
#include "ui/country_flag.h"
#include "ui/list_kit41.h"
#include "ui/theme41.h"
#include "utils/country_names.h"

#include <QColor>
#include <QVariantList>

namespace mirvo {

// Cases are tried in order and the first that applies wins: automatic mode off, a connection that
// runs without the automatic shape, a message of the active session, then the pool's label.
QString legacyAutoModeHomeLine(const MainShellState &shell)
{
    if (!shell._autoModeActive())
        return {};
    const bool russian = shell._l10n()->isRussian();
    if (shell._vpnUiTreatAsConnected() && !shell.autoMode._autoModeShapeRunning)
        return bilingual(russian, u"AUTO takes effect on the next connection", u"АВТО включится при следующем подключении");
    if (shell.autoMode._auto41Supported && shell.autoMode._auto41SessionActive) {
        const std::optional<Auto41Message> message = shell._auto41LineMessage();
        // The lte message is passed over, so the pool's label below is shown in its place.
        if (message && *message != Auto41Message::lte)
            return shell._auto41MessageText(*message);
    }
    // The pool the core picks from: the same label the tray and window bar show, and who decides.
    const std::optional<QString> pool = shell._autoModeLabel();
    if (!pool)
        return {};
    return *pool + bilingual(russian, u" · the core picks the node", u" · узел выбирает ядро");
}

LegacyHomeState::LegacyHomeState(QObject *parent) : ShellBoundState(parent)
{
    // The card's colours follow the theme.
    connect(&Theme41::instance(), &Theme41::darkChanged, this, &LegacyHomeState::changed);
    followHost();
}

bool LegacyHomeState::hasSubscriptions() const
{
    return m_shell && !m_shell->subs._subscriptions.isEmpty();
}

bool LegacyHomeState::busy() const
{
    return m_shell && m_shell->subs._loading;
}

QString LegacyHomeState::errorText() const
{
    return m_shell ? m_shell->conn._lastError.value_or(QString()) : QString();
}

QString LegacyHomeState::autoLine() const
{
    return m_shell ? legacyAutoModeHomeLine(*m_shell) : QString();
}

void LegacyHomeState::setTextScale(double scale)
{
    // changed is the notify signal of every property here, so emitting it for an unchanged factor
    // would make QML read them all again, the island map included.
    if (scale == m_textScale)
        return;
    m_textScale = scale;
    emit changed();
}

double LegacyHomeState::layoutScale() const
{
    // The factor is kept as it was set and bounded only on reading, so textScale returns what QML
    // wrote.
    return vpnButtonLayoutScale(m_textScale);
}

namespace {

DashboardIslandInput islandInput(const MainShellState &shell)
{
    DashboardIslandInput in;
    in.russian = shell._l10n()->isRussian();
    in.dark = Theme41::instance().dark();
    in.shownConnected = shell._vpnUiTreatAsConnected();
    in.pingRunning = shell._homePingRunning();
    in.cancelling = shell.conn._vpnCancelling;
    in.smartConnectIdle = shell.pings._smartConnectPhase == SmartConnectPhase::idle;
    in.busy = shell.subs._loading;
    in.splitToggle = shell._vpnSplitToggleActive();
    if (shell._vpnButtonShowsConnectivityLatency()) {
        in.probeLabel = shell._vpnButtonConnectivityLatencyLabel();
    } else {
        const QString raw = shell.subs._selectedServerRaw.value_or(QString());
        // Results are looked up by the trimmed text first, and by the text as stored only when
        // that gives nothing.
        std::optional<int> ms = shell.pings._pingMsByRaw.value(raw.trimmed());
        if (!ms)
            ms = shell.pings._pingMsByRaw.value(raw);
        in.sweepMs = ms;
    }
    in.heapMb = shell.conn._tunnelRamHeapText;
    in.uploadBytes = shell.conn._tunnelTraffic.uploadBytes;
    in.downloadBytes = shell.conn._tunnelTraffic.downloadBytes;
    return in;
}

} // namespace

QVariantMap LegacyHomeState::island() const
{
    if (!m_shell)
        return {};
    const MainShellState &shell = *m_shell;
    const DashboardIslandInput in = islandInput(shell);
    const VpnStatusCaption caption = shell._vpnStatusCardCopy();
    const std::optional<QString> flag = shell._islandFlagIso();
    const bool connectedView = islandConnectedView(in);

    QVariantList tiles;
    for (const IslandTileData &tile : islandTiles(in))
        tiles.append(islandTileMap(tile));
    QVariantList actions;
    for (const IslandActionData &action : islandActions(in))
        actions.append(islandActionMap(action));
    // Stays an invalid variant, undefined in QML, unless the connected view has a start time.
    QVariant uptimeStart;
    if (connectedView && shell.conn._vpnConnectedSince)
        uptimeStart = *shell.conn._vpnConnectedSince;
    // The exit address is blanked outside the connected view even if the shell still holds one;
    // the flag and country follow _islandFlagIso alone.
    return {
        {QStringLiteral("caption"), caption.text},
        {QStringLiteral("captionColor"), QColor::fromRgba(vpnCaptionRgb(caption.color, in.dark))},
        {QStringLiteral("flagIso"), flag.value_or(QString())},
        {QStringLiteral("flagEmoji"), CountryFlag::emojiFromIsoCode(flag).value_or(QString())},
        {QStringLiteral("country"), CountryNames::of(flag, in.russian ? u"ru" : u"en").value_or(QString())},
        {QStringLiteral("uptimeStart"), uptimeStart},
        {QStringLiteral("exitIp"), connectedView ? shell.conn._vpnExitIp.value_or(QString()) : QString()},
        {QStringLiteral("busy"), in.busy},
        {QStringLiteral("tiles"), tiles},
        {QStringLiteral("actions"), actions},
    };
}

// Cancelling hides the overlay at once, without waiting for the phase to return to idle.
bool LegacyHomeState::overlayVisible() const
{
    return m_shell && m_shell->settings._smartVpnButtonMode != SmartVpnButtonMode::regular
        && !m_shell->conn._vpnCancelling && m_shell->pings._smartConnectPhase != SmartConnectPhase::idle;
}

QString LegacyHomeState::overlayText() const
{
    if (!m_shell)
        return {};
    const SmartConnectPhase phase = m_shell->pings._smartConnectPhase;
    const bool russian = m_shell->_l10n()->isRussian();
    if (phase == SmartConnectPhase::connecting || phase == SmartConnectPhase::departing)
        return bilingual(russian, u"Server found, connecting", u"Сервер найден, подключаюсь");
    // Idle lands here too, but overlayVisible is false in that phase.
    return bilingual(russian, u"Looking for a suitable server", u"Поиск подходящего сервера");
}

double LegacyHomeState::smartProgress() const
{
    return m_shell ? m_shell->pings._smartConnectProgress : 0.0;
}

bool LegacyHomeState::departing() const
{
    return m_shell && m_shell->pings._smartConnectPhase == SmartConnectPhase::departing;
}

QFont LegacyHomeState::figures(double pixelSize, int weight) const
{
    return kit41Font(pixelSize, weight, 0, QStringLiteral("DejaVu Sans"));
}

void LegacyHomeState::runIslandAction(int index)
{
    if (!m_shell)
        return;
    // The index comes from a list drawn earlier, and the state may have changed since. The list is
    // therefore rebuilt; an index that no longer fits or a disabled button is ignored, and
    // otherwise the action now at that place runs.
    const QList<IslandActionData> actions = islandActions(islandInput(*m_shell));
    if (index < 0 || index >= actions.size() || !actions[index].enabled)
        return;
    // Only the connect-selected button sets the manual flag; every other kind passes false.
    const bool forceManual = actions[index].kind == IslandActionKind::connectSelected;
    runDetached(m_shell->_islandPrimaryAction(forceManual), "the dashboard's action");
}

void LegacyHomeState::cancelSmartConnect()
{
    if (m_shell)
        runDetached(m_shell->_abortVpnConnectInProgress(), "cancelling smart connect");
}

void LegacyHomeState::journeyDeparted()
{
    // A direct call, unlike the neighbouring actions: it reports to the shell that the departure
    // is over and starts no detached task.
    if (m_shell)
        m_shell->_onSmartConnectJourneyDeparted();
}

void LegacyHomeState::addFromClipboard()
{
    if (m_shell)
        runDetached(m_shell->_handleAddFromClipboard(), "adding a subscription from the clipboard");
}

void LegacyHomeState::addFromQr()
{
    if (m_shell)
        runDetached(m_shell->_handleAddFromQr(), "adding a subscription from a QR code");
}

void LegacyHomeState::addSubscription()
{
    if (m_shell)
        runDetached(m_shell->_showHomeAddSubscriptionSheet(), "the add sheet");
}

} // namespace mirvo
