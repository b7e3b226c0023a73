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

namespace {

// The square of `side` centred in the item.
QRectF centredSquare(const QQuickPaintedItem &item, double side)
{
    const double s = std::min({side, item.width(), item.height()});
    return {(item.width() - s) / 2, (item.height() - s) / 2, s, s};
}

} // namespace

Icon41::Icon41(QQuickItem *parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
    setImplicitSize(m_size, m_size);
    connect(this, &Icon41::changed, this, [this] { update(); });
}

void Icon41::setName(const QString &name)
{
    if (name == m_name)
        return;
    m_name = name;
    emit changed();
}

void Icon41::setColor(const QColor &color)
{
    if (color == m_color)
        return;
    m_color = color;
    emit changed();
}

void Icon41::setSize(double size)
{
    if (size == m_size)
        return;
    m_size = size;
    setImplicitSize(size, size);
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
    QSvgRenderer renderer(Icons41::svg(m_name, m_color.rgba(), m_strokeWidth).toUtf8());
    painter->setRenderHint(QPainter::Antialiasing);
    renderer.render(painter, centredSquare(*this, m_size));
}

StandardIcon41::StandardIcon41(QQuickItem *parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
    setImplicitSize(m_size, m_size);
    connect(this, &StandardIcon41::changed, this, [this] { update(); });
}

void StandardIcon41::setName(const QString &name)
{
    if (name == m_name)
        return;
    m_name = name;
    m_svg = AppAssets::load(QStringLiteral("assets/icons/material/%1.svg").arg(name)).value_or(QByteArray());
    emit changed();
}

void StandardIcon41::setColor(const QColor &color)
{
    if (color == m_color)
        return;
    m_color = color;
    emit changed();
}

void StandardIcon41::setSize(double size)
{
    if (size == m_size)
        return;
    m_size = size;
    setImplicitSize(size, size);
    emit changed();
}

void StandardIcon41::paint(QPainter *painter)
{
    if (m_svg.isEmpty())
        return;
    // The icons are drawn in black; the drawing becomes a mask filled with the colour.
    const QRectF box = centredSquare(*this, m_size);
    const qreal dpr = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    QImage image((box.size() * dpr).toSize().expandedTo({1, 1}), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        QSvgRenderer(m_svg).render(&p, QRectF(QPointF(), image.size()));
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(image.rect(), m_color);
    }
    image.setDevicePixelRatio(dpr);
    painter->drawImage(box.topLeft(), image);
}

RoundFlag41::RoundFlag41(QQuickItem *parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
    connect(this, &RoundFlag41::changed, this, [this] { update(); });
}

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
    const QRectF box = centredSquare(*this, std::min(width(), height()));
    const qreal dpr = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    QImage image((box.size() * dpr).toSize().expandedTo({1, 1}), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        QSvgRenderer(m_svg).render(&p, QRectF(QPointF(), image.size()));
    }
    QBrush brush(image);
    brush.setTransform(QTransform::fromTranslate(box.x(), box.y()).scale(1 / dpr, 1 / dpr));
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(brush);
    painter->drawEllipse(box);
}

} // namespace mirvo
