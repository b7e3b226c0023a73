#pragma once

#include <QRgb>
#include <QString>
#include <QStringList>

namespace mirvo {

// The kit's 43 stroke pictograms, drawn on a 24 by 24 grid and rendered as SVG text.
class Icons41 {
public:
    // The names in table order.
    static const QStringList &names();
    // The drawing's elements; empty for a name not in the table.
    static QString body(const QString &name);
    // The whole SVG: stroked in `color` (its alpha as stroke-opacity) with `strokeWidth` grid
    // units. An unknown name gives a valid SVG that draws nothing.
    static QString svg(const QString &name, QRgb color, double strokeWidth);
};

} // namespace mirvo
