#pragma once

// The motion of the six code tiles, as numbers the field's QML reads each frame: the check mark
// sweeping from the first tile to the last, the tiles sliding together and fading once a verdict
// is known, and which tile carries the cursor.

#include <QObject>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace mirvo {

// A cubic Bézier easing from (0, 0) to (1, 1) through the two control points.
double cubicEase(double x1, double y1, double x2, double y2, double t);
double easeOutQuint(double t); // control points (0.23, 1) and (0.32, 1)
double easeInOutQuart(double t); // control points (0.77, 0) and (0.175, 1)

class CodeTiles41 : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    static constexpr int kTiles = 6;
    static constexpr double kGap = 6;
    static constexpr double kWaveMs = 410; // the whole check wave
    static constexpr double kTileDelayMs = 52;
    static constexpr double kTileMs = 150;

    static CodeTiles41 *create(QQmlEngine *, QJSEngine *);

    // How far tile `index` is checked (0..1) at check progress `p1`.
    Q_INVOKABLE static double checkProgress(double p1, int index);
    // The share of the tiles' slide toward the centre at merge progress `p2`; none without motion.
    Q_INVOKABLE static double slide(double p2, bool animate);
    // How far the tiles have faded out at merge progress `p2`.
    Q_INVOKABLE static double fade(double p2);
    // Tile `index`'s horizontal move at that slide, for tiles of width `tileWidth`.
    Q_INVOKABLE static double offset(int index, double tileWidth, double slide);
    // The tile carrying the cursor: the selection start (the text's length when there is no
    // valid one) within the six tiles; -1 while no cursor shows.
    Q_INVOKABLE static int activeTile(bool cursorShown, int selectionStart, int textLength);

private:
    using QObject::QObject;
};

} // namespace mirvo
