#pragma once

// The keyboard side of a v4.1 control: inside the desktop column it takes the focus from the
// traversal keys, presses the control on Enter, Numpad Enter or Space (never on their auto-repeat),
// and tells the QML wrapper when to draw the hover tint and the focus ring. Outside the desktop
// column it does nothing at all.

#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace mirvo {

// What a key event does to a focus wrapper.
enum class Tv41KeyOutcome {
    activate, // the first press of an activation key
    swallow,  // an auto-repeat of an activation key: handled, goes no further
    pass,     // everything else, releases included: left to the rest of the app
};

// Enter, Numpad Enter and Space without modifiers activate; their repeats are swallowed.
Tv41KeyOutcome tv41KeyOutcome(int key, Qt::KeyboardModifiers modifiers, bool autoRepeat, bool press);

class Tv41FocusArea : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    // The control has an action: it can be pressed, shows the hover tint and the click cursor.
    Q_PROPERTY(bool interactive READ interactive WRITE setInteractive NOTIFY interactiveChanged)
    Q_PROPERTY(bool keepFocusable READ keepFocusable WRITE setKeepFocusable NOTIFY keepFocusableChanged)
    Q_PROPERTY(bool autofocus READ autofocus WRITE setAutofocus NOTIFY autofocusChanged)
    // Whether a desktop column stands above; found when the item enters a scene.
    Q_PROPERTY(bool desktop READ desktop NOTIFY desktopChanged)
    Q_PROPERTY(bool hovered READ hovered NOTIFY hoveredChanged)
    // The ring shows while the keyboard moved the focus here and the control is enabled.
    Q_PROPERTY(bool highlighted READ highlighted NOTIFY highlightedChanged)
public:
    explicit Tv41FocusArea(QQuickItem *parent = nullptr);

    bool interactive() const { return m_interactive; }
    void setInteractive(bool interactive);
    bool keepFocusable() const { return m_keepFocusable; }
    void setKeepFocusable(bool keep);
    bool autofocus() const { return m_autofocus; }
    void setAutofocus(bool autofocus);
    bool desktop() const { return m_desktop; }
    bool hovered() const { return m_hovered; }
    bool highlighted() const { return m_highlighted; }

    // Enabled: pressable, or focusable although it has no action.
    bool focusable() const { return m_desktop && (m_interactive || m_keepFocusable); }

signals:
    void interactiveChanged();
    void keepFocusableChanged();
    void autofocusChanged();
    void desktopChanged();
    void hoveredChanged();
    void highlightedChanged();
    // The control was pressed from the keyboard.
    void activated();

protected:
    void componentComplete() override;
    void itemChange(ItemChange change, const ItemChangeData &data) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void hoverEnterEvent(QHoverEvent *event) override;
    void hoverLeaveEvent(QHoverEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    void refresh();
    void setHovered(bool hovered);
    void setHighlighted(bool highlighted);

    bool m_interactive = false;
    bool m_keepFocusable = false;
    bool m_autofocus = false;
    bool m_desktop = false;
    bool m_hovered = false;
    bool m_highlighted = false;
    bool m_keyboardFocus = false;
    bool m_autofocusDone = false;
};

} // namespace mirvo
