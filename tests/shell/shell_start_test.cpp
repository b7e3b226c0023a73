// Start-up, deep links, resets and the update prompt of the shell controller, against the
// runner's own shell-channel handler and window, a real settings store, secure store and
// subscription cache in a temporary folder, and a tunnel facade that reports what the test sets.
#include "core/detached_task.h"
#include "core/json.h"
#include "data/app_device_id.h"
#include "data/app_preferences.h"
#include "data/auth_storage.h"
#include "data/encrypted_file_secure_store.h"
#include "data/multi_subscription_cache.h"
#include "data/routed_secure_store.h"
#include "data/settings_store.h"
#include "diagnostics/vpn_system_log.h"
#include "domain/subscription_parser.h"
#include "engine/deep_links.h"
#include "l10n/app_l10n.h"
#include "features/shell/text_field_controller.h"
#include "features/v41/shell/shell41_nav.h"
#include "services/app_update_service.h"

#include "native/core_double_fixture.h"
#include "runner/runner_shell_end.h"
#include "shell/shell_fixture.h"
#include "shell/system_log_lines.h"
#include "support/fake_clock.h"
#include "support/fake_tunnel_channel.h"
#include "support/loopback_http_server.h"
#include "support/run_task.h"
#include "support/scripted_secure_store.h"
#include "support/test_files.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <chrono>
#include <cstdlib>

#include <dlfcn.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace mirvo::test {
namespace {

SubscriptionEntry cachedEntry(const QString &id, bool original)
{
    SubscriptionEntry entry;
    entry.id = id;
    entry.url = QStringLiteral("https://sub.example/") + id;
    entry.isOriginal = original;
    entry.fetchedAt = PreciseTime::now();
    // The cache keeps only subscriptions with something in them.
    entry.parsed = SubscriptionParser().parse({}, QStringLiteral("vless://id@%1.example:443#%1").arg(id));
    return entry;
}

// The capture a run killed while connected leaves behind: it refuses all traffic until the next
// start or stop.
const QString kCaptureLeftByAKilledRun = QStringLiteral(
    R"({"v":1,"engine":"none","capture":"present","detail":"left by a program that ended without stopping its core"})");

// The core library whose calls wait as the network helper's client does for the helper's hello
// (tests/doubles/held_core_double.cpp), bound by the program in place of the client. This thread
// may never call into it. Every call is let go when it goes.
class HeldCore {
public:
    explicit HeldCore(const QString &programFolder)
    {
        const QString library = coreDoublePath(QStringLiteral("HeldCoreDouble"));
        m_handle = dlopen(QFile::encodeName(library).constData(), RTLD_NOW | RTLD_LOCAL);
        EXPECT_NE(m_handle, nullptr) << dlerror();
        control("HeldCoreReset");
        control("HeldCoreForbidCallingThread");
        QDir().mkpath(programFolder);
        setWindowsXrayBundleDirectoryOverride(programFolder); // no helper there: the variable names the core
        qputenv(kCoreLibraryPathVariable, QFile::encodeName(library));
        WindowsXrayLibBindings::forgetCachedBindings();
    }
    ~HeldCore()
    {
        release();
        qunsetenv(kCoreLibraryPathVariable);
        setWindowsXrayBundleDirectoryOverride(std::nullopt);
        WindowsXrayLibBindings::forgetCachedBindings();
    }
    void setCaptureState(const QString &json)
    {
        if (const auto set = symbol<void (*)(const char *)>("HeldCoreSetCaptureState"))
            set(json.toUtf8().constData());
    }
    int waitingCalls() const
    {
        const auto waiting = symbol<int (*)()>("HeldCoreWaitingCalls");
        return waiting ? waiting() : 0;
    }
    void release() { control("HeldCoreRelease"); }
    // The exports this thread called, comma-separated.
    QString forbiddenCalls() const
    {
        const auto calls = symbol<char *(*)()>("HeldCoreForbiddenCalls");
        char *text = calls ? calls() : nullptr;
        const QString out = QString::fromUtf8(text);
        std::free(text);
        return out;
    }

private:
    template<typename Fn> Fn symbol(const char *name) const
    {
        return m_handle ? reinterpret_cast<Fn>(dlsym(m_handle, name)) : nullptr;
    }
    void control(const char *name)
    {
        if (const auto call = symbol<void (*)()>(name))
            call();
    }

    void *m_handle = nullptr;
};

class ShellStartTest : public ShellFixture {
protected:
    void SetUp() override
    {
        ShellFixture::SetUp();
        DeepLinks::instance().resetForTests();
        AppDeviceId::forgetLoadedId();
        AppUpdateService::instance().resetForTests();
        AppUpdateService::instance().setFetchForTests([this]() -> QCoro::Task<std::optional<AppUpdatePlatformEntry>> {
            ++updateChecks;
            if (manifestFails)
                throw std::runtime_error("offline");
            co_return std::optional<AppUpdatePlatformEntry>(published);
        });
        // The runner's own shell channel answers the window and tray calls of start-up.
        runner = std::make_unique<RunnerShellEnd>(path(QStringLiteral("autostart/mirvo.desktop")));
        auto fake = std::make_unique<CaptureTunnel>();
        tunnel = fake.get();
        shell->_tunnel = std::move(fake);
        shell->_dialogs.show = [this](ShellDialog dialog) -> QCoro::Task<bool> {
            dialogs << dialog.title;
            dialogTexts << dialog.text;
            co_return bool(confirm);
        };
        shell->_dialogs.updatePrompt = [this](AppUpdatePlatformEntry entry, std::function<void()> dismiss,
                                           std::function<void()>) -> QCoro::Task<void> {
            prompts << entry.build;
            if (dismissInPrompt)
                dismiss();
            co_return;
        };
        shell->root.onThemeModeChanged = [this](ThemeMode mode) { themes << mode; };
        shell->root.onLocaleChange = [this](std::optional<AppLocale> locale) { locales << locale.has_value(); };
    }

