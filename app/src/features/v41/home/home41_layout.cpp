/*
 * Lays out the home tab through Qt Quick's polish step: setters, child changes and size changes
 * only call polish(), and updatePolish() later does the work once for all of them. Home41Layout
 * gathers each child's slot and tier, lets layoutHome41 plan with measuring callbacks, then writes
 * the geometry back. Resizing an Rcol41 there triggers that column's own pass, which places its
 * bubble and button. Both containers raise m_inLayout while they measure, because measuring sets
 * widths and can fire the very signals that request a pass.
 */
#include "features/v41/home/home41_layout.h"

#include <QtQml/qqml.h>

#include <cmath>

namespace mirvo {

namespace {

Home41Part *partOf(QQuickItem *child)
{
    // Creates the part on first request, so a child without any attached property still takes
    // part, as a status piece of both tiers.
    return qobject_cast<Home41Part *>(qmlAttachedPropertiesObject<Home41Layout>(child, true));
}

// A child's height when laid out at this width with unbounded height.
qreal heightAtWidth(QQuickItem *child, qreal width)
{
    // The width goes first because the implicit height, of wrapped text for example, can depend on
    // it. It stays changed afterwards, so the caller has to set the final width or put the old one
    // back.
    child->setWidth(width);
    return child->implicitHeight();
}

bool sameValue(qreal a, qreal b)
{
    // NaN counts as different from everything, itself included.
    return a == b;
}

} // namespace

Home41Part::Home41Part(QObject *parent)
    : QObject(parent)
{
}

void Home41Part::setSlot(int slot)
{
    // A number outside the enum's range is dropped without a signal and the old slot stays.
    if (slot < int(Home41Slot::top) || slot > int(Home41Slot::card) || slot == int(m_slot))
        return;
    m_slot = Home41Slot(slot);
    emit slotChanged();
    relayout();
}

void Home41Part::setTier(int tier)
{
    if (tier < int(Home41Tier::both) || tier > int(Home41Tier::compact) || tier == int(m_tier))
        return;
    m_tier = Home41Tier(tier);
    emit tierChanged();
    relayout();
}

void Home41Part::setActive(bool active)
{
    // This is an output of the layout pass, so unlike slot and tier it requests no new one.
    if (active == m_active)
        return;
    m_active = active;
    emit activeChanged();
}

void Home41Part::relayout()
{
    // The part's parent is the item it is attached to. If that item is not in a Home41Layout yet,
    // nothing is lost: being added to one polishes it.
    if (auto *item = qobject_cast<QQuickItem *>(parent())) {
        if (auto *layout = qobject_cast<Home41Layout *>(item->parentItem()))
            layout->polish();
    }
}

Home41Layout::Home41Layout(QQuickItem *parent)
    : QQuickItem(parent)
{
}

Home41Part *Home41Layout::qmlAttachedProperties(QObject *object)
{
    return new Home41Part(object);
}

void Home41Layout::setAvailableHeight(qreal height)
{
    if (sameValue(height, m_availableHeight))
        return;
    m_availableHeight = height;
    emit availableHeightChanged();
    polish();
}

void Home41Layout::itemChange(ItemChange change, const ItemChangeData &data)
{
    if (change == ItemChildAddedChange) {
        connect(data.item, &QQuickItem::implicitHeightChanged, this, &Home41Layout::childSizeHintChanged);
        polish();
    } else if (change == ItemChildRemovedChange) {
        // A child that moved elsewhere must no longer trigger passes here.
        disconnect(data.item, nullptr, this, nullptr);
        polish();
    }
    QQuickItem::itemChange(change, data);
}

void Home41Layout::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    // The pass reads width() and m_availableHeight but not the item's own height, so a change of
    // height alone needs no pass.
    if (newGeometry.width() != oldGeometry.width())
        polish();
}

void Home41Layout::childSizeHintChanged()
{
    // Measuring a child changes its width and so its height hint; that must not loop.
    if (!m_inLayout)
        polish();
}

void Home41Layout::updatePolish()
{
    // This one list fixes the order: index i means the same child in items, pieces and
    // result.children.
    const QList<QQuickItem *> items = childItems();
    std::vector<Home41Piece> pieces;
    pieces.reserve(size_t(items.size()));
    for (QQuickItem *child : items)
        pieces.push_back(partOf(child)->piece());

    m_inLayout = true;
    Home41Measure measure;
    measure.height = [&](int index, double w) { return heightAtWidth(items[index], w); };
    // A column's minimum comes from its two children, since Rcol41 does not set an implicit height
    // itself; other pieces are measured like any child.
    measure.rcolMinHeight = [&](int index, double w) {
        if (auto *column = qobject_cast<Rcol41 *>(items[index]))
            return column->minimumHeightForWidth(w);
        return heightAtWidth(items[index], w);
    };
    const Home41LayoutResult result = layoutHome41(pieces, width(), m_availableHeight, measure);

    for (qsizetype i = 0; i < items.size(); ++i) {
        QQuickItem *child = items[i];
        const Home41ChildLayout &placed = result.children[size_t(i)];
        child->setPosition({placed.x, placed.y});
        child->setSize({placed.width, placed.height});
        // A switched-off piece stays mounted but is neither painted, hit, announced nor focused.
        child->setVisible(placed.active);
        partOf(child)->setActive(placed.active);
    }
    setImplicitHeight(result.height);
    m_inLayout = false;

    // Signalled once the flag is down, so a handler that changes a child's height hint can still
    // get another pass.
    if (result.compact != m_compact) {
        m_compact = result.compact;
        emit compactChanged();
    }
}

