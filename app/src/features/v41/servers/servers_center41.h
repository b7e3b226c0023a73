#pragma once

// Scrolls a server list once so that the current server's row stands in the middle of the view,
// after the list's first frame, unless the user has scrolled it already. A list without a
// current row never scrolls by itself; once the user scrolls, it is never moved again.

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace mirvo {

class ServersCenterCurrent41 : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The ListView of the servers.
    Q_PROPERTY(QQuickItem *list READ list WRITE setList NOTIFY inputChanged)
    // The current server's row in the list's model, -1 for none.
    Q_PROPERTY(int currentIndex READ currentIndex WRITE setCurrentIndex NOTIFY inputChanged)
    Q_PROPERTY(bool centred READ centred NOTIFY stateChanged)
    Q_PROPERTY(bool userScrolled READ userScrolled NOTIFY stateChanged)

public:
    explicit ServersCenterCurrent41(QObject *parent = nullptr);

    QQuickItem *list() const { return m_list; }
    void setList(QQuickItem *list);
    int currentIndex() const { return m_currentIndex; }
    void setCurrentIndex(int index);
    bool centred() const { return m_centred; }
    bool userScrolled() const { return m_userScrolled; }

signals:
    void inputChanged();
    void stateChanged();

private slots:
    // Asks for the centring after the next frame, unless it is done, refused or already asked.
    void schedule();
    void centreAfterFrame();
    void onScroll();
    void markUserScrolled();

private:
    bool hasCurrent() const;

    QPointer<QQuickItem> m_list;
    int m_currentIndex = -1;
    bool m_centred = false;
    bool m_userScrolled = false;
    bool m_scheduled = false;
    bool m_programmatic = false;
    QMetaObject::Connection m_frame;
};

} // namespace mirvo
