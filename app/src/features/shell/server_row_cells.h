#pragma once

// The look of the server rows and panel cards, as pure rules: the platform colours they use,
// what a row's measurement cell shows (a spinner, "…", a TSPU verdict or a latency with its
// quality dot), and how many panel cards stand side by side in a given width.

#include "domain/tspu_probe_models.h"

#include <QRgb>
#include <QSet>
#include <QString>

#include <optional>

namespace mirvo {

// The platform's system colours the rows use, resolved for a light or dark screen.
enum class RowSystemColor { blue, green, red, grey, tertiaryFill };
QRgb rowSystemRgb(RowSystemColor color, bool dark);

// The quality dot after a latency: green to 500 ms, yellow to 1000 ms, red above; none without
// a latency. The same in both themes.
std::optional<QRgb> pingLatencyQualityColor(std::optional<int> ms);

// What the measurement state of the shell holds for one row, by its trimmed link.
struct ServerRowMeasurement {
    bool locked = false; // selection-locked servers are never measured
    bool sweepRunning = false; // a ping or TSPU sweep of the row's subscription runs
    const QSet<QString> *sweepTargets = nullptr; // the links it covers; none = all
    bool inFlight = false;
    bool hasPing = false; // a result, also a failed one
    bool hasTspu = false;
};

enum class ServerPingCellContent { none, measuring, pending, tspu, ping };

// True while the row waits in a running sweep without any result yet.
bool serverRowPingCellTransient(const ServerRowMeasurement &m, const QString &key);
// A latency wins over a TSPU verdict of the same server.
ServerPingCellContent serverRowTrailingContent(const ServerRowMeasurement &m, const QString &key);

// "OK" / "TSPU BAN" / "?" in green, red or grey; "—" muted when the check did not run.
struct TspuChipLook {
    QString text;
    std::optional<QRgb> color; // none: the muted text colour, no chip
    bool operator==(const TspuChipLook &) const = default;
};
TspuChipLook tspuCellChip(const std::optional<TspuVerdict> &verdict, bool dark, bool russian);

// The panel grid: as many cards of at least 268 px as the inner width holds, 8 px apart.
struct ServerPanelGrid {
    int columns = 1;
    double cardWidth = 0;
    bool operator==(const ServerPanelGrid &) const = default;
};
// The width offered less the 4 px margins; the screen's width when the offered one is unusable.
double serverPanelsInnerWidth(double offeredWidth, double screenWidth);
ServerPanelGrid serverPanelGrid(double innerWidth);

} // namespace mirvo