    void TearDown() override
    {
        ShellFixture::TearDown();
        AppUpdateService::instance().resetForTests();
        DeepLinks::instance().resetForTests();
        AppDeviceId::forgetLoadedId();
    }

    void start()
    {
        shell->initState();
        ASSERT_TRUE(waitUntil([&] { return shell->startup._bootstrapDone; })) << "bootstrap did not finish";
    }

    static std::optional<QString> secure(const QString &key) { return runTask(MirvoSecureStorage::read(key)); }
    static void storeSecure(const QString &key, const QString &value) { runTask(MirvoSecureStorage::write(key, value)); }
    SettingsStore &store() { return SettingsStore::instance(); }

    // The controller of the next start of the program on the same folders.
    void restart()
    {
        shell->dispose();
        shell = std::make_unique<MainShellState>();
        shell->_apiBaseUrl = kClosedLoopbackPanel;
        auto fake = std::make_unique<CaptureTunnel>();
        tunnel = fake.get();
        shell->_tunnel = std::move(fake);
        start();
    }

    std::unique_ptr<RunnerShellEnd> runner;
    CaptureTunnel *tunnel = nullptr;

    std::optional<AppUpdatePlatformEntry> published;
    bool manifestFails = false;
    int updateChecks = 0;
    bool confirm = true;
    bool dismissInPrompt = false;
    QStringList dialogs;
    QStringList dialogTexts;
    QList<int> prompts;
    QList<ThemeMode> themes;
    QList<bool> locales;
    std::optional<HeldCore> heldCore;
};

TEST_F(ShellStartTest, CoreAlreadyRunningComesUpConnectedWithTheStoredSettings)
{
    tunnel->running = true;
    tunnel->versionInfo = {{QStringLiteral("xrayCoreVersion"), QStringLiteral("1.8.4")}};
    store().setInt(QStringLiteral("vpn_connection_check_interval_sec_v1"), 3);
    store().setBool(QStringLiteral("windows_exit_on_close_v1"), true);
    store().setString(QStringLiteral("button_tap_effect_v1"), QStringLiteral("off"));
    storeSecure(AuthStorage::kSubscriptionUrl, QStringLiteral("https://sub.example/s"));
    storeSecure(AuthStorage::kSelectedServerRaw, QStringLiteral("vless://id@a.example:443#A"));

    start();
    EXPECT_TRUE(shell->conn._vpnConnected);
    EXPECT_TRUE(shell->conn._vpnUserWants);
    EXPECT_TRUE(shell->conn._vpnConnectedSince.has_value()); // uptime resumed, not a new start
    EXPECT_EQ(shell->settings._vpnConnectionCheckIntervalSec, 5);
    EXPECT_EQ(store().getInt(QStringLiteral("vpn_connection_check_interval_sec_v1")), 5);
    EXPECT_EQ(shell->settings._tapHapticsMode, TapHapticsMode::off);
    EXPECT_EQ(shell->settings._xrayGoMemLimitMb, 40);
    EXPECT_TRUE(shell->settings._uiPrefsLoaded);
    EXPECT_TRUE(shell->startup._windowsExitOnClose);
    EXPECT_TRUE(runner->tray.exitOnClose()); // sent to the runner
    EXPECT_EQ(shell->subs._subscriptionUrlController->text(), QStringLiteral("https://sub.example/s"));
    EXPECT_EQ(shell->subs._selectedServerRaw, QStringLiteral("vless://id@a.example:443#A"));
    EXPECT_EQ(shell->startup._nativeVersionInfo.value(QStringLiteral("xrayCoreVersion")), QStringLiteral("1.8.4"));
    EXPECT_TRUE(shell->startup._packageInfo.has_value());
    EXPECT_FALSE(AppDeviceId::hwid().isEmpty());
    EXPECT_NE(AppDeviceId::hwid(), AppDeviceId::kZeroId);
}

// A window started after a crash says that traffic is blocked, from the start and in words, and
// Turn off gives the network back.
TEST_F(ShellStartTest, ACaptureLeftByAKilledRunShowsTrafficBlockedFromTheStart)
{
    VpnSystemLog::instance().clear();
    tunnel->captureState = kCaptureLeftByAKilledRun;
    start();
    EXPECT_EQ(shell->_ui41Derived().state, Home41State::blocked);
    EXPECT_FALSE(shell->conn._vpnConnected);
    EXPECT_FALSE(shell->conn._vpnUserWants) << "nobody asked for the VPN in this run";
    EXPECT_EQ(systemLogLinesContaining("the kill switch blocks all traffic"), 1);
    EXPECT_EQ(tunnel->stops, 0) << "the capture stays until the user chooses";

    runTask(shell->_turnOffBlockedVpn());
    EXPECT_EQ(tunnel->stops, 1);
    EXPECT_FALSE(shell->conn._vpnKillSwitchBlocked);
    EXPECT_NE(shell->_ui41Derived().state, Home41State::blocked);
}

// A start that connects nothing makes no call into the core, so the network helper, which the
// first call starts, is not started: the capture is read from the links. The first need (here the
// core's version, which Settings and About show) calls it on a worker while the window turns.
TEST_F(ShellStartTest, AStartThatConnectsNothingStartsNoNetworkHelper)
{
    // Let go after the shell is gone (members outlive TearDown).
    heldCore.emplace(path(QStringLiteral("program")));
    shell->_tunnel = std::make_unique<TunnelChannel>();
    tunnel = nullptr;

    start();
    EXPECT_EQ(heldCore->waitingCalls(), 0);
    EXPECT_FALSE(WindowsXrayLibBindings::bindingAsked()) << "start-up bound the core (started the helper)";
    EXPECT_NE(shell->_ui41Derived().state, Home41State::blocked);
    EXPECT_TRUE(shell->startup._nativeVersionInfo.isEmpty());

    runDetached(shell->_refreshNativeVersionInfo(), "the core's version");
    ASSERT_TRUE(waitUntil([&] { return heldCore->waitingCalls() > 0; }, 30s));
    heldCore->release();
    ASSERT_TRUE(waitUntil([&] { return !shell->startup._nativeVersionInfo.isEmpty(); }, 30s));
    EXPECT_EQ(shell->startup._nativeVersionInfo.value(QStringLiteral("xrayCoreVersion")).toStdString(),
        "0.0.0-held (mirvo held)");
    EXPECT_EQ(heldCore->forbiddenCalls().toStdString(), "") << "calls into the core on the GUI thread";
}

TEST_F(ShellStartTest, ExplicitSignOutWipesTheAccountAndLeavesItsSubscriptionOut)
{
    for (const QString &key : AuthStorage::accountKeys())
        storeSecure(key, QStringLiteral("stored-") + key);
    store().setBool(QStringLiteral("account_explicit_logout_v1"), true);
    runTask(shell->_subsCache->save({cachedEntry(QStringLiteral("own"), true), cachedEntry(QStringLiteral("pasted"), false)}));

    start();
    // The wipe takes every account key; the selection is then made afresh from what is left.
    for (const QString &key : AuthStorage::accountKeys()) {
        if (key == AuthStorage::kSelectedServerRaw)
            continue;
        EXPECT_EQ(secure(key), std::nullopt) << key.toStdString();
    }
    EXPECT_NE(secure(AuthStorage::kSelectedServerRaw), QStringLiteral("stored-") + AuthStorage::kSelectedServerRaw);
    EXPECT_FALSE(shell->_signedIn());
    EXPECT_EQ(shell->_api->sessionAccessToken(), std::nullopt);
    EXPECT_EQ(store().getBool(QStringLiteral("account_explicit_logout_v1")), true);
    ASSERT_EQ(shell->subs._subscriptions.size(), 1);
    EXPECT_EQ(shell->subs._subscriptions.first().id, QStringLiteral("pasted"));
}

TEST_F(ShellStartTest, SessionIsRestoredAndAProfileThatIsNoObjectIsLeftOut)
{
    storeSecure(AuthStorage::kClientJwt, QStringLiteral("access-1"));
    storeSecure(AuthStorage::kClientRefreshJwt, QStringLiteral("refresh-1"));
    storeSecure(AuthStorage::kAccountProfileJson, QStringLiteral("[1,2]"));
    start();
    EXPECT_EQ(shell->account._jwt, QStringLiteral("access-1"));
    EXPECT_EQ(shell->_api->sessionAccessToken(), QStringLiteral("access-1"));
    EXPECT_EQ(shell->_api->sessionRefreshToken(), QStringLiteral("refresh-1"));
    EXPECT_FALSE(shell->account._accountProfile.has_value());
}

TEST_F(ShellStartTest, QuotedImportArgumentIsImportedAfterBootstrapAndShareLinksAreNotLogged)
{
    DeepLinks::instance().setStartArguments({QStringLiteral("--autostart"),
        QStringLiteral("\"mirvo://import?url=http%3A%2F%2F127.0.0.1%3A9%2Fs%3Ft%3D1\"")});
    shell->_shell41Nav->selectTab(Tab41::subscription);
    shell->initState();
    // Parked while bootstrap runs, imported after it.
    EXPECT_TRUE(shell->subs._subscriptionUrlController->text().isEmpty());
    ASSERT_TRUE(waitUntil([&] { return shell->subs._subscriptionUrlController->text() == u"http://127.0.0.1:9/s?t=1"; }));
    EXPECT_TRUE(shell->startup._bootstrapDone);
    EXPECT_FALSE(shell->startup._pendingDeepLink.has_value());
    // (The log's sanitiser may shorten the subscription address itself.)
    EXPECT_TRUE(VpnSystemLog::instance().lines().join(u'\n').contains(QStringLiteral("deeplink: mirvo://import")));
    EXPECT_TRUE(waitUntil([&] { return shell->_shell41Nav->tab() == Tab41::home; })) << "the home tab shows the import";

    // After bootstrap a forwarded link is handled at once.
    DeepLinks::instance().deliver(QStringLiteral("mirvo://nav/Settings"));
    ASSERT_TRUE(waitUntil([&] { return shell->_shell41Nav->tab() == Tab41::settings; }));
    DeepLinks::instance().deliver(QStringLiteral("mirvo://share?v=1&k=TOPSECRETKEY"));
    ASSERT_TRUE(waitUntil([&] { return VpnSystemLog::instance().lines().join(u'\n').contains(u"deeplink: mirvo://share (redacted)"); }));
    EXPECT_FALSE(VpnSystemLog::instance().lines().join(u'\n').contains(u"TOPSECRETKEY"));
}

// A link forwarded to the running program while the start link's retries still wait (held on
// the controller's clock) is handled once, and so is the link the program was started with.
struct LinkOnceCase {
    const char *name;
    const char *startLink; // empty: started without a link
    bool forwardDuringStartUp; // else after start-up
};

class ShellStartLinkOnceTest : public ShellStartTest, public ::testing::WithParamInterface<LinkOnceCase> {};

TEST_P(ShellStartLinkOnceTest, EachLinkIsHandledOnce)
{
    const LinkOnceCase &c = GetParam();
    const QString startLink = QString::fromUtf8(c.startLink);
    const QString forwarded = QStringLiteral("mirvo://nav/Settings");
    VpnSystemLog::instance().clear();
    const auto clock = std::make_shared<FakeClock>(QDateTime::currentDateTimeUtc());
    shell->_clock = clock;
    if (!startLink.isEmpty())
        DeepLinks::instance().setStartArguments({startLink});

    shell->initState();
    if (c.forwardDuringStartUp) {
        ASSERT_FALSE(shell->startup._bootstrapDone);
        DeepLinks::instance().deliver(forwarded);
    }
    ASSERT_TRUE(waitUntil([&] { return shell->startup._bootstrapDone; })) << "bootstrap did not finish";
    if (!c.forwardDuringStartUp)
        DeepLinks::instance().deliver(forwarded);
    ASSERT_TRUE(waitUntil([&] { return systemLogLinesContaining(QStringLiteral("deeplink: ") + forwarded) == 1; }));

    // Every retry of the start link runs out: 40 + 80 + 120 + 160 + 200 ms.
    for (int step = 0; step < 6; ++step)
        clock->advance(std::chrono::milliseconds(200));
    EXPECT_EQ(systemLogLinesContaining(QStringLiteral("deeplink: ") + forwarded), 1);
    if (!startLink.isEmpty()) {
        EXPECT_EQ(systemLogLinesContaining(QStringLiteral("deeplink: ") + startLink), 1);
    }
    EXPECT_EQ(shell->_shell41Nav->tab(), Tab41::settings);
}

INSTANTIATE_TEST_SUITE_P(Links, ShellStartLinkOnceTest,
    ::testing::Values(LinkOnceCase {"ForwardedAfterStartUp", "", false},
        LinkOnceCase {"ForwardedWhileStartUpRuns", "", true},
        LinkOnceCase {"ForwardedAfterAStartLink", "mirvo://nav/Home", false}),
    [](const ::testing::TestParamInfo<LinkOnceCase> &info) { return std::string(info.param.name); });

TEST_F(ShellStartTest, AnImportLinkFromOutsideIsAddedOnlyWhenTheUserSaysYes)
{
    LoopbackHttpServer server;
    server.setAnswer(QStringLiteral("/s"), HttpAnswer::text("vless://id@page.example:443#page"));
    const QString link = QStringLiteral("mirvo://import?url=") + QString::fromUtf8(QUrl::toPercentEncoding(server.url(QStringLiteral("/s"))));
    confirm = false;
    DeepLinks::instance().setStartArguments({link});
    start();
    ASSERT_TRUE(waitUntil([&] { return !dialogs.isEmpty(); }));
    EXPECT_EQ(dialogs, QStringList({QStringLiteral("Add subscription?")}));
    EXPECT_TRUE(dialogTexts.first().contains(QStringLiteral("127.0.0.1"))) << dialogTexts.first().toStdString();
    // Declined: nothing fetched, nothing stored, and an autoconnect link finds nothing to go through.
    DeepLinks::instance().deliver(QStringLiteral("mirvo://autoconnect"));
    spinEventLoop(std::chrono::milliseconds(300));
    EXPECT_EQ(server.requestCount(QStringLiteral("/s")), 0);
    EXPECT_TRUE(shell->subs._subscriptions.isEmpty());
    EXPECT_FALSE(shell->subs._currentSubscriptionId.has_value());
    EXPECT_FALSE(shell->conn._vpnUserWants);

    // The same link forwarded by a second start, and accepted.
    confirm = true;
    DeepLinks::instance().deliver(link);
    ASSERT_TRUE(waitUntil([&] { return shell->subs._subscriptions.size() == 1 && !shell->subs._loading; }));
    spinEventLoop(std::chrono::milliseconds(300));
    EXPECT_EQ(dialogs.size(), 2);
    EXPECT_GE(server.requestCount(QStringLiteral("/s")), 1);
}

// A plain list of one server is a subscription Home shows and connects, in either mode, and still
// after a restart from the cache.
TEST_F(ShellStartTest, APlainListImportedByALinkIsHomesSubscriptionAlsoAfterARestart)
{
    LoopbackHttpServer server;
    server.setAnswer(QStringLiteral("/plain"),
        HttpAnswer::text("vless://0b6f3f8e-43a1-4c1e-9a43-5e3d2c1b0a43@203.0.113.7:443?encryption=none#Only%20one"));
    // The link the program was started with, as the desktop's handler starts it.
    DeepLinks::instance().setStartArguments({QStringLiteral("mirvo://import?url=")
        + QString::fromUtf8(QUrl::toPercentEncoding(server.url(QStringLiteral("/plain"))))});
    start();
    ASSERT_TRUE(waitUntil([&] { return shell->subs._subscriptions.size() == 1 && !shell->subs._loading; }));
    DeepLinks::instance().resetForTests();
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run == 0 ? "imported" : "restarted");
        ASSERT_EQ(shell->subs._subscriptions.size(), 1);
        for (const SmartVpnButtonMode mode : {SmartVpnButtonMode::regular, SmartVpnButtonMode::auto_}) {
            shell->settings._smartVpnButtonMode = mode;
            const Shell41Model home = shell->_ui41Model();
            EXPECT_EQ(home.state, Home41State::off) << home.copy.main.toStdString();
            EXPECT_EQ(home.subSummary.status, Sub41Status::active) << "the card names the subscription";
        }
        if (run == 0)
            restart();
    }
}

