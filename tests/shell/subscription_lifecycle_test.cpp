#include "core/client_identity.h"
#include "data/app_preferences.h"
#include "data/auth_storage.h"
#include "data/mirvo_secure_storage.h"
#include "data/multi_subscription_cache.h"
#include "diagnostics/vpn_system_log.h"
#include "domain/subscription_parser.h"
#include "features/shell/main_shell_state.h"
#include "native/tunnel_channel.h"
#include "support/fake_clock.h"
#include "support/loopback_http_server.h"
#include "ui/app_user_banner.h"
#include "support/run_task.h"
#include "shell/shell_fixture.h"
#include "ui/app_user_banners.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QTimer>

using namespace mirvo;
using namespace mirvo::test;
using namespace std::chrono_literals;

namespace {

// The text after # is the server's name in the link. The three links differ in user, host and
// name, so a test can tell by the raw text which server is selected or started.
const QString kLinkA1 = QStringLiteral("vless://u1@a1.example:443?security=tls#A1");
const QString kLinkA2 = QStringLiteral("vless://u2@a2.example:443?security=tls#A2");
const QString kLinkB1 = QStringLiteral("vless://u3@b1.example:443?security=tls#B1");

// A core that is never started: the tunnel facade records what the shell asks of it.
class RecordingTunnel : public TunnelChannel {
public:
    // Holds fresh starts and live applies alike, in call order; applyToRunningCore tells them
    // apart.
    QList<TunnelStartParams> starts;
    // Counts calls, whether or not the tunnel was running at the time.
    int stops = 0;
    // The single source for status() and mirvoCaptureState(). A test may set it directly to
    // pretend that a tunnel is up without adding to starts.
    bool running = false;

    // Completes without suspending, so the shell sees a tunnel that comes up at once and without
    // an error.
    QCoro::Task<void> start(TunnelStartParams params) override
    {
        starts.append(params);
        running = true;
        co_return;
    }
    QCoro::Task<bool> stop() override
    {
        ++stops;
        running = false;
        co_return true;
    }
    QCoro::Task<bool> status() override { co_return bool(running); }
    // The core's own account follows the same flag: a running engine holds its capture. Never the
    // machine's links, which a test cannot choose.
    QCoro::Task<std::optional<QString>> mirvoCaptureState() override
    {
        co_return running ? QStringLiteral(R"({"v":1,"engine":"running","capture":"present","detail":""})")
                          : QStringLiteral(R"({"v":1,"engine":"none","capture":"absent","detail":""})");
    }
    // Permission to run is granted unconditionally, so no start in these tests ends at this step.
    bool prepare() const override { return true; }
};

// Port and protocol are fixed and the host doubles as the name, which therefore differs from the
// name after # in the raw link. Pass a raw link and a host that belong together, since nothing
// here compares them.
SubscriptionServer serverOf(const QString &raw, const QString &host, qint64 hostId)
{
    SubscriptionServer server;
    server.protocol = QStringLiteral("vless");
    server.host = host;
    server.port = 443;
    server.name = host;
    server.raw = raw;
    server.mirvoHostId = hostId;
    return server;
}

// The fetch time is now and no update interval is set, so such an entry has no automatic refresh
// due unless the test adds an interval. An empty URL makes an entry that can't be downloaded
// again.
SubscriptionEntry entryOf(const QString &id, const QString &url, QList<SubscriptionServer> servers)
{
    SubscriptionEntry entry;
    entry.id = id;
    entry.url = url;
    entry.parsed.servers = std::move(servers);
    entry.fetchedAt = PreciseTime::now();
    return entry;
}

class SubscriptionLifecycleTest : public ShellFixture {
protected:
    void SetUp() override
    {
        ShellFixture::SetUp();
        // The identity is shared by the whole process, so what an earlier test left is dropped
        // before fixed version and install values go in.
        ClientIdentity::resetForTests();
        ClientIdentity::initializeFrom(PackageInfo{QStringLiteral("4.1.0"), QStringLiteral("412")}, std::nullopt);
        ClientIdentity::setInstallIdSource([] { return QStringLiteral("11111111-2222-4333-8444-555555555555"); });
        // The shell owns the tunnel; the raw pointer kept here is valid while the shell holds this
        // object. The swap comes before initState(), so start-up already works with the recording
        // one.
        auto recording = std::make_unique<RecordingTunnel>();
        tunnel = recording.get();
        shell->_tunnel = std::move(recording);
        // Without a clock from the derived fixture the shell keeps its own. It has to be in place
        // before initState() for start-up to use it.
        if (clock)
            shell->_clock = clock;
        // These starts run the selected server: the power button's manual mode, stored before
        // start-up reads it.
        runTask(AppPreferences().setSmartVpnButtonMode(SmartVpnButtonMode::regular));
        // The v4.1 start has turned it to auto once before, so manual stays.
        runTask(AppPreferences().setUi41ModeMigrated());
        // The value already held in memory is set too, so it agrees with the stored one from the
        // beginning.
        shell->settings._smartVpnButtonMode = SmartVpnButtonMode::regular;
        shell->initState();
        // Points the client at the loopback server under /api, which is why the tests register
        // paths such as /api/client/subscription.
        shell->_api = std::make_unique<ApiClient>(ApiClientOptions{.baseUrl = server.url(QStringLiteral("/api"))});
        // The banners are a singleton, so the host attached here must be detached in TearDown().
        // The host is also the context of the connection below, which ends with it and so can't
        // call into a destroyed fixture.
        AppUserBanners::instance().attachHost(&bannerHost);
        QObject::connect(&AppUserBanners::instance(), &AppUserBanners::bannerChanged, &bannerHost,
            [this] { banners.append(AppUserBanners::instance().text()); });
        // Comes last, so logHas() doesn't find lines written by start-up.
        VpnSystemLog::instance().clear();
    }
    // The host is detached while the fixture still exists. The identity is reset last, after the
    // base fixture has finished with the shell.
    void TearDown() override
    {
        AppUserBanners::instance().detachHost(&bannerHost);
        ShellFixture::TearDown();
        ClientIdentity::resetForTests();
    }

