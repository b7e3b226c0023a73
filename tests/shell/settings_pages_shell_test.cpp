// The settings pages the shell opens: the exclusion page by its route name, and the stored
// switch taken back when it closes.

#include "data/app_preferences.h"
#include "shell/shell_fixture.h"
#include "support/run_task.h"

namespace mirvo::test {
namespace {

using SettingsPagesShellTest = ShellFixture;

TEST_F(SettingsPagesShellTest, ExclusionPageOpensByNameAndItsCloseTakesTheStoredSwitch)
{
    shell->initState();
    ASSERT_TRUE(waitUntil([&] { return shell->startup._bootstrapDone; }));
    QStringList pushed;
    shell->_pushShellRoute = [&](const QString &page) { pushed.append(page); };
    shell->_openTunnelExcludeSettingsPage();
    EXPECT_EQ(pushed, QStringList({"tunnelExclude"}));
    EXPECT_TRUE(shell->settings._tunnelExcludeEnabled);

    AppPreferences preferences;
    runTask(preferences.setTunnelExcludeEnabled(false));
    runTask(shell->_tunnelExcludeSettingsClosed());
    EXPECT_FALSE(shell->settings._tunnelExcludeEnabled);
}

} // namespace
} // namespace mirvo::test
