/*
 * Centres the current row once, after a rendered frame. Changes of list, index, row count or
 * window all lead to schedule, which waits for the next frame swap; centreAfterFrame then moves
 * the view, unless a user scroll came first.
 */
#include "features/v41/servers/servers_center41.h"

#include <QQuickWindow>

namespace mirvo {

namespace {

// ListView.Center.
constexpr int kPositionCenter = 1;

} // namespace

ServersCenterCurrent41::ServersCenterCurrent41(QObject *parent)
    : QObject(parent)
{
}

void ServersCenterCurrent41::setList(QQuickItem *list)
{
    if (list == m_list)
        return;
    if (m_list)
        disconnect(m_list, nullptr, this, nullptr);
    m_list = list;
    if (list) {
        // A drag or flick begun by the user, and any other move of the view that is not ours
        // (wheel, keys, the scroll bar).
        connect(list, SIGNAL(movementStarted()), this, SLOT(markUserScrolled()));
        connect(list, SIGNAL(contentYChanged()), this, SLOT(onScroll()));
        // Rows may arrive after the index is set; only then does hasCurrent hold.
        connect(list, SIGNAL(countChanged()), this, SLOT(schedule()));
        connect(list, &QQuickItem::windowChanged, this, [this] { schedule(); });
    }
    emit inputChanged();
    schedule();
}

void ServersCenterCurrent41::setCurrentIndex(int index)
{
    if (index == m_currentIndex)
        return;
    m_currentIndex = index;
    emit inputChanged();
    schedule();
}

bool ServersCenterCurrent41::hasCurrent() const
{
    return m_list && m_currentIndex >= 0 && m_currentIndex < m_list->property("count").toInt();
}

void ServersCenterCurrent41::schedule()
{
    if (m_centred || m_userScrolled || m_scheduled || !hasCurrent() || !m_list->window())
        return;
    m_scheduled = true;
    // frameSwapped can be emitted on the render thread; queuing brings the slot to this object's
    // thread.
    m_frame = connect(m_list->window(), &QQuickWindow::frameSwapped, this, &ServersCenterCurrent41::centreAfterFrame,
        Qt::QueuedConnection);
    // An idle window draws no frames, so one is requested.
    m_list->window()->update();
}

void ServersCenterCurrent41::centreAfterFrame()
{
    disconnect(m_frame);
    m_scheduled = false;
    // Checked again, as the user or the model may have changed things since scheduling.
    if (m_centred || m_userScrolled || !hasCurrent())
        return;
    m_centred = true;
    // Moving the view changes contentY; the flag keeps onScroll from taking that for the user.
    m_programmatic = true;
    QMetaObject::invokeMethod(m_list, "positionViewAtIndex", Q_ARG(int, m_currentIndex), Q_ARG(int, kPositionCenter));
    m_programmatic = false;
    emit stateChanged();
}

void ServersCenterCurrent41::onScroll()
{
    if (m_programmatic || !m_list)
        return;
    const bool byUser = m_list->property("moving").toBool() || m_list->property("dragging").toBool()
        || m_list->property("flicking").toBool();
    if (byUser)
        markUserScrolled();
}

void ServersCenterCurrent41::markUserScrolled()
{
    if (m_programmatic || m_userScrolled)
        return;
    m_userScrolled = true;
    emit stateChanged();
}

} // namespace mirvo