    // Matches a part of any line written since the log was last cleared. A test that checks for a
    // missing line after a second step has to clear the log in between.
    bool logHas(const QString &part) const
    {
        for (const QString &line : VpnSystemLog::instance().lines())
            if (line.contains(part))
                return true;
        return false;
    }

    // Sets the shell's flags and the tunnel's flag together, without a start, so the tunnel's
    // counters stay untouched. The selection is set in memory only; a test that depends on the
    // stored slot must also call _persistServerSlotForRaw().
    void connectTo(const QString &raw)
    {
        shell->subs._selectedServerRaw = raw;
        shell->conn._vpnConnected = true;
        shell->conn._vpnUserWants = true;
        tunnel->running = true;
    }

    LoopbackHttpServer server;
    // The controller's clock when a test moves time by hand; the system's without one.
    std::shared_ptr<FakeClock> clock;
    RecordingTunnel *tunnel = nullptr;
    QObject bannerHost;
    QStringList banners;
};

// Runs the same fixture on a clock that moves by hand, so visible times of several seconds are
// checked without waiting for them.
class SubscriptionBannerTimeTest : public SubscriptionLifecycleTest {
protected:
    // googletest constructs the fixture before it calls SetUp(), so the clock exists when SetUp()
    // passes it to the shell.
    SubscriptionBannerTimeTest() { clock = std::make_shared<FakeClock>(QDateTime::currentDateTimeUtc()); }

    // The banner on screen stays until its visible time (a multiple of 250 ms) is over, and
    // nothing replaces it meanwhile.
    void expectShownFor(std::chrono::milliseconds visible, const QString &text)
    {
        const AppUserBanners &shown = AppUserBanners::instance();
        ASSERT_TRUE(shown.shown());
        ASSERT_EQ(shown.text(), text);
        // The generation exposes a replacement even when the new banner carries the same text.
        const int generation = shown.generation();
        // Stops one step short of the end. For 3000 ms it checks at 250 to 2750 ms, eleven times,
        // and the advance after the loop reaches 3000.
        for (auto at = 250ms; at < visible; at += 250ms) {
            clock->advance(250ms);
            // Moving the clock doesn't run the event loop; these 20 ms of real time let pending
            // timers and events act before the check.
            spinEventLoop(20ms);
            EXPECT_TRUE(shown.shown() && !shown.leaving() && shown.generation() == generation)
                << text.toStdString() << " gone at " << at.count() << " ms";
        }
        clock->advance(250ms);
        // A banner in its leaving phase counts as over, as the visible time doesn't include the
        // way out.
        EXPECT_TRUE(shown.leaving() || !shown.shown())
            << text.toStdString() << " still there after " << visible.count() << " ms";
    }
};

} // namespace