// The secrets are in the keyring, and the keyring refuses (locked, its prompt cancelled): the
// start-up asks it once, Home says what is unavailable, and the cached subscription connects.
TEST_F(ShellStartTest, ALockedKeyringHoldingTheSecretsLeavesHomeWithAWordAndConnectWorks)
{
    VpnSystemLog::instance().clear();
    runTask(shell->_subsCache->save({cachedEntry(QStringLiteral("pasted"), false)}));
    const QString record = RoutedSecureStore::defaultRecordFile();
    QDir().mkpath(QFileInfo(record).absolutePath());
    QFile recordFile(record);
    ASSERT_TRUE(recordFile.open(QIODevice::WriteOnly));
    recordFile.write("1\n");
    recordFile.close();
    auto keyring = std::make_shared<ScriptedBackend>();
    keyring->always = keychainLocked();
    MirvoSecureStorage::setBackend(std::make_shared<RoutedSecureStore>(
        keyring, std::make_shared<EncryptedFileSecureStore>(path(QStringLiteral("secure"))), record, false));
    auto starting = std::make_unique<StartingTunnel>();
    StartingTunnel *started = starting.get();
    shell->_tunnel = std::move(starting);

    start();
    EXPECT_EQ(keyring->calls.size(), 2) << "one read and its retry: " << keyring->calls.join(u", ").toStdString();
    EXPECT_FALSE(shell->_signedIn());
    Shell41Model home = shell->_ui41Model();
    EXPECT_EQ(home.state, Home41State::off);
    EXPECT_EQ(home.storageNote,
        QStringLiteral("The secure storage is unavailable: the sign-in and the chosen server can be neither read nor kept."));
    EXPECT_EQ(systemLogLinesContaining("The secure storage is unavailable: "), 1);

    shell->settings._smartVpnButtonMode = SmartVpnButtonMode::regular;
    shell->_ui41PowerManual();
    ASSERT_TRUE(waitUntil([&] { return shell->_ui41Model().state == Home41State::on; }))
        << shell->conn._lastError.value_or(QString()).toStdString();
    ASSERT_EQ(started->raws.size(), 1);
    EXPECT_EQ(started->raws.first(), shell->subs._subscriptions.first().parsed.servers.first().raw);
    EXPECT_TRUE(shell->_ui41Model().storageNote) << "the keyring still refuses the chosen server";

    // The keyring is unlocked late: the first read it answers takes Home's word back.
    keyring->always.reset();
    runTask(MirvoSecureStorage::read(AuthStorage::kClientJwt));
    EXPECT_EQ(shell->_ui41Model().storageNote, std::nullopt);
}

