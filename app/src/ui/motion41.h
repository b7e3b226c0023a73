#pragma once

// Whether the screens should leave out animations. Qt 6.4 reads no such setting from the desktop
// on Linux, so this switch stands for it; tests set it.

#include <QObject>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace mirvo {

class Motion41 : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool reduceMotion READ reduceMotion WRITE setReduceMotion NOTIFY reduceMotionChanged)

public:
    static Motion41 &instance();
    static Motion41 *create(QQmlEngine *, QJSEngine *);

    bool reduceMotion() const { return m_reduceMotion; }
    void setReduceMotion(bool flag);

    // Whether an item's clocks may run: the item shown (`visible`), in a window that is neither
    // hidden nor minimised (`windowVisibility`, a QWindow::Visibility), where each step would
    // still be worked out for no one.
    Q_INVOKABLE static bool onScreen(bool visible, int windowVisibility);

signals:
    void reduceMotionChanged();

private:
    Motion41() = default;
    bool m_reduceMotion = false;
};

} // namespace mirvo
