// Stand-ins for the lifecycle and tray family until it lands: the window counts as in the
// foreground, and the tray and window calls go to the runner as they are.
#include "features/shell/main_shell_state.h"

#include "native/windows_shell.h"

namespace mirvo {

bool MainShellState::_appForegroundForVpnProbe() const
{
    return true;
}

QCoro::Task<void> MainShellState::_syncPlatformShellTray()
{
    co_return;
}

QCoro::Task<void> MainShellState::_applyWindowAlwaysOnTop(bool on)
{
    co_await WindowsShell::instance().setAlwaysOnTop(on);
}

} // namespace mirvo
