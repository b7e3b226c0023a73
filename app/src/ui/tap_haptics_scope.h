#pragma once

// Wraps the whole app and asks for tap feedback whenever a pointer goes down on something
// tappable. It only listens: every event goes on to the items underneath unchanged.

#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace mirvo {

class TapHapticsScope : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT

public:
    explicit TapHapticsScope(QQuickItem *parent = nullptr);
    ~TapHapticsScope() override;

    // Pointer-downs looked at (hit-tested) and taps asked for, for tests.
    int hitTests() const { return m_hitTests; }
    int taps() const { return m_taps; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void itemChange(ItemChange change, const ItemChangeData &data) override;

private:
    void pointerDown(QPointF scenePos);

    QPointer<QQuickWindow> m_window;
    int m_hitTests = 0;
    int m_taps = 0;
};

} // namespace mirvo
