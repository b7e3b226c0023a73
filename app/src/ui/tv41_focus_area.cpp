/*
 * Gives a control its keyboard focus, activation keys, hover state and focus ring, all tied to
 * standing in a desktop column. Setters and scene changes lead to `refresh`, which derives the
 * focus policy, cursor, hover and ring from the flags. Key and focus events are handled apart from
 * it, but use the `m_desktop` it last found.
 */
#include "ui/tv41_focus_area.h"

#include "ui/desktop_window_chrome.h"

#include <QCursor>
#include <QKeyEvent>

namespace mirvo {

Tv41KeyOutcome tv41KeyOutcome(int key, Qt::KeyboardModifiers modifiers, bool autoRepeat, bool press)
{
    const bool activationKey = key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space;
    if (!activationKey || !press)
        return Tv41KeyOutcome::pass;
    // Repeats are tested before the modifiers, so when Ctrl+Enter is held its first press passes
    // on while its repeats are swallowed.
    if (autoRepeat)
        return Tv41KeyOutcome::swallow;
    // Numpad Enter carries the keypad flag; any other modifier (Ctrl+Enter) is a shortcut.
    if ((modifiers & ~Qt::KeypadModifier) != Qt::NoModifier)
        return Tv41KeyOutcome::pass;
    return Tv41KeyOutcome::activate;
}

Tv41FocusArea::Tv41FocusArea(QQuickItem *parent)
    : QQuickItem(parent)
{
}

void Tv41FocusArea::setInteractive(bool interactive)
{
    if (interactive == m_interactive)
        return;
    m_interactive = interactive;
    emit interactiveChanged();
    refresh();
}

void Tv41FocusArea::setKeepFocusable(bool keep)
{
    if (keep == m_keepFocusable)
        return;
    m_keepFocusable = keep;
    emit keepFocusableChanged();
    refresh();
}

void Tv41FocusArea::setAutofocus(bool autofocus)
{
    if (autofocus == m_autofocus)
        return;
    m_autofocus = autofocus;
    emit autofocusChanged();
    refresh();
}

void Tv41FocusArea::componentComplete()
{
    QQuickItem::componentComplete();
    // Autofocus waits for the component to be complete, so this call catches what earlier ones had
    // to put off.
    refresh();
}

void Tv41FocusArea::itemChange(ItemChange change, const ItemChangeData &data)
{
    QQuickItem::itemChange(change, data);
    // Leaving a scene (also while the items above are being destroyed) needs no look upwards.
    const bool entering = (change == ItemParentHasChanged && data.item) || (change == ItemSceneChange && data.window);
    if (entering || (change == ItemVisibleHasChanged && window()))
        refresh();
}

void Tv41FocusArea::refresh()
{
    const bool desktop = window() && parentItem() && Desktop41Scope::of(this);
    if (desktop != m_desktop) {
        m_desktop = desktop;
        emit desktopChanged();
    }
    // This affects Tab only; a control that stops being focusable may still hold the focus, which
    // is why the ring is worked out anew below.
    setActiveFocusOnTab(focusable());
    setAcceptHoverEvents(m_desktop && m_interactive);
    if (m_desktop && m_interactive)
        setCursor(Qt::PointingHandCursor);
    else
        unsetCursor();
    if (!m_desktop || !m_interactive)
        setHovered(false);
    setHighlighted(m_keyboardFocus && hasActiveFocus() && focusable());
    // Autofocus takes the focus once, when the control is first shown in the desktop column.
    if (m_autofocus && !m_autofocusDone && focusable() && isVisible() && window() && isComponentComplete()) {
        // Set before the focus moves, as handlers that run on the move may lead back into
        // `refresh`. The reason given is not a Tab one, so autofocus shows no ring.
        m_autofocusDone = true;
        forceActiveFocus(Qt::OtherFocusReason);
    }
}

void Tv41FocusArea::keyPressEvent(QKeyEvent *event)
{
    if (!m_desktop) {
        event->ignore();
        return;
    }
    switch (tv41KeyOutcome(event->key(), event->modifiers(), event->isAutoRepeat(), true)) {
    case Tv41KeyOutcome::activate:
        // Accepted even without an action: a control that is merely focusable still keeps the key
        // from the items above.
        event->accept();
        if (m_interactive)
            emit activated();
        return;
    case Tv41KeyOutcome::swallow:
        event->accept();
        return;
    case Tv41KeyOutcome::pass:
        event->ignore();
        return;
    }
}

void Tv41FocusArea::keyReleaseEvent(QKeyEvent *event)
{
    // A release never activates anything, so it is left to the others, even after a press that was
    // taken here.
    event->ignore();
}

void Tv41FocusArea::hoverEnterEvent(QHoverEvent *event)
{
    setHovered(m_desktop && m_interactive);
    // Ignored so that items beneath can react to the hover as well.
    event->ignore();
}

void Tv41FocusArea::hoverLeaveEvent(QHoverEvent *event)
{
    setHovered(false);
    event->ignore();
}

void Tv41FocusArea::focusInEvent(QFocusEvent *event)
{
    QQuickItem::focusInEvent(event);
    // Only focus the keyboard moved here shows the ring, as a click should not.
    const Qt::FocusReason reason = event->reason();
    // Remembered because `refresh` may have to restore the ring later, when the reason is no
    // longer known.
    m_keyboardFocus = reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason;
    setHighlighted(m_keyboardFocus && focusable());
}

void Tv41FocusArea::focusOutEvent(QFocusEvent *event)
{
    // Also sent while the items above are being destroyed: nothing here may look upwards.
    QQuickItem::focusOutEvent(event);
    m_keyboardFocus = false;
    setHighlighted(false);
}

void Tv41FocusArea::setHovered(bool hovered)
{
    if (hovered == m_hovered)
        return;
    m_hovered = hovered;
    emit hoveredChanged();
}

void Tv41FocusArea::setHighlighted(bool highlighted)
{
    if (highlighted == m_highlighted)
        return;
    m_highlighted = highlighted;
    emit highlightedChanged();
}

} // namespace mirvo