TEST_F(SubscriptionBannerTimeTest, ImportErrorsStayTheirVisibleTime)
{
    // Three seconds, or longer when the words take longer to read.
    const auto visible = [](const QString &text) { return std::chrono::milliseconds(bannerVisibleMs(text, 3000)); };
    const QString unrecognized = QStringLiteral("Subscription is empty or unrecognized.");
    runTask(shell->_handleAddFromClipboard(QStringLiteral("complete garbage !!")));
    expectShownFor(visible(unrecognized), unrecognized);

    const QString notFound = QStringLiteral("Load error: 404 — not found.");
    // The body is empty, so the text of the banner has to come from the status code.
    server.setAnswer(QStringLiteral("/gone"), HttpAnswer::text("", 404));
    runTask(shell->_addSubscriptionFromUrl(server.url(QStringLiteral("/gone"))));
    expectShownFor(visible(notFound), notFound);
}

TEST_F(SubscriptionLifecycleTest, FirstSubscriptionSelectsItsFirstServerAndTheSameUrlIsNotAddedTwice)
{
    // Two links, one per line, make two servers. The header sets the interval that the timer check
    // further down depends on.
    server.setAnswer(QStringLiteral("/sub"),
        HttpAnswer::text((kLinkA1 + u'\n' + kLinkA2).toUtf8()).withHeader("profile-update-interval", "12"));
    const QString url = server.url(QStringLiteral("/sub"));

    runTask(shell->_addSubscriptionFromUrl(url));
    ASSERT_EQ(shell->subs._subscriptions.size(), 1);
    const SubscriptionEntry added = shell->subs._subscriptions.first();
    EXPECT_EQ(added.url, url);
    EXPECT_EQ(added.parsed.servers.size(), 2);
    EXPECT_EQ(shell->subs._selectedServerRaw, added.parsed.servers.first().raw);
    EXPECT_TRUE(shell->subs._subCardExpanded.value(added.id));
    EXPECT_FALSE(shell->subs._loading);
    // The selection may reach the storage after the import task has returned, so the stored value
    // is polled.
    EXPECT_TRUE(waitUntil([&] {
        return runTask(MirvoSecureStorage::read(AuthStorage::kSelectedServerRaw)) == added.parsed.servers.first().raw;
    }));
    EXPECT_EQ(runTask(shell->_prefs->getSelectedServerSlot()).subscriptionId, added.id);
    EXPECT_EQ(runTask(MultiSubscriptionCache().load()).size(), 1);
    EXPECT_EQ(shell->subs._subAutoUpdateTimers.count(added.id), 1u); // due in 12 h
    EXPECT_TRUE(banners.last().startsWith(QStringLiteral("Subscription added: ")));

    // The count is taken before the second try and must not change: the duplicate is found by the
    // trimmed URL without a download.
    const int requests = server.requestCount(QStringLiteral("/sub"));
    runTask(shell->_addSubscriptionFromUrl(QStringLiteral("  ") + url + QStringLiteral(" ")));
    EXPECT_EQ(banners.last(), QStringLiteral("This subscription is already added."));
    EXPECT_EQ(server.requestCount(QStringLiteral("/sub")), requests);
    EXPECT_EQ(shell->subs._subscriptions.size(), 1);

    // A second subscription leaves the selection where it was.
    server.setAnswer(QStringLiteral("/other"), HttpAnswer::text(kLinkB1.toUtf8()));
    runTask(shell->_addSubscriptionFromUrl(server.url(QStringLiteral("/other"))));
    ASSERT_EQ(shell->subs._subscriptions.size(), 2);
    EXPECT_EQ(shell->subs._selectedServerRaw, added.parsed.servers.first().raw);
}

