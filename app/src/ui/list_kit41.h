#pragma once

// The colour and text rules of the v4.1 list blocks (rows, buttons, banners, segments, radio
// cards). The QML blocks bind to these through `Kit41` and decide nothing themselves.

#include "ui/pal41.h"
#include "ui/theme41.h"

#include <QFont>
#include <QObject>
#include <QRgb>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace mirvo {

enum class Btn41Kind { out, pri, warn, dng, txt };
enum class Banner41Kind { info, warn, bad, ok };

struct Btn41Look {
    QRgb border;
    QRgb fill; // fully transparent where the kind has no fill
    QRgb label;
};
// A button without an action draws border and fill at half their alpha; the label keeps its colour.
Btn41Look btn41Look(Btn41Kind kind, const Pal41 &pal, bool enabled);

struct Banner41Look {
    QRgb border;
    const char *icon;
    QRgb iconColor;
    QRgb titleColor;
};
Banner41Look banner41Look(Banner41Kind kind, const Pal41 &pal);

struct Row41Look {
    QRgb iconColor;
    QRgb titleColor;
    bool boxFilled;   // danger and warning rows leave the icon box unfilled
    bool boxBordered; // a warning row's box has a 2 px warning border
};
// Danger wins over warning for the colours; the box follows both flags.
Row41Look row41Look(const Pal41 &pal, bool danger, bool warn, bool accent);

// The one accessibility label of a row: title, subtitle and value that are present, joined by ", ".
QString row41AccessibleLabel(const QString &title, const QString &subtitle, const QString &value);

// Half the colour's alpha, rounded.
QRgb halfAlpha(QRgb color);

// The points a kit font of `pixelSize` logical pixels is given in.
double kit41Points(double pixelSize);

// A font of `family` (the kit's text family when empty) at a size in logical pixels, halves
// included: Qt Quick's pixel sizes are whole numbers, so the size goes in as points at the
// screen's logical resolution.
QFont kit41Font(double pixelSize, int weight, double letterSpacing = 0, const QString &family = QString());

// What the QML blocks read: enums and looks for the palette in force.
class Kit41 : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    enum BtnKind { Out, Pri, Warn, Dng, Txt };
    Q_ENUM(BtnKind)
    enum BannerKind { Info, WarnBanner, Bad, Ok };
    Q_ENUM(BannerKind)

    static Kit41 *create(QQmlEngine *, QJSEngine *);

    // {border, fill, label} as colours.
    Q_INVOKABLE QVariantMap btnLook(int kind, mirvo::Pal41Colors *pal, bool enabled) const;
    // {border, icon, iconColor, titleColor}.
    Q_INVOKABLE QVariantMap bannerLook(int kind, mirvo::Pal41Colors *pal) const;
    // {iconColor, titleColor, boxFilled, boxBordered}.
    Q_INVOKABLE QVariantMap rowLook(mirvo::Pal41Colors *pal, bool danger, bool warn, bool accent) const;
    Q_INVOKABLE QString rowLabel(const QString &title, const QString &subtitle, const QString &value) const
    {
        return row41AccessibleLabel(title, subtitle, value);
    }
    // The switch's thumb: white on the light palette; on the dark one by state.
    Q_INVOKABLE QColor switchThumb(mirvo::Pal41Colors *pal, bool on) const;
    Q_INVOKABLE QString sectionText(const QString &text) const { return text.toUpper(); }
    // Half the extra height a line height adds to each line of text in `font`. Qt Quick puts all
    // of it below the glyphs; moved half above (top padding, and as much negative bottom
    // padding) the glyphs sit centred in their line.
    Q_INVOKABLE double halfLeading(const QFont &font, double lineHeight) const;
    // The kit's text font at a size in logical pixels, halves included (Qt Quick's pixel sizes are
    // whole numbers, so the size goes in as points at the screen's logical resolution).
    Q_INVOKABLE QFont font(double pixelSize, int weight, double letterSpacing = 0) const;
    // Those points for a size in logical pixels: a fitted text's minimumPointSize, since a font
    // given in points shrinks only that far (minimumPixelSize applies to pixel-sized fonts).
    Q_INVOKABLE double points(double pixelSize) const;
};

} // namespace mirvo
