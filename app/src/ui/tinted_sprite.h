#pragma once

// A picture from the assets drawn as a silhouette in one colour: every covered pixel takes the
// colour, keeping its coverage (the colour composed "source in" over the picture). Used where a
// picture follows the theme's primary colour.

#include <QColor>
#include <QImage>
#include <QQuickPaintedItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace mirvo {

// `image` at `size` device pixels filled with `color` where it is drawn.
QImage tintedSilhouette(const QImage &image, QSize size, const QColor &color);

class TintedSprite : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    // The path below the assets' folder ("assets/branding/journey/car.png").
    Q_PROPERTY(QString asset READ asset WRITE setAsset NOTIFY changed)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY changed)
    Q_PROPERTY(bool ready READ ready NOTIFY changed)

public:
    explicit TintedSprite(QQuickItem *parent = nullptr);

    QString asset() const { return m_asset; }
    void setAsset(const QString &asset);
    QColor color() const { return m_color; }
    void setColor(const QColor &color);
    bool ready() const { return !m_image.isNull(); }

    void paint(QPainter *painter) override;

signals:
    void changed();

private:
    QString m_asset;
    QColor m_color = Qt::black;
    QImage m_image;
};

} // namespace mirvo
