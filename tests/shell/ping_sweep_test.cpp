// Ping sweeps through the shell: TCP gates against real loopback listeners, proxy pings through
// the core library's double, the summary banners, cancel, the worker counts and attempts, and
// the off-path flags when taking the VPN off fails.
#include "diagnostics/vpn_system_log.h"
#include "features/shell/main_shell_state.h"
#include "l10n/app_l10n.h"
#include "native/xray/windows_xray_logs.h"
#include "ui/app_user_banners.h"

#include "native/core_double_fixture.h"
#include "native/qstring_print.h"
#include "native/routing_test_doubles.h"
#include "shell/shell_fixture.h"
#include "support/fake_tunnel_channel.h"
#include "support/run_task.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <memory>

using namespace std::chrono_literals;

namespace mirvo::test {
namespace ping_sweep {

constexpr char kUuid[] = "5783a3e7-e373-51cd-8642-c83782b807c5";
const QString kSub = QStringLiteral("sub-1");

// The name goes into the share link as well, so two servers on the same host and port still have
// different raw links. Ping results are filed under the raw link, which is why the tests must give
// each server its own name.
SubscriptionServer server(const QString &name, const QString &host, int port, const QString &transport = QStringLiteral("tcp"))
{
    SubscriptionServer s;
    s.protocol = QStringLiteral("vless");
    s.host = host;
    s.port = port;
    s.name = name;
    s.raw = QStringLiteral("vless://%1@%2:%3?type=%4&security=none#%5").arg(kUuid, host).arg(port).arg(transport, name);
    return s;
}

// A listener on a loopback address that is not 127.0.0.1 (the probes refuse that one); counts
// the connections it accepts.
class Listener {
public:
    Listener()
    {
        // Port 0 lets the system pick a free port, which port() then reports, so several listeners
        // can live side by side.
        EXPECT_TRUE(m_server.listen(QHostAddress(QStringLiteral("127.0.0.2")), 0)) << m_server.errorString().toStdString();
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                ++accepted;
                socket->deleteLater();
            }
        });
    }
    int port() const { return m_server.serverPort(); }
    int accepted = 0;

private:
    QTcpServer m_server;
};

// A port on 127.0.0.2 where nothing listens.
int closedPort()
{
    // The system picks a free port and the listener closes when this function returns, so a
    // connect to that port is refused rather than left to time out.
    QTcpServer probe;
    probe.listen(QHostAddress(QStringLiteral("127.0.0.2")), 0);
    return probe.serverPort();
}

// A tunnel that can be told to be up and whose stop can fail.
class SweepTunnel : public FakeTunnelChannel {
public:
    bool stopLeavesRunning = false; // a core that does not go away
    int stops = 0;
    QCoro::Task<bool> stop() override
    {
        ++stops;
        if (!stopLeavesRunning)
            running = false;
        // Reports success even when stopLeavesRunning kept the core up, so a caller learns of a
        // stuck core only from the running state and not from this answer.
        co_return true;
    }
};

// Runs a mounted shell over two doubles: SweepTunnel in place of the tunnel, and a scripted core
// library that answers the proxy pings. Only the TCP gate uses real sockets. The library path, the
// bundle directory, the language and the banner host are process-wide, so TearDown puts them back
// for the next test.
class PingSweepTest : public ShellFixture {
protected:
    void SetUp() override
    {
        ShellFixture::SetUp();
        QDir().mkpath(path(QStringLiteral("program")));
        setWindowsXrayBundleDirectoryOverride(path(QStringLiteral("program")));
        qputenv(kCoreLibraryPathVariable, QFile::encodeName(coreDoublePath(QStringLiteral("XrayDouble"))));
        // Bindings cached by an earlier test would keep pointing at the library loaded then;
        // dropping them after the path is set makes the next use load the double.
        WindowsXrayLibBindings::forgetCachedBindings();
        script = std::make_unique<CoreDoubleScript>(coreDoublePath(QStringLiteral("XrayDouble")));
        // The default for each test: a ping that gets as far as the core is answered with 42, the
        // latency the tests look for.
        answerPings(Json {{"success", true}, {"data", 42}});
        VpnSystemLog::instance().clear();
        auto fake = std::make_unique<SweepTunnel>();
        // The plain pointer is taken before ownership moves to the shell, and is good only as long
        // as the shell keeps this tunnel.
        tunnel = fake.get();
        shell->_tunnel = std::move(fake);
        // Comes after the tunnel, the library and the script are in place, so that start-up
        // already meets the doubles.
        shell->initState();
        AppUserBanners::instance().attachHost(&bannerHost);
    }
    void TearDown() override
    {
        AppUserBanners::instance().detachHost(&bannerHost);
        // A test may have installed Russian; the banner texts the others compare are English.
        AppL10n::install(std::make_shared<AppL10nEn>());
        // The base tear-down runs while the script, the library path and the bundle directory
        // still stand; they are taken away only after it.
        ShellFixture::TearDown();
        script.reset();
        qunsetenv(kCoreLibraryPathVariable);
        setWindowsXrayBundleDirectoryOverride(std::nullopt);
        WindowsXrayLibBindings::forgetCachedBindings();
    }

