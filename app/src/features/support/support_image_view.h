#pragma once

// A support picture on screen: scaled to cover its box (the thumbnail) or to fit inside it (the
// full-screen view), from bytes already decoded in memory.

#include <QImage>
#include <QQuickPaintedItem>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

namespace mirvo {

class SupportImageView : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    // A QImage; anything else shows nothing.
    Q_PROPERTY(QVariant image READ image WRITE setImage NOTIFY changed)
    // Fit inside the box; else cover it, cropping what overflows.
    Q_PROPERTY(bool fit READ fit WRITE setFit NOTIFY changed)
    Q_PROPERTY(QSizeF imageSize READ imageSize NOTIFY changed)

public:
    explicit SupportImageView(QQuickItem *parent = nullptr);

    QVariant image() const { return m_image; }
    void setImage(const QVariant &image);
    bool fit() const { return m_fit; }
    void setFit(bool fit);
    QSizeF imageSize() const { return m_image.size(); }

    void paint(QPainter *painter) override;

signals:
    void changed();

private:
    QImage m_image;
    bool m_fit = false;
};

} // namespace mirvo
