/*
 * Checks AppPreferences, the typed layer over the key-value SettingsStore. Tests plant raw values
 * under the stored key names and read them through the typed getters, or call a setter and look at
 * the raw key, so the key names, defaults, limits and migrations are all pinned down. Both sides
 * share the store's single instance, and the tests count on it being empty when they start. Some
 * getters also write, because old values are migrated when they are first read. The later tests
 * cover resetting and wiping, where it matters which keys stay.
 */
#include "data/app_preferences.h"
#include "data/settings_store.h"

#include "support/run_task.h"
#include "support/temp_dir_fixture.h"

using namespace mirvo;
using test::runTask;

namespace {

class AppPreferencesTest : public test::TempDirFixture {
protected:
    // Raw access to the same store that prefs uses. It lets a test plant values that no setter
    // would write and see whether a key is absent, which a getter hides behind its default.
    SettingsStore &store() { return SettingsStore::instance(); }
    AppPreferences prefs;
};

TEST_F(AppPreferencesTest, EmptyStoreReadsTheDefaults)
{
    EXPECT_EQ(runTask(prefs.getPingMaxConcurrency()), 10);
    EXPECT_EQ(runTask(prefs.getPingProbesPerServer()), 3);
    EXPECT_EQ(runTask(prefs.getPingTimeoutSeconds()), 5);
    EXPECT_EQ(runTask(prefs.getVpnConnectionCheckIntervalSec()), 5);
    EXPECT_EQ(runTask(prefs.getXrayGoMemLimitMb()), 40);
    EXPECT_EQ(runTask(prefs.getXrayGoGcPercent()), 20);
    EXPECT_EQ(runTask(prefs.getXrayGcTickerSec()), 30);
    EXPECT_EQ(runTask(prefs.getXrayTcpMaxInFlight()), 96);
    EXPECT_EQ(runTask(prefs.getXrayUdpMaxConns()), 192);
    EXPECT_EQ(runTask(prefs.getXrayTunConnIdleSec()), 180);
    EXPECT_EQ(runTask(prefs.getMemoryProtectionMarginPercent()), 5);
    EXPECT_EQ(runTask(prefs.getLogsLiveRefreshSec()), 10);
    EXPECT_EQ(runTask(prefs.getXrayMuxPolicy()), XrayMuxPolicy::fromProfile);
    EXPECT_EQ(runTask(prefs.getXrayMuxConfigJson()), QString());
    EXPECT_EQ(runTask(prefs.getThemeMode()), ThemeMode::system);
    EXPECT_EQ(runTask(prefs.getHomeServerLayoutWindows()), HomeServerLayoutMode::list);
    EXPECT_EQ(runTask(prefs.getHomeServerLayoutMobile()), HomeServerLayoutMode::list);
    EXPECT_EQ(runTask(prefs.getButtonTapEffect()), TapHapticsMode::buttons);
    EXPECT_EQ(runTask(prefs.getAppUserBannerStyle()), AppUserBannerStyle::topStrip);
    EXPECT_EQ(runTask(prefs.getSmartVpnButtonMode()), SmartVpnButtonMode::semiAuto);
    EXPECT_EQ(runTask(prefs.getVpnButtonStyle()), VpnButtonStyle::dashboard);
    EXPECT_EQ(runTask(prefs.getVpnToggleTrackFraction()), 0.0);
    EXPECT_EQ(runTask(prefs.getHttpPingProbeUrl()), AppPreferences::defaultHttpPingProbeUrl());
    EXPECT_EQ(runTask(prefs.getLampConfig()), LampConfig());
    // These two settings have no default; "not set" is a state of its own that callers can tell
    // from a stored value.
    EXPECT_FALSE(runTask(prefs.getAppLocale()).has_value());
    EXPECT_FALSE(runTask(prefs.getUi41Enabled()).has_value());
    EXPECT_TRUE(runTask(prefs.getWindowsTrayShowUptime()));
    EXPECT_TRUE(runTask(prefs.getShowTunnelRam()));
    EXPECT_TRUE(runTask(prefs.getTunnelExcludeEnabled()));
    EXPECT_FALSE(runTask(prefs.getWindowsExitOnClose()));
    EXPECT_FALSE(runTask(prefs.getAccountExplicitLogout()));
    EXPECT_EQ(runTask(prefs.getSelectedServerSlot()), SelectedServerSlot());
    EXPECT_TRUE(store().keys().isEmpty()); // reading defaults writes nothing
}

TEST_F(AppPreferencesTest, StoredIntegersAreClampedOrReplacedPerRule)
{
    struct Case {
        const char *key;
        qint64 stored;
        int expected;
        QCoro::Task<int> (AppPreferences::*getter)();
    };
    // Limits are not handled alike. A timeout or probe count out of range falls back to its
    // default (16 gives 5, 6 gives 3), while other settings move to the nearest limit (99 gives
    // 60, 1 gives 28). Concurrency does both: 2 is too low and reads as the default 10, 25 is cut
    // to 20. The check interval keeps 0 as a valid value. An idle time of 700 reads as 600 and not
    // as 180, so the migration of a stored 600 does not catch a value that was merely clamped.
    const Case cases[] = {
        {"ping_timeout_seconds_v1", 0, 5, &AppPreferences::getPingTimeoutSeconds},
        {"ping_timeout_seconds_v1", 16, 5, &AppPreferences::getPingTimeoutSeconds},
        {"ping_timeout_seconds_v1", 15, 15, &AppPreferences::getPingTimeoutSeconds},
        {"ping_max_concurrency_v1", 2, 10, &AppPreferences::getPingMaxConcurrency},
        {"ping_max_concurrency_v1", 25, 20, &AppPreferences::getPingMaxConcurrency},
        {"ping_probes_per_server_v1", 6, 3, &AppPreferences::getPingProbesPerServer},
        {"vpn_connection_check_interval_sec_v1", 0, 0, &AppPreferences::getVpnConnectionCheckIntervalSec},
        {"vpn_connection_check_interval_sec_v1", 99, 60, &AppPreferences::getVpnConnectionCheckIntervalSec},
        {"xray_go_mem_limit_mb_v1", 1, 28, &AppPreferences::getXrayGoMemLimitMb},
        {"xray_tun_conn_idle_sec_v1", 700, 600, &AppPreferences::getXrayTunConnIdleSec},
        {"xray_udp_max_conns_v1", 1000, 512, &AppPreferences::getXrayUdpMaxConns},
        {"logs_live_refresh_sec_v1", 15, 10, &AppPreferences::getLogsLiveRefreshSec},
        {"logs_live_refresh_sec_v1", 30, 30, &AppPreferences::getLogsLiveRefreshSec},
    };
    for (const Case &c : cases) {
        store().setInt(c.key, c.stored);
        // The extra parentheses are needed, because a call binds tighter than the .* operator that
        // picks the getter.
        EXPECT_EQ(runTask((prefs.*c.getter)()), c.expected) << c.key << " = " << c.stored;
    }
}

TEST_F(AppPreferencesTest, SettersClampBeforeStoring)
{
    // Writing treats low values differently from reading: the setter raises 1 to the lower limit
    // 3, whereas a stored 2 is read as the default 10.
    runTask(prefs.setPingMaxConcurrency(1));
    EXPECT_EQ(store().getInt("ping_max_concurrency_v1"), 3);
    runTask(prefs.setXrayGcTickerSec(500));
    EXPECT_EQ(store().getInt("xray_gc_ticker_sec_v1"), 120);
    // 15 is not accepted for this setting although it lies between 10 and 30, both of which are;
    // it becomes the default 10.
    runTask(prefs.setLogsLiveRefreshSec(15));
    EXPECT_EQ(store().getInt("logs_live_refresh_sec_v1"), 10);
    runTask(prefs.setVpnToggleTrackFraction(1.5));
    EXPECT_EQ(store().getDouble("vpn_toggle_track_fraction_v1"), 1.0);
    runTask(prefs.setVpnAfterStartHealthcheckSec(1));
    EXPECT_EQ(store().getInt("vpn_after_start_healthcheck_sec_v1"), 5);
    runTask(prefs.setShowTunnelRam(false));
    EXPECT_FALSE(runTask(prefs.getShowTunnelRam()));
}

TEST_F(AppPreferencesTest, CheckIntervalOfThreeIsRewrittenAsFive)
{
    // An interval of 3 is replaced by 5 in the store itself, not just in the returned value, so
    // this getter has a side effect.
    store().setInt("vpn_connection_check_interval_sec_v1", 3);
    EXPECT_EQ(runTask(prefs.getVpnConnectionCheckIntervalSec()), 5);
    EXPECT_EQ(store().getInt("vpn_connection_check_interval_sec_v1"), 5);
}

TEST_F(AppPreferencesTest, AdapterLimitMigrationsRunOnceUnderTheirMarkers)
{
    // 128 is the old value that the first migration replaces, in both keys and under one shared
    // marker. Reading the TCP limit changes its own key but leaves the marker unset; reading the
    // UDP limit sets it. Were the marker set by the TCP read, the 128 in the UDP key would be
    // taken for a choice of the user and stay.
    store().setInt("xray_tcp_max_in_flight_v1", 128);
    store().setInt("xray_udp_max_conns_v1", 128);
    EXPECT_EQ(runTask(prefs.getXrayTcpMaxInFlight()), 96);
    EXPECT_FALSE(store().contains("xray_tun_limits_migrated_v1"));
    EXPECT_EQ(runTask(prefs.getXrayUdpMaxConns()), 192);
    EXPECT_EQ(store().getBool("xray_tun_limits_migrated_v1"), true);
    EXPECT_EQ(store().getInt("xray_tcp_max_in_flight_v1"), 96);
    EXPECT_EQ(store().getInt("xray_udp_max_conns_v1"), 192);
    // With the marker set, a stored 128 is an ordinary value.
    store().setInt("xray_tcp_max_in_flight_v1", 128);
    EXPECT_EQ(runTask(prefs.getXrayTcpMaxInFlight()), 128);

    // A second UDP migration turns 96 into 192 under a marker of its own. Writing 96 again
    // afterwards shows that it runs once: the value is now kept.
    store().setInt("xray_udp_max_conns_v1", 96);
    EXPECT_EQ(runTask(prefs.getXrayUdpMaxConns()), 192);
    EXPECT_EQ(store().getBool("xray_udp_max_conns_migrated_v2"), true);
    store().setInt("xray_udp_max_conns_v1", 96);
    EXPECT_EQ(runTask(prefs.getXrayUdpMaxConns()), 96);

    // A stored 600 becomes 180 and sets both idle markers. Later values of 600 and 300 are then
    // left as they are, since each marker switches off its own old value.
    store().setInt("xray_tun_conn_idle_sec_v1", 600);
    EXPECT_EQ(runTask(prefs.getXrayTunConnIdleSec()), 180);
    EXPECT_EQ(store().getBool("xray_tun_conn_idle_migrated_v2"), true);
    EXPECT_EQ(store().getBool("xray_tun_conn_idle_migrated_v3"), true);
    store().setInt("xray_tun_conn_idle_sec_v1", 600);
    EXPECT_EQ(runTask(prefs.getXrayTunConnIdleSec()), 600);
    store().setInt("xray_tun_conn_idle_sec_v1", 300);
    EXPECT_EQ(runTask(prefs.getXrayTunConnIdleSec()), 300);
}

TEST_F(AppPreferencesTest, IdleOfThreeHundredMigratesUnderItsOwnMarker)
{
    // With 300 stored just the v3 marker is written. The v2 marker stays absent, so the step for
    // 600 has not been marked as done.
    store().setInt("xray_tun_conn_idle_sec_v1", 300);
    EXPECT_EQ(runTask(prefs.getXrayTunConnIdleSec()), 180);
    EXPECT_EQ(store().getBool("xray_tun_conn_idle_migrated_v3"), true);
    EXPECT_FALSE(store().contains("xray_tun_conn_idle_migrated_v2"));
}

TEST_F(AppPreferencesTest, WrongTypeReachesTheCaller)
{
    // The text "5" is not converted to a number, nor replaced by the default: the store's type
    // error goes through the getter to the caller.
    store().setString("ping_timeout_seconds_v1", "5");
    EXPECT_THROW(runTask(prefs.getPingTimeoutSeconds()), SettingsTypeError);
}

TEST_F(AppPreferencesTest, ProbeUrlIsNormalisedOrRefused)
{
    struct Case {
        const char *input;
        std::optional<QString> expected;
    };
    // A missing scheme becomes http. The second row shows the full clean-up: outer blanks, user
    // name, password and fragment are dropped, scheme and host are lowercased, an empty path
    // becomes "/", and the query stays. Other schemes, a missing host and blank text give nullopt.
    const Case cases[] = {
        {"192.0.2.7:8080/gen_204", QStringLiteral("http://192.0.2.7:8080/gen_204")},
        {"  HTTPS://User:pw@Example.COM?x=1#frag ", QStringLiteral("https://example.com/?x=1")},
        {"http://example.com", QStringLiteral("http://example.com/")},
        {"ftp://example.com/x", std::nullopt},
        {"http:///nohost", std::nullopt},
        {"   ", std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(AppPreferences::normalizeHttpPingProbeUrl(c.input), c.expected) << c.input;

    EXPECT_TRUE(runTask(prefs.setHttpPingProbeUrl("192.0.2.7:8080/gen_204")));
    EXPECT_EQ(runTask(prefs.getHttpPingProbeUrl()), "http://192.0.2.7:8080/gen_204");
    // A refused address returns false and leaves the earlier one in place.
    EXPECT_FALSE(runTask(prefs.setHttpPingProbeUrl("ftp://example.com/")));
    EXPECT_EQ(runTask(prefs.getHttpPingProbeUrl()), "http://192.0.2.7:8080/gen_204");
    // Blank text is the way to clear the setting: although it does not normalise to an address,
    // the setter reports success, removes the key, and the getter is back at the default.
    EXPECT_TRUE(runTask(prefs.setHttpPingProbeUrl("  ")));
    EXPECT_FALSE(store().contains("http_ping_probe_url_v1"));
    EXPECT_EQ(runTask(prefs.getHttpPingProbeUrl()), AppPreferences::defaultHttpPingProbeUrl());
}

TEST_F(AppPreferencesTest, SelectedServerSlotStoresOnlyValidFields)
{
    runTask(prefs.setSelectedServerSlot(
        QStringLiteral("sub1"), {.index = 4, .stableKey = QStringLiteral("k"), .hostId = 7}));
    EXPECT_EQ(runTask(prefs.getSelectedServerSlot()),
        (SelectedServerSlot {QStringLiteral("sub1"), 4, QStringLiteral("k"), 7}));

    // An index of -1 and a host id of 0 count as absent. Their keys, which held 4 and 7 from the
    // call above, must be removed, or the new stable key would be paired with the position of the
    // old server.
    runTask(prefs.setSelectedServerSlot(
        QStringLiteral("sub1"), {.index = -1, .stableKey = QStringLiteral("k2"), .hostId = 0}));
    EXPECT_EQ(store().getString("selected_server_subscription_id_v1"), "sub1");
    EXPECT_EQ(store().getString("selected_server_stable_key_v1"), "k2");
    EXPECT_FALSE(store().contains("selected_server_line_index_v1"));
    EXPECT_FALSE(store().contains("selected_server_host_id_v1"));

    // Without a subscription id the other fields mean nothing, so all four keys go.
    runTask(prefs.setSelectedServerSlot(QString()));
    for (const char *key : {"selected_server_subscription_id_v1", "selected_server_line_index_v1",
             "selected_server_stable_key_v1", "selected_server_host_id_v1"})
        EXPECT_FALSE(store().contains(key)) << key;

    // A stored negative index or a host id of 0 reads as empty.
    store().setString("selected_server_subscription_id_v1", "s");
    store().setInt("selected_server_line_index_v1", -2);
    store().setInt("selected_server_host_id_v1", 0);
    EXPECT_EQ(runTask(prefs.getSelectedServerSlot()), (SelectedServerSlot {QStringLiteral("s"), {}, {}, {}}));
}

TEST_F(AppPreferencesTest, StoredTextsMapOntoTheirEnumerations)
{
    // Stored text is trimmed before it is matched, but the match is case-sensitive: "SNACK_BAR" is
    // unknown and gives the default.
    store().setString("app_user_banner_style_v1", "  snack_bar ");
    EXPECT_EQ(runTask(prefs.getAppUserBannerStyle()), AppUserBannerStyle::snackBar);
    store().setString("app_user_banner_style_v1", "SNACK_BAR");
    EXPECT_EQ(runTask(prefs.getAppUserBannerStyle()), AppUserBannerStyle::topStrip);

    // While the text key is absent, the older boolean key decides: true means auto and false means
    // regular.
    store().setBool("smart_vpn_button_v1", true);
    EXPECT_EQ(runTask(prefs.getSmartVpnButtonMode()), SmartVpnButtonMode::auto_);
    store().setBool("smart_vpn_button_v1", false);
    EXPECT_EQ(runTask(prefs.getSmartVpnButtonMode()), SmartVpnButtonMode::regular);
    // Once the text key exists it takes precedence, even when its value is unknown. "Auto" gives
    // the default semiAuto, not the regular that the boolean still says.
    store().setString("smart_vpn_button_mode_v1", "Auto");
    EXPECT_EQ(runTask(prefs.getSmartVpnButtonMode()), SmartVpnButtonMode::semiAuto);
    runTask(prefs.setSmartVpnButtonMode(SmartVpnButtonMode::auto_));
    EXPECT_EQ(store().getString("smart_vpn_button_mode_v1"), "auto");
    EXPECT_EQ(runTask(prefs.getSmartVpnButtonMode()), SmartVpnButtonMode::auto_);

    store().setInt("xray_mux_policy_v1", 2);
    EXPECT_EQ(runTask(prefs.getXrayMuxPolicy()), XrayMuxPolicy::on);
    // Policy numbers outside the known ones fall back to fromProfile rather than to the nearest
    // valid number.
    store().setInt("xray_mux_policy_v1", 3);
    EXPECT_EQ(runTask(prefs.getXrayMuxPolicy()), XrayMuxPolicy::fromProfile);
    store().setString("app_theme_mode_v1", "Dark");
    EXPECT_EQ(runTask(prefs.getThemeMode()), ThemeMode::system);
    runTask(prefs.setThemeMode(ThemeMode::dark));
    EXPECT_EQ(runTask(prefs.getThemeMode()), ThemeMode::dark);
    store().setString("button_tap_effect_v1", "all");
    EXPECT_EQ(runTask(prefs.getButtonTapEffect()), TapHapticsMode::all);
}

TEST_F(AppPreferencesTest, CardMapReadsOnlyBooleanTrueAsExpanded)
{
    // An entry with a value other than true stays in the map as false; it is not dropped.
    store().setString("subscription_card_expanded_v1", R"({"a": true, "b": "yes"})");
    QMap<QString, bool> expected {{"a", true}, {"b", false}};
    EXPECT_EQ(runTask(prefs.getSubscriptionCardExpandedMap()), expected);
    // Adding or removing one card reads the whole map and writes it back. The text "yes" therefore
    // comes out as a plain false in the stored JSON.
    runTask(prefs.putSubscriptionCardExpanded("c", true));
    runTask(prefs.removeSubscriptionCardExpanded("a"));
    EXPECT_EQ(store().getString("subscription_card_expanded_v1"), R"({"b":false,"c":true})");
    // JSON that is valid but not an object gives an empty map instead of an error.
    store().setString("subscription_card_expanded_v1", "[1]");
    EXPECT_TRUE(runTask(prefs.getSubscriptionCardExpandedMap()).isEmpty());
}

TEST_F(AppPreferencesTest, SmallKeyFamiliesFollowTheirRules)
{
    EXPECT_FALSE(runTask(prefs.isGeoDegradedForSubscription("  ")));
    // The subscription id is trimmed and becomes part of the key, so " s1 " and "s1" share one
    // entry.
    runTask(prefs.setGeoDegradedForSubscription(" s1 "));
    EXPECT_TRUE(runTask(prefs.isGeoDegradedForSubscription("s1")));
    EXPECT_EQ(store().getBool("geo_degraded_sub_v1_s1"), true);
    // A blank id must not create a key. The count of 1 shows that the store still holds just the
    // entry for s1.
    runTask(prefs.setGeoDegradedForSubscription(" "));
    EXPECT_EQ(store().keys().size(), 1);

    // The group name is matched exactly: "LTE" goes to the LTE slot and "lte", not being
    // recognised, to REG. That is why the two calls do not overwrite each other.
    runTask(prefs.setAuto41LastWorking("LTE", "l"));
    runTask(prefs.setAuto41LastWorking("lte", "r"));
    EXPECT_EQ(runTask(prefs.getAuto41LastWorking()), (QMap<QString, QString> {{"REG", "r"}, {"LTE", "l"}}));

    runTask(prefs.setAccountExplicitLogout(true));
    EXPECT_TRUE(runTask(prefs.getAccountExplicitLogout()));
    // False is stored as the absence of the key, so clearing the flag leaves no trace in the
    // store.
    runTask(prefs.setAccountExplicitLogout(false));
    EXPECT_FALSE(store().contains("account_explicit_logout_v1"));

    runTask(prefs.setDevUserAgentOverride(QStringLiteral("  UA/1 ")));
    EXPECT_EQ(runTask(prefs.getDevUserAgentOverride()), QStringLiteral("UA/1"));
    // An override is trimmed when it is set, and one that is blank after trimming removes the key.
    runTask(prefs.setDevUserAgentOverride(QStringLiteral(" ")));
    EXPECT_FALSE(store().contains("dev_user_agent_override_v1"));

    store().setBool("ui41_auto_migrated_v1", true);
    EXPECT_TRUE(runTask(prefs.getUi41ModeMigrated()));
    store().setBool("ui41_auto_migrated_v1", false);
    EXPECT_FALSE(runTask(prefs.getUi41ModeMigrated()));
    runTask(prefs.setUi41ModeMigrated());
    EXPECT_TRUE(runTask(prefs.getUi41ModeMigrated()));

    // A null id leaves the key absent instead of storing an empty text.
    runTask(prefs.setUi41PendingCurrentSub(QString()));
    EXPECT_FALSE(store().contains("ui41_pending_current_sub_v1"));
    runTask(prefs.setXrayMuxConfigJson("  {\"concurrency\":8} "));
    EXPECT_EQ(runTask(prefs.getXrayMuxConfigJson()), "{\"concurrency\":8}");
}

TEST_F(AppPreferencesTest, LampConfigRoundTripsAndFallsBackToDefaults)
{
    // Broken JSON must not throw; the getter answers with the default configuration.
    store().setString("lamp_config_json_v1", "{broken");
    EXPECT_EQ(runTask(prefs.getLampConfig()), LampConfig());
    // 400 is in range and survives as it is, while 5000 is cut to 100. The comparison of back with
    // custom shows that nothing more is lost by storing and reading.
    const LampConfig custom = LampConfig::fromMap(Json {{"riseMs", 400}, {"noise", 5000}});
    runTask(prefs.setLampConfig(custom));
    const LampConfig back = runTask(prefs.getLampConfig());
    EXPECT_EQ(back, custom);
    EXPECT_EQ(back.value("riseMs"), 400.0);
    EXPECT_EQ(back.value("noise"), 100.0); // clamped
}

TEST_F(AppPreferencesTest, WipeRemovesExactlyTheListedKeys)
{
    // Pins the length of the wipe list. Whoever adds or removes a stored key has to decide whether
    // it belongs to the wipe and change this number along with it.
    ASSERT_EQ(AppPreferences::wipedKeys().size(), 71);
    // A boolean under each key is enough, whatever type the setting really has, because the wipe
    // goes by key name.
    for (const QString &key : AppPreferences::wipedKeys())
        store().setBool(key, true);
    // Keys that a wipe has to leave alone, among them the migration markers: if those went, an
    // ordinary value such as 128 or 600 stored later would be migrated again.
    const QStringList kept {"auto41_last_working_reg_v1", "geo_degraded_sub_v1_x", "xray_tun_limits_migrated_v1",
        "xray_udp_max_conns_migrated_v2", "xray_tun_conn_idle_migrated_v2", "xray_tun_conn_idle_migrated_v3",
        "diag_logs_version_marker_v1", "speedtest41_history_v1", "mirvo_secure_client_jwt"};
    for (const QString &key : kept)
        store().setBool(key, true);
    runTask(prefs.wipeAllStoredKeys());
    // Both lists are sorted first, since the comparison is about which keys remain and not about
    // their order.
    QStringList remaining = store().keys();
    remaining.sort();
    QStringList expected = kept;
    expected.sort();
    EXPECT_EQ(remaining, expected);
    // Another process reading the file sees the same.
    SettingsStore fresh(store().filePath());
    EXPECT_EQ(fresh.keys().size(), kept.size());
}

} // namespace

namespace {

TEST_F(AppPreferencesTest, CustomRangesAreStoredCanonicalAndDeduplicated)
{
    runTask(prefs.setTunnelExcludeCustomCidrs({"10.1.2.3/8", "10.0.0.0/8", "192.0.2.7", "10.0.0.0/7", "x"}));
    EXPECT_EQ(store().getStringList("tunnel_exclude_custom_cidrs_v1"), QStringList({"10.0.0.0/8", "192.0.2.7/32"}));

    QStringList many;
    // The changing third number makes 70 distinct addresses, so the 64 that remain are due to the
    // limit and not to the removal of duplicates.
    for (int i = 0; i < 70; ++i)
        many << QStringLiteral("10.0.%1.1").arg(i);
    runTask(prefs.setTunnelExcludeCustomCidrs(many));
    EXPECT_EQ(runTask(prefs.getTunnelExcludeCustomCidrs()).size(), 64);

    runTask(prefs.setTunnelExcludeCustomCidrs({}));
    EXPECT_EQ(store().getStringList("tunnel_exclude_custom_cidrs_v1"), QStringList()); // kept, empty
}

TEST_F(AppPreferencesTest, ActiveExclusionsFollowPresetsAndCustomRanges)
{
    // With nothing stored, all seven presets are active. The result is ordered as text, not by
    // numeric address.
    EXPECT_EQ(runTask(prefs.collectActiveExcludeCidrs()),
        QStringList({"10.0.0.0/8", "100.64.0.0/10", "169.254.0.0/16", "172.16.0.0/12", "192.168.0.0/16", "240.0.0.0/4",
            "255.255.255.255/32"}));

    // Covers the kinds of value a preset may hold: true, null or a missing entry leaves it on,
    // while false and values of another type, such as 1 or "yes", turn it off. The unknown id
    // "other" is ignored, so there are still seven flags.
    store().setString("tunnel_exclude_presets_v1",
        R"({"private_10":false,"private_172":null,"private_192":1,"reserved_254":"yes","other":false})");
    const TunnelExcludePresetFlags flags = runTask(prefs.getTunnelExcludePresetEnabled());
    ASSERT_EQ(flags.size(), 7);
    const QStringList off {"private_10", "private_192", "reserved_254"};
    for (const auto &[id, enabled] : flags)
        EXPECT_EQ(enabled, !off.contains(id)) << id.toStdString();

    // Stored custom texts are read again through the canonical form; a wide or broken one is dropped.
    store().setStringList("tunnel_exclude_custom_cidrs_v1", {" 9.1.1.1/8 ", "10.0.0.0/8", "1.0.0.0/7", "junk", ""});
    EXPECT_EQ(runTask(prefs.collectActiveExcludeCidrs()),
        QStringList(
            {"10.0.0.0/8", "100.64.0.0/10", "169.254.0.0/16", "172.16.0.0/12", "255.255.255.255/32", "9.0.0.0/8"}));

    store().setString("tunnel_exclude_presets_v1", "not json");
    EXPECT_EQ(runTask(prefs.collectActiveExcludeCidrs()).size(), 8);

    // The main switch overrides presets and custom ranges, which stay stored but are no longer
    // collected.
    runTask(prefs.setTunnelExcludeEnabled(false));
    EXPECT_TRUE(runTask(prefs.collectActiveExcludeCidrs()).isEmpty());
}

} // namespace

namespace {

TEST_F(AppPreferencesTest, LegacyPackageListIsSplitOnceIntoTheStoredMode)
{
    // The old single list belongs to whichever mode is stored, here include_only, so its entries
    // must turn up in the include list and not in the exclude list.
    store().setString("vpn_app_filter_mode_v1", "include_only");
    store().setStringList("vpn_bypass_packages_v1", {" a ", "b", "a", ""});
    // This first read triggers the split, although it asks for the mode that receives nothing. The
    // entries must still be there for the other mode afterwards, trimmed and without blanks or
    // duplicates.
    EXPECT_EQ(runTask(prefs.getVpnBypassPackagesForMode(VpnAppFilterMode::excludeSelectedFromVpn)), QStringList());
    EXPECT_EQ(
        runTask(prefs.getVpnBypassPackagesForMode(VpnAppFilterMode::vpnOnlyForSelected)), QStringList({"a", "b"}));
    // The old key goes and the marker is set, so the split cannot run again over lists the user
    // has edited since.
    EXPECT_FALSE(store().contains("vpn_bypass_packages_v1"));
    EXPECT_EQ(store().getBool("vpn_bypass_packages_split_migrated_v2"), true);

    QStringList many;
    for (int i = 0; i < 60; ++i)
        many << QStringLiteral("p%1").arg(i);
    runTask(prefs.setVpnBypassPackagesForMode(VpnAppFilterMode::excludeSelectedFromVpn, many));
    // 60 distinct names are cut to 48, the limit for a package list.
    EXPECT_EQ(store().getStringList("vpn_bypass_packages_exclude_v2")->size(), 48);
}

TEST_F(AppPreferencesTest, DesktopAppFilterUsesTheListOfItsMode)
{
    store().setString("windows_vpn_app_filter_mode_v1", "include_only");
    // Reading cleans the list: the relative path is dropped and the repeated one is kept once.
    store().setStringList("windows_vpn_apps_include_v1", {"/usr/bin/firefox", "relative/app", "/usr/bin/firefox"});
    store().setStringList("windows_vpn_apps_exclude_v1", {"/usr/bin/curl"});
    const WindowsVpnAppFilter stored = runTask(prefs.getWindowsVpnAppFilter());
    EXPECT_EQ(stored.mode, VpnAppFilterMode::vpnOnlyForSelected);
    EXPECT_EQ(stored.paths, QStringList({"/usr/bin/firefox"}));
    // An explicit mode selects that mode's list, whatever mode is stored; without an argument the
    // stored mode decides.
    EXPECT_EQ(runTask(prefs.getWindowsVpnAppFilter(VpnAppFilterMode::excludeSelectedFromVpn)).paths,
        QStringList({"/usr/bin/curl"}));

    runTask(prefs.setWindowsVpnAppMode(VpnAppFilterMode::excludeSelectedFromVpn));
    EXPECT_EQ(store().getString("windows_vpn_app_filter_mode_v1"), "exclude");
    runTask(prefs.setWindowsVpnAppPaths({VpnAppFilterMode::excludeSelectedFromVpn, {"/opt/x"}}));
    EXPECT_EQ(store().getStringList("windows_vpn_apps_exclude_v1"), QStringList({"/opt/x"}));
}

TEST_F(AppPreferencesTest, DesktopAppFilterWriteFailureIsReported)
{
    // A folder where the file should be makes every write fail.
    QDir().mkpath(AppPaths::supportFile(SettingsStore::fileName()));
    try {
        runTask(prefs.setWindowsVpnAppMode(VpnAppFilterMode::vpnOnlyForSelected));
        FAIL() << "no error";
    } catch (const SettingsWriteError &e) {
        EXPECT_EQ(e.message(), "Unable to save Windows VPN app mode");
    }
    // Even an empty filter has to be written, so it fails in the same way as one with paths.
    EXPECT_THROW(runTask(prefs.setWindowsVpnAppPaths({})), SettingsWriteError);
    // The reset and the wipe say so too, with the store's reason.
    for (auto operation : {&AppPreferences::resetUserPreferencesToDefaults, &AppPreferences::wipeAllStoredKeys}) {
        try {
            runTask((prefs.*operation)());
            ADD_FAILURE() << "no error";
        } catch (const SettingsWriteError &e) {
            EXPECT_TRUE(e.message().startsWith("Unable to save settings (settings: cannot read settings.json"))
                << e.message().toStdString();
        }
    }
}

TEST_F(AppPreferencesTest, ResetWritesDefaultsAndKeepsAccountConsentAndDeveloperKeys)
{
    // The planted keys form two groups. From here to the auto41 key they must survive the reset
    // unchanged; those after it, beginning with the old package list, must be set to a default or
    // removed. Each has a value other than its default where the difference would otherwise not
    // show, such as 12 for the timeout.
    store().setBool("account_explicit_logout_v1", true);
    store().setBool("vpn_prominent_disclosure_accepted_v2", true);
    store().setString("dev_user_agent_override_v1", "UA");
    store().setBool("ui41_enabled_v1", false);
    store().setInt("logs_live_refresh_sec_v1", 30);
    store().setString("auto41_last_working_reg_v1", "n");
    store().setStringList("vpn_bypass_packages_v1", {"legacy.app"});
    store().setString("vpn_app_filter_mode_v1", "include_only");
    store().setString("app_locale_v1", "ru");
    store().setString("xray_mux_config_json_v1", "{}");
    store().setString("selected_server_subscription_id_v1", "s");
    store().setInt("selected_server_line_index_v1", 2);
    store().setString("lamp_config_json_v1", "{}");
    store().setBool("ui41_mode_default_auto_v2", true);
    store().setInt("ping_timeout_seconds_v1", 12);
    store().setStringList("windows_vpn_apps_exclude_v1", {"/x"});

    runTask(prefs.resetUserPreferencesToDefaults());

    // The reset writes defaults out in full: every preset is named as true, although a missing
    // entry would read the same.
    EXPECT_EQ(store().getString("tunnel_exclude_presets_v1"),
        R"({"private_10":true,"private_100_64":true,"private_172":true,"private_192":true,)"
        R"("link_local_169":true,"reserved_254":true,"broadcast_255":true})");
    EXPECT_EQ(store().getStringList("tunnel_exclude_custom_cidrs_v1"), QStringList());
    EXPECT_EQ(store().getString("subscription_card_expanded_v1"), "{}");
    EXPECT_EQ(store().getString("http_ping_probe_url_v1"), AppPreferences::defaultHttpPingProbeUrl());
    EXPECT_EQ(store().getInt("ping_timeout_seconds_v1"), 5);
    EXPECT_EQ(store().getInt("server_ping_mode_v1"), 2);
    EXPECT_EQ(store().getInt("xray_mux_policy_v1"), 0);
    // The limits are written together with their migration markers, so a value the user picks
    // after the reset is not mistaken for an old one.
    EXPECT_EQ(store().getInt("xray_udp_max_conns_v1"), 192);
    EXPECT_EQ(store().getBool("xray_tun_conn_idle_migrated_v3"), true);
    EXPECT_EQ(store().getString("vpn_app_filter_mode_v1"), "exclude");
    // The legacy list went through the split into the exclude list, then both were emptied.
    EXPECT_FALSE(store().contains("vpn_bypass_packages_v1"));
    EXPECT_EQ(store().getBool("vpn_bypass_packages_split_migrated_v2"), true);
    EXPECT_EQ(store().getStringList("vpn_bypass_packages_exclude_v2"), QStringList());
    EXPECT_EQ(store().getStringList("vpn_bypass_packages_include_only_v2"), QStringList());
    // Settings whose default is "not set" are removed rather than written. The last key was not
    // planted above; its check shows that the reset does not create it.
    for (const char *gone : {"xray_mux_config_json_v1", "app_locale_v1", "selected_server_subscription_id_v1",
             "selected_server_line_index_v1", "lamp_config_json_v1", "ui41_mode_default_auto_v2",
             "windows_vpn_apps_exclude_v1", "vpn_bypass_show_system_apps_v1"})
        EXPECT_FALSE(store().contains(gone)) << gone;
    // The survivors keep exactly what was planted, including values that differ from the defaults:
    // the log refresh stays at 30 where an empty store reads 10.
    EXPECT_EQ(store().getBool("account_explicit_logout_v1"), true);
    EXPECT_EQ(store().getBool("vpn_prominent_disclosure_accepted_v2"), true);
    EXPECT_EQ(store().getString("dev_user_agent_override_v1"), "UA");
    EXPECT_EQ(store().getBool("ui41_enabled_v1"), false);
    EXPECT_EQ(store().getInt("logs_live_refresh_sec_v1"), 30);
    EXPECT_EQ(store().getString("auto41_last_working_reg_v1"), "n");
}

} // namespace