TEST_F(SubscriptionLifecycleTest, AFailedImportStoresNothingAndAStoredOneIsDroppedOnRead)
{
    const QString unrecognized = QStringLiteral("Subscription is empty or unrecognized.");
    runTask(shell->_handleAddFromClipboard(QStringLiteral("complete garbage !!")));
    EXPECT_EQ(banners.last(), unrecognized);
    // The download itself succeeds here, so the refusal comes from the content and not from a
    // network error.
    server.setAnswer(QStringLiteral("/junk"), HttpAnswer::text("<html>captive portal</html>"));
    runTask(shell->_addSubscriptionFromUrl(server.url(QStringLiteral("/junk"))));
    EXPECT_EQ(banners.last(), unrecognized);
    EXPECT_TRUE(shell->subs._subscriptions.isEmpty());
    EXPECT_FALSE(shell->subs._loading);
    // Even an empty cache file would show that a failed import had been written.
    EXPECT_FALSE(QFileInfo::exists(MultiSubscriptionCache::path()));

    // What an earlier version stored for such a try does not come back.
    SubscriptionEntry junk;
    junk.id = QStringLiteral("junk");
    junk.parsed = runTask(shell->_parser->parseOffUiThread({}, QStringLiteral("complete garbage !!")));
    // Neither entry has a URL, so a missing URL can't be what removes the first one. The second
    // has a server and has to survive.
    runTask(MultiSubscriptionCache().save({junk, entryOf(QStringLiteral("kept"), QString(), {serverOf(kLinkA1, "a1.example", 1)})}));
    const QList<SubscriptionEntry> loaded = runTask(MultiSubscriptionCache().load());
    ASSERT_EQ(loaded.size(), 1);
    EXPECT_EQ(loaded.first().id, QStringLiteral("kept"));
}

TEST_F(SubscriptionLifecycleTest, ADownloadPastTheHardLimitFailsTheRefreshAndBacksOff)
{
    HttpAnswer slow = HttpAnswer::text(kLinkB1.toUtf8());
    // Far longer than the 300 ms limit set below, so the limit ends the refresh and not the
    // answer.
    slow.delayMs = 2000;
    server.setAnswer(QStringLiteral("/slow"), slow);
    SubscriptionEntry entry = entryOf(QStringLiteral("s1"), server.url(QStringLiteral("/slow")), {serverOf(kLinkA1, "a1.example", 1)});
    entry.parsed.updateInterval = QStringLiteral("1");
    // Fetched 7200 s ago with an interval of one hour, the regular time lies an hour in the past.
    // The failure time plus 60 s is later and so becomes the next due time.
    entry.fetchedAt = PreciseTime::fromEpochMicros(QDateTime::currentDateTimeUtc().addSecs(-7200).toMSecsSinceEpoch() * 1000);
    shell->subs._subscriptions = {entry};
    shell->subs._subRefreshHardTimeout = 300ms;

    runTask(shell->_refreshSubscription(QStringLiteral("s1")));
    EXPECT_EQ(banners.last(), QStringLiteral("Update: Timeout."));
    EXPECT_EQ(shell->subs._subRefreshFailures.value(QStringLiteral("s1")), 1);
    ASSERT_TRUE(shell->subs._subRefreshLastFailureAt.contains(QStringLiteral("s1")));
    // A timeout must release the in-flight mark like any other ending, and the servers from the
    // last good download stay in place.
    EXPECT_FALSE(shell->subs._subRefreshInFlight.contains(QStringLiteral("s1")));
    EXPECT_EQ(shell->subs._subscriptions.first().parsed.servers.first().raw, kLinkA1);
    // Due two hours ago, so the back-off decides: one minute after the failure.
    const QDateTime failedAt = shell->subs._subRefreshLastFailureAt.value(QStringLiteral("s1"));
    EXPECT_EQ(shell->_subAutoUpdateNextAt(shell->subs._subscriptions.first()), failedAt.addSecs(60));
    EXPECT_TRUE(shell->subs._subAutoUpdateTimers.at(QStringLiteral("s1"))->isActive());

    // The late answer changes nothing; a quick one succeeds and clears the failures.
    shell->subs._subRefreshHardTimeout = 10s;
    // Replaces the delayed answer for the same path. Together with the 10 s limit this lets the
    // second refresh finish, which must remove the failure count instead of merely stopping it.
    server.setAnswer(QStringLiteral("/slow"), HttpAnswer::text(kLinkB1.toUtf8()));
    runTask(shell->_refreshSubscription(QStringLiteral("s1")));
    EXPECT_EQ(banners.last(), QStringLiteral("Subscription updated."));
    EXPECT_FALSE(shell->subs._subRefreshFailures.contains(QStringLiteral("s1")));
    EXPECT_EQ(shell->subs._subscriptions.first().parsed.servers.first().raw, kLinkB1);
}

