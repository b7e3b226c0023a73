// The settings tab and its pages against a mounted shell: each change is stored in the settings
// file of a temporary folder and reaches the shell, or the runner's own shell channel, at once.
#include "data/app_preferences.h"
#include "data/settings_store.h"
#include "features/settings/shell_settings_state.h"
#include "features/shell/text_field_controller.h"
#include "l10n/app_l10n.h"
#include "shell/system_log_lines.h"
#include "shell/ui41_fixture.h"

#include <QDirIterator>
#include <QPromise>

namespace mirvo::test {
namespace {

using std::chrono_literals::operator""ms;

class SettingsPagesTest : public Ui41ShellTest {
protected:
    void SetUp() override
    {
        // The runner calls an earlier test's controller left on the way (its "dispose") are
        // delivered before this test's runner end exists.
        spinEventLoop(50ms);
        Ui41ShellTest::SetUp();
        shell->_pickIosOption = [this](QString title, QStringList options, int selected) -> QCoro::Task<std::optional<int>> {
            pickerTitles.append(title);
            pickerOptions = options;
            pickerSelected = selected;
            co_return std::optional<int>(pickAnswer);
        };
        shell->_pushShellRoute = [this](const QString &page) { pushed.append(page); };
    }
    void TearDown() override
    {
        AppL10n::install(std::make_shared<AppL10nEn>());
        Ui41ShellTest::TearDown();
    }

    static SettingsStore &store() { return SettingsStore::instance(); }
    QString bannerText() const { return AppUserBanners::instance().text(); }
    // The proxy-ping probe log, where the power button's control states are traced.
    QString probeLog() const
    {
        QDirIterator it(folders().programData, {"mirvo_proxy_ping_probe.log"}, QDir::Files, QDirIterator::Subdirectories);
        if (!it.hasNext())
            return {};
        QFile file(it.next());
        file.open(QIODevice::ReadOnly);
        return QString::fromUtf8(file.readAll());
    }

