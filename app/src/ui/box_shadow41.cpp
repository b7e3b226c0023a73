/*
 * Paints a soft shadow by stacking translucent rounded rectangles. The setters share one change
 * signal, and the constructor ties it to a repaint, so a new value shows without further calls.
 */
#include "ui/box_shadow41.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace mirvo {

BoxShadow41::BoxShadow41(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
    connect(this, &BoxShadow41::changed, this, [this] { update(); });
}

void BoxShadow41::setColor(const QColor &color)
{
    if (color == m_color)
        return;
    m_color = color;
    emit changed();
}

void BoxShadow41::set(double &field, double value)
{
    if (field == value)
        return;
    field = value;
    emit changed();
}

void BoxShadow41::setRadius(double radius)
{
    set(m_radius, radius);
}

void BoxShadow41::setBlur(double blur)
{
    set(m_blur, blur);
}

void BoxShadow41::setDx(double dx)
{
    set(m_dx, dx);
}

void BoxShadow41::setDy(double dy)
{
    set(m_dy, dy);
}

double BoxShadow41::spill() const
{
    // The outermost layer reaches blur / 2 plus the offset past the box, so this room is enough:
    // blur 8 with dy 2 gives 10, and the layer needs 6.
    return std::ceil(m_blur + std::max(std::abs(m_dx), std::abs(m_dy)));
}

void BoxShadow41::paint(QPainter *painter)
{
    // Nested rounded rectangles from the blurred edge inwards, each adding a little of the
    // colour, approximate the fall-off of a blur of that radius.
    const int steps = std::max(1, int(std::ceil(m_blur)));
    QColor layer = m_color;
    // steps is at least 1, so a blur of 0 paints one rectangle in the full colour instead of
    // dividing by zero.
    layer.setAlphaF(m_color.alphaF() / float(steps));
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(layer);
    const double in = spill();
    const QRectF box = QRectF(0, 0, width(), height()).adjusted(in, in, -in, -in).translated(m_dx, m_dy);
    for (int i = 0; i < steps; ++i) {
        // For blur 8, grow runs from 4 down to -3, so the fall-off straddles the box's edge.
        const double grow = m_blur / 2 - m_blur * i / steps;
        painter->drawRoundedRect(
            box.adjusted(-grow, -grow, grow, grow), std::max(0.0, m_radius + grow), std::max(0.0, m_radius + grow));
    }
}

} // namespace mirvo