TEST_F(SubscriptionLifecycleTest, RefreshRefusedWhilePingingAndWithoutUrl)
{
    // Without a URL the refresh ends before an attempt is recorded, so the refusal leaves no trace
    // in the counters.
    shell->subs._subscriptions = {entryOf(QStringLiteral("p"), QString(), {serverOf(kLinkA1, "a1.example", 1)})};
    runTask(shell->_refreshSubscription(QStringLiteral("p")));
    EXPECT_EQ(banners.last(), QStringLiteral("No URL — refresh is unavailable."));
    EXPECT_FALSE(shell->subs._subRefreshAttempt.contains(QStringLiteral("p")));

    // The entry still has no URL, so the changed banner shows that the ping is checked first.
    shell->pings._subPingRunning[QStringLiteral("p")] = true;
    runTask(shell->_refreshSubscription(QStringLiteral("p")));
    EXPECT_EQ(banners.last(), QStringLiteral("Cannot refresh subscription while ping is in progress."));
}

TEST_F(SubscriptionLifecycleTest, AccountSubscriptionIsRetriedOnceAfterANetworkErrorButNotAfter404)
{
    // Shortens the real wait to 200 ms. The log line checked below still says 3s, as its wording
    // doesn't follow this value.
    shell->subs._originalSubRetryDelay = 200ms;
    shell->account._jwt = QStringLiteral("jwt");
    // A user subscription is already in the list, so the test can see that the account's one is
    // placed in front of it.
    shell->subs._subscriptions = {entryOf(QStringLiteral("user"), QStringLiteral("https://user.example/s"), {serverOf(kLinkB1, "b1.example", 1)})};
    server.setAnswer(QStringLiteral("/api/client/auth/me"), HttpAnswer::json(R"({"email":"a@b.c"})"));
    // Nothing listens on port 1: the first download is refused, a connection error.
    const QByteArray refused = R"({"subscription":{"subscriptionUrl":"http://127.0.0.1:1/acc"}})";
    const QByteArray link = QStringLiteral(R"({"subscription":{"subscriptionUrl":"%1"}})").arg(server.url(QStringLiteral("/acc"))).toUtf8();
    // The answers are handed out in order: first the link to the closed port, then the working
    // one. The retry succeeds only if it asks the API again instead of reusing the first link.
    server.setAnswers(QStringLiteral("/api/client/subscription"), {HttpAnswer::json(refused), HttpAnswer::json(link)});
    server.setAnswer(QStringLiteral("/acc"), HttpAnswer::text((kLinkA1 + u'\n' + kLinkA2).toUtf8()));

    // The last argument is false for a background fetch, which must stay silent. The later call
    // passes true and its error does reach a banner.
    runTask(shell->_fetchAndApplyOriginalSubscriptionWithRetry(QStringLiteral("jwt"), QStringLiteral("bootstrap"), false));
    EXPECT_TRUE(logHas(QStringLiteral("originalSub: retry in 3s source=bootstrap")));
    EXPECT_TRUE(logHas(QStringLiteral("originalSub: ok servers=2 source=bootstrap")));
    EXPECT_TRUE(banners.isEmpty());
    ASSERT_EQ(shell->subs._subscriptions.size(), 2);
    EXPECT_TRUE(shell->subs._subscriptions.first().isOriginal);
    EXPECT_EQ(shell->subs._subscriptions.first().url, server.url(QStringLiteral("/acc")));
    EXPECT_FALSE(shell->account._accountSubscriptionMissing);
    EXPECT_EQ(runTask(MirvoSecureStorage::read(AuthStorage::kOriginalSubUrl)), server.url(QStringLiteral("/acc")));

    // A 404 of the subscription itself is reported at once and not tried again.
    VpnSystemLog::instance().clear();
    // Resets the counters, so the single request expected below belongs to the second fetch alone.
    server.clearRequests();
    server.setAnswer(QStringLiteral("/api/client/subscription"), HttpAnswer::json(link));
    server.setAnswer(QStringLiteral("/acc"), HttpAnswer::text("gone", 404));
    runTask(shell->_fetchAndApplyOriginalSubscriptionWithRetry(QStringLiteral("jwt"), QStringLiteral("profile_refresh"), true));
    EXPECT_EQ(banners.last(), QStringLiteral("Update: 404 — not found."));
    EXPECT_EQ(server.requestCount(QStringLiteral("/api/client/subscription")), 1);
    EXPECT_FALSE(logHas(QStringLiteral("retry in 3s")));
    // A 404 marks the account's subscription as missing, but it doesn't remove the entry or its
    // servers.
    EXPECT_TRUE(shell->account._accountSubscriptionMissing);
    EXPECT_EQ(shell->subs._subscriptions.first().parsed.servers.size(), 2); // the stored list stays
}

