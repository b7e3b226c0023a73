/*
 * Chooses palette colours for buttons, banners and rows, and builds the fonts used with them. Free
 * functions make the choices as plain QRgb structs; the Kit41 methods clamp the integers QML
 * passes, resolve the palette and repack the result as a map of QColor values. Nothing is cached,
 * so each call reflects the palette it is given.
 */
#include "ui/list_kit41.h"

#include "ui/theme41.h"

#include <QColor>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QScreen>
#include <QQmlEngine>
#include <QStringList>

#include <cmath>

namespace mirvo {

namespace {

constexpr QRgb kTransparent = 0x00000000;

QColor colour(QRgb rgba)
{
    // fromRgba keeps the alpha; constructing a QColor directly from a QRgb ignores it and would
    // turn transparent fills opaque black.
    return QColor::fromRgba(rgba);
}

const Pal41 &palOf(const Pal41Colors *pal)
{
    // A null palette falls back to the light one, so a QML caller may pass none.
    return pal ? pal->pal() : Pal41::light;
}

} // namespace

QRgb halfAlpha(QRgb color)
{
    // lround takes halves upwards, so 255 becomes 128, and a transparent colour stays at 0.
    const int alpha = int(std::lround(qAlpha(color) * 0.5));
    return qRgba(qRed(color), qGreen(color), qBlue(color), alpha);
}

Btn41Look btn41Look(Btn41Kind kind, const Pal41 &pal, bool enabled)
{
    Btn41Look look{};
    switch (kind) {
    case Btn41Kind::out:
        look = {pal.accentInk, kTransparent, pal.accentInk};
        break;
    case Btn41Kind::pri:
        look = {pal.accent, pal.accent, pal.onAccent};
        break;
    case Btn41Kind::warn:
        look = {pal.warn, pal.warn, pal.bg};
        break;
    case Btn41Kind::dng:
        look = {pal.danger, kTransparent, pal.danger};
        break;
    case Btn41Kind::txt:
        // Transparent, yet it still takes its 2 px so text buttons line up with the others.
        look = {kTransparent, kTransparent, pal.accentInk};
        break;
    }
    // Dimming after the switch applies one rule to each kind. Fills that are already transparent
    // are unaffected.
    if (!enabled) {
        look.border = halfAlpha(look.border);
        look.fill = halfAlpha(look.fill);
    }
    return look;
}

Banner41Look banner41Look(Banner41Kind kind, const Pal41 &pal)
{
    switch (kind) {
    case Banner41Kind::info:
        return {pal.line, "info", pal.text2, pal.text};
    case Banner41Kind::warn:
        return {pal.warnLine, "warn", pal.warn, pal.warn};
    case Banner41Kind::bad:
        return {pal.danger, "warn", pal.danger, pal.danger};
    case Banner41Kind::ok:
        return {pal.accent, "on", pal.accentInk, pal.accentInk};
    }
    // Reached only by a value outside the enumerators, which then looks like info. The icon
    // pointers refer to string literals, so a look can be copied without owning them.
    return {pal.line, "info", pal.text2, pal.text};
}

Row41Look row41Look(const Pal41 &pal, bool danger, bool warn, bool accent)
{
    Row41Look look{};
    // A warning colours the icon but not the title. With danger and warn both set, the colours are
    // the danger ones while the box is unfilled and bordered.
    look.iconColor = danger ? pal.danger : warn ? pal.warn : pal.accentInk;
    look.titleColor = danger ? pal.danger : accent ? pal.accentInk : pal.text;
    look.boxFilled = !danger && !warn;
    look.boxBordered = warn;
    return look;
}

QString row41AccessibleLabel(const QString &title, const QString &subtitle, const QString &value)
{
    QStringList parts;
    for (const QString *part : {&title, &subtitle, &value}) {
        // Skipping empty parts avoids stray separators: a title "Sound", no subtitle and the value
        // "On" give "Sound, On".
        if (!part->isEmpty())
            parts << *part;
    }
    return parts.join(QStringLiteral(", "));
}

Kit41 *Kit41::create(QQmlEngine *, QJSEngine *)
{
    auto *kit = new Kit41;
    // The object has no parent, so this hands its deletion to the engine.
    QQmlEngine::setObjectOwnership(kit, QQmlEngine::JavaScriptOwnership);
    return kit;
}

QVariantMap Kit41::btnLook(int kind, Pal41Colors *pal, bool enabled) const
{
    // The cast goes by number, so BtnKind and Btn41Kind must keep the same order. Out-of-range
    // values take the nearest end: 9 becomes txt, -1 becomes out.
    const Btn41Look look = btn41Look(Btn41Kind(std::clamp(kind, 0, 4)), palOf(pal), enabled);
    return {{QStringLiteral("border"), colour(look.border)},
            {QStringLiteral("fill"), colour(look.fill)},
            {QStringLiteral("label"), colour(look.label)}};
}

QVariantMap Kit41::bannerLook(int kind, Pal41Colors *pal) const
{
    // BannerKind and Banner41Kind must match by position in the same way; 7 becomes ok.
    const Banner41Look look = banner41Look(Banner41Kind(std::clamp(kind, 0, 3)), palOf(pal));
    return {{QStringLiteral("border"), colour(look.border)},
            {QStringLiteral("icon"), QString::fromLatin1(look.icon)},
            {QStringLiteral("iconColor"), colour(look.iconColor)},
            {QStringLiteral("titleColor"), colour(look.titleColor)}};
}

QVariantMap Kit41::rowLook(Pal41Colors *pal, bool danger, bool warn, bool accent) const
{
    const Row41Look look = row41Look(palOf(pal), danger, warn, accent);
    return {{QStringLiteral("iconColor"), colour(look.iconColor)},
            {QStringLiteral("titleColor"), colour(look.titleColor)},
            {QStringLiteral("boxFilled"), look.boxFilled},
            {QStringLiteral("boxBordered"), look.boxBordered}};
}

double kit41Points(double pixelSize)
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    // A point is 1/72 inch, so 16 pixels at 96 dpi give 12 points. Without a screen, 96 is
    // assumed.
    const double dpi = screen ? screen->logicalDotsPerInchY() : 96.0;
    return pixelSize * 72.0 / dpi;
}

QFont kit41Font(double pixelSize, int weight, double letterSpacing, const QString &family)
{
    QFont font(family.isEmpty() ? Theme41::instance().textFamily() : family);
    // QFont rejects point sizes of zero or less, so pixelSize must be positive.
    font.setPointSizeF(kit41Points(pixelSize));
    font.setWeight(QFont::Weight(std::clamp(weight, 100, 900)));
    if (letterSpacing != 0)
        font.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
    return font;
}

QFont Kit41::font(double pixelSize, int weight, double letterSpacing) const
{
    return kit41Font(pixelSize, weight, letterSpacing);
}

double Kit41::points(double pixelSize) const
{
    return kit41Points(pixelSize);
}

QColor Kit41::switchThumb(Pal41Colors *pal, bool on) const
{
    const Pal41 &p = palOf(pal);
    if (!p.isDark)
        return Qt::white;
    // On the dark palette the on state uses a fixed colour, and off takes the palette's
    // background.
    return colour(on ? 0xFF06231A : p.bg);
}

double Kit41::halfLeading(const QFont &font, double lineHeight) const
{
    // With a font height of 20 and a line height of 1.4 the result is 4; line heights up to 1 add
    // nothing.
    return lineHeight > 1 ? (lineHeight - 1) * QFontMetricsF(font).height() / 2 : 0;
}

} // namespace mirvo
