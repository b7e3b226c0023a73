/*
 * Draws a decoded picture centred in the item's box, with one scale for both axes so that its
 * proportions stay. The setters store a value, notify QML and schedule the repaint.
 */
#include "features/support/support_image_view.h"

#include <QPainter>

#include <algorithm>

namespace mirvo {

SupportImageView::SupportImageView(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

void SupportImageView::setImage(const QVariant &image)
{
    m_image = image.value<QImage>();
    emit changed();
    update();
}

void SupportImageView::setFit(bool fit)
{
    if (fit == m_fit)
        return;
    m_fit = fit;
    emit changed();
    update();
}

void SupportImageView::paint(QPainter *painter)
{
    if (m_image.isNull() || width() <= 0 || height() <= 0)
        return;
    const double sx = width() / m_image.width();
    const double sy = height() / m_image.height();
    // A 200x100 picture in a 100x100 box has the ratios 0.5 and 1: fitting draws it 100x50,
    // covering draws it 200x100.
    const double scale = m_fit ? std::min(sx, sy) : std::max(sx, sy);
    const QSizeF drawn(m_image.width() * scale, m_image.height() * scale);
    // When covering, the offset turns negative: 200 wide in a box of 100 starts at -50, so both
    // sides lose the same amount.
    const QRectF target((width() - drawn.width()) / 2, (height() - drawn.height()) / 2, drawn.width(), drawn.height());
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->setClipRect(boundingRect());
    painter->drawImage(target, m_image);
}

} // namespace mirvo
