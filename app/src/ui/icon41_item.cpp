#include "ui/icon41_item.h"

#include "core/app_assets.h"
#include "ui/icons41.h"

#include <QCache>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QMutex>
#include <QPainter>
#include <QQuickWindow>
#include <QSvgRenderer>

#include <algorithm>

namespace mirvo {

namespace {

// The drawings a list repeats on every row (its icons, a few dozen flags) are read once: a row
// scrolled in paints from them instead of parsing its SVG again. Painting runs on the render
// threads of the windows, so the caches are guarded.
QMutex &pictureCacheLock()
{
    static QMutex lock;
    return lock;
}

// The parsed drawing of an SVG text, by the text; the most recent few hundred (a colour in
// transition makes a new text at every step). Called with the lock held, as is its use.
QSvgRenderer &parsedSvg(const QString &svg)
{
    static QCache<QString, QSvgRenderer> parsed(256);
    if (QSvgRenderer *renderer = parsed.object(svg))
        return *renderer;
    auto *renderer = new QSvgRenderer(svg.toUtf8());
    parsed.insert(svg, renderer);
    return *renderer;
}

// A flag file's contents, by its path; empty when it cannot be read.
QByteArray flagFile(const QString &path)
{
    static QHash<QString, QByteArray> files;
    const QMutexLocker locked(&pictureCacheLock());
    const auto found = files.constFind(path);
    if (found != files.cend())
        return *found;
    QFile file(path);
    return *files.insert(path, file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray());
}

} // namespace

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
    const QString svg = Icons41::svg(m_name, color().rgba(), m_strokeWidth);
    painter->setRenderHint(QPainter::Antialiasing);
    const QMutexLocker locked(&pictureCacheLock());
    parsedSvg(svg).render(painter, square());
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
    m_svg = source.isLocalFile() ? flagFile(source.toLocalFile()) : QByteArray();
    emit changed();
}

void RoundFlag41::paint(QPainter *painter)
{
    if (m_svg.isEmpty())
        return;
    // A clip path is not anti-aliased; an ellipse filled with the picture is.
    const QRectF box = square();
    QImage image = flagImage();
    const qreal dpr = image.devicePixelRatio();
    image.setDevicePixelRatio(1); // the brush's transform scales it instead
    QBrush brush(image);
    brush.setTransform(QTransform::fromTranslate(box.x(), box.y()).scale(1 / dpr, 1 / dpr));
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(brush);
    painter->drawEllipse(box);
}

QImage RoundFlag41::flagImage() const
{
    // By the file and the drawn size: the same flag in another size or on another screen is
    // drawn anew.
    static QCache<QString, QImage> drawn(4 << 20); // bytes
    const qreal dpr = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    const QString key = m_source.toString() + u'|' + QString::number(square().width()) + u'|' + QString::number(dpr);
    {
        const QMutexLocker locked(&pictureCacheLock());
        if (const QImage *found = drawn.object(key))
            return *found;
    }
    const QImage image = render(m_svg);
    const QMutexLocker locked(&pictureCacheLock());
    drawn.insert(key, new QImage(image), qsizetype(image.sizeInBytes()));
    return image;
}

} // namespace mirvo
