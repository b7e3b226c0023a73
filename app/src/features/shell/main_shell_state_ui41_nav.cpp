// The v4.1 screens' navigation as the shell sees it: what a change of tab or sub-route starts,
// and navigation links on the v4.1 tabs.

#include "features/shell/main_shell_state.h"

#include "core/detached_task.h"
#include "features/v41/shell/shell41_nav.h"

namespace mirvo {

void MainShellState::_ui41OnNav()
{
    if (!mounted())
        return;
    if (_shell41Nav->accountVisible() && !_signedIn() && !ui41._appLoginCodeModeDefaulted) {
        // The sign-in first offers the app code.
        ui41._appLoginCodeModeDefaulted = true;
        account._appLoginCodeMode = true;
    }
    _syncAppLoginClipboardPoll();
    if (_shell41Nav->tab() == Tab41::settings)
        runDetached(_refreshNativeVersionInfo(), "native version info");
}

void MainShellState::_ui41OpenLegacyTab(int oldTab)
{
    openLegacyTab41(*_shell41Nav, oldTab, _signedIn());
}

void MainShellState::_syncAppLoginClipboardPoll()
{
    // No sign-in page watches the clipboard on this build, so there is no watch to stop.
}

} // namespace mirvo