TEST_F(ShellStartTest, PreferencesResetKeepsSubscriptionsAndSignIn)
{
    storeSecure(AuthStorage::kClientJwt, QStringLiteral("access-1"));
    storeSecure(AuthStorage::kSelectedServerRaw, QStringLiteral("vless://id@a.example:443#A"));
    runTask(shell->_subsCache->save({cachedEntry(QStringLiteral("pasted"), false)}));
    store().setInt(QStringLiteral("ping_timeout_seconds_v1"), 9);
    store().setString(QStringLiteral("app_locale_v1"), QStringLiteral("ru"));
    start();
    ASSERT_EQ(shell->settings._pingTimeoutSec, 9);

    confirm = false;
    runTask(shell->_confirmResetUserPreferences());
    EXPECT_EQ(shell->settings._pingTimeoutSec, 9); // cancelled: nothing changed
    EXPECT_TRUE(themes.isEmpty());

    confirm = true;
    runTask(shell->_confirmResetUserPreferences());
    EXPECT_EQ(dialogs.size(), 2);
    EXPECT_EQ(shell->settings._pingTimeoutSec, 5);
    EXPECT_EQ(shell->settings._appLocale, std::nullopt);
    EXPECT_EQ(themes, QList<ThemeMode>({ThemeMode::system}));
    EXPECT_EQ(locales, QList<bool>({false}));
    EXPECT_EQ(shell->subs._selectedServerRaw, std::nullopt);
    EXPECT_EQ(secure(AuthStorage::kSelectedServerRaw), std::nullopt);
    EXPECT_EQ(secure(AuthStorage::kClientJwt), QStringLiteral("access-1"));
    EXPECT_EQ(shell->account._jwt, QStringLiteral("access-1"));
    EXPECT_EQ(shell->subs._subscriptions.size(), 1);
    EXPECT_EQ(runTask(shell->_subsCache->load()).size(), 1);
}