Rcol41::Rcol41(QQuickItem *parent)
    : QQuickItem(parent)
{
}

void Rcol41::setButtonScale(qreal scale)
{
    if (sameValue(scale, m_buttonScale))
        return;
    m_buttonScale = scale;
    emit buttonScaleChanged();
    polish();
}

void Rcol41::setLift(qreal lift)
{
    if (sameValue(lift, m_lift))
        return;
    m_lift = lift;
    emit liftChanged();
    polish();
}

void Rcol41::setTextDirection(Qt::LayoutDirection direction)
{
    if (direction == m_textDirection)
        return;
    m_textDirection = direction;
    emit textDirectionChanged();
    polish();
}

std::pair<QQuickItem *, QQuickItem *> Rcol41::children() const
{
    const QList<QQuickItem *> items = childItems();
    // With fewer than two children both pointers are null, so callers test only the bubble.
    // Children after the second are not laid out.
    if (items.size() < 2)
        return {nullptr, nullptr};
    return {items[0], items[1]};
}

qreal Rcol41::minimumHeightForWidth(qreal width)
{
    const auto [bubble, button] = children();
    if (!bubble)
        return 0;
    // Restoring the earlier value, not plain false, keeps the flag up when the call comes from
    // inside a running pass.
    const bool wasInLayout = m_inLayout;
    m_inLayout = true;
    // Measuring sets the children's widths. They get their own back: the planner measures other
    // widths than the one it settles on, and a column left at its size is not laid out again.
    const qreal bubbleWidth = bubble->width();
    const qreal buttonWidth = button->width();
    // The children get 8 px less than the column: 120 leaves 112, and a width of 5 gives 0, not
    // -3.
    const qreal inner = std::max(width - 8, 0.0);
    const qreal needed = rcol41SumHeights(heightAtWidth(bubble, inner), heightAtWidth(button, inner));
    bubble->setWidth(bubbleWidth);
    button->setWidth(buttonWidth);
    m_inLayout = wasInLayout;
    return needed;
}

void Rcol41::itemChange(ItemChange change, const ItemChangeData &data)
{
    if (change == ItemChildAddedChange) {
        connect(data.item, &QQuickItem::implicitHeightChanged, this, &Rcol41::childSizeHintChanged);
        polish();
    } else if (change == ItemChildRemovedChange) {
        disconnect(data.item, nullptr, this, nullptr);
        polish();
    }
    QQuickItem::itemChange(change, data);
}

void Rcol41::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    // Height counts here too, unlike in the home layout, because layoutRcol41 takes both
    // dimensions.
    if (newGeometry.size() != oldGeometry.size())
        polish();
}

void Rcol41::childSizeHintChanged()
{
    // Returning here also spares the parent, which would otherwise be polished again by its own
    // measuring.
    if (m_inLayout)
        return;
    polish();
    // The home layout sized this column from its children's heights.
    if (auto *layout = qobject_cast<Home41Layout *>(parentItem()))
        layout->polish();
}

void Rcol41::updatePolish()
{
    const auto [bubble, button] = children();
    if (!bubble)
        return;
    m_inLayout = true;
    // The same inner width as in minimumHeightForWidth(), so the children come out as tall as they
    // were when the minimum was computed.
    const qreal inner = std::max(width() - 8, 0.0);
    const qreal bubbleHeight = heightAtWidth(bubble, inner);
    const qreal buttonHeight = heightAtWidth(button, inner);
    bubble->setHeight(bubbleHeight);
    button->setHeight(buttonHeight);
    const Rcol41Layout placed = layoutRcol41({.width = width(),
                                              .height = height(),
                                              .bubbleHeight = bubbleHeight,
                                              .buttonHeight = buttonHeight,
                                              .buttonScale = m_buttonScale,
                                              .lift = m_lift,
                                              .rightToLeft = m_textDirection == Qt::RightToLeft});
    bubble->setPosition({placed.bubbleX, placed.bubbleY});
    button->setPosition({placed.buttonX, placed.buttonY});
    m_inLayout = false;
}

} // namespace mirvo
