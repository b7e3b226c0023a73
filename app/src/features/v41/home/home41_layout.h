#pragma once

// The home tab's two layout containers. `Home41Layout` holds the pieces of both tiers, picks the
// tier that fits the viewport and switches the other tier's pieces off without unmounting them, so
// they keep their state. `Rcol41` is the hero row's right column: the speech bubble above the power
// button.

#include "features/v41/home/home41_layout_math.h"

#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace mirvo {

class Home41Layout;

// The slot and tier of one piece, attached in QML as `Home41Layout.slot` / `Home41Layout.tier`.
class Home41Part : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(int slot READ slot WRITE setSlot NOTIFY slotChanged)
    Q_PROPERTY(int tier READ tier WRITE setTier NOTIFY tierChanged)
    Q_PROPERTY(bool active READ active NOTIFY activeChanged)
public:
    explicit Home41Part(QObject *parent);

    int slot() const { return int(m_slot); }
    void setSlot(int slot);
    int tier() const { return int(m_tier); }
    void setTier(int tier);
    // True only for pieces the last layout pass placed; false until the first pass.
    bool active() const { return m_active; }

    Home41Piece piece() const { return {m_slot, m_tier}; }
    void setActive(bool active);

signals:
    void slotChanged();
    void tierChanged();
    void activeChanged();

private:
    void relayout();

    Home41Slot m_slot = Home41Slot::status;
    Home41Tier m_tier = Home41Tier::both;
    bool m_active = false;
};

class Home41Layout : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    QML_ATTACHED(mirvo::Home41Part)
    Q_PROPERTY(qreal availableHeight READ availableHeight WRITE setAvailableHeight NOTIFY availableHeightChanged)
    Q_PROPERTY(bool compact READ compact NOTIFY compactChanged)
public:
    enum Slot { Top, Char, Rcol, Status, Auto, Tiles, Action, Card };
    Q_ENUM(Slot)
    enum Tier { Both, Normal, Compact };
    Q_ENUM(Tier)

    explicit Home41Layout(QQuickItem *parent = nullptr);

    static Home41Part *qmlAttachedProperties(QObject *object);

    qreal availableHeight() const { return m_availableHeight; }
    void setAvailableHeight(qreal height);
    // Whether the last pass chose the compact tier.
    bool compact() const { return m_compact; }

signals:
    void availableHeightChanged();
    void compactChanged();

protected:
    void updatePolish() override;
    void itemChange(ItemChange change, const ItemChangeData &data) override;
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;

private:
    void childSizeHintChanged();

    qreal m_availableHeight = 0;
    bool m_compact = false;
    bool m_inLayout = false;
};

class Rcol41 : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qreal buttonScale READ buttonScale WRITE setButtonScale NOTIFY buttonScaleChanged)
    Q_PROPERTY(qreal lift READ lift WRITE setLift NOTIFY liftChanged)
    Q_PROPERTY(Qt::LayoutDirection textDirection READ textDirection WRITE setTextDirection NOTIFY textDirectionChanged)
public:
    explicit Rcol41(QQuickItem *parent = nullptr);

    qreal buttonScale() const { return m_buttonScale; }
    void setButtonScale(qreal scale);
    qreal lift() const { return m_lift; }
    void setLift(qreal lift);
    Qt::LayoutDirection textDirection() const { return m_textDirection; }
    void setTextDirection(Qt::LayoutDirection direction);

    // The least height that keeps the button 3.4 px under the bubble with a 2 px bottom gap.
    qreal minimumHeightForWidth(qreal width);

signals:
    void buttonScaleChanged();
    void liftChanged();
    void textDirectionChanged();

protected:
    void updatePolish() override;
    void itemChange(ItemChange change, const ItemChangeData &data) override;
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;

private:
    // The bubble and the button, in that order; null while either is missing.
    std::pair<QQuickItem *, QQuickItem *> children() const;
    void childSizeHintChanged();

    qreal m_buttonScale = 1;
    qreal m_lift = 64;
    Qt::LayoutDirection m_textDirection = Qt::LeftToRight;
    bool m_inLayout = false;
};

} // namespace mirvo