    // A delay keeps a sweep in flight long enough for a test to act in the middle of it; without
    // one the entry carries no delay at all.
    void answerPings(const Json &answer, int delayMs = 0)
    {
        Json entry = {{"answer", answer}};
        if (delayMs > 0)
            entry["delayMs"] = delayMs;
        script->set({{"CGoPing", entry}});
    }
    // Replaces the whole subscription list with one entry under kSub. Ping results of earlier
    // servers stay where they are, since they are kept apart from the list.
    void useServers(QList<SubscriptionServer> servers)
    {
        SubscriptionEntry entry;
        entry.id = kSub;
        entry.url = QStringLiteral("http://127.0.0.2/sub");
        entry.parsed.servers = std::move(servers);
        shell->subs._subscriptions = {entry};
    }
    // Empty both for a row that was never measured and for one that gave no answer. A test that
    // must tell them apart also checks that _pingMsByRaw contains the raw link.
    std::optional<int> msOf(const SubscriptionServer &s) const { return shell->pings._pingMsByRaw.value(s.raw.trimmed()); }
    QString banner() const { return AppUserBanners::instance().text(); }
    QString probeLog() const
    {
        return readText(windowsXrayLogsDirectory() + QStringLiteral("/mirvo_proxy_ping_probe.log"));
    }
    // Counts calls over the whole test, so a step that is not the first compares against a count
    // taken before it.
    int pingCalls() const { return int(script->calls("CGoPing").size()); }

    QObject bannerHost;
    SweepTunnel *tunnel = nullptr;
    std::unique_ptr<CoreDoubleScript> script;
};

