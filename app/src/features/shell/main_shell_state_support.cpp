// The support tab as the shell holds it: built while an account is signed in, fed the token,
// the screen's visibility and the language at every rebuild, and turning the list's unread
// count into the tab bar's dot.

#include "features/shell/main_shell_state.h"

#include "features/support/support_tab.h"
#include "features/v41/shell/shell41_nav.h"
#include "l10n/app_l10n.h"

namespace mirvo {

bool MainShellState::_supportScreenVisible() const
{
    if (_ui41Active())
        return support41ScreenVisible(*_shell41Nav);
    return legacy._legacyTabIndex == 3;
}

void MainShellState::_onSupportUnreadChanged(qint64 count)
{
    const bool unread = count > 0;
    if (unread != account._supportUnread)
        setState([&] { account._supportUnread = unread; });
}

SupportTabState *MainShellState::_buildSupportTab()
{
    if (!mounted() || !_signedIn()) {
        delete _supportTabKey.data();
        return nullptr;
    }
    SupportTab inputs;
    inputs.jwt = *account._jwt;
    inputs.visible = _supportScreenVisible();
    inputs.russian = _l10n()->isRussian();
    if (_supportTabKey) {
        _supportTabKey->setInputs(std::move(inputs));
        return _supportTabKey;
    }
    SupportTabServices services;
    services.api = _api.get();
    services.clock = _clock;
    services.lifecycle = &_lifecycleSource();
    services.errorText = [this](std::exception_ptr error) { return _apiPreferredErrorMessage(error); };
    services.onUnreadChanged = [this](qint64 count) { _onSupportUnreadChanged(count); };
    services.dialogs = &_dialogs;
    services.launcher = _desktopLauncher;
    services.tunnel = _tunnel;
    _supportTabKey = new SupportTabState(std::move(services), std::move(inputs), this);
    return _supportTabKey;
}

} // namespace mirvo
