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
#include <QSGImageNode>
#include <QSvgRenderer>
#include <QtMath>

#include <algorithm>

namespace mirvo {

namespace {

// The drawings a list repeats on every row (its icons, a few dozen flags) are read, parsed and
// drawn once: a row scrolled in shows them instead of parsing its SVG again. Drawing runs on
// the render threads of the windows, so the caches are guarded.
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

SquarePicture41::SquarePicture41(QQuickItem *parent) : QQuickItem(parent)
{
    setFlag(ItemHasContents);
    setImplicitSize(m_size, m_size);
    connect(this, &SquarePicture41::changed, this, [this] { update(); });
    connect(this, &QQuickItem::widthChanged, this, [this] { update(); });
    connect(this, &QQuickItem::heightChanged, this, [this] { update(); });
}

QSGNode *SquarePicture41::updatePaintNode(QSGNode *node, UpdatePaintNodeData *)
{
    auto *image = static_cast<QSGImageNode *>(node);
    const qreal dpr = window()->effectiveDevicePixelRatio();
    const QSize pixels(qCeil(width() * dpr), qCeil(height() * dpr));
    if (pixels.isEmpty()) {
        delete image;
        return nullptr;
    }
    // Drawn as a painted item draws: the whole item at the window's pixel ratio, smoothed.
    const QString key = QString::fromLatin1(metaObject()->className()) + u'|' + drawingKey() + u'|'
        + QString::number(m_color.rgba(), 16) + u'|' + QString::number(m_size) + u'|' + QString::number(width()) + u'|'
        + QString::number(height()) + u'|' + QString::number(dpr);
    static QCache<QString, QImage> drawn(8 << 20); // bytes
    QImage picture;
    {
        const QMutexLocker locked(&pictureCacheLock());
        if (const QImage *found = drawn.object(key))
            picture = *found;
    }
    if (picture.isNull()) {
        picture = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        picture.fill(Qt::transparent);
        picture.setDevicePixelRatio(dpr);
        QPainter painter(&picture);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
        paint(&painter);
        painter.end();
        const QMutexLocker locked(&pictureCacheLock());
        drawn.insert(key, new QImage(picture), qsizetype(picture.sizeInBytes()));
    }
    if (!image) {
        image = window()->createImageNode();
        image->setOwnsTexture(true);
        image->setFiltering(QSGTexture::Linear);
    }
    if (m_nodeDrawing != key || !image->texture()) {
        image->setTexture(window()->createTextureFromImage(
            picture, QQuickWindow::CreateTextureOptions(QQuickWindow::TextureCanUseAtlas | QQuickWindow::TextureHasAlphaChannel)));
        m_nodeDrawing = key;
    }
    image->setRect(boundingRect());
    return image;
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

QString Icon41::drawingKey() const
{
    return m_name + u'|' + QString::number(m_strokeWidth);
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