// Four sweeps on one shell: all answered (success), some answered (info), a second start during a
// running one, and a list with nothing to measure. Each leaves its results behind for the next.
TEST_F(PingSweepTest, SummaryBannersFollowWhatAnsweredAndASecondStartSaysNothing)
{
    Listener live;
    const SubscriptionServer one = server(QStringLiteral("one"), QStringLiteral("127.0.0.2"), live.port());
    useServers({one});
    runTask(shell->_runServerPingSweep(kSub));
    EXPECT_EQ(banner(), QStringLiteral("1 of 1 servers responded"));
    EXPECT_EQ(AppUserBanners::instance().kind(), int(AppUserMessageKind::success));
    EXPECT_EQ(msOf(one), 42);
    EXPECT_TRUE(shell->pings._subPingRunning.isEmpty());
    EXPECT_TRUE(shell->pings._pingPendingRaws.isEmpty());
    EXPECT_FALSE(shell->pings._pingSweepMode);
    EXPECT_EQ(shell->pings._pingElapsedSec, 0);

    QList<SubscriptionServer> four;
    // The three live rows share one listener and differ only by name, which is enough for three
    // separate results.
    for (int i = 0; i < 3; ++i)
        four.append(server(QStringLiteral("live%1").arg(i), QStringLiteral("127.0.0.2"), live.port()));
    const SubscriptionServer dead = server(QStringLiteral("dead"), QStringLiteral("127.0.0.2"), closedPort());
    four.append(dead);
    useServers(four);
    // Four servers go in and three calls are expected: the one on the closed port fails its TCP
    // gate and is not passed on to the core.
    const int callsBefore = pingCalls();
    runTask(shell->_runServerPingSweep(kSub));
    EXPECT_EQ(banner(), QStringLiteral("3 of 4 servers responded"));
    EXPECT_EQ(AppUserBanners::instance().kind(), int(AppUserMessageKind::info));
    EXPECT_TRUE(shell->pings._pingMsByRaw.contains(dead.raw)) << "a dead server has an explicit no-answer entry";
    EXPECT_EQ(msOf(dead), std::nullopt);
    EXPECT_EQ(pingCalls() - callsBefore, 3) << "the dead server never reaches the proxy stage";

    // While one runs, a second start on the same subscription shows nothing and measures nothing.
    answerPings(Json {{"success", true}, {"data", 42}}, 400);
    // The 400 ms answers set just above hold this sweep open while the second start is tried; the
    // task is kept so that its end can be awaited below.
    auto first = shell->_runServerPingSweep(kSub);
    ASSERT_TRUE(waitUntil([&] { return shell->pings._subPingRunning.value(kSub); }));
    // A marker text: if the second start showed a banner of its own, this one would be gone.
    AppUserBanners::instance().show(AppUserMessageKind::info, QStringLiteral("before"));
    runTask(shell->_runServerPingSweep(kSub));
    EXPECT_EQ(banner(), QStringLiteral("before"));
    runTask(std::move(first));
    EXPECT_EQ(banner(), QStringLiteral("3 of 4 servers responded"));

    SubscriptionServer locked = one;
    // This description is what locks the row, as the assertion below confirms. A locked row does
    // not count as a server to ping, so the list is empty for the sweep although it holds one
    // entry.
    locked.serverDescription = QStringLiteral(".");
    useServers({locked});
    ASSERT_TRUE(locked.isSelectionLocked());
    runTask(shell->_runServerPingSweep(kSub));
    EXPECT_EQ(banner(), QStringLiteral("No servers to ping"));
    EXPECT_FALSE(shell->_serverRowPingTap(locked, kSub)) << "a locked row offers no ping tap";
}

// Cancels twice by different calls, once for all active pings and once for this subscription
// alone, and expects the same summary from both. The flag in _subPingRunning is awaited first, so
// the cancel meets a sweep that has begun.
TEST_F(PingSweepTest, ACancelBeforeAnyProbeEndsWithTheCancelledSummaryInEitherLanguage)
{
    Listener live;
    useServers({server(QStringLiteral("a"), QStringLiteral("127.0.0.2"), live.port()),
        server(QStringLiteral("b"), QStringLiteral("127.0.0.2"), live.port())});
    // What the screens were last told of the sweep mode.
    std::optional<bool> shownSweepMode;
    QObject::connect(shell.get(), &MainShellState::changed, &bannerHost,
        [this, &shownSweepMode] { shownSweepMode = shell->pings._pingSweepMode; });
    auto sweeping = shell->_runServerPingSweep(kSub);
    ASSERT_TRUE(waitUntil([&] { return shell->pings._subPingRunning.value(kSub); }));
    shell->_cancelAllActivePings();
    runTask(std::move(sweeping));
    EXPECT_EQ(banner(), QStringLiteral("0 of 2 servers responded · cancelled"));
    EXPECT_EQ(AppUserBanners::instance().kind(), int(AppUserMessageKind::warning));
    // Both servers have a live listener and would have been answered, so zero calls shows that the
    // cancel came before the proxy stage.
    EXPECT_EQ(pingCalls(), 0);
    EXPECT_TRUE(shell->pings._subPingAborts.empty());
    // The cancelled run's pipeline ends after the sweep: it leaves nothing holding the
    // subscription's actions, and the screens learn it.
    EXPECT_TRUE(waitUntil([&] { return !shell->pings._pingSweepMode; }));
    EXPECT_FALSE(shell->_homeSubPullRefreshBlocked());
    // An empty optional is not equal to false, so this also fails if no change signal came at all.
    EXPECT_EQ(shownSweepMode, false);

    AppL10n::install(std::make_shared<AppL10nRu>());
    auto again = shell->_runServerPingSweep(kSub);
    ASSERT_TRUE(waitUntil([&] { return shell->pings._subPingRunning.value(kSub); }));
    shell->_requestPingCancel(kSub);
    runTask(std::move(again));
    EXPECT_EQ(banner(), QStringLiteral("Ответили 0 из 2 серверов · отменено"));
}

