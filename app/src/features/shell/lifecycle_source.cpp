/*
 * Remembers a listener's latest lifecycle state, resumed if none was reported, and stores each
 * report before announcing it, so slots that call state() already see the new value.
 */
#include "features/shell/lifecycle_source.h"

namespace mirvo {

AppLifecycleSource::AppLifecycleSource(AppLifecycleListener &listener, QObject *parent)
    : LifecycleSource(parent), m_state(listener.state().value_or(AppLifecycleState::resumed))
{
    connect(&listener, &AppLifecycleListener::reported, this, [this](AppLifecycleState state) {
        m_state = state;
        emit stateChanged(state);
    });
}

} // namespace mirvo