TEST_F(ShellStartTest, ACacheWrittenBeforeHostIdsIsNumberedOnRestoreAndRewritten)
{
    SubscriptionEntry old = cachedEntry(QStringLiteral("old"), false);
    ASSERT_TRUE(old.parsed.servers[0].pingMeasureJson());
    for (SubscriptionServer &server : old.parsed.servers) {
        server.mirvoHostId.reset();
        server.pingMeasure.reset();
    }
    runTask(shell->_subsCache->save({old}));
    start();

    ASSERT_EQ(shell->subs._subscriptions.size(), 1);
    const SubscriptionServer &restored = shell->subs._subscriptions[0].parsed.servers[0];
    EXPECT_EQ(restored.mirvoHostId, 1);
    EXPECT_EQ(restored.pingMeasureJson(), cachedEntry(QStringLiteral("old"), false).parsed.servers[0].pingMeasureJson());
    EXPECT_EQ(runTask(shell->_subsCache->load()), shell->subs._subscriptions);
}

// A damaged number in the stored subscriptions, as a start reads it: the damaged server costs
// only itself and the subscription is fetched again from its URL; the subscription, its link and
// the user's choice stay, whether the damaged server is the chosen one, another, or the
// subscription's only one.
TEST_F(ShellStartTest, ADamagedServerCostsOnlyItselfAndTheSubscriptionAndTheChoiceStay)
{
    const QString first = QStringLiteral("vless://u1@a1.example:443?security=tls#A1");
    const QString chosen = QStringLiteral("vless://u2@a2.example:443?security=tls#A2");
    LoopbackHttpServer server;
    SubscriptionEntry stored;
    stored.id = QStringLiteral("sub");
    stored.url = server.url(QStringLiteral("/sub"));
    stored.fetchedAt = PreciseTime::now();
    stored.parsed = SubscriptionParser().parse({}, first + u'\n' + chosen);
    const SubscriptionEntry alone = [&] {
        SubscriptionEntry only = stored;
        only.parsed = SubscriptionParser().parse({}, chosen);
        return only;
    }();

    struct Case {
        Json port;
        int damaged; // the index of the damaged server
        bool onlyServer;
    };
    const Case cases[] = {
        {-1, 1, false}, {0, 0, false}, {65536, 1, false}, {2147483648LL, 0, false}, {"443", 1, false},
        {65536, 0, true}, {"x", 0, true},
    };
    start();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.port.dump() + " at server " + std::to_string(c.damaged) + (c.onlyServer ? " (its only one)" : ""));
        // A sound start that chose the server.
        const SubscriptionEntry &sound = c.onlyServer ? alone : stored;
        const qsizetype servers = sound.parsed.servers.size();
        server.setAnswer(QStringLiteral("/sub"), HttpAnswer::text(c.onlyServer ? chosen.toUtf8() : (first + u'\n' + chosen).toUtf8()));
        runTask(MultiSubscriptionCache().save({sound}));
        restart();
        ASSERT_EQ(shell->subs._subscriptions.size(), 1);
        runTask(shell->_selectSmartCurrentSubscription(QStringLiteral("sub")));
        shell->subs._selectedServerRaw = chosen;
        runTask(shell->_storeSelectedServerRaw(chosen));
        runTask(shell->_persistServerSlotForRaw(chosen));
        const SelectedServerSlot slot = runTask(shell->_prefs->getSelectedServerSlot());
        ASSERT_EQ(slot.subscriptionId, QStringLiteral("sub"));
        ASSERT_TRUE(slot.index && slot.stableKey);

        // The file is damaged while the program is not running.
        Json document = *parseJsonBytes(readFile(MultiSubscriptionCache::path()));
        document["subscriptions"][0]["parsed"]["servers"][size_t(c.damaged)]["port"] = c.port;
        writeFile(MultiSubscriptionCache::path(), jsonCompactBytes(document));
        QFile::remove(MultiSubscriptionCache::path() + QStringLiteral(".corrupt"));
        const int fetches = server.requestCount(QStringLiteral("/sub"));
        restart();

        ASSERT_EQ(shell->subs._subscriptions.size(), 1) << "Home keeps the subscription";
        EXPECT_EQ(shell->subs._subscriptions.first().url, stored.url);
        EXPECT_EQ(shell->subs._selectedServerRaw, chosen) << "the choice waits for the fetch";
        // Fetched again from its URL, with the whole list back and the choice kept.
        ASSERT_TRUE(waitUntil([&] {
            return server.requestCount(QStringLiteral("/sub")) > fetches && shell->subs._subRefreshInFlight.isEmpty()
                && shell->subs._subscriptions.first().parsed.servers.size() == servers;
        })) << shell->subs._subscriptions.first().parsed.servers.size();
        EXPECT_EQ(shell->subs._selectedServerRaw, chosen);
        EXPECT_EQ(secure(AuthStorage::kSelectedServerRaw), chosen);
        EXPECT_EQ(runTask(shell->_prefs->getSelectedServerSlot()), slot);
        EXPECT_TRUE(QFileInfo::exists(MultiSubscriptionCache::path() + QStringLiteral(".corrupt")));
        EXPECT_EQ(systemLogLinesContaining(QStringLiteral("1 unreadable servers skipped")), 1);
        // What was fetched is stored: the next start finds a sound file.
        const QList<SubscriptionEntry> kept = runTask(MultiSubscriptionCache().load());
        ASSERT_EQ(kept.size(), 1);
        EXPECT_EQ(kept.first().parsed.servers.size(), servers);
        EXPECT_FALSE(MultiSubscriptionCache::awaitsFetch(kept.first()));
        VpnSystemLog::instance().clear();
    }
}

