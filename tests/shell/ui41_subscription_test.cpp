// The Subscription tab's shell side: the transfer page's link check against a loopback
// subscription host, the home status and mode lines of the system log, the launch recheck and the
// speed-test recovery, the account page's auto-renewal and device list, and a received
// subscription's safe-host gate.
#include "core/detached_task.h"
#include "data/app_preferences.h"
#include "data/auth_storage.h"
#include "data/multi_subscription_cache.h"
#include "data/mirvo_secure_storage.h"
#include "data/settings_store.h"
#include "data/subscription_download_service.h"
#include "features/shell/main_shell_state.h"
#include "features/v41/shell/shell41_nav.h"
#include "features/v41/shell/ui41_host.h"
#include "features/v41/speedtest41_controller/speedtest41_vpn.h"
#include "l10n/app_l10n.h"
#include "native/xray_mux_policy_apply.h"
#include "shell/system_log_lines.h"
#include "shell/ui41_fixture.h"

namespace mirvo::test {
namespace {

using Ui41SubscriptionTest = Ui41ShellTest;

const QString kNoServers = QStringLiteral("The response does not look like a subscription: no servers in it.");

TEST_F(Ui41SubscriptionTest, TheLinkCheckAgainstTheSubscriptionHost)
{
    const QString own = panel.url(QStringLiteral("/own"));
    const QString other = panel.url(QStringLiteral("/other"));
    const QString fresh = panel.url(QStringLiteral("/fresh"));
    panel.setAnswer(QStringLiteral("/own"), HttpAnswer::text("down", 503));
    panel.setAnswer(QStringLiteral("/empty"), HttpAnswer::text("nothing to see here"));
    panel.setAnswer(QStringLiteral("/other"),
        HttpAnswer::json(subscriptionBody(true)).withHeader("subscription-userinfo", userInfo(future)));
    store({entry("P", own, valid), entry("O", other, parse(subscriptionBody(false), future))}, QStringLiteral("P"));
    // The generation changes with a new banner, so an equal number at the end shows that none came
    // up, not even one that was dismissed since.
    const int banners = AppUserBanners::instance().generation();

    // The primary's own link failing leaves no error, only the card's warning.
    runTask(shell->_ui41CheckSubscription(QStringLiteral("  ") + own + QStringLiteral("\n")));
    // The blanks and the line break around the link have to go before it is compared with the
    // stored ones; otherwise it would be taken for a new link and its 503 reported as an error.
    Sub41Row row = shell->_ui41Model().subRow;
    EXPECT_EQ(row.error, std::nullopt);
    EXPECT_TRUE(row.updateFailed);
    EXPECT_FALSE(row.checking);

    // A body without servers: the message, and nothing stored.
    runTask(shell->_ui41CheckSubscription(panel.url(QStringLiteral("/empty"))));
    EXPECT_EQ(shell->_ui41Model().subRow.error, kNoServers);
    EXPECT_EQ(shell->subs._subscriptions.size(), 2);

    // Text without a link.
    runTask(shell->_ui41CheckSubscription(QStringLiteral("vmess://not-a-subscription-link")));
    EXPECT_EQ(shell->_ui41Model().subRow.error, QStringLiteral("Paste a subscription link (https://…)."));

    // A stored subscription that is not the primary: updated in place and made current.
    runTask(shell->_ui41CheckSubscription(other));
    ASSERT_EQ(shell->subs._subscriptions.size(), 2);
    // The link matched a stored entry, so O keeps its id and its place in the list and only its
    // content is replaced, from data without the mobile balancer to valid data.
    EXPECT_EQ(shell->subs._subscriptions[1].id, QStringLiteral("O"));
    EXPECT_TRUE(isSubscriptionValid(shell->subs._subscriptions[1].parsed));
    EXPECT_EQ(shell->_effectiveCurrentSubscriptionId(), QStringLiteral("O"));
    EXPECT_EQ(shell->_ui41Model().subRow.error, std::nullopt);
    EXPECT_EQ(runTask(shell->_subsCache->load()).size(), 2) << "the cache holds what was checked";
    EXPECT_EQ(AppUserBanners::instance().generation(), banners) << "the card reports, no banner";

    // Two quick presses: one check.
    HttpAnswer slow = HttpAnswer::json(subscriptionBody(true)).withHeader("subscription-userinfo", userInfo(future));
    // The 400 ms keep the first check running while the second press comes. onCheckSubscription
    // does not wait for the answer, but the running mark is set when it returns, which is how the
    // second call is turned away and why checking is true before the event loop runs.
    slow.delayMs = 400;
    panel.setAnswer(QStringLiteral("/fresh"), slow);
    Ui41Host::instance().attach(shell.get());
    Ui41Host::instance().actions()->onCheckSubscription(fresh);
    Ui41Host::instance().actions()->onCheckSubscription(fresh);
    EXPECT_TRUE(shell->_ui41Model().subRow.checking);
    ASSERT_TRUE(waitUntil([&] { return !shell->ui41._ui41SubCheckRunning; }));
    Ui41Host::instance().detach(shell.get());
    EXPECT_EQ(panel.requestCount(QStringLiteral("/fresh")), 1);
    ASSERT_EQ(shell->subs._subscriptions.size(), 3);
    EXPECT_EQ(shell->subs._subscriptions.last().url, fresh);
    EXPECT_EQ(shell->_effectiveCurrentSubscriptionId(), shell->subs._subscriptions.last().id);
}

TEST_F(Ui41SubscriptionTest, AFailedCheckWithoutAPrimaryShowsItsErrorAndAChecksWaitsForSmartConnect)
{
    panel.setAnswer(QStringLiteral("/gone"), HttpAnswer::text("gone", 404));
    // Nothing has been stored in this test, so there is no primary whose card could carry a mere
    // warning: the failure has to be told in words. A failure of the primary's own link, in the
    // test above, leaves error empty.
    runTask(shell->_ui41CheckSubscription(panel.url(QStringLiteral("/gone"))));
    const Sub41Row row = shell->_ui41Model().subRow;
    EXPECT_EQ(row.error, QStringLiteral("Could not download the subscription: 404 — not found."));
    EXPECT_EQ(row.info, std::nullopt);

    // A body past the download's limit is too large, not a network error, in either language.
    panel.setAnswer(QStringLiteral("/huge"), HttpAnswer::text(QByteArray(SubscriptionDownloadService::maxBodyBytes + 1, 'A')));
    // The body is one byte past maxBodyBytes, the smallest size that has to be refused.
    const struct {
        bool russian;
        QString said;
    } languages[] = {
        {false, QStringLiteral("Could not download the subscription: The subscription is too large (over 64 MiB).")},
        {true, QStringLiteral("Не удалось скачать подписку: Подписка слишком большая (больше 64 МиБ).")},
    };
    for (const auto &language : languages) {
        AppL10n::install(language.russian ? std::shared_ptr<AppL10n>(std::make_shared<AppL10nRu>())
                                          : std::make_shared<AppL10nEn>());
        // The language is in force for the check only, and English is back before the model is
        // read. The Russian text is still there, so this error is worded when the check fails and
        // kept as text, unlike a tunnel error, which is worded anew for the model.
        runTask(shell->_ui41CheckSubscription(panel.url(QStringLiteral("/huge"))));
        AppL10n::install(std::make_shared<AppL10nEn>());
        EXPECT_EQ(shell->_ui41Model().subRow.error, language.said);
    }
    EXPECT_EQ(panel.requestCount(QStringLiteral("/huge")), 2);

    // /gone was asked for once at the start of the test. The count staying at 1 shows that the
    // check gave up before sending anything.
    shell->pings._smartConnectPhase = SmartConnectPhase::searching;
    runTask(shell->_ui41CheckSubscription(panel.url(QStringLiteral("/gone"))));
    EXPECT_EQ(panel.requestCount(QStringLiteral("/gone")), 1) << "refused while smart connect runs";
    EXPECT_TRUE(shell->_ui41Model().subLocked);
    shell->pings._smartConnectPhase = SmartConnectPhase::idle;
}

TEST_F(Ui41SubscriptionTest, TheHomeStatusIsLoggedOncePerChangeOfWording)
{
    store({entry("B", "", valid)}, QStringLiteral("B"));
    shell->settings._smartVpnButtonMode = SmartVpnButtonMode::auto_;
    Ui41Host::instance().attach(shell.get());
    shell->setState([this] {
        shell->pings._subPingRunning.insert(QStringLiteral("B"), true);
        shell->pings._pingElapsedSec = 3;
    });
    // The raw string needs the delimiter x: the text itself has a closing bracket followed by a
    // quote after "3 s", which would end a raw string without one.
    const QString line = QStringLiteral(R"x(Home status: state=connecting mode=auto label="Connecting" main="Ping (3 s)" sub="")x");
    EXPECT_TRUE(waitUntil([&] { return systemLogLinesContaining(line) == 1; }));
    // Only the counted seconds differ, 4 instead of 3. Such a change must not count as new
    // wording, or a long sweep would write a line every second. The 100 ms give a wrong line time
    // to appear.
    shell->setState([this] { shell->pings._pingElapsedSec = 4; });
    spinEventLoop(std::chrono::milliseconds(100));
    EXPECT_EQ(systemLogLinesContaining("main=\"Ping (4 s)\""), 0);
    shell->setState([this] { shell->pings._subPingRunning.clear(); });
    EXPECT_TRUE(waitUntil([&] { return systemLogLinesContaining("Home status: state=off") == 1; }));
    Ui41Host::instance().detach(shell.get());
}

// Home's card describes the subscription of the server in use: a server of a plain list chosen by
// hand has no end date, though the primary subscription has one; under AUTO the primary one runs.
TEST_F(Ui41SubscriptionTest, TheCardDescribesTheSubscriptionOfTheServerInUse)
{
    // A bare server link brings no subscription-userinfo and so no end date, yet the card still
    // has to show it as active.
    const ParsedSubscription plain = SubscriptionParser().parse({},
        QStringLiteral("vless://0b6f3f8e-43a1-4c1e-9a43-5e3d2c1b0a43@203.0.113.7:443?encryption=none#Only%20one"));
    ASSERT_EQ(plain.servers.size(), 1);
    store({entry("demo", "", valid), entry("plain", "", plain)}, QStringLiteral("demo"));
    const QString demoServer = shell->subs._selectedServerRaw.value_or(QString());
    const struct {
        const char *name;
        SmartVpnButtonMode mode;
        QString selected;
        std::optional<QDateTime> until;
    } cases[] = {
        {"the plain list's server, by hand", SmartVpnButtonMode::regular, plain.servers.first().raw, std::nullopt},
        {"the demo's server, by hand", SmartVpnButtonMode::regular, demoServer, future},
        {"AUTO over the demo, the plain server still selected", SmartVpnButtonMode::auto_, plain.servers.first().raw, future},
    };
    for (const auto &c : cases) {
        shell->settings._smartVpnButtonMode = c.mode;
        // The demo stays the current subscription throughout; only the mode and the selected
        // server change. In the first case the plain server is selected by hand and until is
        // absent. In the third the same server is selected, but AUTO goes by the primary, so until
        // is the demo's date.
        shell->subs._selectedServerRaw = c.selected;
        const Shell41Model home = shell->_ui41Model();
        EXPECT_EQ(home.subSummary.status, Sub41Status::active) << c.name;
        EXPECT_EQ(home.subSummary.until.has_value(), c.until.has_value()) << c.name;
        if (home.subSummary.until && c.until) {
            EXPECT_EQ(home.subSummary.until->toSecsSinceEpoch(), c.until->toSecsSinceEpoch()) << c.name;
        }
    }
}

TEST_F(Ui41SubscriptionTest, TheFirstV41StartTurnsAutoOnOnce)
{
    EXPECT_TRUE(forceMuxFromProfile()) << "the start-up's migration set the v4.1 flag";
    AppPreferences prefs;
    // The start-up has already run the migration. Without its marker the next call behaves as on a
    // first start.
    SettingsStore::instance().remove(QStringLiteral("ui41_mode_default_auto_v2"));
    // The mode lives in two places, the preferences and the shell's own settings. Both are set to
    // manual, as the migration has to change both.
    runTask(prefs.setSmartVpnButtonMode(SmartVpnButtonMode::regular));
    shell->settings._smartVpnButtonMode = SmartVpnButtonMode::regular;
    VpnSystemLog::instance().clear();

    runTask(shell->_ui41MigrateMode());
    EXPECT_EQ(shell->settings._smartVpnButtonMode, SmartVpnButtonMode::auto_);
    EXPECT_EQ(runTask(prefs.getSmartVpnButtonMode()), SmartVpnButtonMode::auto_);
    EXPECT_EQ(systemLogLinesContaining("Server mode: manual -> auto source=migration vpn=off"), 1);
    EXPECT_TRUE(runTask(prefs.getUi41ModeMigrated()));

    // The next start: manual chosen on the mode page stays; nothing is logged.
    runTask(prefs.setSmartVpnButtonMode(SmartVpnButtonMode::regular));
    shell->settings._smartVpnButtonMode = SmartVpnButtonMode::regular;
    runTask(shell->_ui41MigrateMode());
    EXPECT_EQ(shell->settings._smartVpnButtonMode, SmartVpnButtonMode::regular);
    EXPECT_EQ(systemLogLinesContaining("Server mode:"), 1);

    // The v4.1 screens turned off: only the flag follows.
    shell->settings._ui41EnabledPref = false;
    runTask(shell->_ui41MigrateMode());
    EXPECT_FALSE(forceMuxFromProfile());
    // The flag is read without a shell, so it can outlast this one. The preference is removed and
    // the migration run again to leave the flag on for the tests that follow.
    shell->settings._ui41EnabledPref.reset();
    runTask(shell->_ui41MigrateMode());
}

TEST_F(Ui41SubscriptionTest, TheLaunchRechecksASubscriptionLackingItsMobileGroup)
{
    panel.setAnswer(QStringLiteral("/sub"),
        HttpAnswer::json(subscriptionBody(true)).withHeader("subscription-userinfo", userInfo(future)));
    // Stored with an end date in the future but without the mobile balancer, so there is no
    // primary at first. The host already serves the fuller answer, and one request is enough to
    // make A the primary, without a press and without a banner.
    store({entry("A", panel.url(QStringLiteral("/sub")), parse(subscriptionBody(false), future))}, std::nullopt);
    ASSERT_FALSE(shell->_ui41PrimaryEntry());
    const int banners = AppUserBanners::instance().generation();

    runTask(shell->_ui41LaunchRecheck());
    EXPECT_EQ(panel.requestCount(QStringLiteral("/sub")), 1);
    ASSERT_TRUE(shell->_ui41PrimaryEntry());
    EXPECT_EQ(shell->_ui41PrimaryEntry()->id, QStringLiteral("A"));
    EXPECT_EQ(AppUserBanners::instance().generation(), banners);
}

TEST_F(Ui41SubscriptionTest, ASpeedTestsMarkerBringsTheVpnBackOnlyWhenFresh)
{
    store({entry("B", "", valid)}, QStringLiteral("B"));
    shell->_ui41SpeedtestRecoverDelay = std::chrono::milliseconds(10);
    // The hooks wait for the power flow at most this long; the declined connect ends it here.
    for (std::chrono::milliseconds *limit : {&shell->ui41._ui41SpeedtestLimits.restoreIdle,
             &shell->ui41._ui41SpeedtestLimits.restoreSettled, &shell->ui41._ui41SpeedtestLimits.restoreIdleAgain,
             &shell->ui41._ui41SpeedtestLimits.restoreConnected})
        *limit = std::chrono::milliseconds(500);

    // 700 seconds is past the age at which a marker still counts, the 30 seconds below are within
    // it. A stale marker is removed all the same, so the next start does not find it again.
    PrefsSpeedtest41PauseFlag::set(QStringLiteral("node-1"), QDateTime::currentDateTimeUtc().addSecs(-700));
    runTask(shell->_ui41SpeedtestRecover());
    EXPECT_EQ(systemLogLinesContaining("спидтест: флаг выключения VPN устарел, VPN не включаю"), 1);
    EXPECT_EQ(prompts->connects, 0);
    EXPECT_EQ(PrefsSpeedtest41PauseFlag::read(), std::nullopt);

    PrefsSpeedtest41PauseFlag::set(QStringLiteral("node-1"), QDateTime::currentDateTimeUtc().addSecs(-30));
    runTask(shell->_ui41SpeedtestRecover());
    EXPECT_EQ(systemLogLinesContaining("спидтест: VPN был выключен замером и не вернулся, включаю (узел node-1)"), 1);
    // The disclosure is declined, so the VPN does not come back. The failure is logged and the
    // marker removed even so, which keeps the recovery to one attempt.
    EXPECT_EQ(prompts->connects, 1) << "the connect went as far as the declined disclosure";
    EXPECT_EQ(systemLogLinesContaining("спидтест: VPN вернуть не удалось"), 1);
    EXPECT_EQ(PrefsSpeedtest41PauseFlag::read(), std::nullopt);

    // A test holding the VPN off right now keeps its marker.
    PrefsSpeedtest41PauseFlag::set(QStringLiteral("node-2"));
    // While the guard is held, the marker belongs to a test in progress, and removing it would
    // lose the note that the VPN is still to be brought back. The guard is static, so it has to be
    // released again for later tests.
    Speedtest41FlagGuard::hold();
    runTask(shell->_ui41SpeedtestRecover());
    EXPECT_EQ(PrefsSpeedtest41PauseFlag::read(), QStringLiteral("node-2"));
    Speedtest41FlagGuard::release();
}

class Ui41AccountTest : public Ui41ShellTest {
protected:
    // Puts the shell in the signed-in state without a request: the token goes both to the account
    // and to the API client that sends it, and the profile starts with auto-renewal off.
    void signIn()
    {
        shell->account._jwt = QStringLiteral("tok");
        shell->_api->setSession(QStringLiteral("tok"));
        shell->account._accountProfile = Json::parse(R"({"id":7,"email":"ann@example.org","autoRenewEnabled":false})");
    }
    // Answers every confirmation with `answer`, counting them.
    void confirmWith(bool answer)
    {
        // The captures live in the function stored in show, not in the coroutine's frame, so show
        // must not be replaced while a confirmation is unfinished. This one has no co_await
        // between its start and its answer.
        shell->_dialogs.show = [this, answer](ShellDialog) -> QCoro::Task<bool> {
            ++asked;
            co_return bool(answer);
        };
    }
    int asked = 0;
};

TEST_F(Ui41AccountTest, AutoRenewalIsSentOnlyAfterConfirmationAndOnceAtATime)
{
    signIn();
    HttpAnswer answer = HttpAnswer::json(R"({"autoRenewEnabled":true})");
    answer.delayMs = 300;
    panel.setAnswer(QStringLiteral("/api/client/auto-renew"), answer);

    confirmWith(false);
    runTask(shell->_ui41ChangeAccountAutoRenew(true));
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(panel.requestCount(QStringLiteral("/api/client/auto-renew")), 0);
    EXPECT_EQ(shell->_buildAccount41Content().autoRenewEnabled, false);

    confirmWith(true);
    bool firstDone = false;
    // The shell and the flag are passed as parameters, which are copied into the coroutine's
    // frame. As captures they would be gone with the temporary lambda at the end of this
    // statement, while the coroutine goes on.
    runDetached(
        [](MainShellState *s, bool *done) -> QCoro::Task<void> {
            co_await s->_ui41ChangeAccountAutoRenew(true);
            *done = true;
        }(shell.get(), &firstDone),
        "test");
    ASSERT_TRUE(waitUntil([&] { return shell->account._accountAutoRenewBusy; }));
    EXPECT_TRUE(shell->_buildAccount41Content().autoRenewBusy);
    // The first change is still waiting for its answer here. A busy account turns the second away
    // and does not queue it, so only the request with true reaches the panel.
    runTask(shell->_ui41ChangeAccountAutoRenew(false));
    ASSERT_TRUE(waitUntil([&] { return firstDone; }));
    EXPECT_EQ(panel.requestCount(QStringLiteral("/api/client/auto-renew")), 1) << "the second change sent nothing";
    for (const ReceivedRequest &sent : panel.requests()) {
        if (sent.path != QStringLiteral("/api/client/auto-renew"))
            continue;
        EXPECT_EQ(sent.method, "PATCH");
        EXPECT_EQ(parseJsonBytes(sent.body), Json::parse(R"({"enabled":true})"));
        EXPECT_EQ(sent.header("Authorization"), "Bearer tok");
    }
    const Account41Content content = shell->_buildAccount41Content();
    EXPECT_EQ(content.autoRenewEnabled, true);
    EXPECT_FALSE(content.autoRenewBusy);
    const std::optional<QString> stored = runTask(MirvoSecureStorage::read(AuthStorage::kAccountProfileJson));
    ASSERT_TRUE(stored);
    EXPECT_EQ(parseJson(*stored)->at("autoRenewEnabled"), true);

    // The panel refusing: its message in a banner, the profile as it was.
    panel.setAnswer(QStringLiteral("/api/client/auto-renew"), HttpAnswer::json(R"({"message":" Payment method missing "})", 400));
    // The blanks around the message are trimmed for the banner. The value stays true because a
    // refused change must not touch the profile.
    runTask(shell->_ui41ChangeAccountAutoRenew(false));
    EXPECT_EQ(AppUserBanners::instance().text(), QStringLiteral("Payment method missing"));
    EXPECT_EQ(shell->_buildAccount41Content().autoRenewEnabled, true);
}

TEST_F(Ui41AccountTest, TheAccountPageLoadsTheDeviceList)
{
    signIn();
    // Two answers in turn: a list, then an error. The list gives a total of 2, but its second
    // device has an empty hwid and is dropped, so one device is kept while the page shows the
    // panel's total, "2".
    panel.setAnswers(QStringLiteral("/api/client/devices"),
        {HttpAnswer::json(R"({"total":2,"devices":[{"hwid":"h1","platform":"linux"},{"hwid":"","platform":"x"}]})"),
            HttpAnswer::json(R"({"message":"Try later"})", 500)});
    EXPECT_EQ(shell->_buildAccount41Content().devicesText, std::nullopt);

    shell->_shell41Nav->selectTab(Tab41::subscription);
    ASSERT_TRUE(waitUntil([&] { return shell->account._devicesLoaded; }));
    EXPECT_EQ(shell->account._devices.size(), 1);
    EXPECT_EQ(shell->_buildAccount41Content().devicesText, QStringLiteral("2"));

    // A failed reload keeps the list and shows the panel's message.
    shell->_shell41Nav->push(Sub41::devices);
    // Opening the device list loads again and gets the 500. The total of 2 is still that of the
    // first answer.
    ASSERT_TRUE(waitUntil([&] { return shell->account._devicesError.has_value(); }));
    EXPECT_EQ(shell->account._devicesError, QStringLiteral("Try later"));
    EXPECT_EQ(shell->account._devicesTotal, 2);
    EXPECT_EQ(panel.requestCount(QStringLiteral("/api/client/devices")), 2);
}

TEST_F(Ui41AccountTest, ASignInsTokensAreStoredBeforeTheAccountLoads)
{
    // A token that is not a string is refused with an exception, which runTask passes on, and the
    // shell is still signed out afterwards.
    EXPECT_THROW(runTask(shell->_ui41AcceptEmailAuth(Json::parse(R"({"token":5})"))), std::invalid_argument);
    EXPECT_FALSE(shell->_signedIn());
    runTask(shell->_ui41AcceptEmailAuth(Json::parse(R"({"token":"acc","refreshToken":"ref"})")));
    EXPECT_TRUE(shell->_signedIn());
    EXPECT_EQ(runTask(MirvoSecureStorage::read(AuthStorage::kClientJwt)), QStringLiteral("acc"));
    EXPECT_EQ(shell->_api->sessionRefreshToken(), QStringLiteral("ref"));
    EXPECT_GE(panel.requestCount(QStringLiteral("/api/client/devices")), 1);
}

TEST_F(Ui41SubscriptionTest, AReceivedSubscriptionWithAnUnsafeHostAddsNothing)
{
    // Home would tell nothing as a start, since that is where an accepted subscription leads. From
    // this tab, staying put and moving to Home can be told apart.
    shell->_shell41Nav->selectTab(Tab41::subscription);
    EXPECT_FALSE(runTask(shell->_ui41AcceptSharedSubscription({.url = QStringLiteral("http://user@198.51.100.1/x"), .name = {}})));
    EXPECT_EQ(shell->_shell41Nav->tab(), Tab41::subscription);
    EXPECT_TRUE(shell->subs._subscriptions.isEmpty());

    panel.setAnswer(QStringLiteral("/shared"),
        HttpAnswer::json(subscriptionBody(true)).withHeader("subscription-userinfo", userInfo(future)));
    EXPECT_TRUE(runTask(shell->_ui41AcceptSharedSubscription({.url = panel.url(QStringLiteral("/shared")), .name = {}})));
    EXPECT_EQ(shell->_shell41Nav->tab(), Tab41::home);
    EXPECT_EQ(shell->subs._subscriptions.size(), 1);
}

} // namespace
} // namespace mirvo::test