// Three parts on one shell: the number of workers, the TCP gate, and the attempts per server.
// Worker counts cannot be seen in the results, so they are read from the line the sweep writes to
// the log.
TEST_F(PingSweepTest, WorkerCountsGatesAndAttempts)
{
    // 40 servers at concurrency 25: 20 TCP and 20 proxy workers; "unknown" hosts never pass.
    QList<SubscriptionServer> unknown;
    for (int i = 0; i < 40; ++i)
        unknown.append(server(QStringLiteral("u%1").arg(i), QStringLiteral("unknown"), 443));
    useServers(unknown);
    shell->settings._pingMaxConcurrency = 25;
    runTask(shell->_runServerPingSweep(kSub));
    EXPECT_TRUE(VpnSystemLog::instance().lines().join('\n').contains(QStringLiteral("Проверка серверов: узлов 40, TCP по 20, PROXY по 20")));
    EXPECT_EQ(pingCalls(), 0);
    EXPECT_EQ(banner(), QStringLiteral("0 of 40 servers responded"));

    // Two servers at concurrency 10: two of each; a UDP transport skips the TCP gate.
    Listener watched;
    // The listener is here only to catch a TCP connect that should not happen. The row still gets
    // 42, because without the gate it goes straight to the proxy stage.
    const SubscriptionServer udp = server(QStringLiteral("kcp"), QStringLiteral("127.0.0.2"), watched.port(), QStringLiteral("kcp"));
    Listener live;
    useServers({udp, server(QStringLiteral("tcp"), QStringLiteral("127.0.0.2"), live.port())});
    shell->settings._pingMaxConcurrency = 10;
    runTask(shell->_runServerPingSweep(kSub));
    EXPECT_TRUE(VpnSystemLog::instance().lines().join('\n').contains(QStringLiteral("Проверка серверов: узлов 2, TCP по 2, PROXY по 2")));
    EXPECT_EQ(watched.accepted, 0) << "no TCP connect to a server that listens over UDP";
    EXPECT_EQ(msOf(udp), 42);

    // Attempts: the setting clamped to 1..5, a candidate at most 2, the first answer ends them.
    struct Case {
        int probes;
        int calls;
    };
    // Failing answers make the sweep use up its attempts, so the number of calls equals the
    // clamped setting: 0 is raised to 1 and 9 is lowered to 5.
    answerPings(Json {{"success", false}, {"error", "no route"}});
    for (const Case c : {Case {0, 1}, Case {9, 5}}) {
        useServers({server(QStringLiteral("x"), QStringLiteral("127.0.0.2"), live.port())});
        shell->settings._pingProbesPerServer = c.probes;
        const int before = pingCalls();
        runTask(shell->_runServerPingSweep(kSub));
        EXPECT_EQ(pingCalls() - before, c.calls) << "probes " << c.probes;
    }
    // The setting is still 9 from the last case, so the 2 comes from the candidate's own limit and
    // not from the setting.
    EXPECT_EQ(shell->_pingProbesFor(true), 2);
    answerPings(Json {{"success", true}, {"data", 42}});
    // Three attempts are allowed, but the core now answers, so one call is enough.
    shell->settings._pingProbesPerServer = 3;
    const int before = pingCalls();
    runTask(shell->_runServerPingSweep(kSub));
    EXPECT_EQ(pingCalls() - before, 1) << "the first answer ends the attempts";
}

