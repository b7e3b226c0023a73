/*
 * Turns two series of speeds and a chart size into SVG path texts and end points. paths() works
 * out one scale and one band for both series, then takes each from samples to points, to a
 * smoothed cubic path, to text. Grid and dashes go through the same text writer. Nothing is kept
 * between calls, so a result depends on the arguments alone.
 */
#include "features/v41/speedtest41_page/speedtest41_chart.h"

#include "ui/list_kit41.h"

#include <QtMath>

#include <algorithm>

namespace mirvo {

namespace {

QString number(double value)
{
    // Fixed notation with a decimal point in every locale, so no exponent or comma gets into the
    // path text.
    return QString::number(value, 'f', 2);
}

QList<double> doubles(const QVariantList &values)
{
    QList<double> out;
    out.reserve(values.size());
    for (const QVariant &value : values)
        out.append(value.toDouble());
    return out;
}

QPointF clampTo(QPointF point, double minX, double maxX, const Speedtest41ChartBand &band)
{
    return {std::clamp(point.x(), std::min(minX, maxX), std::max(minX, maxX)), std::clamp(point.y(), band.top, band.bottom)};
}

} // namespace

Speedtest41ChartBand Speedtest41ChartBand::of(double width, double height)
{
    Speedtest41ChartBand band;
    band.right = std::max(width - 6, 0.0);
    // A 106 by 52 chart gets x 0 to 100 and y 6 to 46. At height 10 the margins would cross, so
    // top and bottom both become 5 and std::clamp still gets ordered bounds.
    if (height - 6 >= 6) {
        band.top = 6;
        band.bottom = height - 6;
    } else {
        band.top = band.bottom = height / 2;
    }
    return band;
}

QList<QPointF> speedtest41ChartPoints(
    const QList<double> &series, double scale, const Speedtest41ChartBand &band, int pointCount)
{
    QList<QPointF> points;
    if (series.isEmpty() || !(scale > 0))
        return points;
    // With pointCount 10 and a band 90 wide the step is 10: sample 3 lies at x 30, sample 12 is
    // held at 90. The max avoids dividing by zero for a single point.
    const double step = (band.right - band.left) / std::max(pointCount - 1, 1);
    points.reserve(series.size());
    for (qsizetype i = 0; i < series.size(); ++i) {
        const double x = std::clamp(band.left + step * double(i), band.left, band.right);
        const double f = std::clamp(series[i] / scale, 0.0, 1.0);
        // y grows downwards: a sample of 40 at scale 80 in a band from 6 to 46 lands at 46 − 0.5 ×
        // 40 = 26.
        points.append({x, band.bottom - f * (band.bottom - band.top)});
    }
    return points;
}

QPainterPath speedtest41SmoothPath(const QList<QPointF> &points, const Speedtest41ChartBand &band)
{
    QPainterPath path;
    if (points.isEmpty())
        return path;
    path.moveTo(points.first());
    const qsizetype n = points.size();
    for (qsizetype i = 0; i + 1 < n; ++i) {
        const QPointF a = points[i == 0 ? 0 : i - 1];
        const QPointF b = points[i];
        const QPointF c = points[i + 1];
        const QPointF d = i + 2 < n ? points[i + 2] : c;
        // The tangent at a point follows its two neighbours; an end point stands in for its
        // missing one. For a (0,40), b (10,20), c (20,10) the first control point is (13.33, 15).
        const QPointF first = clampTo(b + (c - a) / 6, b.x(), c.x(), band);
        const QPointF second = clampTo(c - (d - b) / 6, b.x(), c.x(), band);
        path.cubicTo(first, second, c);
    }
    return path;
}

QString speedtest41SvgPath(const QPainterPath &path)
{
    QString out;
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        if (e.isMoveTo())
            out += QStringLiteral("M ");
        else if (e.isLineTo())
            out += QStringLiteral("L ");
        else if (e.type == QPainterPath::CurveToElement)
            out += QStringLiteral("C ");
        // A curve is three elements, and only the first has a letter, which gives "C x y x y x y".
        out += number(e.x) + u' ' + number(e.y) + u' ';
    }
    return out.trimmed();
}

QString speedtest41GridPath(double width, double height)
{
    QPainterPath path;
    path.moveTo(0, 0.5);
    path.lineTo(width, 0.5);
    path.moveTo(0, height - 0.5);
    path.lineTo(width, height - 0.5);
    return speedtest41SvgPath(path);
}

QString speedtest41DashPath(double width, double height)
{
    QPainterPath path;
    const double y = std::round(height / 2) + 0.5;
    // Dashes of 3 with gaps of 4; at width 8 they run 0 to 3 and 7 to 8, the last one cut at the
    // edge.
    for (double x = 0; x < width; x += 7) {
        path.moveTo(x, y);
        path.lineTo(std::min(x + 3, width), y);
    }
    return speedtest41SvgPath(path);
}

QVariantMap Speedtest41Charts::paths(const QVariantList &tunnel, const QVariantList &direct, double width, double height) const
{
    const QList<double> tunnelSeries = doubles(tunnel);
    const QList<double> directSeries = doubles(direct);
    double scale = 0;
    // One scale for both series keeps their heights comparable. It stays 0 when no sample is above
    // 0, and then neither series gets points.
    for (double value : tunnelSeries + directSeries)
        scale = std::max(scale, value);
    const Speedtest41ChartBand band = Speedtest41ChartBand::of(width, height);
    QVariantMap out {
        {QStringLiteral("grid"), speedtest41GridPath(width, height)},
        {QStringLiteral("dashes"), speedtest41DashPath(width, height)},
    };
    const auto line = [&](const QList<double> &series, const QString &name) {
        const QList<QPointF> points = speedtest41ChartPoints(series, scale, band, pointCount);
        // One sample makes no line but still has an end point, so the dot can appear before the
        // curve.
        out.insert(name, points.size() >= 2 ? speedtest41SvgPath(speedtest41SmoothPath(points, band)) : QString());
        out.insert(name + QStringLiteral("End"),
            points.isEmpty() ? QVariant()
                             : QVariant(QVariantMap {{QStringLiteral("x"), points.last().x()}, {QStringLiteral("y"), points.last().y()}}));
    };
    line(tunnelSeries, QStringLiteral("tunnel"));
    line(directSeries, QStringLiteral("direct"));
    return out;
}

QFont Speedtest41Charts::figures(double pixelSize, int weight) const
{
    return kit41Font(pixelSize, weight, 0, QStringLiteral("DejaVu Sans"));
}

} // namespace mirvo
