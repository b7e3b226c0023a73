// Smart connect on the legacy screens: which servers it pings, and how a run that finds nothing,
// or takes too long, ends.
#include "diagnostics/vpn_system_log.h"
#include "runner/runner_shell_end.h"
#include "shell/shell_fixture.h"
#include "shell/system_log_lines.h"
#include "support/fake_tunnel_channel.h"
#include "support/run_task.h"

#include <QTcpServer>

using namespace std::chrono_literals;

namespace mirvo::test::smart_connect {
namespace {

// Runs smart connect on a started shell with a fake tunnel and judges it by the system log, the
// ping table and the state left behind. A test stores one subscription with link servers on the
// local host, then runs the search to its end. Both runs must finish idle with no wish to connect.
SubscriptionServer linkServer(const QString &name, int port, const QString &description = {})
{
    SubscriptionServer server;
    server.name = name;
    server.protocol = QStringLiteral("vless");
    server.host = QStringLiteral("127.0.0.1");
    server.port = port;
    server.raw = QStringLiteral("vless://5c1f3a1e-6f0e-4b43-9d7a-31c0ffee0031@127.0.0.1:%1?security=none#%2").arg(port).arg(name);
    if (!description.isEmpty())
        server.serverDescription = description;
    return server;
}

class SmartConnectTest : public ShellFixture {
protected:
    void SetUp() override
    {
        ShellFixture::SetUp();
        // The log is shared by the whole process and the tests count exact lines, so it starts
        // empty.
        VpnSystemLog::instance().clear();
        runner = std::make_unique<RunnerShellEnd>(path(QStringLiteral("autostart/mirvo.desktop")));
        // The fake tunnel must be in place before initState() starts the shell on it.
        shell->_tunnel = std::make_unique<FakeTunnelChannel>();
        shell->initState();
        ASSERT_TRUE(waitUntil([this] { return shell->startup._bootstrapDone; }));
        // The legacy screens: semi-automatic is smart connect there, not automatic mode.
        shell->settings._ui41EnabledPref = false;
        shell->settings._smartVpnButtonMode = SmartVpnButtonMode::semiAuto;
    }

    // Replaces the whole list with one current subscription, so the search can see no other
    // servers.
    void store(QList<SubscriptionServer> servers)
    {
        SubscriptionEntry entry;
        entry.id = QStringLiteral("smart");
        entry.parsed.servers = std::move(servers);
        shell->subs._subscriptions = {entry};
        shell->subs._currentSubscriptionId = entry.id;
    }

    std::unique_ptr<RunnerShellEnd> runner;
};

TEST_F(SmartConnectTest, MobileLockedAndAutoSelectServersAreNeverPingedOffACellularUplink)
{
    // Each server is left out for its own reason: the LTE name, the "." description that marks it
    // locked, and the auto-select name.
    store({linkServer(QStringLiteral("Fast LTE"), 9), linkServer(QStringLiteral("Locked"), 9, QStringLiteral(".")),
        linkServer(QStringLiteral("АВТО выбор"), 9)});
    runTask(shell->_smartConnectAndStartTunnel(), 30s);
    EXPECT_EQ(systemLogLinesContaining(QStringLiteral("Smart button: no server answered PROXY ping.")), 1);
    EXPECT_TRUE(shell->pings._pingMsByRaw.isEmpty()) << "nothing was pinged";
    EXPECT_EQ(shell->pings._smartConnectPhase, SmartConnectPhase::idle);
    EXPECT_FALSE(shell->conn._vpnUserWants);
}

TEST_F(SmartConnectTest, ARunPastItsLimitEndsNotFoundAndIdle)
{
    // A server that takes the connection and never answers: every ping waits for its time-out.
    QTcpServer silent;
    // Without a port given the system picks a free one. It completes connections by itself, and
    // nothing here reads or replies.
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    store({linkServer(QStringLiteral("Quiet"), silent.serverPort())});
    // The limit is far shorter than the 5 s ping time-out, so it runs out while the ping is still
    // waiting.
    shell->pings._smartConnectLimit = 300ms;
    shell->settings._pingTimeoutSec = 5;
    runTask(shell->_smartConnectAndStartTunnel(), 60s);
    // The text is fixed and says 120 s even with the limit shortened here.
    EXPECT_EQ(systemLogLinesContaining(QStringLiteral("Smart button: no server found within 120 s.")), 1);
    EXPECT_EQ(systemLogLinesContaining(QStringLiteral("Smart button: no server answered PROXY ping.")), 0)
        << "the aborted pick ends without a second report";
    EXPECT_EQ(shell->pings._smartConnectPhase, SmartConnectPhase::idle);
    EXPECT_EQ(shell->pings._smartConnectProgress, 0.0);
    EXPECT_FALSE(shell->conn._vpnUserWants);
    EXPECT_FALSE(shell->conn._vpnConnecting);
}

} // namespace
} // namespace mirvo::test::smart_connect
