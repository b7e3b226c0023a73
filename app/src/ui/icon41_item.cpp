#include "ui/icon41_item.h"

#include "core/app_assets.h"
#include "ui/icons41.h"

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QQuickWindow>
#include <QSvgRenderer>

#include <algorithm>

namespace mirvo {

SquarePicture41::SquarePicture41(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
    setImplicitSize(m_size, m_size);
    connect(this, &SquarePicture41::changed, this, [this] { update(); });
}

void SquarePicture41::setColor(const QColor &color)
{
    if (color == m_color)
        return;
    m_color = color;
    emit changed();
}

void SquarePicture41::setSize(double size)
{
    if (size == m_size)
        return;
    m_size = size;
    setImplicitSize(size, size);
    emit changed();
}

QRectF SquarePicture41::square() const
{
    const double side = std::min({m_size, width(), height()});
    return {(width() - side) / 2, (height() - side) / 2, side, side};
}

QImage SquarePicture41::render(const QByteArray &svg) const
{
    const qreal dpr = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    QImage image((square().size() * dpr).toSize().expandedTo({1, 1}), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QSvgRenderer(svg).render(&painter, QRectF(QPointF(), image.size()));
    painter.end();
    image.setDevicePixelRatio(dpr);
    return image;
}

Icon41::Icon41(QQuickItem *parent) : SquarePicture41(parent) { }

void Icon41::setName(const QString &name)
{
    if (name == m_name)
        return;
    m_name = name;
    emit changed();
}

void Icon41::setStrokeWidth(double width)
{
    if (width == m_strokeWidth)
        return;
    m_strokeWidth = width;
    emit changed();
}

void Icon41::paint(QPainter *painter)
{
    QSvgRenderer renderer(Icons41::svg(m_name, color().rgba(), m_strokeWidth).toUtf8());
    painter->setRenderHint(QPainter::Antialiasing);
    renderer.render(painter, square());
}

StandardIcon41::StandardIcon41(QQuickItem *parent) : SquarePicture41(parent) { }

void StandardIcon41::setName(const QString &name)
{
    if (name == m_name)
        return;
    m_name = name;
    m_svg = AppAssets::load(QStringLiteral("assets/icons/material/%1.svg").arg(name)).value_or(QByteArray());
    emit changed();
}

void StandardIcon41::paint(QPainter *painter)
{
    if (m_svg.isEmpty())
        return;
    // The icons are drawn in black; the drawing becomes a mask filled with the colour.
    QImage image = render(m_svg);
    QPainter tint(&image);
    tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
    tint.fillRect(QRect(QPoint(), image.size()), color());
    tint.end();
    painter->drawImage(square().topLeft(), image);
}

RoundFlag41::RoundFlag41(QQuickItem *parent) : SquarePicture41(parent) { }

void RoundFlag41::setSource(const QUrl &source)
{
    if (source == m_source)
        return;
    m_source = source;
    m_svg.clear();
    if (source.isLocalFile()) {
        QFile file(source.toLocalFile());
        if (file.open(QIODevice::ReadOnly))
            m_svg = file.readAll();
    }
    emit changed();
}

void RoundFlag41::paint(QPainter *painter)
{
    if (m_svg.isEmpty())
        return;
    // A clip path is not anti-aliased; an ellipse filled with the picture is.
    const QRectF box = square();
    QImage image = render(m_svg);
    const qreal dpr = image.devicePixelRatio();
    image.setDevicePixelRatio(1); // the brush's transform scales it instead
    QBrush brush(image);
    brush.setTransform(QTransform::fromTranslate(box.x(), box.y()).scale(1 / dpr, 1 / dpr));
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(brush);
    painter->drawEllipse(box);
}

} // namespace mirvo
