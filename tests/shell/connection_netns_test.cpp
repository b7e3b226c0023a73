// The power button end to end: the shell controller with the stand-in core, the runner's net-probe
// and shell-channel handlers and a v2ray server, in network namespaces made for the purpose
// (tests/shell/shell_netns.h).
#include "core/json.h"
#include "domain/subscription_parser.h"
#include "features/shell/main_shell_state.h"
#include "features/shell/text_field_controller.h"
#include "features/v41/servers/server_info_dialog.h"
#include "native/tunnel_channel.h"
#include "native/xray/windows_xray_logs.h"

#include "shell/shell_netns.h"
#include "shell/system_log_lines.h"
#include "support/child_run.h"
#include "support/run_task.h"

#include <QCoroTimer>
#include <QDirIterator>
#include <QPointer>
#include <QTcpSocket>

#include <csignal>
#include <cstdio>
#include <unistd.h>

using namespace std::chrono_literals;

namespace mirvo::test {
namespace {

// The outer test hands this action to the copy of this program it runs in the client namespace.
// The inside fixtures compare childAction() with it and skip on a mismatch, so an ordinary run of
// the whole test program passes over them instead of failing for want of a network.
constexpr char kInsideAction[] = "shell-connection-netns";
// The server's inbound, the share link and the JSON profiles all carry this one id. Both ends of a
// vmess connection have to agree on it, so it is shared rather than repeated.
constexpr char kUuid[] = "5783a3e7-e373-51cd-8642-c83782b807c5";
// v2ray listens on this address, the web server on 198.51.100.1. Both belong to the server's
// namespace, where makeNamespaces puts them.
constexpr char kServerAddress[] = "203.0.113.1";
// A web page in the server's namespace, reached only through the tunnel.
constexpr char kProbePage[] = "http://198.51.100.1:8080/";

// The link doubles as the server's key: it is stored as the server's raw text and as the
// selection, and the probe result is looked up by it. It is built from constants, so each call
// gives the same text.
QString vmessLink()
{
    return vmessShareLink(QStringLiteral("netns vmess"), kServerAddress, 20001, kUuid);
}

// The demo's subscription for the v4.1 screens: JSON profiles with a regular and a mobile
// balancer, both over the one server.
QByteArray v41SubscriptionBody()
{
    // A balancer selector matches tags by their beginning, so "proxy" takes in "proxy-2" as well:
    // BEST has two members, and "direct" stays outside it.
    const auto profile = [](const char *name) {
        Json outbounds = Json::array();
        for (const char *tag : {"proxy", "proxy-2"})
            outbounds.push_back({{"tag", tag}, {"protocol", "vmess"},
                {"settings", {{"vnext", Json::array({{{"address", kServerAddress}, {"port", 20001},
                                             {"users", Json::array({{{"id", kUuid}, {"alterId", 0}}})}}})}}}});
        outbounds.push_back({{"tag", "direct"}, {"protocol", "freedom"}});
        return Json {{"remarks", name},
            {"routing", {{"balancers", Json::array({{{"tag", "BEST"}, {"selector", Json::array({"proxy"})},
                                           {"strategy", {{"type", "leastPing"}}}}})}}},
            {"outbounds", outbounds}};
    };
    return jsonCompactBytes(Json::array({profile("Mirvo Auto"), profile("Mirvo Auto LTE")}));
}

// That subscription as stored, valid for 30 days.
SubscriptionEntry v41Subscription()
{
    // Counted from now, so that the subscription does not lapse on some fixed date: 30 * 86400 =
    // 2,592,000 seconds ahead, in Unix seconds.
    const qint64 expire = QDateTime::currentSecsSinceEpoch() + 30 * 86400;
    SubscriptionEntry entry;
    entry.id = QStringLiteral("sub41");
    // The entry goes through the real parser with the very bytes the web server hands out. The
    // tests select parsed.servers.first().raw, so the key they use is the one the parser makes,
    // not one written by hand.
    entry.parsed = SubscriptionParser().parse(
        {{QStringLiteral("subscription-userinfo"), {QStringLiteral("upload=0; download=0; total=0; expire=%1").arg(expire)}}},
        QString::fromUtf8(v41SubscriptionBody()));
    entry.fetchedAt = PreciseTime::now();
    return entry;
}

// --- Outside: the namespaces, the server, and this program again inside the client namespace ---

class ShellConnectionNetns : public ShellNetnsTest {};

// This half runs outside and only prepares the ground. The order matters: the addresses must exist
// before v2ray and the web server can bind to them, and both must be up before the inside tests
// start. Each step is an ASSERT because the later ones mean nothing without it.
TEST_F(ShellConnectionNetns, ThePowerButtonConnectsStopsAndReportsThroughTheShell)
{
    // A machine without one of these tools skips the test rather than failing it.
    if (const std::optional<QString> skip = skipReason({"v2ray", "nft", "python3"}))
        GTEST_SKIP() << skip->toStdString();
    // Ends the test before any namespace is made if the fixture's set-up has already recorded a
    // failure.
    ASSERT_FALSE(HasFailure());
    // The helpers answer a text that has to be empty, so a failed comparison prints what they had
    // to say.
    ASSERT_EQ(makeNamespaces("mv28", {kServerAddress, "198.51.100.1"}), "");
    ASSERT_EQ(startV2ray(Json::array({vmessInbound(kServerAddress, 20001, kUuid)})), "");
    // The demo's subscription host: its v4.1 link is served from the test's folder.
    writeBytes(m_dir.filePath("sub41"), v41SubscriptionBody());
    // Python's server answers 404 for a file that is not there, which the dead link "/gone" relies
    // on, and answers a folder such as "/" with a page, which is enough for the connectivity
    // probe.
    ASSERT_EQ(startInServer({"python3", "-m", "http.server", "8080", "--bind", "198.51.100.1"}), "");

    // The expected count has to follow the tests below: six of InsideShellConnection and one of
    // InsideKilledWindow make 7. Adding or removing an inside test means changing it here.
    expectInsidePasses("InsideShellConnection.*:InsideKilledWindow.*", kInsideAction, "7 tests", 420000);
}

// --- Inside the client namespace --------------------------------------------------------------

// The subscription of one server, the namespace's v2ray, selected.
void selectNetnsServer(MainShellState &shell)
{
    SubscriptionServer server;
    server.protocol = QStringLiteral("vmess");
    server.host = QString::fromLatin1(kServerAddress);
    server.port = 20001;
    server.name = QStringLiteral("netns vmess");
    server.raw = vmessLink();
    SubscriptionEntry entry;
    entry.id = QStringLiteral("sub1");
    entry.parsed.servers = {server};
    // Written straight into the shell's state, replacing the whole list, so the namespace's server
    // is the only one there is to pick.
    shell.subs._subscriptions = {entry};
    // The selection is the raw link, not an index. It has to equal the raw text of a listed
    // server, or a tap on the power button only warns and starts nothing.
    shell.subs._selectedServerRaw = server.raw;
}

// The real facade, whose status and start-up error a test can hold back to steer the start poll.
class SteeredTunnel : public TunnelChannel {
public:
    // Counted before the answer is steered, so the calls answered by reportDown are included.
    int statusCalls = 0;
    int errorCalls = 0;
    bool reportDown = false; // every status answer is "not running"
    std::optional<int> startupErrorAtCall; // the start-up error appears at this call