// The only host has no address, so no route around the tunnel can be made and the VPN has to go
// down for the sweep. The stop then leaves the core running, and the window is disposed during the
// wait.
TEST_F(PingSweepTest, WithTheVpnOnAnUnresolvableHostTakesTheVpnDownAndABrokenTakeDownLeavesNoFlag)
{
    const SubscriptionServer unresolvable = server(QStringLiteral("nohost"), QStringLiteral("unknown"), 443);
    useServers({unresolvable});
    tunnel->running = true;
    tunnel->stopLeavesRunning = true;
    shell->conn._vpnConnected = true;
    shell->conn._vpnUserWants = true;
    shell->conn._vpnConnectedSince = QDateTime::currentDateTimeUtc().addSecs(-60);
    // Shortens the wait for a tunnel that never goes down, so the test does not sit through the
    // usual limit.
    shell->_pingDisconnectWaitLimit = 200ms;
    EXPECT_FALSE(runTask(shell->_addWindowsPingBypassRoutes({unresolvable}, false)).routed);
    EXPECT_TRUE(probeLog().contains(QStringLiteral("win ping bypass: no resolvable hosts → fallback to vpn-off")));

    // The window goes away while the VPN is being taken down: the off-path is given up, and no
    // flag or polling hold outlives it.
    auto beginning = shell->_beginVpnOnPingViaOffPath(kSub);
    // Once the stop has been asked for, the take-down is under way and its flags are up; disposing
    // earlier would not test their clean-up.
    ASSERT_TRUE(waitUntil([&] { return tunnel->stops == 1; }));
    EXPECT_TRUE(shell->pings._pingViaOffPath);
    EXPECT_TRUE(shell->pings._holdNePoll);
    EXPECT_TRUE(shell->_vpnUiTreatAsConnected()) << "shown connected meanwhile";
    shell->dispose();
    // False tells the caller that the off-path was not reached. The three flags must be down by
    // then, because no restore will run to clear them.
    EXPECT_FALSE(runTask(std::move(beginning)));
    EXPECT_FALSE(shell->pings._pingViaOffPath);
    EXPECT_FALSE(shell->pings._holdNePoll);
    EXPECT_FALSE(shell->pings._pingSweepMode);
}

// Connected, a sweep of another subscription of hosts whose names do not resolve: Home stays
// connected with its own power action (no ping counter, no Cancel that would drop the tunnel),
// the tunnel is never taken down, and the names are looked up side by side, each row answered
// as soon as its name is known to have no address.
TEST_F(PingSweepTest, ASweepOfAnotherSubscriptionLeavesHomeAndTheTunnelAlone)
{
    Listener live;
    const SubscriptionServer own = server(QStringLiteral("own"), QStringLiteral("127.0.0.2"), live.port());
    SubscriptionEntry home;
    home.id = kSub;
    home.parsed.servers = {own};
    SubscriptionEntry other;
    other.id = QStringLiteral("sub-2");
    QList<SubscriptionServer> nowhere;
    // Each row has a name of its own, so no lookup can stand in for another. The .invalid ending
    // is reserved and belongs to no real host.
    for (int i = 0; i < 40; ++i)
        nowhere.append(server(QStringLiteral("n%1").arg(i), QStringLiteral("n%1.nowhere.invalid").arg(i), 443));
    other.parsed.servers = nowhere;
    shell->subs._subscriptions = {home, other};
    shell->subs._currentSubscriptionId = kSub;
    ScriptedResolver resolver; // answers nothing, each after a while
    // The delay makes lookups overlap, so that mostAtOnce can show more than one. One after
    // another, 40 of them would take 8 seconds.
    resolver.setDelay(200ms);
    shell->_pingResolver = &resolver;
    tunnel->running = true;
    shell->conn._vpnConnected = true;
    shell->conn._vpnUserWants = true;
    shell->conn._vpnConnectedSince = QDateTime::currentDateTimeUtc().addSecs(-60);

    auto sweeping = shell->_runServerPingSweep(other.id);
    // What Home shows is checked while the sweep is running; after its end the same checks would
    // hold without proving anything.
    ASSERT_TRUE(waitUntil([&] { return shell->pings._subPingRunning.value(other.id); }));
    EXPECT_FALSE(shell->_homePingRunning());
    EXPECT_EQ(shell->_ui41Derived().state, Home41State::on);
    EXPECT_FALSE(shell->_ui41Model().busyText.has_value());
    EXPECT_EQ(shell->_vpnStatusCardCopy().text, QStringLiteral("CONNECTED"));
    runTask(std::move(sweeping));
    // The resolver is a local of this test and the shell holds only its address, so the shell must
    // let go of it before the test returns.
    shell->_pingResolver = nullptr;

    EXPECT_EQ(tunnel->stops, 0) << "the tunnel stays up";
    EXPECT_FALSE(shell->pings._pingViaOffPath);
    EXPECT_EQ(banner(), QStringLiteral("0 of 40 servers responded"));
    // Needs both halves: the row has an entry, and the entry is empty. msOf alone would also be
    // empty for a row the sweep had skipped.
    for (const SubscriptionServer &row : nowhere)
        EXPECT_TRUE(shell->pings._pingMsByRaw.contains(row.raw) && !msOf(row)) << row.name.toStdString();
    EXPECT_EQ(resolver.asked().size(), 40) << "each name once";
    EXPECT_GT(resolver.mostAtOnce(), 1) << "looked up side by side, not one after another";
    EXPECT_EQ(pingCalls(), 0);
    EXPECT_TRUE(shell->_vpnUiTreatAsConnected());
}

