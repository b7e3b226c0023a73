/*
 * Watches the window for mouse presses and touch starts, and asks for tap feedback when one lands
 * on something tappable. The window's events arrive through an event filter, which follows the
 * item from window to window. Each press becomes a chain of items from this scope down to the
 * deepest child at that point, wrapped in entries that the shared tap decision can read.
 */
#include "ui/tap_haptics_scope.h"

#include "ui/tap_haptics.h"
#include "ui/window_event_watch.h"

#include <QMouseEvent>
#include <QQuickWindow>
#include <QTouchEvent>

#include <vector>

namespace mirvo {

namespace {

bool inherits(const QObject *object, const char *className)
{
    return object && object->inherits(className);
}

// An item under the pointer, read through what QML declares about it.
class QuickHitEntry final : public TapHitEntry {
public:
    explicit QuickHitEntry(const QQuickItem *item) : m_item(item) { }
    bool isRenderElement() const override { return true; }
    bool describesButton() const override
    {
        if (inherits(m_item, "QQuickAbstractButton"))
            return true;
        // An item that sets Accessible.role carries the attached object as a child.
        for (const QObject *child : m_item->children()) {
            // The first attached object found settles the answer; the children after it are not
            // looked at.
            if (inherits(child, "QQuickAccessibleAttached"))
                return child->property("role").toInt() == 0x2B; // QAccessible::Button
        }
        return false;
    }
    bool isTapGestureHandler() const override
    {
        if (inherits(m_item, "QQuickMouseArea"))
            return m_item->isEnabled();
        for (const QObject *child : m_item->children()) {
            if (inherits(child, "QQuickTapHandler"))
                return true;
        }
        return false;
    }

private:
    const QQuickItem *m_item;
};

// The visible, enabled items at a scene point, innermost first.
std::vector<const QQuickItem *> hitPath(QQuickItem *root, QPointF scenePos)
{
    std::vector<const QQuickItem *> path;
    for (QQuickItem *item = root; item;) {
        path.push_back(item);
        const QPointF local = item->mapFromScene(scenePos);
        // One child is followed per level, so a sibling lying beneath it never enters the path.
        item = item->childAt(local.x(), local.y());
    }
    return {path.rbegin(), path.rend()};
}

} // namespace

TapHapticsScope::TapHapticsScope(QQuickItem *parent) : QQuickItem(parent) { }

TapHapticsScope::~TapHapticsScope()
{
    // The window may outlive this item, so the filter is taken off here.
    watchWindowEvents(m_window, nullptr, this);
}

void TapHapticsScope::itemChange(ItemChange change, const ItemChangeData &data)
{
    // On leaving a scene `data.window` is null, which only removes the filter from the old window.
    if (change == ItemSceneChange)
        watchWindowEvents(m_window, data.window, this);
    QQuickItem::itemChange(change, data);
}

bool TapHapticsScope::eventFilter(QObject *watched, QEvent *event)
{
    // Of a touch that begins with several fingers only the first point counts.
    if (event->type() == QEvent::MouseButtonPress)
        pointerDown(static_cast<QMouseEvent *>(event)->scenePosition());
    else if (event->type() == QEvent::TouchBegin && !static_cast<QTouchEvent *>(event)->points().isEmpty())
        pointerDown(static_cast<QTouchEvent *>(event)->points().constFirst().scenePosition());
    return QQuickItem::eventFilter(watched, event);
}

void TapHapticsScope::pointerDown(QPointF scenePos)
{
    const TapHapticsMode mode = TapHaptics::mode().value();
    if (mode == TapHapticsMode::off || !contains(mapFromScene(scenePos)))
        return;
    ++m_hitTests;
    const std::vector<const QQuickItem *> items = hitPath(this, scenePos);
    // The entries are complete before their addresses are taken; a vector that still grew could
    // move them and leave the path dangling.
    std::vector<QuickHitEntry> entries(items.begin(), items.end());
    std::vector<const TapHitEntry *> path;
    for (const QuickHitEntry &entry : entries)
        path.push_back(&entry);
    if (TapHaptics::pathHasTapTarget(path, mode)) {
        ++m_taps;
        TapHaptics::tap();
    }
}

} // namespace mirvo
