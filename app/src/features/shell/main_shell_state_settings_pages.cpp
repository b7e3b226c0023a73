// Pages of the settings that the shell opens and whose outcome it takes back.

#include "features/shell/main_shell_state.h"

#include "data/app_preferences.h"

namespace mirvo {

void MainShellState::_openTunnelExcludeSettingsPage()
{
    if (_pushShellRoute)
        _pushShellRoute(QStringLiteral("tunnelExclude"));
}

QCoro::Task<void> MainShellState::_tunnelExcludeSettingsClosed()
{
    const QPointer<MainShellState> self(this);
    AppPreferences preferences;
    const bool enabled = co_await preferences.getTunnelExcludeEnabled();
    if (!self || !mounted())
        co_return;
    setState([&] { settings._tunnelExcludeEnabled = enabled; });
}

} // namespace mirvo
