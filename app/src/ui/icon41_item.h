#pragma once

// QML items that draw the kit's pictures: `Icon41` renders the SVG text of a stroke pictogram,
// `StandardIcon41` one of the few standard icons shipped under assets/icons/material, tinted,
// `RoundFlag41` a flag picture cut to a circle. Each fits its drawing into its square, centred.

#include <QColor>
#include <QPainter>
#include <QQuickItem>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace mirvo {

// A square picture of a colour. The drawing is made once for each look and size and shown from
// the window's shared texture atlas: a list showing the same icon or flag on many rows draws
// them all in one go, and a row taking another server's flag paints nothing.
class SquarePicture41 : public QQuickItem {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY changed)
    // The side of the square; also the implicit size.
    Q_PROPERTY(double size READ size WRITE setSize NOTIFY changed)

public:
    explicit SquarePicture41(QQuickItem *parent = nullptr);

    QColor color() const { return m_color; }
    void setColor(const QColor &color);
    double size() const { return m_size; }
    void setSize(double size);

    // Draws the picture in the item's coordinates.
    virtual void paint(QPainter *painter) = 0;

signals:
    void changed();

protected:
    // What the drawing shows besides the colour and the sizes (an icon's name, a file).
    virtual QString drawingKey() const = 0;
    QSGNode *updatePaintNode(QSGNode *node, UpdatePaintNodeData *) override;
    // The square of `size` centred in the item.
    QRectF square() const;
    // An SVG drawn into a transparent image of the square's size at the window's pixel ratio.
    QImage render(const QByteArray &svg) const;

private:
    QColor m_color = Qt::black;
    double m_size = 24;
    // The drawing the node's texture shows (read and written while the scene graph syncs).
    QString m_nodeDrawing;
};

// The base is named with its namespace: the QML type registration matches base classes by their
// full name, and without it the linter would not know these are items.
class Icon41 : public mirvo::SquarePicture41 {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY changed)
    Q_PROPERTY(double strokeWidth READ strokeWidth WRITE setStrokeWidth NOTIFY changed)

public:
    explicit Icon41(QQuickItem *parent = nullptr);

    QString name() const { return m_name; }
    void setName(const QString &name);
    double strokeWidth() const { return m_strokeWidth; }
    void setStrokeWidth(double width);

    void paint(QPainter *painter) override;

protected:
    QString drawingKey() const override;

private:
    QString m_name;
    double m_strokeWidth = 2;
};

class StandardIcon41 : public mirvo::SquarePicture41 {
    Q_OBJECT
    QML_ELEMENT
    // The file name below assets/icons/material without ".svg" ("filled_push_pin").
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY changed)

public:
    explicit StandardIcon41(QQuickItem *parent = nullptr);

    QString name() const { return m_name; }
    void setName(const QString &name);

    void paint(QPainter *painter) override;

protected:
    QString drawingKey() const override { return m_name; }

private:
    QString m_name;
    QByteArray m_svg;
};

// The flag fills the square of its size; its colour is unused.
class RoundFlag41 : public mirvo::SquarePicture41 {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QUrl source READ source WRITE setSource NOTIFY changed)
    // Whether the file could be read.
    Q_PROPERTY(bool ready READ ready NOTIFY changed)

public:
    explicit RoundFlag41(QQuickItem *parent = nullptr);

    QUrl source() const { return m_source; }
    void setSource(const QUrl &source);
    bool ready() const { return !m_svg.isEmpty(); }

    void paint(QPainter *painter) override;

protected:
    QString drawingKey() const override { return m_source.toString(); }

private:
    QUrl m_source;
    QByteArray m_svg;
};

} // namespace mirvo
