// The speed test's way into the shell: the four VPN hooks driven by a stand-in speed test against
// the real power flow (a tunnel facade that records starts and stops), the node lookups behind the
// model's speed-test fields, and the row choice the hooks share.
#include "features/shell/main_shell_state.h"
#include "features/v41/servers/servers_auto41.h"
#include "features/v41/shell/shell41_actions.h"
#include "features/v41/shell/speedtest41_hooks.h"
#include "features/v41/speedtest41_controller/speedtest41_vpn.h"
#include "native/tunnel_channel.h"
#include "runner/runner_shell_end.h"
#include "shell/shell_fixture.h"
#include "shell/ui41_fixture.h"
#include "support/run_task.h"

#include <QCoroTimer>
#include <QElapsedTimer>

#include <gtest/gtest.h>

namespace mirvo::test {
namespace {

using namespace std::chrono_literals;

// Starts at once; a stop takes `stopDelay`.
class HookTunnel : public TunnelChannel {
public:
    // Start and stop counts let a test tell one press of power from none or from two.
    int starts = 0;
    int stops = 0;
    bool running = false;
    std::chrono::milliseconds stopDelay {0};

    QCoro::Task<void> start(TunnelStartParams) override
    {
        ++starts;
        running = true;
        co_return;
    }
    QCoro::Task<bool> stop() override
    {
        ++stops;
        // While the delay runs, running stays true, so status() still reports a live tunnel until
        // the stop is over.
        if (stopDelay.count() > 0)
            co_await QCoro::sleepFor(stopDelay);
        running = false;
        co_return true;
    }
    QCoro::Task<bool> status() override { co_return bool(running); }
    bool prepare() const override { return true; }
    // No core stands behind this tunnel to tell of its capture.
    QCoro::Task<std::optional<QString>> mirvoCaptureState() override { co_return std::nullopt; }
};

// What a speed test does around its direct leg: the VPN off, the line measured, the node frozen
// for the reconnect, the VPN back on and the core moved back onto the measured node.
struct FakeSpeedtest {
    // The four hooks under test: pause, freezeNode, resume and forceNode.
    Speedtest41FnVpn vpn;
    std::optional<QString> node; // the node the tunnel leg measured

    // A refused pause leaves the other two fields at their defaults, and a failed restore leaves
    // nodeAfter empty.
    struct Outcome {
        bool paused = false;
        bool restored = false;
        std::optional<QString> nodeAfter;
    };

    // The order matters: the pause must succeed before anything else, the node is frozen before
    // the reconnect that should start on it, and it is forced only once the VPN is back.
    QCoro::Task<Outcome> run()
    {
        Outcome outcome;
        outcome.paused = co_await vpn.pause();
        if (!outcome.paused)
            co_return outcome;
        if (node)
            co_await vpn.freezeNode(*node);
        outcome.restored = co_await vpn.resume();
        if (outcome.restored && node)
            outcome.nodeAfter = co_await vpn.forceNode(*node);
        co_return outcome;
    }
};

// Gives the tests a started shell in manual mode with one subscription and its first server
// selected, and a tunnel that counts.
class Speedtest41HooksTest : public ShellFixture {
protected:
    void SetUp() override
    {
        ShellFixture::SetUp();
        // The runner's own shell channel answers the window and tray calls of start-up.
        runner = std::make_unique<RunnerShellEnd>(path(QStringLiteral("autostart/mirvo.desktop")));
        auto fake = std::make_unique<HookTunnel>();
        // The shell takes ownership on the next line, so this plain pointer is good only while the
        // shell and its tunnel live.
        tunnel = fake.get();
        shell->_tunnel = std::move(fake);
        shell->initState();
        ASSERT_TRUE(waitUntil([this] { return shell->startup._bootstrapDone; }));
        // Manual mode is the default here; the test of automatic mode changes it for itself.
        shell->settings._smartVpnButtonMode = SmartVpnButtonMode::regular;
        shell->subs._subscriptions = {entry(QStringLiteral("A"), QString(), parse(subscriptionBody(true), future))};
        shell->subs._currentSubscriptionId = QStringLiteral("A");
        server = shell->subs._subscriptions.first().parsed.servers.first();
        // The selection is held as the server's raw link, so it must be the very text from the
        // parsed list.
        shell->subs._selectedServerRaw = server.raw;
    }

    // Puts the shell into the connected state by hand, without a start, so the counters stay at
    // zero. The tunnel's own flag is set as well, to agree with the shell.
    void connect()
    {
        shell->conn._vpnConnected = true;
        shell->conn._vpnUserWants = true;
        tunnel->running = true;
    }

