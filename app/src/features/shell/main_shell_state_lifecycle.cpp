#include "features/shell/main_shell_state.h"

#include "core/detached_task.h"

namespace mirvo {

void MainShellState::initState()
{
    _api = std::make_unique<ApiClient>(apiClientOptionsFor(*this));
    m_mounted = true;
    runDetached(_bootstrap(), "start-up");
    _listenLinks();
}

void MainShellState::dispose()
{
    m_mounted = false;
}

} // namespace mirvo
