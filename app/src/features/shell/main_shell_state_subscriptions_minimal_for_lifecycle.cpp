// The least of the subscription family that the lifecycle and tray code call, until that family
// lands.
#include "features/shell/main_shell_state.h"

namespace mirvo {

void MainShellState::_runDueSubAutoUpdates() { }

std::optional<QString> MainShellState::_subActionsBusySummary()
{
    return std::nullopt;
}

QCoro::Task<void> MainShellState::_selectServer(QString raw)
{
    setState([&] { subs._selectedServerRaw = raw; });
    co_return;
}

} // namespace mirvo