    QCoro::Task<bool> status() override
    {
        ++statusCalls;
        // Only the answer changes. The core behind the facade may well be running, which is why a
        // test has to lower the flag before it can ask for the true status.
        if (reportDown)
            co_return false;
        co_return co_await TunnelChannel::status();
    }
    std::optional<QString> consumeStartupError() override
    {
        ++errorCalls;
        // The count has already gone up, so calls are numbered from 1: with 3, two calls fall
        // through to the real facade and the third answers the error. A later call would fall
        // through again, and an unset value matches no call.
        if (startupErrorAtCall == errorCalls)
            return QStringLiteral("core said: boom");
        return TunnelChannel::consumeStartupError();
    }
};

// Gives each test a started shell with one server selected, over the real facade wrapped in
// SteeredTunnel. Until a test sets one of its switches, the wrapper only counts and passes the
// calls on.
class InsideShellConnection : public InsideShellNetns {
protected:
    void SetUp() override
    {
        if (childAction() != QLatin1String(kInsideAction))
            GTEST_SKIP() << "runs only inside the namespace ShellConnectionNetns makes";
        auto steered = std::make_unique<SteeredTunnel>();
        // Taken before the move, because the shell owns the facade from then on. The pointer is
        // good only while the shell keeps this facade.
        tunnel = steered.get();
        startShell(std::move(steered));
        // A failed ASSERT inside startShell returns from startShell alone. Without this check the
        // next line could use a shell that did not start.
        ASSERT_FALSE(HasFatalFailure());
        selectNetnsServer(*shell);
        tunnel->statusCalls = 0; // start-up asked once
    }

