#pragma once

#include <QPointer>
#include <QQuickWindow>

namespace mirvo {

// Keeps `filter` watching the events of the window an item belongs to, as the item moves
// between windows (or leaves them); `watched` remembers the window now watched.
inline void watchWindowEvents(QPointer<QQuickWindow> &watched, QQuickWindow *window, QObject *filter)
{
    if (watched)
        watched->removeEventFilter(filter);
    watched = window;
    if (watched)
        watched->installEventFilter(filter);
}

} // namespace mirvo
