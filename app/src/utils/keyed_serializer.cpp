#include "utils/keyed_serializer.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace mirvo {

KeyedSerializer::KeyedSerializer() : m_state(std::make_shared<State>()) { }

void KeyedSerializer::Gate::complete()
{
    done = true;
    // Waiters resume from the event loop, not inside the finishing job's frame, so a long
    // queue never nests one job inside another.
    for (std::coroutine_handle<> h : std::exchange(waiters, {}))
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [h] { h.resume(); }, Qt::QueuedConnection);
}

std::shared_ptr<KeyedSerializer::Gate> KeyedSerializer::enqueue(
    State &state, const QString &key, const std::shared_ptr<Gate> &mine)
{
    std::shared_ptr<Gate> previous = state.last.value(key);
    state.last.insert(key, mine);
    return previous;
}

void KeyedSerializer::finish(State &state, const QString &key, const std::shared_ptr<Gate> &gate)
{
    if (state.last.value(key) == gate)
        state.last.remove(key);
    gate->complete();
}

} // namespace mirvo
