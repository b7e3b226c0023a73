/*
 * Exposes colours, fonts and pictogram names to QML as properties of one singleton. A palette
 * object never changes its colours; switching the scheme makes `pal` return the other object, and
 * the scheme roles are computed anew from the same flag at each read. All of these depend on the
 * single signal `darkChanged`, so a binding such as `Theme41.pal.bg` follows the switch through
 * `pal`.
 */
#pragma once

// The palette, scheme and font families as the QML kit reads them. Which palette is in force is
// the root app's choice (light or dark); kit elements bind to `Theme41.pal`.

#include "ui/pal41.h"

#include <QColor>
#include <QFont>
#include <QObject>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace mirvo {

// Declares one palette colour: a read-only property and its getter, both named like the `Pal41`
// field they read, so the name must match that field exactly. The expansion ends in a private
// section, so whatever follows the last use must state its own access.
#define MIRVO_PAL41_COLOR(field)                                                                                       \
    Q_PROPERTY(QColor field READ field CONSTANT)                                                                       \
public:                                                                                                                \
    QColor field() const                                                                                               \
    {                                                                                                                  \
        return QColor::fromRgba(m_pal.field);                                                                          \
    }                                                                                                                  \
                                                                                                                       \
private:

// One of the two palettes, for QML.
class Pal41Colors : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Pal41)
    QML_UNCREATABLE("The two palettes are constants: read Theme41.pal")
    Q_PROPERTY(bool isDark READ isDark CONSTANT)
    MIRVO_PAL41_COLOR(bg)
    MIRVO_PAL41_COLOR(card)
    MIRVO_PAL41_COLOR(text)
    MIRVO_PAL41_COLOR(text2)
    MIRVO_PAL41_COLOR(accent)
    MIRVO_PAL41_COLOR(accentInk)
    MIRVO_PAL41_COLOR(accentSoft)
    MIRVO_PAL41_COLOR(fill)
    MIRVO_PAL41_COLOR(line)
    MIRVO_PAL41_COLOR(warn)
    MIRVO_PAL41_COLOR(warnLine)
    MIRVO_PAL41_COLOR(danger)
    MIRVO_PAL41_COLOR(faint)
    MIRVO_PAL41_COLOR(onAccent)
    MIRVO_PAL41_COLOR(good)

public:
    // Keeps a reference to `pal` and copies nothing, so a temporary must not be passed.
    Pal41Colors(const Pal41 &pal, QObject *parent);
    bool isDark() const { return m_pal.isDark; }
    const Pal41 &pal() const { return m_pal; }

private:
    // The palette must outlive this object, as every getter reads through the reference.
    const Pal41 &m_pal;
};

#undef MIRVO_PAL41_COLOR

// A QML singleton over the same object that `instance` returns. Properties that depend on the
// scheme notify through `darkChanged`, the rest are constant; a new property that reads `m_dark`
// needs that signal too, or its bindings keep the old value.
class Theme41 : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool dark READ dark WRITE setDark NOTIFY darkChanged)
    Q_PROPERTY(mirvo::Pal41Colors *pal READ pal NOTIFY darkChanged)
    Q_PROPERTY(QString textFamily READ textFamily CONSTANT)
    Q_PROPERTY(QString displayFamily READ displayFamily CONSTANT)
    // The names of the kit's stroke pictograms, in table order.
    Q_PROPERTY(QStringList iconNames READ iconNames CONSTANT)
    // Roles of the root app's colour scheme and its base theme.
    Q_PROPERTY(QColor primary READ primary NOTIFY darkChanged)
    Q_PROPERTY(QColor error READ error NOTIFY darkChanged)
    Q_PROPERTY(QColor surface READ surface NOTIFY darkChanged)
    Q_PROPERTY(QColor surfaceContainerHigh READ surfaceContainerHigh NOTIFY darkChanged)
    Q_PROPERTY(QColor onSurface READ onSurface NOTIFY darkChanged)
    Q_PROPERTY(QColor outline READ outline NOTIFY darkChanged)
    Q_PROPERTY(QColor outlineVariant READ outlineVariant NOTIFY darkChanged)
    Q_PROPERTY(QColor scaffoldBackground READ scaffoldBackground NOTIFY darkChanged)
    Q_PROPERTY(QColor divider READ divider NOTIFY darkChanged)

public:
    // The one instance, owned by the application object.
    static Theme41 &instance();
    // The factory QML calls for the singleton; it hands out the shared instance, so a change made
    // from C++ reaches QML as well.
    static Theme41 *create(QQmlEngine *, QJSEngine *);

    bool dark() const { return m_dark; }
    void setDark(bool dark);
    Pal41Colors *pal() const { return m_dark ? m_darkColors : m_lightColors; }
    // Picks a palette whatever scheme is in force, for a part that has to stay dark or light.
    Q_INVOKABLE mirvo::Pal41Colors *palette(bool dark) const { return dark ? m_darkColors : m_lightColors; }
    QString textFamily() const;
    QString displayFamily() const;
    QStringList iconNames() const;
    // The style in the display family, for large titles.
    Q_INVOKABLE QFont display(const QFont &style) const;

    // Looked up by the flag on each call; nothing is cached, so the colour getters below cannot go
    // stale after a switch.
    const AppColorScheme &scheme() const { return AppColorScheme::of(m_dark); }
    QColor primary() const { return QColor::fromRgba(scheme().primary); }
    QColor error() const { return QColor::fromRgba(scheme().error); }
    QColor surface() const { return QColor::fromRgba(scheme().surface); }
    QColor surfaceContainerHigh() const { return QColor::fromRgba(scheme().surfaceContainerHigh); }
    QColor onSurface() const { return QColor::fromRgba(scheme().onSurface); }
    QColor outline() const { return QColor::fromRgba(scheme().outline); }
    QColor outlineVariant() const { return QColor::fromRgba(scheme().outlineVariant); }
    QColor scaffoldBackground() const { return QColor::fromRgba(AppPalette::themeFor(scheme()).scaffoldBackground); }
    QColor divider() const { return QColor::fromRgba(AppPalette::themeFor(scheme()).divider); }

signals:
    void darkChanged();

private:
    // Private, so that `instance` stays the only way to make a theme and a second one with its own
    // flag cannot appear.
    explicit Theme41(QObject *parent);

    bool m_dark = false;
    // Both are made in the constructor as children of the theme and live as long as it does, so
    // QML may hold on to either across a switch.
    Pal41Colors *m_darkColors;
    Pal41Colors *m_lightColors;
};

// A colour with its alpha replaced, as the kit writes "white at alpha 0.08".
QColor withAlpha(QRgb rgb, double alpha);

} // namespace mirvo
