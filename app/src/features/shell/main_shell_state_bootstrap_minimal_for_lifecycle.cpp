// The least of the bootstrap and deep-link family that initState starts, until that family lands.
#include "features/shell/main_shell_state.h"

namespace mirvo {

QCoro::Task<void> MainShellState::_bootstrap()
{
    startup._bootstrapDone = true;
    co_return;
}

void MainShellState::_listenLinks() { }

} // namespace mirvo
