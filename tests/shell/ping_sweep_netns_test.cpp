// Ping sweeps and the TSPU check end to end: the shell controller with the stand-in core and the
// runner's net-probe handler, against v2ray servers and TLS servers in network namespaces made for
// the purpose (tests/shell/shell_netns.h). One TLS server sits behind a rule that drops its
// traffic after 16 KB, as a blocking middlebox does.
#include "core/json.h"
#include "diagnostics/vpn_system_log.h"
#include "features/shell/main_shell_state.h"
#include "features/v41/shell/server_rows41_model.h"
#include "features/v41/shell/ui41_host.h"
#include "native/tunnel_channel.h"
#include "native/xray/windows_xray_logs.h"
#include "ui/app_user_banners.h"

#include "shell/shell_netns.h"
#include "support/child_run.h"
#include "support/run_task.h"

using namespace std::chrono_literals;

namespace mirvo::test {
namespace ping_sweep_netns {

constexpr char kInsideAction[] = "ping-sweep-netns";
constexpr char kUuid[] = "5783a3e7-e373-51cd-8642-c83782b807c5";
constexpr char kVmessAddress[] = "203.0.113.1"; // the server the VPN connects to
constexpr char kSweptAddress[] = "203.0.113.4"; // the same servers under the address the sweeps measure
constexpr char kCleanTls[] = "203.0.113.2";
constexpr char kBlockedTls[] = "203.0.113.3";
// Fetched through each server by the proxy pings, reached only through the server namespace.
constexpr char kProbePage[] = "http://198.51.100.1:8080/";

// A TLS web server answering every request on one connection, for the raw TSPU probe.
constexpr char kTlsServer[] = R"(import http.server, ssl, sys, threading
class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Length", "2")
        self.end_headers()
        self.wfile.write(b"ok")
    def log_message(self, *args):
        pass
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(sys.argv[1], sys.argv[2])
servers = []
for address in sys.argv[3:]:
    server = http.server.ThreadingHTTPServer((address, 443), Handler)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
print("listening", flush=True)
threading.Event().wait()
)";

SubscriptionServer vmess(const QString &name, const QString &host, int port)
{
    SubscriptionServer server;
    server.protocol = QStringLiteral("vmess");
    server.host = host;
    server.port = port;
    server.name = name;
    server.raw = vmessShareLink(name, host, port, kUuid);
    return server;
}

SubscriptionServer tlsServer(const QString &name, const QString &host)
{
    SubscriptionServer server;
    server.protocol = QStringLiteral("vless");
    server.host = host;
    server.port = 443;
    server.name = name;
    server.raw = QStringLiteral("vless://%1@%2:443?type=tcp&security=tls&sni=probe.test#%3").arg(kUuid, host, name);
    return server;
}

class PingSweepNetns : public ShellNetnsTest {};

TEST_F(PingSweepNetns, SweepsWithTheVpnOffAndOnAndTheTspuCheck)
{
    if (const std::optional<QString> skip = skipReason({"v2ray", "nft", "openssl", "python3"}))
        GTEST_SKIP() << skip->toStdString();
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ(makeNamespaces("mv42", {kVmessAddress, kCleanTls, kBlockedTls, kSweptAddress, "198.51.100.1"}), "");
    // The middlebox: once a connection to the blocked server has carried 16 KB, nothing more passes.
    ASSERT_EQ(runTool("ip", {"netns", "exec", m_server, "nft", "-f", "-"},
                  "table inet middlebox {\n chain input {\n  type filter hook input priority 0;\n"
                  "  ip daddr 203.0.113.3 tcp dport 443 ct original bytes > 16384 drop\n }\n}\n"),
        "");

    Json inbounds = Json::array();
    for (int port : {20001, 20002})
        inbounds.push_back(vmessInbound(QStringLiteral("0.0.0.0"), port, kUuid));
    ASSERT_EQ(startV2ray(inbounds), "");
    ASSERT_EQ(startInServer({"python3", "-m", "http.server", "8080", "--bind", "198.51.100.1"}), "");

    const QString cert = m_dir.filePath("cert.pem");
    const QString key = m_dir.filePath("key.pem");
    ASSERT_FALSE(runTool("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                                        "-keyout", key, "-out", cert, "-days", "1", "-subj", "/CN=probe.test"})
                     .startsWith("(exit"));
    const QString script = m_dir.filePath("tls_server.py");
    writeBytes(script, kTlsServer);
    ASSERT_EQ(startInServer({"python3", script, cert, key, kCleanTls, kBlockedTls}, "listening"), "");

    expectInsidePasses("InsidePingSweep.*", kInsideAction, "3 tests", 400000);
}

// --- Inside the client namespace --------------------------------------------------------------

class InsidePingSweep : public InsideShellNetns {
protected:
    void SetUp() override
    {
        if (childAction() != QLatin1String(kInsideAction))
            GTEST_SKIP() << "runs only inside the namespace PingSweepNetns makes";
        startShell();
        ASSERT_FALSE(HasFatalFailure());
        shell->settings._httpPingProbeUrl = QString::fromLatin1(kProbePage);

        home = vmess(QStringLiteral("home"), kVmessAddress, 20001);
        live1 = vmess(QStringLiteral("live one"), kSweptAddress, 20001);
        live2 = vmess(QStringLiteral("live two"), kSweptAddress, 20002);
        dead = vmess(QStringLiteral("dead"), kSweptAddress, 20003);
        SubscriptionEntry connected;
        connected.id = QStringLiteral("home");
        connected.parsed.servers = {home};
        SubscriptionEntry pings;
        pings.id = QStringLiteral("pings");
        pings.parsed.servers = {live1, live2, dead};
        SubscriptionEntry tspu;
        tspu.id = QStringLiteral("tspu");
        tspu.parsed.servers = {tlsServer(QStringLiteral("clean"), kCleanTls), tlsServer(QStringLiteral("blocked"), kBlockedTls)};
        shell->subs._subscriptions = {connected, pings, tspu};
        shell->subs._selectedServerRaw = home.raw;
    }

    void TearDown() override
    {
        if (childAction() == QLatin1String(kInsideAction)) {
            Ui41Host::instance().detach(shell.get());
            stopShell();
        }
    }

    std::optional<int> msOf(const SubscriptionServer &s) const { return shell->pings._pingMsByRaw.value(s.raw.trimmed()); }
    void expectLiveTimedAndDeadSilent()
    {
        EXPECT_GT(msOf(live1).value_or(0), 0) << probeLog().toStdString();
        EXPECT_GT(msOf(live2).value_or(0), 0);
        EXPECT_TRUE(shell->pings._pingMsByRaw.contains(dead.raw));
        EXPECT_EQ(msOf(dead), std::nullopt);
        EXPECT_EQ(AppUserBanners::instance().text(), QStringLiteral("2 of 3 servers responded")) << probeLog().toStdString();
    }
    // The longest probe time a user can choose, for the sweeps: a probe through a core started on
    // a loaded machine gets all the time the program allows, and the dead server, refused at once,
    // costs none of it. (The TSPU check reads a stall by this time, so it keeps the default.)
    void giveProbesTheLongestTime() { shell->settings._pingTimeoutSec = 15; }
    QString probeLog() const { return readText(windowsXrayLogsDirectory() + QStringLiteral("/mirvo_proxy_ping_probe.log")); }
    void connect()
    {
        runTask(shell->_toggleVpn(), 120s);
        ASSERT_TRUE(shell->conn._vpnConnected) << diagLog().toStdString();
    }

    SubscriptionServer home;
    SubscriptionServer live1;
    SubscriptionServer live2;
    SubscriptionServer dead;
};

TEST_F(InsidePingSweep, WithTheVpnOffLiveServersAreTimedAndTheDeadOneIsNot)
{
    // The servers page's cells as the sweep goes: each live row measured, then a green latency.
    giveProbesTheLongestTime();
    Ui41Host::instance().attach(shell.get());
    ServerRows41Model rows;
    const int liveRow = rows.rowOfRaw(live1.raw);
    ASSERT_GE(liveRow, 0);
    QStringList cells;
    QObject::connect(&rows, &QAbstractItemModel::dataChanged, &rows, [&] {
        const QString cell = rows.data(rows.index(liveRow), ServerRows41Model::CellRole).toString();
        if (cells.isEmpty() || cells.last() != cell)
            cells.append(cell);
    });
    runTask(shell->_runServerPingSweep(QStringLiteral("pings")), 120s);
    expectLiveTimedAndDeadSilent();
    EXPECT_FALSE(probeLog().contains(QStringLiteral("off-path")));
    EXPECT_TRUE(cells.contains(QStringLiteral("measuring"))) << cells.join(u',').toStdString();
    EXPECT_EQ(cells.value(cells.size() - 1), QStringLiteral("ping")) << cells.join(u',').toStdString();
    EXPECT_EQ(rows.data(rows.index(liveRow), ServerRows41Model::DotColorRole).value<QColor>(), QColor::fromRgba(0xFF34C759));
}

TEST_F(InsidePingSweep, WithTheVpnOnTheSweepGoesAroundTheTunnelOrTakesItDownAndBack)
{
    giveProbesTheLongestTime();
    Ui41Host::instance().attach(shell.get());
    ServerRows41Model rows;
    const int homeRow = rows.rowOfRaw(home.raw);
    EXPECT_FALSE(rows.data(rows.index(homeRow), ServerRows41Model::ActiveRole).toBool());
    connect();
    EXPECT_TRUE(rows.data(rows.index(homeRow), ServerRows41Model::ActiveRole).toBool()) << "the active-tunnel look";
    const QDateTime since = *shell->conn._vpnConnectedSince;
    runTask(shell->_runServerPingSweep(QStringLiteral("pings")), 120s);
    expectLiveTimedAndDeadSilent();
    EXPECT_TRUE(probeLog().contains(QStringLiteral("win ping bypass routes added=1 of 1 (already routed 0)")))
        << probeLog().toStdString();
    EXPECT_TRUE(probeLog().contains(QStringLiteral("win sweep ping bypass routes cleared")));
    EXPECT_TRUE(shell->conn._vpnConnected);
    EXPECT_EQ(shell->conn._vpnConnectedSince, since);

    // The connected server's own address already goes around the tunnel: no route is asked for it,
    // and the VPN stays up.
    runTask(shell->_runServerPingSweep(QStringLiteral("home")), 120s);
    EXPECT_GT(msOf(home).value_or(0), 0);
    EXPECT_TRUE(probeLog().contains(QStringLiteral("win ping bypass routes added=0 of 0 (already routed 1)")))
        << probeLog().toStdString();
    EXPECT_FALSE(probeLog().contains(QStringLiteral("vpn-on ping via off-path")));
    EXPECT_EQ(shell->conn._vpnConnectedSince, since);

    // A host of another subscription that cannot be resolved gets no answer; the others go around
    // the tunnel, which stays up.
    SubscriptionServer unknown = vmess(QStringLiteral("nowhere"), QStringLiteral("unknown"), 443);
    shell->subs._subscriptions[1].parsed.servers.append(unknown);
    runTask(shell->_runServerPingSweep(QStringLiteral("pings")), 180s);
    EXPECT_TRUE(probeLog().contains(QStringLiteral("unresolved → no answer, the VPN stays")))
        << probeLog().toStdString();
    EXPECT_FALSE(probeLog().contains(QStringLiteral("vpn-on ping via off-path")));
    EXPECT_GT(msOf(live1).value_or(0), 0);
    EXPECT_EQ(msOf(dead), std::nullopt);
    EXPECT_EQ(msOf(unknown), std::nullopt);
    EXPECT_EQ(AppUserBanners::instance().text(), QStringLiteral("2 of 4 servers responded")) << probeLog().toStdString();
    EXPECT_EQ(shell->conn._vpnConnectedSince, since);

    // One in the current subscription: no route for anyone, the VPN goes down for the sweep and
    // comes back silently with its old uptime.
    shell->subs._subscriptions[0].parsed.servers.append(unknown);
    runTask(shell->_runServerPingSweep(QStringLiteral("home")), 180s);
    const QString log = probeLog();
    EXPECT_TRUE(log.contains(QStringLiteral("unresolved → fallback to vpn-off"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("vpn-on ping restore VPN reason=done"))) << log.toStdString();
    EXPECT_GT(msOf(home).value_or(0), 0);
    EXPECT_EQ(AppUserBanners::instance().text(), QStringLiteral("1 of 2 servers responded")) << probeLog().toStdString();
    EXPECT_TRUE(waitUntil([&] { return shell->conn._vpnConnected && !shell->pings._pingViaOffPath; }, 60s));
    EXPECT_EQ(shell->conn._vpnConnectedSince, since) << "the uptime goes on from before the sweep";
    EXPECT_FALSE(shell->pings._holdNePoll);
    EXPECT_FALSE(shell->pings._pingSweepMode);

    runTask(shell->_toggleVpn(), 60s);
    EXPECT_FALSE(shell->conn._vpnConnected);
    EXPECT_FALSE(rows.data(rows.index(homeRow), ServerRows41Model::ActiveRole).toBool()) << "dropped with the tunnel";
}

TEST_F(InsidePingSweep, TheTspuCheckReadsTheServerBehindTheDropAsBlocked)
{
    runTask(shell->_runTspuSweep(QStringLiteral("tspu")), 180s);
    const QString log = VpnSystemLog::instance().lines().join(QLatin1Char('\n'));
    EXPECT_TRUE(log.contains(QStringLiteral("ТСПУ: blocked [203.0.113.3:443 sni=probe.test]"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("→ БАН ТСПУ"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("ТСПУ: clean [203.0.113.2:443 sni=probe.test]"))) << log.toStdString();
    EXPECT_EQ(AppUserBanners::instance().text(), QStringLiteral("TSPU check: OK 1, ban 1, not checked 0")) << log.toStdString();
}

} // namespace ping_sweep_netns
} // namespace mirvo::test