    std::optional<int> pickAnswer;
    QStringList pickerTitles;
    QStringList pickerOptions;
    int pickerSelected = -2;
    QStringList pushed;
    AppPreferences prefs;
};

TEST_F(SettingsPagesTest, ConnectionCheckLabelsAndItsStoredInterval)
{
    struct Case {
        int seconds;
        const char *english;
        const char *russian;
    };
    for (const Case &c : {Case {0, "Off", "Выключен"}, Case {60, "1 minute", "1 минута"}, Case {17, "17 s", "17 с"}}) {
        AppL10n::install(std::make_shared<AppL10nEn>());
        EXPECT_EQ(shell->_connCheckLabel(c.seconds), QString::fromUtf8(c.english));
        AppL10n::install(std::make_shared<AppL10nRu>());
        EXPECT_EQ(shell->_connCheckLabel(c.seconds), QString::fromUtf8(c.russian));
    }

    // Connected: a drag moves the shell's copy only; its end stores the value and re-arms the probe.
    shell->conn._vpnConnected = true;
    shell->_dragVpnConnectionCheckInterval(17);
    EXPECT_EQ(shell->settings._vpnConnectionCheckIntervalSec, 17);
    EXPECT_FALSE(store().getInt(QStringLiteral("vpn_connection_check_interval_sec_v1")).has_value());
    runTask(shell->_storeVpnConnectionCheckInterval(17));
    EXPECT_EQ(store().getInt(QStringLiteral("vpn_connection_check_interval_sec_v1")), 17);
    EXPECT_TRUE(shell->conn._vpnConnectionProbeTimer.isActive());
    runTask(shell->_storeVpnConnectionCheckInterval(0));
    EXPECT_EQ(store().getInt(QStringLiteral("vpn_connection_check_interval_sec_v1")), 0);
    EXPECT_FALSE(shell->conn._vpnConnectionProbeTimer.isActive());
    shell->conn._vpnConnected = false;

    // A 3 stored by an older version is shown and stored as 5.
    store().setInt(QStringLiteral("vpn_connection_check_interval_sec_v1"), 3);
    EXPECT_EQ(runTask(prefs.getVpnConnectionCheckIntervalSec()), 5);
    EXPECT_EQ(store().getInt(QStringLiteral("vpn_connection_check_interval_sec_v1")), 5);
}

TEST_F(SettingsPagesTest, ThePowerButtonModeIsStoredLoggedAndRegularAbortsASmartConnect)
{
    // Off, regular to automatic: stored by name and logged with the settings as its source.
    VpnSystemLog::instance().clear();
    runTask(shell->_setSmartVpnButtonModeFromSettings(SmartVpnButtonMode::auto_));
    EXPECT_EQ(store().getString(QStringLiteral("smart_vpn_button_mode_v1")), QStringLiteral("auto"));
    EXPECT_EQ(shell->settings._smartVpnButtonMode, SmartVpnButtonMode::auto_);
    EXPECT_EQ(systemLogLinesContaining(QStringLiteral("Server mode: manual -> auto source=settings vpn=off")), 1);

    // "Semi" and "Auto" leave a smart connect alone; "Regular" aborts it as the user's cancel.
    shell->pings._smartConnectPhase = SmartConnectPhase::searching;
    runTask(shell->_setSmartVpnButtonModeFromSettings(SmartVpnButtonMode::semiAuto));
    EXPECT_EQ(shell->pings._smartConnectPhase, SmartConnectPhase::searching);
    EXPECT_FALSE(shell->pings._smartConnectCancelled);
    runTask(shell->_setSmartVpnButtonModeFromSettings(SmartVpnButtonMode::regular));
    EXPECT_EQ(store().getString(QStringLiteral("smart_vpn_button_mode_v1")), QStringLiteral("regular"));
    EXPECT_TRUE(waitUntil([&] { return probeLog().contains(QStringLiteral("vpn_connect_aborted")); })) << probeLog().toStdString();
    EXPECT_EQ(shell->pings._smartConnectPhase, SmartConnectPhase::idle);
}

TEST_F(SettingsPagesTest, PickersStoreTheChoiceAndACancelledSheetStoresNothing)
{
    std::optional<ThemeMode> themeCallback;
    std::optional<std::optional<AppLocale>> localeCallback;
    shell->root.onThemeModeChanged = [&](ThemeMode mode) { themeCallback = mode; };
    shell->root.onLocaleChange = [&](std::optional<AppLocale> locale) { localeCallback = locale; };
    ShellSettingsState state(shell.get(), nullptr);

    // Cancelled: nothing stored, no callback.
    pickAnswer.reset();
    runTask(shell->_pickThemeMode());
    runTask(shell->_pickAppLocale());
    runTask(shell->_pickServerLayout());
    EXPECT_FALSE(store().contains(QStringLiteral("app_theme_mode_v1")));
    EXPECT_FALSE(store().contains(QStringLiteral("app_locale_v1")));
    EXPECT_FALSE(store().contains(QStringLiteral("home_server_layout_windows_v1")));
    EXPECT_FALSE(themeCallback);
    EXPECT_FALSE(localeCallback);
    EXPECT_EQ(pickerTitles, (QStringList {"Theme", "App language", "Servers display"}));

    pickAnswer = 2;
    runTask(shell->_pickThemeMode());
    EXPECT_EQ(store().getString(QStringLiteral("app_theme_mode_v1")), QStringLiteral("dark"));
    EXPECT_EQ(themeCallback, ThemeMode::dark);

    runTask(shell->_pickServerLayout());
    EXPECT_EQ(store().getString(QStringLiteral("home_server_layout_windows_v1")), QStringLiteral("compact"));
    EXPECT_EQ(shell->settings._homeServerLayout, HomeServerLayoutMode::compact);
    EXPECT_EQ(state.serverLayoutLabel(), QStringLiteral("Ultra-compact"));

    // The servers display sheet marks the layout in force (ultra-compact, the third).
    pickAnswer.reset();
    runTask(shell->_pickServerLayout());
    EXPECT_EQ(pickerSelected, 2);

    // The language sheet: "System", "Русский", "English", marking the language in force.
    runTask(shell->_pickAppLocale());
    EXPECT_EQ(pickerOptions.size(), 3);
    EXPECT_EQ(pickerSelected, 0) << "none stored: the system's";
    pickAnswer = 1;
    runTask(shell->_pickAppLocale());
    EXPECT_EQ(store().getString(QStringLiteral("app_locale_v1")), QStringLiteral("ru"));
    ASSERT_TRUE(localeCallback && *localeCallback);
    EXPECT_EQ(state.languageLabel(), QStringLiteral("Русский"));
    runTask(shell->_pickAppLocale());
    EXPECT_EQ(pickerSelected, 1) << "Russian in force";
    pickAnswer = 0;
    runTask(shell->_pickAppLocale());
    EXPECT_FALSE(store().contains(QStringLiteral("app_locale_v1")));
    EXPECT_FALSE(*localeCallback) << "none: the system's language";
    EXPECT_EQ(state.languageLabel(), QStringLiteral("System"));
    AppL10n::install(std::make_shared<AppL10nRu>());
    EXPECT_EQ(state.languageLabel(), QStringLiteral("Системный"));
    // Any code but "ru" reads as English, in both languages, and the sheet marks English for it.
    shell->settings._appLocale = QStringLiteral("de");
    EXPECT_EQ(state.languageLabel(), QStringLiteral("English"));
    pickAnswer.reset();
    runTask(shell->_pickAppLocale());
    EXPECT_EQ(pickerSelected, 2);
}

TEST_F(SettingsPagesTest, WindowSwitchesReachTheRunnerAtOnce)
{
    ShellSettingsState state(shell.get(), nullptr);
    state.setAlwaysOnTop(true);
    ASSERT_TRUE(waitUntil([&] { return runner->view.flags().testFlag(Qt::WindowStaysOnTopHint); }));
    EXPECT_EQ(store().getBool(QStringLiteral("window_always_on_top_v1")), true);
    EXPECT_TRUE(waitUntil([&] { return state.alwaysOnTop(); }));

    state.setExitOnClose(true);
    ASSERT_TRUE(waitUntil([&] { return runner->tray.exitOnClose(); }));
    EXPECT_EQ(store().getBool(QStringLiteral("windows_exit_on_close_v1")), true);
    EXPECT_TRUE(waitUntil([&] { return state.exitOnClose(); }));
}

TEST_F(SettingsPagesTest, AnAutostartThatDoesNotTakeShowsTheBannerAndIsBusyMeanwhile)
{
    // The autostart folder cannot be made: a file stands in its place.
    QFile blocker(path(QStringLiteral("autostart")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    ShellSettingsState state(shell.get(), nullptr);
    state.setAutostart(true);
    EXPECT_TRUE(state.autostartBusy());
    state.setAutostart(false); // ignored while the first change runs
    ASSERT_TRUE(waitUntil([&] { return !state.autostartBusy(); }));
    EXPECT_FALSE(state.autostart());
    EXPECT_EQ(bannerText(), QStringLiteral("Could not change autostart"));
}

TEST_F(SettingsPagesTest, AdvancedPageTickerMuxAndTunnelMemory)
{
    ShellSettingsState state(shell.get(), nullptr);
    // A stored 300 reads as 120: the thumb at the end, no blank before the unit.
    store().setInt(QStringLiteral("xray_gc_ticker_sec_v1"), 300);
    shell->settings._xrayGcTickerSec = runTask(prefs.getXrayGcTickerSec());
    EXPECT_EQ(state.gcTicker(), 120);
    EXPECT_EQ(state.gcTickerText(), QStringLiteral("120s"));
    state.dragGcTicker(5);
    EXPECT_EQ(state.gcTickerText(), QStringLiteral("5s"));
    runTask(shell->_storeXrayGcTicker(5));
    EXPECT_EQ(store().getInt(QStringLiteral("xray_gc_ticker_sec_v1")), 5);

    runTask(shell->_setXrayMuxPolicyFromSettings(XrayMuxPolicy::on));
    EXPECT_EQ(store().getInt(QStringLiteral("xray_mux_policy_v1")), 2);
    EXPECT_EQ(state.muxPolicy(), 2);
    // The JSON is the user's text, stored as typed (trimmed) when the page closes.
    state.setMuxJson(QStringLiteral("  {\"enabled\":true,\"concurrency\":8}  "));
    runTask(shell->_storeXrayMuxConfigJson());
    EXPECT_EQ(store().getString(QStringLiteral("xray_mux_config_json_v1")), QStringLiteral("{\"enabled\":true,\"concurrency\":8}"));
    // Hidden by another policy, it stays stored; cleared and closed, it is removed.
    runTask(shell->_setXrayMuxPolicyFromSettings(XrayMuxPolicy::off));
    EXPECT_TRUE(store().contains(QStringLiteral("xray_mux_config_json_v1")));
    state.setMuxJson(QString());
    runTask(shell->_storeXrayMuxConfigJson());
    EXPECT_FALSE(store().contains(QStringLiteral("xray_mux_config_json_v1")));

    runTask(shell->_setShowTunnelRamFromSettings(false));
    EXPECT_EQ(store().getBool(QStringLiteral("show_tunnel_ram_v1")), false);
    EXPECT_FALSE(runTask(prefs.getShowTunnelRam())) << "survives a restart";
    EXPECT_FALSE(state.showTunnelRam());
}

TEST_F(SettingsPagesTest, PingPageSlidersAndTheProbeAddressStoredOnClose)
{
    // Opened and closed without a stored address: the default is stored explicitly.
    ASSERT_FALSE(store().contains(QStringLiteral("http_ping_probe_url_v1")));
    shell->_openPingSettingsPage();
    EXPECT_EQ(pushed, QStringList {"pingSettings"});
    runTask(shell->_pingSettingsClosed());
    EXPECT_EQ(store().getString(QStringLiteral("http_ping_probe_url_v1")), AppPreferences::defaultHttpPingProbeUrl());

    // Normalised when stored; another scheme or no host is refused with the banner.
    EXPECT_TRUE(runTask(shell->_persistHttpPingProbeUrl(QStringLiteral("HTTPS://probe.example:8443?x=1#frag"))));
    EXPECT_EQ(shell->settings._httpPingProbeUrl, QStringLiteral("https://probe.example:8443/?x=1"));
    EXPECT_EQ(shell->settings._httpPingProbeUrlController->text(), QStringLiteral("https://probe.example:8443/?x=1"));
    for (const QString &bad : {QStringLiteral("ftp://probe.example/"), QStringLiteral("http:///nohost")}) {
        EXPECT_FALSE(runTask(shell->_persistHttpPingProbeUrl(bad))) << bad.toStdString();
        EXPECT_EQ(bannerText(),
            QStringLiteral("Enter a valid http or https URL (for example ") + AppPreferences::defaultHttpPingProbeUrl() + QStringLiteral(")."));
        EXPECT_EQ(store().getString(QStringLiteral("http_ping_probe_url_v1")), QStringLiteral("https://probe.example:8443/?x=1"));
        EXPECT_EQ(shell->settings._httpPingProbeUrl, QStringLiteral("https://probe.example:8443/?x=1"));
    }

    // The sliders: a drag moves the shell's copy, its end stores (clamped by the store).
    shell->_dragPingSetting(MainShellState::PingSetting::maxConcurrency, 25);
    EXPECT_EQ(shell->settings._pingMaxConcurrency, 20);
    runTask(shell->_storePingSetting(MainShellState::PingSetting::probesPerServer, 5));
    runTask(shell->_storePingSetting(MainShellState::PingSetting::timeoutSeconds, 15));
    EXPECT_EQ(store().getInt(QStringLiteral("ping_probes_per_server_v1")), 5);
    EXPECT_EQ(store().getInt(QStringLiteral("ping_timeout_seconds_v1")), 15);
    ShellSettingsState state(shell.get(), nullptr);
    EXPECT_EQ(state.pingTimeoutText(), QStringLiteral("15 s"));
    // Stored values outside the ranges read back as the defaults (3 probes, 10 at once) or as the
    // nearest end of the range.
    struct Case {
        const char *key;
        int stored;
        int read;
    };
    for (const Case &c : {Case {"ping_probes_per_server_v1", 7, 3}, Case {"ping_max_concurrency_v1", 2, 10},
             Case {"ping_max_concurrency_v1", 25, 20}}) {
        store().setInt(QString::fromUtf8(c.key), c.stored);
        const int read = QString::fromUtf8(c.key).startsWith(u"ping_probes") ? runTask(prefs.getPingProbesPerServer())
                                                                            : runTask(prefs.getPingMaxConcurrency());
        EXPECT_EQ(read, c.read) << c.key << " " << c.stored;
    }
}

TEST_F(SettingsPagesTest, PackageListLimitRepeatsBannersAndModes)
{
    const QString reconnect = QStringLiteral("Reconnect VPN to apply the mode or app list.");
    QStringList full;
    for (int i = 0; i < 48; ++i)
        full.append(QStringLiteral("pkg.%1").arg(i));
    runTask(prefs.setVpnBypassPackagesForMode(VpnAppFilterMode::excludeSelectedFromVpn, full));
    shell->settings._vpnBypassPackages = full;

    const int before = AppUserBanners::instance().generation();
    runTask(shell->_setVpnBypassPackageChecked(QStringLiteral("pkg.48"), true));
    EXPECT_EQ(bannerText(), QStringLiteral("At most 48 packages."));
    EXPECT_EQ(runTask(prefs.getVpnBypassPackagesForMode(VpnAppFilterMode::excludeSelectedFromVpn)), full);

    // After one is deselected another fits; one already listed changes nothing and says nothing,
    // also in a full list.
    runTask(shell->_setVpnBypassPackageChecked(QStringLiteral("pkg.0"), false));
    runTask(shell->_setVpnBypassPackageChecked(QStringLiteral("pkg.48"), true));
    EXPECT_TRUE(shell->settings._vpnBypassPackages.contains(QStringLiteral("pkg.48")));
    const int afterAdd = AppUserBanners::instance().generation();
    runTask(shell->_setVpnBypassPackageChecked(QStringLiteral("pkg.48"), true));
    EXPECT_EQ(AppUserBanners::instance().generation(), afterAdd);
    EXPECT_GT(afterAdd, before);

    // Connected: deselecting warns even for a package that was not listed.
    shell->conn._vpnConnected = true;
    runTask(shell->_setVpnBypassPackageChecked(QStringLiteral("not.listed"), false));
    EXPECT_EQ(bannerText(), reconnect);

    // Each mode keeps its own list.
    const QStringList excluded = shell->settings._vpnBypassPackages;
    runTask(shell->_persistVpnAppFilterMode(VpnAppFilterMode::vpnOnlyForSelected));
    EXPECT_EQ(store().getString(QStringLiteral("vpn_app_filter_mode_v1")), QStringLiteral("include_only"));
    EXPECT_TRUE(shell->settings._vpnBypassPackages.isEmpty());
    runTask(shell->_setVpnBypassPackageChecked(QStringLiteral("only.this"), true));
    runTask(shell->_persistVpnAppFilterMode(VpnAppFilterMode::excludeSelectedFromVpn));
    EXPECT_EQ(shell->settings._vpnBypassPackages, excluded);
    runTask(shell->_persistVpnAppFilterMode(VpnAppFilterMode::vpnOnlyForSelected));
    EXPECT_EQ(shell->settings._vpnBypassPackages, QStringList {"only.this"});

    // Blanks, repeats and too many entries read back cleaned and cut to 48.
    QStringList messy {" a ", "", "a", "b"};
    for (int i = 0; i < 60; ++i)
        messy.append(QStringLiteral("m.%1").arg(i));
    store().setStringList(QStringLiteral("vpn_bypass_packages_exclude_v2"), messy);
    const QStringList cleaned = runTask(prefs.getVpnBypassPackagesForMode(VpnAppFilterMode::excludeSelectedFromVpn));
    ASSERT_EQ(cleaned.size(), 48);
    EXPECT_EQ(cleaned.mid(0, 3), (QStringList {"a", "b", "m.0"}));
}

TEST_F(SettingsPagesTest, OnlyTheLaterOfTwoLoadsOfTheInstalledApplicationsApplies)
{
    QPromise<QStringList> first;
    QPromise<QStringList> second;
    first.start();
    second.start();
    tunnel->launcherAnswers = {first.future(), second.future()};
    auto load1 = shell->_loadVpnBypassAppsList();
    auto load2 = shell->_loadVpnBypassAppsList();
    EXPECT_TRUE(shell->legacy._installedAppsLoading);
    second.addResult(QStringList {"later"});
    second.finish();
    runTask(std::move(load2));
    EXPECT_FALSE(shell->legacy._installedAppsLoading);
    first.addResult(QStringList {"earlier"});
    first.finish();
    runTask(std::move(load1));
    EXPECT_EQ(shell->legacy._installedApps, QStringList {"later"});

    // On this platform the list answers at once, empty.
    runTask(shell->_loadVpnBypassAppsList());
    EXPECT_EQ(shell->legacy._installedApps, QStringList());
    EXPECT_FALSE(shell->legacy._installedAppsLoading);
}

TEST_F(SettingsPagesTest, AboutPageVersionsAndDeviceRows)
{
    for (const auto &[text, shown] : std::vector<std::pair<std::optional<QString>, QString>> {
             {std::nullopt, ""}, {"  ", ""}, {"No Data", ""}, {"нет ДАННЫХ", ""}, {" 1.8.4 (mirvo 12) ", "1.8.4 (mirvo 12)"}})
        EXPECT_EQ(MainShellState::_xrayCoreVersionForDisplay(text), shown) << text.value_or("none").toStdString();

    ShellSettingsState state(shell.get(), nullptr);
    shell->startup._nativeVersionInfo.clear();
    EXPECT_EQ(state.coreVersion(), QStringLiteral("—"));
    EXPECT_TRUE(state.coreVersionMissing());
    shell->startup._nativeVersionInfo.insert(QStringLiteral("xrayCoreVersion"), QStringLiteral("4.34.0 (mirvo 7)"));
    EXPECT_EQ(state.coreVersion(), QStringLiteral("4.34.0 (mirvo 7)"));
    EXPECT_TRUE(state.deviceRows().isEmpty()) << "this platform's map holds the core's version only";

    const QVariantList device = aboutDeviceRows({{"deviceModel", "Box"}}, false);
    ASSERT_EQ(device.size(), 1);
    EXPECT_EQ(device[0].toMap().value("label"), QStringLiteral("Device"));
    const QVariantList android = aboutDeviceRows({{"androidVersion", "14"}}, true);
    ASSERT_EQ(android.size(), 1);
    EXPECT_EQ(android[0].toMap().value("value"), QStringLiteral("14"));
    EXPECT_EQ(aboutDeviceRows({{"androidVersion", "14"}, {"androidSdk", "34"}}, false)[0].toMap().value("value"),
        QStringLiteral("14 (SDK 34)"));

    // The version row: "—" until the package information is read, then version and build.
    shell->startup._packageInfo.reset();
    EXPECT_EQ(state.appVersion(), QStringLiteral("—"));
    shell->startup._packageInfo = PackageInfo {QStringLiteral("4.1.0"), QStringLiteral("412")};
    EXPECT_EQ(state.appVersion(), QStringLiteral("4.1.0 (412)"));
    EXPECT_EQ(shell->_ui41Model().version, state.appVersion()) << "Settings' Version row shows what About shows";

    shell->_openAboutAppPage();
    EXPECT_EQ(pushed, QStringList {"about"});
}

} // namespace
} // namespace mirvo::test
