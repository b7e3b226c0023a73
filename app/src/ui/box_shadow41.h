#pragma once

// The soft shadow of a rounded box, drawn by the painter so it shows the same with or without
// a GPU (the software renderer has no shader effects). Place it behind the box, `spill` larger
// than the box on every side; the box itself stands `spill` in from its edges.

#include <QColor>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace mirvo {

class BoxShadow41 : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY changed)
    Q_PROPERTY(double radius READ radius WRITE setRadius NOTIFY changed)
    Q_PROPERTY(double blur READ blur WRITE setBlur NOTIFY changed)
    Q_PROPERTY(double dx READ dx WRITE setDx NOTIFY changed)
    Q_PROPERTY(double dy READ dy WRITE setDy NOTIFY changed)
    Q_PROPERTY(double spill READ spill NOTIFY changed)

public:
    explicit BoxShadow41(QQuickItem *parent = nullptr);

    QColor color() const { return m_color; }
    void setColor(const QColor &color);
    double radius() const { return m_radius; }
    void setRadius(double radius);
    double blur() const { return m_blur; }
    void setBlur(double blur);
    double dx() const { return m_dx; }
    void setDx(double dx);
    double dy() const { return m_dy; }
    void setDy(double dy);

    double spill() const;
    void paint(QPainter *painter) override;

signals:
    void changed();

private:
    void set(double &field, double value);

    QColor m_color = QColor(0, 0, 0, 36);
    double m_radius = 0;
    double m_blur = 8;
    double m_dx = 0;
    double m_dy = 2;
};

} // namespace mirvo