// A save a kill cut short leaves its unfinished copy beside the file; the next start removes it,
// and only it: a copy whose writer still runs stays, and so does a link of such a name.
TEST_F(ShellStartTest, AStartRemovesTheUnfinishedCopiesOfARunThatWasKilled)
{
    const QString support = folders().applicationSupport;
    QDir().mkpath(support + QStringLiteral("/secure_store"));
    // A process id no process has: one past the highest the system gives.
    QFile maxPid(QStringLiteral("/proc/sys/kernel/pid_max"));
    ASSERT_TRUE(maxPid.open(QIODevice::ReadOnly));
    const qint64 gone = maxPid.readAll().trimmed().toLongLong() + 1;
    const QStringList stale {QStringLiteral("multi_subs_v1.json.tmp-%1-1z141z3").arg(gone),
        QStringLiteral("secure_store/secrets.bin.tmp-%1-abc").arg(gone)};
    const QStringList stay {QStringLiteral("settings.json.tmp-%1-abc").arg(QCoreApplication::applicationPid()),
        QStringLiteral("notes.tmp-%1-abc.txt").arg(gone), QStringLiteral("link.tmp-%1-abc").arg(gone)};
    for (const QString &name : stale + stay.mid(0, 2))
        writeFile(support + u'/' + name, "unfinished");
    ASSERT_EQ(::symlink("/etc/hostname", QFile::encodeName(support + u'/' + stay[2]).constData()), 0);

    start();
    // The sweep runs beside the start: its log line says it is over.
    ASSERT_TRUE(waitUntil([] { return systemLogLinesContaining(QStringLiteral("Removed 2 unfinished file(s)")) == 1; }));
    for (const QString &name : stale)
        EXPECT_FALSE(QFileInfo::exists(support + u'/' + name)) << name.toStdString();
    for (const QString &name : stay)
        EXPECT_TRUE(QFileInfo(support + u'/' + name).exists() || QFileInfo(support + u'/' + name).isSymLink())
            << name.toStdString();
    EXPECT_TRUE(QFileInfo::exists(QStringLiteral("/etc/hostname")));
}

