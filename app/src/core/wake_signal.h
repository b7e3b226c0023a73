#pragma once

// A one-shot "something changed" signal that coroutines wait on: waiters poll their own condition
// after each wake-up, so a wake-up that comes early or twice is harmless. Wait with next(); it is
// waitForSignal (core/signal_wait.h, the one signal wait of the program) on woken(), and a wait
// with a deadline is waitForSignal(&signal, &WakeSignal::woken, limit).

#include "core/signal_wait.h"

#include <QCoroTask>
#include <QObject>

namespace mirvo {

class WakeSignal : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Every coroutine waiting in next() resumes on a later turn of the event loop.
    void wake() { emit woken(); }

    // Waits for the next wake(); any number of wake-ups before the waiter runs again count as one.
    // A signal that goes ends the wait too (false), so the waiter must not touch it then.
    QCoro::Task<bool> next() { return waitForSignal(this, &WakeSignal::woken); }

signals:
    void woken();
};

} // namespace mirvo
