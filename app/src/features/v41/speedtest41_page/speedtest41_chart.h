#pragma once

// The geometry of the speed-test charts: where each per-second sample of a leg lies on a chart
// of a given size, and the smoothed line through them. Pure functions; the QML chart strokes the
// paths they make (as SVG path texts) with Qt Quick Shapes.

#include <QFont>
#include <QList>
#include <QObject>
#include <QPainterPath>
#include <QPointF>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace mirvo {

// The area the samples are drawn in: 6 inside the chart's top, bottom and right edge, so the
// end dot and the line's width stay on the chart; a chart under 12 high collapses to its middle.
struct Speedtest41ChartBand {
    double left = 0;
    double right = 0;
    double top = 0;
    double bottom = 0;

    static Speedtest41ChartBand of(double width, double height);
};

// The chart's samples as points: sample i at 1/(count − 1) of the band's width per index (later
// samples stay at the right edge), its height the sample's share of `scale`. None for an empty
// series or a scale not above 0.
QList<QPointF> speedtest41ChartPoints(
    const QList<double> &series, double scale, const Speedtest41ChartBand &band, int pointCount);

// A curve through every point whose control points stay between their segment's ends in x and
// inside the band in y, so it never runs back nor leaves the band.
QPainterPath speedtest41SmoothPath(const QList<QPointF> &points, const Speedtest41ChartBand &band);

// "M x y C … " for Qt Quick Shapes' PathSvg.
QString speedtest41SvgPath(const QPainterPath &path);

// The grid: the two solid lines at the top and bottom, and the dashes of the middle line.
QString speedtest41GridPath(double width, double height);
QString speedtest41DashPath(double width, double height);

// What QML draws of one chart, for the page's and the card's blocks.
class Speedtest41Charts : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    static constexpr int pointCount = 10;

    using QObject::QObject;

    // {grid, dashes, tunnel, direct: SVG paths ("" for no line), tunnelEnd, directEnd: {x, y}
    // or null}.
    Q_INVOKABLE QVariantMap paths(const QVariantList &tunnel, const QVariantList &direct, double width, double height) const;
    // The values' font: a family whose digits all have one width, so a value changing every
    // second keeps its place (Qt 6.4 cannot ask the text font for tabular figures).
    Q_INVOKABLE QFont figures(double pixelSize, int weight) const;
};

} // namespace mirvo