TEST_F(ShellStartTest, FullResetLeavesASignedOutProgramWithANewInstallationId)
{
    for (const QString &key : AuthStorage::accountKeys())
        storeSecure(key, QStringLiteral("stored"));
    runTask(shell->_subsCache->save({cachedEntry(QStringLiteral("own"), true)}));
    store().setBool(QStringLiteral("account_explicit_logout_v1"), false);
    store().setInt(QStringLiteral("ping_max_concurrency_v1"), 15);
    store().setString(QStringLiteral("diag_logs_version_marker_v1"), QStringLiteral("1.0.0+1"));
    QFile dump(folders().applicationSupport + QStringLiteral("/last_api_subscription.json"));
    ASSERT_TRUE(dump.open(QIODevice::WriteOnly));
    dump.close();
    start();
    const QString oldId = AppDeviceId::hwid();
    ASSERT_TRUE(shell->_signedIn());

    runTask(shell->_confirmFullAppReset());
    EXPECT_FALSE(shell->_signedIn());
    EXPECT_TRUE(shell->subs._subscriptions.isEmpty());
    EXPECT_EQ(shell->settings._pingMaxConcurrency, 10);
    for (const QString &key : AuthStorage::accountKeys())
        EXPECT_EQ(secure(key), std::nullopt) << key.toStdString();
    EXPECT_FALSE(store().contains(QStringLiteral("account_explicit_logout_v1")));
    EXPECT_TRUE(store().contains(QStringLiteral("diag_logs_version_marker_v1"))); // not a listed key
    EXPECT_FALSE(dump.exists());
    EXPECT_TRUE(runTask(shell->_subsCache->load()).isEmpty());
    const std::optional<QString> newId = secure(AppDeviceId::kStorageKey);
    ASSERT_TRUE(newId.has_value());
    EXPECT_NE(*newId, oldId);
    EXPECT_EQ(AppDeviceId::hwid(), *newId);
}

