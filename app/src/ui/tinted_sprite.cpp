/*
 * Draws an asset as a one-colour silhouette. Setting the asset loads its picture through a shared
 * cache, and each paint scales and tints it again for the item's current size, so only the source
 * picture is kept.
 */
#include "ui/tinted_sprite.h"

#include "core/app_assets.h"

#include <QHash>
#include <QPainter>
#include <QQuickWindow>

#include <cmath>
#include <optional>

namespace mirvo {

namespace {

// The few sprites are read once each; they are small.
QImage loadAsset(const QString &asset)
{
    static QHash<QString, QImage> cache;
    const auto found = cache.constFind(asset);
    if (found != cache.constEnd())
        return *found;
    QImage image;
    if (const std::optional<QByteArray> bytes = AppAssets::load(asset))
        image.loadFromData(*bytes);
    // A failed load is stored too, as a null image, so a missing asset is not tried again.
    cache.insert(asset, image);
    return image;
}

} // namespace

QImage tintedSilhouette(const QImage &image, QSize size, const QColor &color)
{
    QImage out(size, QImage::Format_ARGB32_Premultiplied);
    // A new `QImage` holds undefined pixels, and the tint below would show them.
    out.fill(Qt::transparent);
    if (image.isNull() || size.isEmpty())
        return out;
    QPainter painter(&out);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRect(QPoint(), size), image);
    // From here the colour replaces what is drawn but is multiplied by its alpha; the picture must
    // already be there.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(QRect(QPoint(), size), color);
    return out;
}

TintedSprite::TintedSprite(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

void TintedSprite::setAsset(const QString &asset)
{
    if (asset == m_asset)
        return;
    m_asset = asset;
    m_image = loadAsset(asset);
    emit changed();
    update();
}

void TintedSprite::setColor(const QColor &color)
{
    if (color == m_color)
        return;
    m_color = color;
    emit changed();
    update();
}

void TintedSprite::paint(QPainter *painter)
{
    // Drawn at the window's resolution, so the silhouette stays sharp at 150 %.
    const double ratio = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    // Rounded up so no edge is cut off: 33 units at 1.5 make 49.5, hence 50 pixels.
    const QSize pixels(int(std::ceil(width() * ratio)), int(std::ceil(height() * ratio)));
    QImage image = tintedSilhouette(m_image, pixels, m_color);
    // Makes the painter draw the enlarged image at its logical size again.
    image.setDevicePixelRatio(ratio);
    painter->drawImage(QPointF(0, 0), image);
}

} // namespace mirvo
