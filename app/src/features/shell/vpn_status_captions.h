#pragma once

// What every status display says about the connection: the status caption and its colour, the
// shorter word of the window bar, the latency label, the country whose flag is shown, and byte
// counts. Pure rules over the shell's flags; every display gives the same answer for one state.

#include "domain/auto41_state.h"

#include <QRgb>
#include <QString>

#include <optional>

namespace mirvo {

enum class SmartConnectPhase { idle, searching, connecting, departing };

struct VpnStatusInput {
    bool cancelling = false;
    bool connecting = false;
    bool disconnecting = false;
    bool blinkOn = false; // the 500 ms blink phase; false when no blink runs
    SmartConnectPhase smartPhase = SmartConnectPhase::idle;
    bool shownConnected = false;
    bool pingRunning = false;
    bool tspuSweepRunning = false;
    int pingElapsedSec = 0;
};

enum class VpnCaptionColor { green, grey, orange };
// The platform's system colours of the three roles for a light or dark screen.
QRgb vpnCaptionRgb(VpnCaptionColor color, bool dark);

struct VpnStatusCaption {
    VpnCaptionColor color = VpnCaptionColor::grey;
    QString text;
    bool operator==(const VpnStatusCaption &) const = default;
};

VpnStatusCaption vpnStatusCardCopy(const VpnStatusInput &in, bool russian);
QString desktopChromeVpnStatus(const VpnStatusInput &in, bool russian);

// The first run of digits of a latency label, or none ("—" has none).
std::optional<int> islandLatencyMs(const QString &label);

// The node the core holds ("host:port") while it holds one, else none.
std::optional<QString> home41CoreNodeKey(const std::optional<Auto41State> &state);

// The flag of the home while connected: outside an auto 4.1 session the exit country, else the
// selected server's; inside one, none without a core node, the exit country when it was measured
// on the current node, else the node's own country.
std::optional<QString> home41FlagIso(bool autoSession, const std::optional<QString> &coreNodeIso,
    const std::optional<QString> &coreNodeKey, const std::optional<QString> &exitIso,
    const std::optional<QString> &exitNodeKey, const std::optional<QString> &selectedIso);

// "—" for none or a negative count; bytes as a whole number, KB without decimals, larger units
// with one decimal below 100.
QString formatBytesNum(std::optional<qint64> bytes);

} // namespace mirvo
