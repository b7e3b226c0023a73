#include "core/signal_wait.h"

namespace mirvo {

SignalWait::SignalWait(std::optional<std::chrono::milliseconds> limit) : m_limit(limit)
{
    if (!m_limit)
        return;
    m_timer.setSingleShot(true);
    m_timer.setInterval(*m_limit);
    QObject::connect(&m_timer, &QTimer::timeout, &m_receiver, [this] { finish(false); });
}

void SignalWait::start(std::coroutine_handle<> waiter)
{
    m_waiter = waiter;
    if (m_limit)
        m_timer.start();
}

void SignalWait::finish(bool arrived)
{
    if (m_finished)
        return;
    m_finished = true;
    m_arrived = arrived;
    m_timer.stop();
    for (const QMetaObject::Connection &connection : m_connections)
        QObject::disconnect(connection);
    if (!m_waiter)
        return; // not suspended yet: the end is ready at once
    // Posted to the receiver, not run here: the sender may still be inside its emission, and a
    // wait that ends before this runs takes the posted call down with its receiver.
    QMetaObject::invokeMethod(&m_receiver, [waiter = m_waiter] { waiter.resume(); }, Qt::QueuedConnection);
}

} // namespace mirvo