// Sets by hand the state of a sweep halfway through taking the VPN down, then gives it up. The
// wish for the VPN has to go along with the connected state, otherwise Home would go on showing a
// tunnel that is being abandoned.
TEST_F(PingSweepTest, AbandoningAfterAStuckStopLeavesTheVpnOffAndShownOff)
{
    shell->pings._pingViaOffPath = true;
    shell->pings._pingSweepMode = true;
    shell->pings._holdNePoll = true;
    shell->pings._pingOffPathSavedUptimeMs = 1000;
    shell->conn._vpnUserWants = true;
    shell->conn._vpnConnected = true;
    shell->conn._vpnConnectedSince = QDateTime::currentDateTimeUtc();
    shell->_abandonOffPathAfterStuckStop();
    EXPECT_FALSE(shell->pings._pingViaOffPath);
    EXPECT_FALSE(shell->pings._pingSweepMode);
    EXPECT_FALSE(shell->pings._holdNePoll);
    EXPECT_FALSE(shell->conn._vpnUserWants);
    EXPECT_FALSE(shell->conn._vpnConnected);
    EXPECT_FALSE(shell->conn._vpnConnectedSince);
    EXPECT_FALSE(shell->_vpnUiTreatAsConnected());
    EXPECT_TRUE(shell->pings._offPathRestoreDone) << "no restore follows";
    // A restore asked for after the abandon finds it already marked as done; the count below shows
    // that it did not stop the tunnel.
    runTask(shell->_restoreVpnAfterPingViaOffPath(QStringLiteral("done")));
    EXPECT_EQ(tunnel->stops, 0);
}

TEST_F(PingSweepTest, TheTspuCheckRefusesWhileConnectedAndLeavesTheRowsAlone)
{
    Listener live;
    const SubscriptionServer one = server(QStringLiteral("one"), QStringLiteral("127.0.0.2"), live.port());
    useServers({one});
    // The double answers 42, so a row still at 77 was neither measured nor cleared by the check.
    shell->pings._pingMsByRaw.insert(one.raw, 77);
    // Only the tunnel is set running and the shell's own connection fields are left alone, so the
    // refusal has to come from the tunnel's state.
    tunnel->running = true;
    runTask(shell->_runTspuSweep(kSub));
    EXPECT_EQ(banner(), QStringLiteral("The TSPU check runs only with the VPN off. Turn the VPN off and run it again."));
    EXPECT_EQ(msOf(one), 77);
    EXPECT_TRUE(shell->pings._tspuChecks.isEmpty());

    // Without TLS there is nothing to push: a stored check with a skip reason, counted as skipped.
    tunnel->running = false;
    runTask(shell->_runTspuSweep(kSub));
    // Presence is asserted first, because looking up a missing row would give a default check and
    // could pass for one without a verdict.
    ASSERT_TRUE(shell->pings._tspuChecks.contains(one.raw));
    EXPECT_EQ(shell->pings._tspuChecks.value(one.raw).verdict(), std::nullopt);
    // The link says security=none, so the row has no verdict and counts under "not checked" rather
    // than as OK or a ban.
    EXPECT_EQ(banner(), QStringLiteral("TSPU check: OK 0, ban 0, not checked 1"));
    const QString log = VpnSystemLog::instance().lines().join('\n');
    EXPECT_TRUE(log.contains(QStringLiteral("(из них не проверяли 1: без TLS и т. п.)"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("ТСПУ: one [127.0.0.2] — "))) << log.toStdString();
}

} // namespace ping_sweep
} // namespace mirvo::test