TEST_F(SubscriptionLifecycleTest, DeletingTheConnectedSubscriptionStopsTheTunnelAndMovesTheSelection)
{
    // The account's entry stays behind after the deletion, so its only server, B1, is the one the
    // selection must move to.
    SubscriptionEntry original = entryOf(QStringLiteral("acc"), QStringLiteral("https://acc.example/s"), {serverOf(kLinkB1, "b1.example", 1)});
    original.isOriginal = true;
    shell->subs._subscriptions = {original,
        entryOf(QStringLiteral("a"), QStringLiteral("https://a.example/s"),
            {serverOf(kLinkA1, "a1.example", 1), serverOf(kLinkA2, "a2.example", 2)})};
    connectTo(kLinkA2);
    // Starts the watchdog first; otherwise its being inactive at the end would prove nothing.
    shell->_startTunnelWatchdogIfNeeded();
    // connectTo() doesn't store the slot, and the check of the stored slot needs an earlier value
    // that the deletion has to replace.
    runTask(shell->_persistServerSlotForRaw(kLinkA2));

    // The account's own subscription only goes with the account.
    runTask(shell->_deleteSubscription(QStringLiteral("acc")));
    EXPECT_EQ(shell->subs._subscriptions.size(), 2);

    // The selected server belongs to this entry, so the tunnel has to stop. Flags, selection,
    // stored link, stored slot and cache must all agree afterwards, or a restart would bring back
    // a server that is gone.
    runTask(shell->_deleteSubscription(QStringLiteral("a")));
    EXPECT_EQ(tunnel->stops, 1);
    EXPECT_FALSE(shell->conn._vpnConnected);
    // Off for good: no wish left for the watchdog or a resume to act on.
    EXPECT_FALSE(shell->conn._vpnUserWants);
    EXPECT_FALSE(shell->conn._tunnelWatchdogTimer.isActive());
    ASSERT_EQ(shell->subs._subscriptions.size(), 1);
    EXPECT_EQ(shell->subs._selectedServerRaw, kLinkB1);
    EXPECT_EQ(runTask(MirvoSecureStorage::read(AuthStorage::kSelectedServerRaw)), kLinkB1);
    EXPECT_EQ(runTask(shell->_prefs->getSelectedServerSlot()).subscriptionId, QStringLiteral("acc"));
    const QList<SubscriptionEntry> cached = runTask(MultiSubscriptionCache().load());
    ASSERT_EQ(cached.size(), 1);
    EXPECT_EQ(cached.first().id, QStringLiteral("acc"));
}

TEST_F(SubscriptionLifecycleTest, DeletingAnotherSubscriptionKeepsTheTunnelAndTheSelection)
{
    shell->subs._subscriptions = {entryOf(QStringLiteral("a"), QStringLiteral("https://a.example/s"), {serverOf(kLinkA1, "a1.example", 1)}),
        entryOf(QStringLiteral("b"), QStringLiteral("https://b.example/s"), {serverOf(kLinkB1, "b1.example", 1)})};
    connectTo(kLinkA1);
    // Imitates a refresh that is still running for the entry to be deleted. Both marks have to go
    // with it, or they would stay behind for an id that no longer exists.
    shell->subs._subRefreshInFlight.insert(QStringLiteral("b"));
    shell->subs._subRefreshAttempt[QStringLiteral("b")] = 3;

    runTask(shell->_deleteSubscription(QStringLiteral("b")));
    EXPECT_EQ(tunnel->stops, 0);
    EXPECT_TRUE(shell->conn._vpnConnected);
    EXPECT_EQ(shell->subs._selectedServerRaw, kLinkA1);
    EXPECT_FALSE(shell->subs._subRefreshInFlight.contains(QStringLiteral("b")));
    EXPECT_FALSE(shell->subs._subRefreshAttempt.contains(QStringLiteral("b")));

    // The last one: nothing is selected any more.
    shell->conn._vpnConnected = false;
    runTask(shell->_deleteSubscription(QStringLiteral("a")));
    EXPECT_TRUE(shell->subs._subscriptions.isEmpty());
    EXPECT_EQ(shell->subs._selectedServerRaw, std::nullopt);
    // An absent value and an empty one both count as no stored selection.
    EXPECT_EQ(runTask(MirvoSecureStorage::read(AuthStorage::kSelectedServerRaw)).value_or(QString()), QString());
}

