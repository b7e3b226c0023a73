#pragma once

// A lifecycle the test sets: each set() to another state is reported, as the shell's would be.

#include "features/shell/lifecycle_source.h"

namespace mirvo::test {

class FakeLifecycleSource final : public LifecycleSource {
public:
    using LifecycleSource::LifecycleSource;
    AppLifecycleState state() const override { return m_state; }
    void set(AppLifecycleState state)
    {
        if (state == m_state)
            return;
        m_state = state;
        emit stateChanged(state);
    }

private:
    AppLifecycleState m_state = AppLifecycleState::resumed;
};

} // namespace mirvo::test
