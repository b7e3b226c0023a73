/*
 * Turns progress values into the numbers that check, slide and fade the code tiles. Every function
 * depends on its arguments alone; the easings rest on cubicEase(), and the share from slide() is
 * meant to be passed on to offset().
 */
#include "features/account/code_tiles41.h"

#include <QQmlEngine>

#include <algorithm>
#include <cmath>

namespace mirvo {

double cubicEase(double x1, double y1, double x2, double y2, double t)
{
    if (t <= 0)
        return 0;
    if (t >= 1)
        return 1;
    const auto bezier = [](double a, double b, double s) {
        const double u = 1 - s;
        return 3 * u * u * s * a + 3 * u * s * s * b + s * s * s;
    };
    // x grows with the curve's parameter here (both x control points lie in 0..1): halve.
    double lo = 0;
    double hi = 1;
    double s = t;
    for (int i = 0; i < 48; ++i) {
        // Bisection finds the parameter whose x equals t; the result is the curve's y there.
        s = (lo + hi) / 2;
        if (bezier(x1, x2, s) < t)
            lo = s;
        else
            hi = s;
    }
    return bezier(y1, y2, s);
}

double easeOutQuint(double t)
{
    return cubicEase(0.23, 1.0, 0.32, 1.0, t);
}

double easeInOutQuart(double t)
{
    return cubicEase(0.77, 0.0, 0.175, 1.0, t);
}

CodeTiles41 *CodeTiles41::create(QQmlEngine *, QJSEngine *)
{
    auto *tiles = new CodeTiles41;
    QQmlEngine::setObjectOwnership(tiles, QQmlEngine::JavaScriptOwnership);
    return tiles;
}

double CodeTiles41::checkProgress(double p1, int index)
{
    // Tiles start 52 ms apart: the last begins at 5 × 52 = 260 ms and ends at 410, just as the
    // wave does.
    const double x = std::clamp((p1 * kWaveMs - kTileDelayMs * index) / kTileMs, 0.0, 1.0);
    return easeOutQuint(x);
}

double CodeTiles41::slide(double p2, bool animate)
{
    return animate ? easeInOutQuart(p2) : 0.0;
}

double CodeTiles41::fade(double p2)
{
    return p2 <= 0.55 ? 0.0 : easeOutQuint((p2 - 0.55) / 0.45);
}

double CodeTiles41::offset(int index, double tileWidth, double slide)
{
    // 2.5 is the middle of indexes 0 to 5, so tile 0 moves right and tile 5 equally far left.
    return (2.5 - index) * (tileWidth + kGap) * slide;
}

int CodeTiles41::activeTile(bool cursorShown, int selectionStart, int textLength)
{
    if (!cursorShown)
        return -1;
    const int at = selectionStart < 0 ? textLength : selectionStart;
    return std::clamp(at, 0, kTiles - 1);
}

} // namespace mirvo
