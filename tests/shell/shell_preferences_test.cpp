/*
 * Checks how stored settings become the ShellPreferences the shell works with. Each test writes
 * raw keys through the settings store, runs readShellPreferences to its end and compares the
 * result, and in one case also the store, since reading can write a corrected value back.
 */
#include "features/shell/shell_preferences.h"

#include "data/app_preferences.h"
#include "data/settings_store.h"

#include "support/run_task.h"
#include "support/temp_dir_fixture.h"

using namespace mirvo;
using test::runTask;

namespace {

class ShellPreferencesTest : public test::TempDirFixture {
protected:
    SettingsStore &store() { return SettingsStore::instance(); }
    AppPreferences prefs;
};

} // namespace

// The shell's defaults after a full reset are what an empty store reads as.
TEST_F(ShellPreferencesTest, EmptyStoreReadsAsTheShellDefaults)
{
    // Compares the whole struct, so a single default that differs between the reader and
    // ShellPreferences fails here.
    EXPECT_EQ(runTask(readShellPreferences(prefs)), ShellPreferences());
}

// Values are chosen so that reading must change them: interval 3 becomes 5 and is stored as 5,
// concurrency 2 becomes 10, and the user agent loses its outer spaces.
TEST_F(ShellPreferencesTest, StoredValuesReachTheMirrorAndOldValuesAreRewrittenOnce)
{
    store().setInt(QStringLiteral("vpn_connection_check_interval_sec_v1"), 3);
    store().setInt(QStringLiteral("ping_max_concurrency_v1"), 2);
    store().setString(QStringLiteral("dev_user_agent_override_v1"), QStringLiteral("  probe/1  "));
    store().setString(QStringLiteral("vpn_app_filter_mode_v1"), QStringLiteral("include_only"));
    // Both lists are filled, but the mode is include_only, so only this one is read, and its
    // repeated "a" is dropped: a, b, a becomes a, b.
    store().setStringList(QStringLiteral("vpn_bypass_packages_include_only_v2"), {"a", "b", "a"});
    store().setStringList(QStringLiteral("vpn_bypass_packages_exclude_v2"), {"x"});
    store().setString(QStringLiteral("button_tap_effect_v1"), QStringLiteral("all"));
    store().setBool(QStringLiteral("windows_exit_on_close_v1"), true);
    store().setBool(QStringLiteral("windows_tray_show_server_v1"), false);
    store().setBool(QStringLiteral("window_always_on_top_v1"), true);
    store().setString(QStringLiteral("lamp_config_json_v1"), QStringLiteral(R"({"cfg":{"warm":40,"riseMs":5}})"));

    const ShellPreferences p = runTask(readShellPreferences(prefs));
    // In the lamp configuration warn values are judged one by one: warm 40 is kept while riseMs 5
    // is raised to 10.
    EXPECT_EQ(p.lampConfig, LampConfig().copyWith({{"warm", 40}, {"riseMs", 10}}));
    EXPECT_EQ(p.vpnConnectionCheckIntervalSec, 5);
    EXPECT_EQ(store().getInt(QStringLiteral("vpn_connection_check_interval_sec_v1")), 5);
    EXPECT_EQ(p.pingMaxConcurrency, 10);
    EXPECT_EQ(p.devUserAgentOverride, QStringLiteral("probe/1"));
    EXPECT_EQ(p.vpnAppFilterMode, VpnAppFilterMode::vpnOnlyForSelected);
    EXPECT_EQ(p.vpnBypassPackages, QStringList({"a", "b"}));
    EXPECT_EQ(p.tapHapticsMode, TapHapticsMode::all);
    EXPECT_TRUE(p.windowsExitOnClose);
    EXPECT_FALSE(p.trayShowServer);
    EXPECT_TRUE(p.windowAlwaysOnTop);

    // A reload after a reset leaves the window's exit and tray flags at what the shell has.
    const ShellPreferences reload = runTask(readShellPreferences(prefs, {.windowFlags = false}));
    // The store still holds the opposite of both flags, true for exit and false for the tray, so
    // these results show that the stored values were passed over. Always-on-top is read
    // regardless.
    EXPECT_FALSE(reload.windowsExitOnClose);
    EXPECT_TRUE(reload.trayShowServer);
    EXPECT_TRUE(reload.windowAlwaysOnTop);

    // Zero is a value of its own and is not raised to 5 as 3 was.
    store().setInt(QStringLiteral("vpn_connection_check_interval_sec_v1"), 0);
    EXPECT_EQ(runTask(readShellPreferences(prefs)).vpnConnectionCheckIntervalSec, 0);
}
