#pragma once

// What a page that polls needs of the window's lifecycle: the state now and its changes. The
// shell hands out one over its AppLifecycleListener; tests hand a page one they set by hand
// (tests/support/fake_lifecycle_source.h).

#include "features/shell/app_lifecycle_listener.h"

#include <QObject>

namespace mirvo {

class LifecycleSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // The state last reported; resumed while nothing was reported yet (a window that has not
    // reported is being shown).
    virtual AppLifecycleState state() const = 0;

signals:
    void stateChanged(mirvo::AppLifecycleState state);
};

// Follows a listener for as long as it exists; after it is gone the last state stands.
class AppLifecycleSource final : public LifecycleSource {
    Q_OBJECT
public:
    explicit AppLifecycleSource(AppLifecycleListener &listener, QObject *parent = nullptr);
    AppLifecycleState state() const override { return m_state; }

private:
    AppLifecycleState m_state = AppLifecycleState::resumed;
};

} // namespace mirvo