TEST_F(SubscriptionLifecycleTest, TwoConfigurationsWithinTwoMinutesReachTheRunningCoreOnce)
{
    shell->subs._subscriptions = {entryOf(QStringLiteral("a"), QStringLiteral("https://a.example/s"), {serverOf(kLinkA1, "a1.example", 1)})};
    connectTo(kLinkA1);

    // The result is true when the configuration reached the core. It arrives as another start()
    // with applyToRunningCore set, so the tunnel isn't stopped and the connection flag stays.
    EXPECT_TRUE(runTask(shell->_applyConfigToRunningTunnel(QStringLiteral("subscription: outbound"))));
    // Follows at once, so the two-minute gap refuses it. The call returns false and doesn't queue
    // the configuration for later.
    EXPECT_FALSE(runTask(shell->_applyConfigToRunningTunnel(QStringLiteral("subscription: dns"))));
    ASSERT_EQ(tunnel->starts.size(), 1);
    EXPECT_TRUE(tunnel->starts.first().applyToRunningCore);
    EXPECT_EQ(tunnel->starts.first().raw, kLinkA1);
    EXPECT_TRUE(shell->conn._vpnConnected);
    EXPECT_TRUE(logHas(QStringLiteral("New configuration applied without reconnecting (subscription: outbound)")));
    EXPECT_TRUE(logHas(QStringLiteral("New configuration not applied: the previous one was applied less than 2 min ago")));

    // Two minutes later it applies again, after the ping sweep lets go of the tunnel.
    shell->conn._lastApplyToRunningAt = QDateTime::currentDateTime().addSecs(-121);
    shell->pings._pingSweepMode = true;
    // Fires while runTask() is waiting, as the event loop runs there. The sweep flag holds the
    // apply back until then, so the call returns true only after the wait.
    QTimer::singleShot(300, [&] { shell->pings._pingSweepMode = false; });
    EXPECT_TRUE(runTask(shell->_applyConfigToRunningTunnel(QStringLiteral("subscription: dns"))));
    EXPECT_TRUE(logHas(QStringLiteral("Waiting for the VPN to be idle before applying the configuration (subscription: dns)")));
    EXPECT_EQ(tunnel->starts.size(), 2);

    // The user turning the VPN off while it waits ends the wait with a refusal.
    shell->conn._lastApplyToRunningAt.reset();
    shell->pings._pingSweepMode = true;
    // The sweep flag stays set, so the lost wish is the one thing that can end the wait.
    QTimer::singleShot(300, [&] { shell->conn._vpnUserWants = false; });
    EXPECT_FALSE(runTask(shell->_applyConfigToRunningTunnel(QStringLiteral("dns: a1.example"))));
    EXPECT_EQ(tunnel->starts.size(), 2);
}

TEST_F(SubscriptionLifecycleTest, AServerChangeWhileConnectedIsAFullCycleAndIsRefusedWhilePinging)
{
    shell->subs._subscriptions = {entryOf(QStringLiteral("a"), QStringLiteral("https://a.example/s"),
        {serverOf(kLinkA1, "a1.example", 1), serverOf(kLinkA2, "a2.example", 2)})};
    connectTo(kLinkA1);

    // The refusal must come before any change: no stop, and the old server is still the selected
    // one.
    shell->pings._pingSweepMode = true;
    runTask(shell->_selectServer(kLinkA2));
    EXPECT_EQ(banners.last(), QStringLiteral("Cannot change server while ping is in progress."));
    EXPECT_EQ(tunnel->stops, 0);
    EXPECT_EQ(shell->subs._selectedServerRaw, kLinkA1);

    shell->pings._pingSweepMode = false;
    // A stop followed by a fresh start, unlike the live apply, so applyToRunningCore has to be
    // false.
    runTask(shell->_selectServer(kLinkA2));
    EXPECT_EQ(tunnel->stops, 1);
    ASSERT_EQ(tunnel->starts.size(), 1);
    EXPECT_FALSE(tunnel->starts.first().applyToRunningCore);
    EXPECT_EQ(tunnel->starts.first().raw, kLinkA2);
    EXPECT_TRUE(shell->conn._vpnConnected);
    // The stop inside the cycle must not clear the user's wish, and the watchdog has to be running
    // again afterwards. When the connected subscription is deleted, both end up off.
    EXPECT_TRUE(shell->conn._vpnUserWants);
    EXPECT_TRUE(shell->conn._tunnelWatchdogTimer.isActive());
    // If this mark stayed set, later picks would be ignored, as decideServerSelect() does while a
    // cycle is in flight.
    EXPECT_FALSE(shell->conn._serverChangeCycleInFlight);
    EXPECT_EQ(shell->subs._selectedServerRaw, kLinkA2);
    EXPECT_EQ(runTask(MirvoSecureStorage::read(AuthStorage::kSelectedServerRaw)), kLinkA2);
    EXPECT_TRUE(logHas(QStringLiteral("VPN was on — full disconnect, server switch, and reconnect.")));
    EXPECT_TRUE(logHas(QStringLiteral("Reconnect: stopping tunnel before applying new server.")));
    EXPECT_FALSE(logHas(QStringLiteral("User turned VPN off."))) << "a pick is not the user's turning off";

    // With the VPN off a pick is only stored.
    shell->conn._vpnConnected = false;
    tunnel->running = false;
    runTask(shell->_selectServer(kLinkA1));
    EXPECT_EQ(tunnel->stops, 1);
    EXPECT_EQ(tunnel->starts.size(), 1);
    EXPECT_EQ(shell->subs._selectedServerRaw, kLinkA1);
}