    void TearDown() override
    {
        // GoogleTest runs TearDown even after SetUp has skipped. The same condition as there keeps
        // stopShell away from a shell that was never started.
        if (childAction() == QLatin1String(kInsideAction))
            stopShell();
    }

    // The stand-in core runs its engine as a child of this process.
    static QList<pid_t> coreEngines()
    {
        QList<pid_t> engines;
        QDirIterator proc(QStringLiteral("/proc"), QDir::Dirs | QDir::NoDotAndDotDot);
        while (proc.hasNext()) {
            const QString dir = proc.next();
            bool isPid = false;
            // /proc also holds folders that are no processes, such as "sys"; only names that read
            // as a number are pids.
            const pid_t pid = QFileInfo(dir).fileName().toInt(&isPid);
            if (!isPid)
                continue;
            const QString status = readText(dir + QStringLiteral("/status"));
            // The line breaks around the PPid line make the match exact: a parent pid of 12 does
            // not match 123. The name test leaves out other children of this process.
            if (status.contains(QStringLiteral("\nPPid:\t%1\n").arg(getpid())) && status.startsWith(QStringLiteral("Name:\tv2ray")))
                engines.append(pid);
        }
        return engines;
    }

    QString probeLog() const { return readText(windowsXrayLogsDirectory() + QStringLiteral("/mirvo_proxy_ping_probe.log")); }

