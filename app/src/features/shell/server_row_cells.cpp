/*
 * Turns measurement state, verdicts and widths into what a server row or card shows, as functions
 * that depend on their arguments alone. The trailing cell is chosen by a fixed order of tests, in
 * which a waiting row comes before a finished result. The grid takes its inner width from
 * serverPanelsInnerWidth, which has already removed the outer margins.
 */
#include "features/shell/server_row_cells.h"

#include "features/shell/vpn_status_captions.h"
#include "l10n/bilingual.h"

#include <algorithm>
#include <cmath>

namespace mirvo {

QRgb rowSystemRgb(RowSystemColor color, bool dark)
{
    switch (color) {
    case RowSystemColor::blue:
        return dark ? 0xFF0A84FF : 0xFF007AFF;
    case RowSystemColor::green:
        return vpnCaptionRgb(VpnCaptionColor::green, dark);
    case RowSystemColor::red:
        return dark ? 0xFFFF453A : 0xFFFF3B30;
    case RowSystemColor::tertiaryFill:
        // The top byte is the alpha: 0x3D is about 24 % opaque, 0x1E about 12 %, so the row's
        // background shows through.
        return dark ? 0x3D767680 : 0x1E767680;
    case RowSystemColor::grey:
        break;
    }
    return vpnCaptionRgb(VpnCaptionColor::grey, dark);
}

std::optional<QRgb> pingLatencyQualityColor(std::optional<int> ms)
{
    if (!ms)
        return std::nullopt;
    // Both bounds are inclusive: 500 is green, 501 and 1000 are yellow, 1001 is red.
    if (*ms <= 500)
        return 0xFF34C759;
    if (*ms <= 1000)
        return 0xFFFFCC00;
    return 0xFFFF3B30;
}

namespace {

bool inSweep(const ServerRowMeasurement &m, const QString &key)
{
    // A null target set covers every key, while an empty one covers none.
    return m.sweepRunning && (!m.sweepTargets || m.sweepTargets->contains(key));
}

} // namespace

bool serverRowPingCellTransient(const ServerRowMeasurement &m, const QString &key)
{
    // Either result ends the waiting, even while the sweep goes on for other rows.
    return inSweep(m, key) && !m.hasPing && !m.hasTspu;
}

ServerPingCellContent serverRowTrailingContent(const ServerRowMeasurement &m, const QString &key)
{
    // Tested first, so a locked row stays empty even if a sweep or an older result names it.
    if (m.locked)
        return ServerPingCellContent::none;
    if (serverRowPingCellTransient(m, key))
        return m.inFlight ? ServerPingCellContent::measuring : ServerPingCellContent::pending;
    if (m.hasPing)
        return ServerPingCellContent::ping;
    if (m.hasTspu)
        return ServerPingCellContent::tspu;
    return ServerPingCellContent::none;
}

TspuChipLook tspuCellChip(const std::optional<TspuVerdict> &verdict, bool dark, bool russian)
{
    if (!verdict)
        return {QStringLiteral("—"), std::nullopt};
    switch (*verdict) {
    case TspuVerdict::ok:
        return {bilingual(russian, u"OK", u"ОК"), rowSystemRgb(RowSystemColor::green, dark)};
    case TspuVerdict::ban:
        return {bilingual(russian, u"TSPU BAN", u"БАН ТСПУ"), rowSystemRgb(RowSystemColor::red, dark)};
    case TspuVerdict::unknown:
        break;
    }
    // A verdict of unknown still gets a grey chip, unlike the missing verdict above, which has no
    // colour.
    return {QStringLiteral("?"), rowSystemRgb(RowSystemColor::grey, dark)};
}

double serverPanelsInnerWidth(double offeredWidth, double screenWidth)
{
    // NaN, infinity, zero and negative widths all fall back to the screen's width.
    const double width = std::isfinite(offeredWidth) && offeredWidth > 0 ? offeredWidth : screenWidth;
    return std::max(0.0, width - 8);
}

ServerPanelGrid serverPanelGrid(double innerWidth)
{
    // n cards with their gaps need 268n + 8(n - 1) = 276n - 8 px, hence the + 8. A width of 544
    // gives 552 / 276 = 2 columns of 268 px; 543 gives one column of 543 px. Below 268 px one
    // column remains, narrower than the usual minimum.
    const int columns = std::max(1, int(std::floor((innerWidth + 8) / 276)));
    return {columns, (innerWidth - (columns - 1) * 8) / columns};
}

} // namespace mirvo