TEST_F(SubscriptionLifecycleTest, TwoRefreshesOfTheActiveSubscriptionWithinTwoMinutesReloadTheCoreOnce)
{
    // The links differ in the sni value alone. Host, port, user and name stay equal, so it is the
    // same server with changed parameters.
    const QString v1 = QStringLiteral("vless://u1@a1.example:443?security=tls&sni=one.example#A1");
    const QString v2 = QStringLiteral("vless://u1@a1.example:443?security=tls&sni=two.example#A1");
    const QString v3 = QStringLiteral("vless://u1@a1.example:443?security=tls&sni=three.example#A1");
    // Each new version is queued twice, so a refresh that asks two times gets the same list both
    // times.
    server.setAnswers(QStringLiteral("/sub"), {HttpAnswer::text(v2.toUtf8()), HttpAnswer::text(v2.toUtf8()),
        HttpAnswer::text(v3.toUtf8()), HttpAnswer::text(v3.toUtf8())});
    SubscriptionEntry entry = entryOf(QStringLiteral("a"), server.url(QStringLiteral("/sub")), {});
    // Uses the shell's own parser, so the old server has the same form as the refreshed one and
    // the comparison finds just the sni change.
    entry.parsed = shell->_parser->parse({}, v1);
    shell->subs._subscriptions = {entry};
    connectTo(entry.parsed.servers.first().raw);
    // The refresh replaces the raw link, so the old text can't find the selected server in the new
    // list. The stored slot is in place beforehand, as it would be after a real pick.
    runTask(shell->_persistServerSlotForRaw(shell->subs._selectedServerRaw));

    runTask(shell->_refreshSubscription(QStringLiteral("a")));
    // The apply may still be running when the refresh returns, so the start is polled. The
    // assertion also guards the access to the first element below.
    ASSERT_TRUE(waitUntil([&] { return tunnel->starts.size() == 1; }));
    EXPECT_TRUE(tunnel->starts.first().applyToRunningCore);
    EXPECT_EQ(tunnel->starts.first().raw, shell->subs._subscriptions.first().parsed.servers.first().raw);
    EXPECT_TRUE(logHas(QStringLiteral("Subscription: selected server changed fields: outbound")));
    // Waits for the last banner, as the refresh may show others before the result of the apply is
    // known.
    EXPECT_TRUE(waitUntil([&] {
        return banners.last() == QStringLiteral("Subscription parameters changed and were applied — no need to reconnect.");
    }));

    // Brings v3 within two minutes of the first apply. The live apply is refused, and the banner
    // asks for a restart instead of reporting success.
    runTask(shell->_refreshSubscription(QStringLiteral("a")));
    EXPECT_TRUE(waitUntil([&] {
        return banners.last() == QStringLiteral("Subscription parameters changed. Restart VPN to apply.");
    }));
    EXPECT_EQ(tunnel->starts.size(), 1);
    EXPECT_TRUE(logHas(QStringLiteral("New configuration not applied: the previous one was applied less than 2 min ago")));
    EXPECT_TRUE(shell->conn._vpnConnected);
    // Neither refresh may interrupt the connection, whether its configuration was applied or
    // refused.
    EXPECT_EQ(tunnel->stops, 0);
}
