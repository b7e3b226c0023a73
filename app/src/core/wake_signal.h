#pragma once

// A one-shot "something changed" signal that a coroutine can wait on with a deadline: waiters
// poll their own condition after each wake-up, so a wake-up that comes early or twice is harmless.

#include <QObject>

namespace mirvo {

class WakeSignal : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    void wake() { emit woken(); }

signals:
    void woken();
};

} // namespace mirvo
