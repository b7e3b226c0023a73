/*
 * Holds the one theme object that both C++ and QML use. It owns two fixed palettes, and switching
 * the scheme only flips a flag and emits one signal, on which the QML bindings read again.
 */
#include "ui/theme41.h"

#include "ui/fonts41.h"
#include "ui/icons41.h"

#include <QCoreApplication>
#include <QJSEngine>
#include <QPointer>

namespace mirvo {

Pal41Colors::Pal41Colors(const Pal41 &pal, QObject *parent) : QObject(parent), m_pal(pal) { }

Theme41::Theme41(QObject *parent)
    : QObject(parent), m_darkColors(new Pal41Colors(Pal41::dark, this)),
      m_lightColors(new Pal41Colors(Pal41::light, this))
{ }

Theme41 &Theme41::instance()
{
    static QPointer<Theme41> theme;
    // The application object deletes the theme as its child; the `QPointer` then turns null
    // instead of dangling.
    if (!theme)
        theme = new Theme41(QCoreApplication::instance());
    return *theme;
}

Theme41 *Theme41::create(QQmlEngine *, QJSEngine *)
{
    Theme41 *theme = &instance();
    // Without this the QML engine could delete an object that C++ still uses.
    QJSEngine::setObjectOwnership(theme, QJSEngine::CppOwnership);
    return theme;
}

void Theme41::setDark(bool dark)
{
    if (dark == m_dark)
        return;
    m_dark = dark;
    emit darkChanged();
}

QString Theme41::textFamily() const
{
    return Fonts41::text;
}

QString Theme41::displayFamily() const
{
    return Fonts41::displayFamily;
}

QStringList Theme41::iconNames() const
{
    return Icons41::names();
}

QFont Theme41::display(const QFont &style) const
{
    return Fonts41::display(style);
}

QColor withAlpha(QRgb rgb, double alpha)
{
    QColor color = QColor::fromRgba(rgb);
    color.setAlphaF(float(alpha));
    return color;
}

} // namespace mirvo
