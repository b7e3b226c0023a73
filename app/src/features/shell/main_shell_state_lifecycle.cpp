#include "features/shell/main_shell_state.h"

namespace mirvo {

void MainShellState::initState()
{
    _api = std::make_unique<ApiClient>(apiClientOptionsFor(*this));
    m_mounted = true;
}

void MainShellState::dispose()
{
    m_mounted = false;
}

} // namespace mirvo
