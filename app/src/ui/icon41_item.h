#pragma once

// QML items that draw the kit's pictures: `Icon41` renders the SVG text of a stroke pictogram,
// `StandardIcon41` one of the few standard icons shipped under assets/icons/material, tinted.
// Both fit the drawing into their square, centred.

#include <QColor>
#include <QQuickPaintedItem>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace mirvo {

class Icon41 : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY changed)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY changed)
    // The side of the square; also the implicit size.
    Q_PROPERTY(double size READ size WRITE setSize NOTIFY changed)
    Q_PROPERTY(double strokeWidth READ strokeWidth WRITE setStrokeWidth NOTIFY changed)

public:
    explicit Icon41(QQuickItem *parent = nullptr);

    QString name() const { return m_name; }
    void setName(const QString &name);
    QColor color() const { return m_color; }
    void setColor(const QColor &color);
    double size() const { return m_size; }
    void setSize(double size);
    double strokeWidth() const { return m_strokeWidth; }
    void setStrokeWidth(double width);

    void paint(QPainter *painter) override;

signals:
    void changed();

private:
    QString m_name;
    QColor m_color = Qt::black;
    double m_size = 24;
    double m_strokeWidth = 2;
};

class StandardIcon41 : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    // The file name below assets/icons/material without ".svg" ("filled_push_pin").
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY changed)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY changed)
    Q_PROPERTY(double size READ size WRITE setSize NOTIFY changed)

public:
    explicit StandardIcon41(QQuickItem *parent = nullptr);

    QString name() const { return m_name; }
    void setName(const QString &name);
    QColor color() const { return m_color; }
    void setColor(const QColor &color);
    double size() const { return m_size; }
    void setSize(double size);

    void paint(QPainter *painter) override;

signals:
    void changed();

private:
    QString m_name;
    QByteArray m_svg;
    QColor m_color = Qt::black;
    double m_size = 24;
};

// A round flag picture: the SVG file scaled into the item and clipped, anti-aliased, to the
// circle inscribed in it.
class RoundFlag41 : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QUrl source READ source WRITE setSource NOTIFY changed)
    // Whether the file could be read and drawn.
    Q_PROPERTY(bool ready READ ready NOTIFY changed)

public:
    explicit RoundFlag41(QQuickItem *parent = nullptr);

    QUrl source() const { return m_source; }
    void setSource(const QUrl &source);
    bool ready() const { return !m_svg.isEmpty(); }

    void paint(QPainter *painter) override;

signals:
    void changed();

private:
    QUrl m_source;
    QByteArray m_svg;
};

} // namespace mirvo