    // Not owned: the shell holds the facade. It stays null when SetUp skips.
    SteeredTunnel *tunnel = nullptr;
};

// The parts follow the life of one connection and each rests on the state left by the one before:
// connect, probe through the tunnel, kill the engine, let the watchdog look, turn off.
TEST_F(InsideShellConnection, ConnectsTheTrayFollowsAndTheWatchdogReportsAKilledCoreWithoutARestart)
{
    runTask(shell->_toggleVpn(), 120s);
    ASSERT_TRUE(shell->conn._vpnConnected) << shell->conn._lastError.value_or(QString()).toStdString() << "\n"
                                           << diagLog().toStdString();
    EXPECT_TRUE(shell->conn._vpnUserWants);
    EXPECT_TRUE(shell->conn._tunnelWatchdogTimer.isActive());
    EXPECT_TRUE(shell->conn._vpnConnectedSince.has_value());
    EXPECT_FALSE(shell->conn._vpnConnecting);
    EXPECT_EQ(systemLogLinesContaining("Start tunnel requested."), 1);
    EXPECT_EQ(systemLogLinesContaining("Tunnel status: connected."), 1);
    // Waited for rather than read once, since the tray may catch up a little after the tap's task
    // has ended.
    EXPECT_TRUE(waitUntil([&] { return m_runner->tray.state().tunnelRunning; })) << "the tray follows the connection";
    EXPECT_EQ(m_runner->tray.state().serverText, QStringLiteral("netns vmess")) << "the listed server by its name";

    // The connectivity check reaches a page through the tunnel and marks the server.
    shell->settings._httpPingProbeUrl = QString::fromLatin1(kProbePage);
    // An interval of 0 switches the probe off even when it is called directly, so it is raised for
    // this one call and then put back, which keeps further probes out of the rest of the test.
    shell->settings._vpnConnectionCheckIntervalSec = 5;
    runTask(shell->_runVpnConnectionProbeOnce(), 30s);
    shell->settings._vpnConnectionCheckIntervalSec = 0;
    EXPECT_EQ(shell->conn._connProbeOkByRaw.value(vmessLink()), true) << probeLog().toStdString();

    const QList<pid_t> engines = coreEngines();
    // Exactly one, so that the kill below hits the engine of this connection and a leftover or
    // doubled engine is noticed.
    ASSERT_EQ(engines.size(), 1);
    ASSERT_EQ(::kill(engines.front(), SIGKILL), 0);
    // The signal takes effect some time after kill returns. The tick must not come before the
    // status has turned, or the watchdog would still find a running core. Both a fresh facade and
    // the shell's own have to say so.
    ASSERT_TRUE(waitUntil([&] { return !runTask(TunnelChannel().status()) && !runTask(shell->_tunnel->status()); }));

    // The engine's capture stands and refuses all traffic: Home says so rather than "not connected".
    runTask(shell->_tickTunnelWatchdog(), 30s);
    EXPECT_FALSE(shell->conn._vpnConnected) << "the button turns off";
    EXPECT_TRUE(shell->conn._vpnKillSwitchBlocked);
    EXPECT_EQ(shell->_ui41Derived().state, Home41State::blocked);
    EXPECT_TRUE(shell->conn._vpnUserWants);
    EXPECT_EQ(systemLogLinesContaining("native down"), 1);
    EXPECT_EQ(systemLogLinesContaining("the kill switch blocks all traffic"), 1);
    EXPECT_TRUE(waitUntil([&] { return !m_runner->tray.state().tunnelRunning; }));
    // A restart would come after the tick, so the event loop gets half a second in which one could
    // show itself before the start lines are counted.
    spinEventLoop(500ms);
    EXPECT_EQ(systemLogLinesContaining("Start tunnel requested."), 1) << "never restarted";
    // A killed child stays in /proc until its parent reaps it. An empty list therefore says two
    // things: the dead engine was reaped and no new one was started.
    EXPECT_TRUE(coreEngines().isEmpty());

    // Turn off removes the capture: the core then says the network is direct.
    runTask(shell->_turnOffBlockedVpn(), 30s);
    EXPECT_FALSE(shell->conn._vpnKillSwitchBlocked);
    EXPECT_FALSE(shell->conn._vpnUserWants);
    // Asked of the core, because the shell's own flags could be cleared with the capture still
    // standing.
    const std::optional<CoreCaptureState> after = CoreCaptureState::parse(runTask(shell->_tunnel->mirvoCaptureState()));
    ASSERT_TRUE(after);
    EXPECT_FALSE(after->capture);
}

TEST_F(InsideShellConnection, ASecondTapDuringThePollAbortsTheOneStartAndEndsDisconnected)
{
    // The core is really started, but each status answer says "not running", so the start stays in
    // its poll long enough for the second tap to meet it.
    tunnel->reportDown = true;
    bool firstDone = false;
    // The coroutine reaches its captures through the lambda object, so the lambda has to be a
    // named local that outlives the running task. Called as a temporary, it would be gone at the
    // first suspension.
    auto firstTap = [&]() -> QCoro::Task<void> {
        co_await shell->_toggleVpn();
        firstDone = true;
    };
    QCoro::Task<void> first = firstTap();
    // SetUp has set the count back to 0, so a value above 0 can only come from this start.
    ASSERT_TRUE(waitUntil([&] { return tunnel->statusCalls > 0; }, 90s)) << "the start reached its poll";
    EXPECT_TRUE(shell->conn._vpnConnecting);

    runTask(shell->_toggleVpn(), 60s);
    ASSERT_TRUE(waitUntil([&] { return firstDone; }, 30s));
    EXPECT_EQ(systemLogLinesContaining("Start tunnel requested."), 1);
    EXPECT_EQ(systemLogLinesContaining("Tunnel status: connected."), 0);
    EXPECT_FALSE(shell->conn._vpnConnected);
    EXPECT_FALSE(shell->conn._vpnUserWants);
    EXPECT_FALSE(shell->conn._vpnConnecting || shell->conn._vpnCancelling || shell->conn._vpnStartInFlight);
    EXPECT_FALSE(shell->conn._startTunnelFuture.has_value());
    EXPECT_FALSE(shell->conn._tunnelWatchdogTimer.isActive());
    // From here on the question reaches the real facade. While the flag was up, "not running"
    // would have proved nothing about the core.
    tunnel->reportDown = false;
    EXPECT_FALSE(runTask(shell->_tunnel->status())) << "the abort stopped the core";
}

TEST_F(InsideShellConnection, AStartUpErrorAtTheThirdPollIsReportedAfterThreePolls)
{
    tunnel->reportDown = true;
    tunnel->startupErrorAtCall = 3;
    bool tapDone = false;
    auto tap = [&]() -> QCoro::Task<void> {
        co_await shell->_toggleVpn();
        tapDone = true;
    };
    QCoro::Task<void> first = tap();
    // The second trigger has to find a start in flight. Called earlier, it could become the first
    // start itself and there would be nothing to join.
    ASSERT_TRUE(waitUntil([&] { return shell->conn._vpnStartInFlight; }, 30s));
    // A second trigger joins the running start instead of starting again.
    runTask(shell->_startTunnel(), 120s);
    // Clear as soon as the joined call returns: joining means waiting for the running start to
    // end, not just declining to start another.
    EXPECT_FALSE(shell->conn._vpnStartInFlight);
    ASSERT_TRUE(waitUntil([&] { return tapDone; }));
    EXPECT_EQ(systemLogLinesContaining("Start tunnel requested."), 1);
    EXPECT_EQ(tunnel->errorCalls, 3);
    // 2 + 2 + 1 = 5: in the third poll one status answer comes before the error, and the second is
    // no longer asked for.
    EXPECT_EQ(tunnel->statusCalls, 5) << "two answers per poll, the third poll ending at the error";
    EXPECT_EQ(systemLogLinesContaining("Tunnel failed: core said: boom"), 1);
    EXPECT_EQ(shell->conn._lastError, QStringLiteral("core said: boom"));
    EXPECT_EQ(shell->conn._tunnelStartError, QStringLiteral("core said: boom"));
    EXPECT_FALSE(shell->conn._vpnConnected);
    EXPECT_TRUE(shell->conn._vpnUserWants) << "a failed start leaves the wish";
    EXPECT_FALSE(shell->conn._tunnelWatchdogTimer.isActive());
    // Waited for, because the log line may reach the file after the tap has ended.
    EXPECT_TRUE(waitUntil([&] { return probeLog().contains("startTunnel poll done polls=3"); })) << probeLog().toStdString();
}

TEST_F(InsideShellConnection, TheV41PowerButtonConnectsAndDisconnectsTheDemoSubscription)
{
    const SubscriptionEntry entry = v41Subscription();
    ASSERT_TRUE(isSubscriptionValid(entry.parsed));
    shell->subs._subscriptions = {entry};
    shell->subs._currentSubscriptionId = entry.id;
    shell->subs._selectedServerRaw = entry.parsed.servers.first().raw;
    EXPECT_EQ(shell->_ui41Model().state, Home41State::off);

    // The call is not awaited here, so the test follows the model's state instead: off,
    // connecting, on.
    shell->_ui41PowerManual();
    ASSERT_TRUE(waitUntil([&] { return shell->_ui41Model().state == Home41State::connecting; }, 30s));
    ASSERT_TRUE(waitUntil([&] { return shell->_ui41Model().state == Home41State::on; }, 120s))
        << shell->conn._lastError.value_or(QString()).toStdString() << "\n" << diagLog().toStdString();
    EXPECT_TRUE(shell->_ui41Model().connectedSince.has_value());

    // The state can read "on" while the power operation is still finishing. Waiting for the flag
    // makes the second press one of its own rather than one that falls into the first.
    ASSERT_TRUE(waitUntil([&] { return !shell->ui41._ui41PowerRunning; }));
    shell->_ui41PowerManual();
    ASSERT_TRUE(waitUntil([&] { return shell->_ui41Model().state == Home41State::off; }, 60s));
    EXPECT_FALSE(runTask(shell->_tunnel->status()));
}

TEST_F(InsideShellConnection, TheSpeedTestHooksTakeTheVpnOffAndBackAndTheServerInformationFillsIn)
{
    const SubscriptionEntry entry = v41Subscription();
    shell->subs._subscriptions = {entry};
    shell->subs._currentSubscriptionId = entry.id;
    shell->subs._selectedServerRaw = entry.parsed.servers.first().raw;
    shell->_ui41PowerManual();
    ASSERT_TRUE(waitUntil([&] { return shell->_ui41Model().state == Home41State::on; }, 120s)) << diagLog().toStdString();
    ASSERT_TRUE(waitUntil([&] { return !shell->ui41._ui41PowerRunning; }));

    Speedtest41FnVpn vpn = shell->_ui41SpeedtestVpn();
    EXPECT_TRUE(runTask(vpn.pause(), 60s));
    EXPECT_FALSE(runTask(shell->_tunnel->status()));
    EXPECT_TRUE(runTask(vpn.resume(), 120s)) << diagLog().toStdString();
    EXPECT_EQ(shell->_ui41Model().state, Home41State::on);
    // Paused again after the resume, because the look-ups below need the VPN off.
    EXPECT_TRUE(runTask(vpn.pause(), 60s));

    // With the VPN off, the information of the demo server fills in from this namespace: its
    // address, an answered ICMP echo and a latency through the proxy (fetching a file of the
    // subscription service).
    shell->settings._devExtendedServerInfo = true;
    shell->settings._httpPingProbeUrlController->setText(QStringLiteral("http://198.51.100.1:8080/server.json"));
    QVariantMap filled;
    // Stands in for the dialog: it receives the content object and watches it fill in. Capturing
    // `filled` by reference is sound because runTask below waits for the whole call before
    // `filled` is read.
    shell->_showServerInfoDialog = [&filled](ServerInfoDialogContent *content) -> QCoro::Task<void> {
        const QPointer<ServerInfoDialogContent> alive(content);
        // 600 waits of 100 ms make about 60 s, half of the 120 s runTask is given. A value that
        // does not come thus ends in a failed expectation below, not in a timeout. The QPointer
        // turns null if the content is deleted during a wait, which ends the loop too.
        for (int i = 0; i < 600 && alive && !(alive->ipText().isValid() && alive->icmp().isValid() && alive->proxy().isValid()); ++i)
            co_await QCoro::sleepFor(100ms);
        if (alive)
            filled = {{"ip", alive->ipText()}, {"icmp", alive->icmp()}, {"proxy", alive->proxy()}};
    };
    runTask(shell->_showServerExtendedHostInfo(SubscriptionServer {.protocol = QStringLiteral("vmess"),
                .host = QString::fromLatin1(kServerAddress), .port = 20001, .name = QStringLiteral("netns vmess"),
                .raw = vmessLink()}),
        120s);
    EXPECT_EQ(filled.value("ip").toString(), QString::fromLatin1(kServerAddress));
    EXPECT_TRUE(filled.value("icmp").toMap().value("ok").toBool()) << diagLog().toStdString();
    EXPECT_NE(filled.value("proxy").toMap().value("level"), QStringLiteral("bad")) << probeLog().toStdString();
}

TEST_F(InsideShellConnection, TheTransferPagesCheckSavesTheDemoLinkAndADeadLinkChangesNothing)
{
    // Remembered before the dead link is tried, so that the comparison shows the failed check left
    // the current subscription alone.
    const std::optional<QString> current = shell->_effectiveCurrentSubscriptionId();
    runTask(shell->_ui41CheckSubscription(QStringLiteral("http://198.51.100.1:8080/gone")), 60s);
    ASSERT_EQ(shell->subs._subscriptions.size(), 1);
    EXPECT_TRUE(shell->_ui41Model().subRow.error.has_value());
    EXPECT_EQ(shell->_effectiveCurrentSubscriptionId(), current);

    const QString link = QStringLiteral("http://198.51.100.1:8080/sub41");
    runTask(shell->_ui41CheckSubscription(link), 60s);
    ASSERT_EQ(shell->subs._subscriptions.size(), 2);
    // A reference into the list, good only while nothing is added to or removed from it.
    const SubscriptionEntry &saved = shell->subs._subscriptions.last();
    EXPECT_EQ(saved.url, link);
    EXPECT_TRUE(isSubscriptionValid(saved.parsed));
    EXPECT_EQ(shell->_effectiveCurrentSubscriptionId(), saved.id);
    // The error left by the dead link is gone once a check succeeds.
    EXPECT_EQ(shell->_ui41Model().subRow.error, std::nullopt);
}

// A window of the program in a process of its own, connected and then killed.
constexpr char kKilledWindowAction[] = "shell-connection-killed-window";

// Two actions are let in, because the one test runs in two processes: the inside run, and the
// window it starts and loses. The shell is not started here, since each process starts it at a
// different point of the test.
class InsideKilledWindow : public InsideShellNetns {
protected:
    void SetUp() override
    {
        if (childAction() != QLatin1String(kInsideAction) && childAction() != QLatin1String(kKilledWindowAction))
            GTEST_SKIP() << "runs only inside the namespace ShellConnectionNetns makes";
    }
    void TearDown() override
    {
        // Null after a skip, or when the test ended before it started a shell.
        if (shell)
            stopShell();
    }

