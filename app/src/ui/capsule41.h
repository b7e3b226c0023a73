#pragma once

// A filled capsule, ends fully round (a circle when square), painted once by the painter. Qt
// Quick's software renderer draws a round Rectangle from a cut-out picture: with a border its
// ring runs uneven, at a fractional size its edges show notches where the pieces meet, and under
// a scale it is not filtered. This shape comes out the same with or without a GPU.

#include <QColor>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace mirvo {

class Capsule41 : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)

public:
    explicit Capsule41(QQuickItem *parent = nullptr);

    QColor color() const { return m_color; }
    void setColor(const QColor &color);

    void paint(QPainter *painter) override;

signals:
    void colorChanged();

private:
    QColor m_color = Qt::black;
};

} // namespace mirvo