TEST_F(ShellStartTest, UpdatePromptShowsEachBuildOncePerRun)
{
    published = AppUpdatePlatformEntry {.version = QStringLiteral("9.0.0"), .build = 900,
        .updateUrl = QStringLiteral("https://mirvo.example/update")};
    start();
    // The delayed start-up prompt.
    ASSERT_TRUE(waitUntil([&] { return prompts.size() == 1; }));
    runTask(shell->_tryShowAppUpdatePrompt()); // the next periodic tick finds the same build
    EXPECT_EQ(prompts, QList<int>({900}));
    published->build = 901;
    runTask(shell->_tryShowAppUpdatePrompt());
    EXPECT_EQ(prompts, QList<int>({900, 901}));
    EXPECT_FALSE(shell->startup._updatePromptBusy);

    // "Don't show until restart": the periodic path stays quiet, the settings' check still asks.
    published->build = 902;
    dismissInPrompt = true;
    runTask(shell->_tryShowAppUpdatePrompt());
    const int checks = updateChecks;
    runTask(shell->_tryShowAppUpdatePrompt());
    EXPECT_EQ(updateChecks, checks);
    EXPECT_FALSE(AppUpdateService::instance().periodicCheckRunning());
    published->build = 903;
    runTask(shell->_checkAppUpdateFromSettings());
    EXPECT_EQ(prompts, QList<int>({900, 901, 902, 903}));
    EXPECT_FALSE(shell->startup._manualUpdateCheckRunning);
}

// The installer refused the published package itself (not newer, another architecture): neither
// the periodic nor the manual check offers that package again, in this run or the next, and the
// manual check says why in the window's language. Another package of the same build is offered.
TEST_F(ShellStartTest, AnUpdateTheInstallerRefusedIsNotOfferedAgainUntilTheManifestChanges)
{
    published = AppUpdatePlatformEntry {.version = QStringLiteral("9.0.0"), .build = 900,
        .updateUrl = QStringLiteral("https://mirvo.example/update"), .sha256 = QString(64, u'a')};
    AppUpdateService::rememberRefusedRelease(*published, QStringLiteral("package_wrong_architecture"));
    SettingsStore::instance().reload(); // as at the next start
    start();
    // The delayed start-up prompt has checked and shown nothing.
    ASSERT_TRUE(waitUntil([&] { return updateChecks >= 1 && !shell->startup._updatePromptBusy; }));
    runTask(shell->_tryShowAppUpdatePrompt());
    EXPECT_TRUE(prompts.isEmpty());
    runTask(shell->_checkAppUpdateFromSettings());
    EXPECT_TRUE(prompts.isEmpty());
    EXPECT_EQ(dialogs, QStringList({QStringLiteral("Update not offered")}));
    EXPECT_EQ(dialogTexts,
        QStringList({QStringLiteral("Version 9.0.0 was refused at its installation: The package is built for another "
                                    "kind of computer than the installed program. It is offered again once a new "
                                    "update is published.")}));
    AppL10n::install(std::make_shared<AppL10nRu>());
    runTask(shell->_checkAppUpdateFromSettings());
    AppL10n::install(std::make_shared<AppL10nEn>());
    EXPECT_EQ(dialogTexts.value(1),
        QStringLiteral("Версия 9.0.0 была отклонена при установке: Пакет собран для компьютера другого типа, чем "
                       "установленная программа. Обновление будет предложено, когда выйдет новое."));

    // The same build published again with other bytes is another package.
    published->sha256 = QString(64, u'b');
    runTask(shell->_tryShowAppUpdatePrompt());
    EXPECT_EQ(prompts, QList<int>({900}));
}

TEST_F(ShellStartTest, FailedManualCheckSaysSoAndTheHoldIsReleased)
{
    start();
    manifestFails = true;
    runTask(shell->_checkAppUpdateFromSettings());
    EXPECT_EQ(dialogs, QStringList({QStringLiteral("Check failed")}));
    EXPECT_EQ(AppUpdateService::instance().holdCount(), 0);
    EXPECT_TRUE(AppUpdateService::instance().periodicCheckRunning());
    EXPECT_FALSE(shell->startup._manualUpdateCheckRunning);
}

TEST_F(ShellStartTest, AManualCheckInABuildThatOffersNoUpdateSaysSo)
{
    start();
    // The real manifest check: the build's own settings have no manifest address and no key.
    AppUpdateService::instance().resetForTests();
    runTask(shell->_checkAppUpdateFromSettings());
    EXPECT_EQ(dialogTexts, QStringList({QStringLiteral("Updates are not configured in this build.")}));
    EXPECT_TRUE(prompts.isEmpty());
    EXPECT_FALSE(shell->startup._manualUpdateCheckRunning);
}

} // namespace
} // namespace mirvo::test
