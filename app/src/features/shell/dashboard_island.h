#pragma once

// The earlier Home tab's connection panel and power control in one card: the state, the flag and
// country, uptime and exit address, four small tiles and one or two actions. These rules turn the
// shell's state into what the card shows; the QML card only lays it out.

#include <QDateTime>
#include <QList>
#include <QRgb>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace mirvo {

struct IslandTileData {
    QString label;
    QString value;
    std::optional<QRgb> valueColor; // the theme's on-surface colour when absent
};

enum class IslandActionKind { primary, connectSelected };

struct IslandActionData {
    QString label;
    IslandActionKind kind = IslandActionKind::primary;
    bool enabled = true;
    QString icon; // a kit pictogram name; none when empty
    bool primary = false; // the filled look
};

struct DashboardIslandInput {
    bool russian = false;
    bool dark = false;
    bool shownConnected = false;
    bool pingRunning = false;
    bool cancelling = false;
    bool smartConnectIdle = true;
    bool busy = false;
    bool splitToggle = false; // "FIND" and "CONNECT" side by side
    // The connectivity probe's label while it is shown ("87 ms"), else none.
    std::optional<QString> probeLabel;
    // The selected server's last sweep result (negative or none: no result).
    std::optional<int> sweepMs;
    std::optional<QString> heapMb; // "12.3"
    qint64 uploadBytes = 0;
    qint64 downloadBytes = 0;
};

// The system text size's factor, kept between 1.0 and 1.35 so the card neither shrinks nor bursts.
double vpnButtonLayoutScale(double textScale);
QRgb islandPingRgb(std::optional<int> ms, bool dark);
// Connected and no sweep running: uptime and exit address show, the action disconnects.
bool islandConnectedView(const DashboardIslandInput &in);
QList<IslandTileData> islandTiles(const DashboardIslandInput &in);
QList<IslandActionData> islandActions(const DashboardIslandInput &in);

QVariantMap islandTileMap(const IslandTileData &tile);
QVariantMap islandActionMap(const IslandActionData &action);

} // namespace mirvo