    FakeSpeedtest speedtest() { return {.vpn = shell->_ui41SpeedtestVpn(), .node = shell->_ui41SpeedtestNode()}; }

    // Thirty days ahead, so the subscription does not count as expired.
    const QDateTime future = QDateTime::currentDateTimeUtc().addDays(30);
    std::unique_ptr<RunnerShellEnd> runner;
    HookTunnel *tunnel = nullptr;
    SubscriptionServer server;
};

// The whole round on the real power flow: off, on again, and still on the node measured before the
// pause.
TEST_F(Speedtest41HooksTest, PauseAndRestoreThroughThePowerFlowEndConnectedOnTheMeasuredNode)
{
    connect();
    const std::optional<QString> node = shell->_ui41SpeedtestNode();
    EXPECT_EQ(node, QStringLiteral("203.0.113.1:20001"));
    EXPECT_EQ(shell->_ui41SpeedtestTag(), QStringLiteral("proxy"));
    EXPECT_EQ(shell->_ui41SpeedtestNodeName(*node), QStringLiteral("VMESS (1)"));

    // The hooks are taken through the actions object here, which must hand out the same ones as
    // the shell.
    Shell41Actions actions;
    actions.setShell(shell.get());
    FakeSpeedtest test {.vpn = actions.speedtestVpn(), .node = node};
    const FakeSpeedtest::Outcome outcome = runTask(test.run(), 60s);
    EXPECT_TRUE(outcome.paused);
    EXPECT_TRUE(outcome.restored);
    EXPECT_EQ(outcome.nodeAfter, node) << "manual mode answers the current node without switching";
    // connect() pressed nothing, so one stop and one start are exactly the pause and the restore.
    EXPECT_EQ(tunnel->stops, 1);
    EXPECT_EQ(tunnel->starts, 1);
    EXPECT_TRUE(shell->conn._vpnConnected);
    EXPECT_EQ(shell->autoMode._auto41StartNodeKey, std::nullopt) << "manual mode freezes no node";
    // Back at zero, so no wait of the hooks is still open.
    EXPECT_EQ(shell->ui41._ui41SpeedtestWaits, 0);

    const Shell41Model model = shell->_ui41Model();
    EXPECT_EQ(model.speedtestNode, node);
    EXPECT_EQ(model.speedtestNodeName, QStringLiteral("VMESS (1)"));
}

// Each case starts from a disconnected, idle shell and sets one reason to refuse. The last two are
// connected but busy, so being connected is not enough.
TEST_F(Speedtest41HooksTest, PauseRefusesAtOnceUnlessConnectedAndIdle)
{
    const struct {
        const char *why;
        std::function<void(MainShellState &)> arrange;
    } cases[] = {
        {"disconnected", [](MainShellState &) {}},
        {"connecting", [](MainShellState &s) { s.conn._vpnConnecting = true; }},
        {"power flow", [](MainShellState &s) {
             s.conn._vpnConnected = true;
             s.ui41._ui41PowerRunning = true;
         }},
        {"smart connect", [](MainShellState &s) {
             s.conn._vpnConnected = true;
             s.pings._smartConnectPhase = SmartConnectPhase::searching;
         }},
    };
    for (const auto &c : cases) {
        // The cases share one shell, so what an earlier one set is cleared before the next
        // arranges its own.
        shell->conn._vpnConnected = false;
        shell->conn._vpnConnecting = false;
        shell->ui41._ui41PowerRunning = false;
        shell->pings._smartConnectPhase = SmartConnectPhase::idle;
        tunnel->running = shell->conn._vpnConnected;
        c.arrange(*shell);
        QElapsedTimer clock;
        clock.start();
        EXPECT_FALSE(runTask(shell->_ui41SpeedtestVpn().pause())) << c.why;
        // The bound is loose; it only tells a refusal at once from one that first sat through a
        // wait.
        EXPECT_LT(clock.elapsed(), 5000) << c.why << ": no wait";
    }
    // Gives a press made late, after the refusal, time to reach the counters.
    spinEventLoop(300ms);
    EXPECT_EQ(tunnel->stops, 0);
    EXPECT_EQ(tunnel->starts, 0);
}

TEST_F(Speedtest41HooksTest, ADisconnectOutlastingTheWaitAnswersFalse)
{
    connect();
    tunnel->stopDelay = 1500ms;
    // The wait ends after 300 ms while the stop needs 1500 ms, so the pause must give up with the
    // disconnect still under way.
    shell->ui41._ui41SpeedtestLimits.pauseOff = 300ms;
    EXPECT_FALSE(runTask(shell->_ui41SpeedtestVpn().pause()));
    // The disconnect is not taken back when the pause gives up. Waiting for it also lets the stop
    // finish before the fixture goes.
    EXPECT_TRUE(waitUntil([&] { return !shell->conn._vpnConnected && !shell->conn._vpnDisconnecting; }))
        << "the VPN still goes off later";
}

TEST_F(Speedtest41HooksTest, RestoreWithoutASubscriptionOrAfterAManualReconnectPressesNothing)
{
    // Reconnected by hand meanwhile: true at once, no second press.
    connect();
    EXPECT_TRUE(runTask(shell->_ui41SpeedtestVpn().resume()));
    spinEventLoop(300ms);
    // The two counts are added, so a single press in either direction fails the check.
    EXPECT_EQ(tunnel->starts + tunnel->stops, 0);

    // The subscription is gone: `nosub`, false without pressing power.
    shell->conn._vpnConnected = false;
    // All three marks of a live connection go off, so resume() has a reason to press power and
    // only the missing subscription stops it.
    shell->conn._vpnUserWants = false;
    tunnel->running = false;
    shell->subs._subscriptions.clear();
    EXPECT_FALSE(runTask(shell->_ui41SpeedtestVpn().resume()));
    spinEventLoop(300ms);
    EXPECT_EQ(tunnel->starts, 0);
    EXPECT_TRUE(shell->_ui41SpeedtestRows().isEmpty());
    // With no rows a lookup answers nothing, even for a node that was there at the start.
    EXPECT_EQ(shell->_ui41SpeedtestRow(QStringLiteral("203.0.113.1:20001")), std::nullopt);
}

// The hooks may outlive the shell they came from, both when called later and when already waiting
// inside it.
TEST_F(Speedtest41HooksTest, HooksOfAGoneShellRefuseAndAWaitEndsWithIt)
{
    connect();
    Speedtest41FnVpn hooks = shell->_ui41SpeedtestVpn();
    shell->ui41._ui41PowerRunning = true; // the restore waits for a power flow that never ends
    // Started but not awaited: the task runs up to its wait and stays there.
    auto restore = hooks.resume();
    // Lets the wait get going, so the shell disappears under it and not before it.
    spinEventLoop(300ms);
    shell->dispose();
    shell.reset();
    // The pending restore must notice that the shell is gone and end with false, without waiting
    // for its time limit or touching the shell.
    EXPECT_FALSE(runTask(std::move(restore)));
    EXPECT_FALSE(runTask(hooks.pause()));
    EXPECT_EQ(runTask(hooks.forceNode(QStringLiteral("203.0.113.1:20001"))), std::nullopt);
    EXPECT_FALSE(runTask(Shell41Actions().speedtestVpn().resume())) << "actions without a shell";
}

// Two nodes stand for the two pools, a plain one and one with LTE in its name.
TEST_F(Speedtest41HooksTest, AutoModeFreezesTheRowsNodeAndNamesTheCoresNode)
{
    shell->settings._smartVpnButtonMode = SmartVpnButtonMode::auto_;
    QList<SubscriptionServer> servers;
    for (const auto &[host, port, name] : {std::tuple {"a.example", 443, "A"}, {"b.example", 8443, "B LTE"}}) {
        SubscriptionServer s;
        s.host = QString::fromLatin1(host);
        s.port = port;
        s.name = QString::fromLatin1(name);
        s.raw = QStringLiteral("vless://u@%1:%2#%3").arg(s.host).arg(port).arg(s.name);
        servers.append(s);
    }
    shell->subs._subscriptions.first().parsed.servers = servers;

    // Freezing sets the node to start on and also records it as the last working one of its pool;
    // B LTE belongs to the LTE pool.
    runTask(shell->_ui41SpeedtestVpn().freezeNode(QStringLiteral("b.example:8443")));
    EXPECT_EQ(shell->autoMode._auto41StartNodeKey, QStringLiteral("b.example:8443"));
    EXPECT_EQ(shell->autoMode._auto41LastWorking.value(QStringLiteral("LTE")), QStringLiteral("b.example:8443"));
    // Read back through the preferences, so the record is stored and not only held in memory.
    EXPECT_EQ(runTask(shell->_prefs->getAuto41LastWorking()).value(QStringLiteral("LTE")), QStringLiteral("b.example:8443"));
    runTask(shell->_ui41SpeedtestVpn().freezeNode(QStringLiteral("nowhere:1")));
    EXPECT_EQ(shell->autoMode._auto41StartNodeKey, QStringLiteral("b.example:8443")) << "no row, no change";

    // Attached to the core's session: the node is the one the core reports.
    connect();
    shell->autoMode._auto41SessionActive = true;
    // The core's host comes with a capital letter on purpose: node keys are lower case, so
    // A.example with port 443 must give a.example:443.
    Auto41State state;
    state.active = true;
    state.host = QStringLiteral("A.example");
    state.port = 443;
    shell->autoMode._auto41State = state;
    EXPECT_EQ(shell->_ui41SpeedtestNode(), QStringLiteral("a.example:443"));
    EXPECT_EQ(shell->_ui41SpeedtestNodeName(QStringLiteral("a.example:443")), QStringLiteral("A"));
    EXPECT_EQ(shell->_ui41SpeedtestRow(QStringLiteral("b.example:8443"))->name, QStringLiteral("B LTE"));
    // In automatic mode there is no fixed tag to name, unlike the proxy tag of manual mode.
    EXPECT_EQ(shell->_ui41SpeedtestTag(), std::nullopt);
}

TEST(Speedtest41NodeRowTest, PreferredMatchingThenFirstMatchingThenPreferredOnFallback)
{
    // Each row is named after its index, so the name of the answer tells which row was taken.
    QList<SubscriptionServer> rows(3);
    for (int i = 0; i < rows.size(); ++i)
        rows[i].name = QString::number(i);
    // The names are captured by value, since the returned function outlives the parameter.
    const auto matching = [](QSet<QString> names) {
        return std::function<bool(const SubscriptionServer &)>([names](const SubscriptionServer &row) { return names.contains(row.name); });
    };
    const std::function<bool()> yes = [] { return true; };
    const std::function<bool()> no = [] { return false; };
    // Preferred 0 does not match {1, 2}, so the first match, 1, wins. With no match at all, 0
    // comes back only if the fallback allows it. An index outside the list, -1 or 7, is no row,
    // but 7 still leaves the matching 2 to be found.
    const struct {
        int preferred;
        QSet<QString> matches;
        bool fallback;
        std::optional<QString> expected;
    } cases[] = {
        {2, {"1", "2"}, false, "2"},
        {0, {"1", "2"}, false, "1"},
        {0, {}, true, "0"},
        {0, {}, false, std::nullopt},
        {-1, {}, true, std::nullopt},
        {7, {"2"}, true, "2"},
    };
    for (const auto &c : cases) {
        const auto row = speedtest41NodeRow(rows, c.preferred, matching(c.matches), c.fallback ? yes : no);
        EXPECT_EQ(row ? std::optional<QString>(row->name) : std::nullopt, c.expected) << c.preferred;
    }
}

// The key is built from the host in lower case and the port, unless the raw text is an outbound
// with an endpoint of its own.
TEST(ServersAuto41Test, StartNodeKeyPoolAndListRows)
{
    SubscriptionServer link;
    link.host = QStringLiteral("Host.example");
    link.port = 443;
    link.raw = QStringLiteral("vless://u@host.example:443#x");
    EXPECT_EQ(auto41StartNodeKey(link), QStringLiteral("host.example:443"));
    // The copy keeps the link's host and port, so the two sources disagree and the answer shows
    // which one is used.
    SubscriptionServer outbound = link;
    outbound.raw = QStringLiteral(R"({"protocol":"vless","settings":{"vnext":[{"address":"10.1.2.3","port":8443}]}})");
    EXPECT_EQ(auto41RowEndpointKey(outbound), QStringLiteral("10.1.2.3:8443"));
    EXPECT_EQ(auto41StartNodeKey(outbound), QStringLiteral("10.1.2.3:8443")) << "the outbound's own endpoint first";
    // A plain link is not an outbound, so it has no endpoint of this kind.
    EXPECT_EQ(auto41RowEndpointKey(link), std::nullopt);

    SubscriptionServer mobile = link;
    mobile.name = QStringLiteral("Moscow LTE");
    EXPECT_EQ(auto41StartNodePool(link, std::nullopt), QStringLiteral("REG"));
    EXPECT_EQ(auto41StartNodePool(mobile, std::nullopt), QStringLiteral("LTE"));
    // An explicit false overrides the name; with no value given the LTE in the name decides.
    EXPECT_EQ(auto41StartNodePool(mobile, false), QStringLiteral("REG"));

    // Differs from the link only in its candidate list, so that list alone is what keeps it out of
    // the rows.
    SubscriptionServer balancer = link;
    balancer.profile.edit().balancerCandidates = QList<BalancerCandidate> {{.host = QStringLiteral("x"), .port = 1}};
    // Three go in and two come out: the balancer in the middle is dropped and the order of the
    // others stays.
    const QList<SubscriptionServer> rows = serversTabRows({link, balancer, mobile});
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows.at(1).name, QStringLiteral("Moscow LTE"));
}

} // namespace
} // namespace mirvo::test