    // Whether a connection to the web page in the server's namespace is answered.
    static bool pageAnswers()
    {
        QTcpSocket socket;
        socket.connectToHost(QStringLiteral("198.51.100.1"), 8080);
        // A finished TCP connect counts as the answer; no page is fetched. The wait ends after
        // 10,000 ms at the latest, so a connection dropped without a word also gives false.
        return socket.waitForConnected(10000);
    }
};

// The window is killed while connected: its capture stays and refuses every connection (the kill
// switch). The next window says so from its start, with Reconnect and Turn off, and Turn off gives
// the network back.
TEST_F(InsideKilledWindow, TheNextWindowShowsTrafficBlockedAndTurnOffGivesTheNetworkBack)
{
    // The branch for the window that is to die. The parent below runs this same test again with
    // the other action, and the action decides which half a process takes, so the child does not
    // start children of its own.
    if (childAction() == QLatin1String(kKilledWindowAction)) {
        startShell();
        ASSERT_FALSE(HasFatalFailure());
        selectNetnsServer(*shell);
        runTask(shell->_toggleVpn(), 120s);
        ASSERT_TRUE(shell->conn._vpnConnected) << diagLog().toStdString();
        ASSERT_TRUE(pageAnswers()) << "through the tunnel";
        // SIGKILL runs no exit handlers and flushes no buffers. Without this the output collected
        // so far would be lost to the parent, which prints it when something went wrong.
        std::fflush(nullptr);
        ::kill(::getpid(), SIGKILL);
    }
    const ChildOutcome window = runChildTest(QStringLiteral("InsideKilledWindow.*"), QString::fromLatin1(kKilledWindowAction),
        QProcessEnvironment::systemEnvironment(), {}, 180000);
    // A child whose ASSERT failed ends normally instead of by the signal, so "crashed" is the
    // proof that it connected, reached the page and got as far as the kill.
    ASSERT_TRUE(window.crashed) << "the window connected and was killed: " << (window.output + window.errors).toStdString();
    EXPECT_FALSE(pageAnswers()) << "the capture refuses the connection";

    startShell();
    ASSERT_FALSE(HasFatalFailure());
    // Nothing has been tapped in this process: the blocked state comes from start-up alone, and
    // the user's wish starts out false, so the new window does not take the connection up again by
    // itself.
    EXPECT_EQ(shell->_ui41Derived().state, Home41State::blocked);
    EXPECT_FALSE(shell->conn._vpnUserWants);
    EXPECT_EQ(systemLogLinesContaining("the kill switch blocks all traffic"), 1);

    runTask(shell->_turnOffBlockedVpn(), 60s);
    EXPECT_NE(shell->_ui41Derived().state, Home41State::blocked);
    const std::optional<CoreCaptureState> after = CoreCaptureState::parse(runTask(shell->_tunnel->mirvoCaptureState()));
    ASSERT_TRUE(after);
    EXPECT_FALSE(after->capture);
    // The counterpart of the refused connection above: the same page, now without a tunnel and
    // without the capture.
    EXPECT_TRUE(pageAnswers()) << "the network is direct again";
}

} // namespace
} // namespace mirvo::test
