/*
 * Paints one borderless rounded rectangle in a single colour, filling the item.
 */
#include "ui/capsule41.h"

#include <QPainter>

#include <algorithm>

namespace mirvo {

Capsule41::Capsule41(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

void Capsule41::setColor(const QColor &color)
{
    if (color == m_color)
        return;
    m_color = color;
    emit colorChanged();
    // The painted picture is kept between frames, so a new colour needs a repaint.
    update();
}

void Capsule41::paint(QPainter *painter)
{
    const QRectF box(0, 0, width(), height());
    // A 40 by 10 item gets radius 5.
    const double radius = std::min(box.width(), box.height()) / 2;
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(m_color);
    painter->drawRoundedRect(box, radius, radius);
}

} // namespace mirvo
