/*
 * Derives the card's tiles, buttons and colours from one DashboardIslandInput, without keeping
 * state. islandTiles and islandActions build typed values, and the two map functions turn these
 * into the named keys that QML reads. A key renamed there must be renamed in the QML as well.
 */
#include "features/shell/dashboard_island.h"

#include "features/shell/vpn_status_captions.h"
#include "l10n/bilingual.h"

#include <QColor>

#include <algorithm>
#include <cmath>

namespace mirvo {

double vpnButtonLayoutScale(double textScale)
{
    // NaN needs its own case because std::clamp would hand it back unchanged. A factor of 0.8
    // gives 1.0, and 2.0 gives 1.35.
    return std::isnan(textScale) ? 1.0 : std::clamp(textScale, 1.0, 1.35);
}

QRgb islandPingRgb(std::optional<int> ms, bool dark)
{
    if (!ms)
        return dark ? 0xFF9298A5 : 0xFF657576;
    // The bounds belong to the slower band: 499 is in the first, 500 in the second and 1000 in the
    // last.
    if (*ms < 500)
        return dark ? 0xFF20C45F : 0xFF00A159;
    if (*ms < 1000)
        return dark ? 0xFFEDB417 : 0xFFCE9200;
    return dark ? 0xFFF66B71 : 0xFFD33A3C;
}

bool islandConnectedView(const DashboardIslandInput &in)
{
    return in.shownConnected && !in.pingRunning;
}

QList<IslandTileData> islandTiles(const DashboardIslandInput &in)
{
    const QString none = QStringLiteral("—");
    QString pingValue = none;
    std::optional<int> ms;
    // The probe's label wins over the sweep and is shown as it stands; the number read from it
    // only picks the colour.
    if (in.probeLabel) {
        pingValue = *in.probeLabel;
        ms = islandLatencyMs(pingValue);
    } else if (in.sweepMs && *in.sweepMs >= 0) {
        ms = in.sweepMs;
        pingValue = QString::number(*ms) + bilingual(in.russian, u" ms", u" мс");
    }
    const QString heap = in.heapMb && !in.heapMb->isEmpty() ? *in.heapMb + QStringLiteral(" MB") : none;
    return {
        {bilingual(in.russian, u"PING", u"ПИНГ"), pingValue, islandPingRgb(ms, in.dark)},
        {bilingual(in.russian, u"MEMORY", u"ПАМЯТЬ"), heap, std::nullopt},
        {QStringLiteral("↑"), formatBytesNum(in.uploadBytes), std::nullopt},
        {QStringLiteral("↓"), formatBytesNum(in.downloadBytes), std::nullopt},
    };
}

QList<IslandActionData> islandActions(const DashboardIslandInput &in)
{
    // The split pair is returned before busy and cancelling are looked at, so both buttons stay
    // enabled.
    if (in.splitToggle) {
        return {
            {bilingual(in.russian, u"FIND", u"ПОДБОР"), IslandActionKind::primary, true, QStringLiteral("wand"), true},
            {bilingual(in.russian, u"CONNECT", u"ВКЛЮЧИТЬ"), IslandActionKind::connectSelected, true, QString(), false},
        };
    }
    // Cancelling takes precedence over the connected view, so the label reads "Cancel" during a
    // sweep even when connected.
    const bool cancellable = in.cancelling || in.pingRunning || !in.smartConnectIdle;
    const bool connectedView = islandConnectedView(in);
    IslandActionData action;
    if (cancellable)
        action.label = bilingual(in.russian, u"Cancel", u"Отмена");
    else if (connectedView)
        action.label = bilingual(in.russian, u"Disconnect", u"Отключить");
    else
        action.label = bilingual(in.russian, u"Connect", u"Подключиться");
    action.primary = !cancellable && !connectedView;
    // Busy disables the button except when it cancels; otherwise running work could not be stopped
    // from here.
    action.enabled = !in.busy || cancellable;
    return {action};
}

QVariantMap islandTileMap(const IslandTileData &tile)
{
    return {
        {QStringLiteral("label"), tile.label},
        {QStringLiteral("value"), tile.value},
        {QStringLiteral("hasColor"), tile.valueColor.has_value()},
        {QStringLiteral("color"), tile.valueColor ? QColor::fromRgba(*tile.valueColor) : QColor()},
    };
}

QVariantMap islandActionMap(const IslandActionData &action)
{
    // The action's kind is not part of the map.
    return {
        {QStringLiteral("label"), action.label},
        {QStringLiteral("enabled"), action.enabled},
        {QStringLiteral("icon"), action.icon},
        {QStringLiteral("primary"), action.primary},
    };
}

} // namespace mirvo
