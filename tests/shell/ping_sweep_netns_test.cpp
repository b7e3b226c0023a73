// Ping sweeps and the TSPU check end to end: the shell controller with the stand-in core and the
// runner's net-probe handler, against v2ray servers and TLS servers in two network namespaces made
// for the purpose ("mv42c<pid>" for the client, "mv42s<pid>" for the servers, joined by a veth
// pair that exists only inside them). The client side is this program again, run inside the
// client namespace. One TLS server sits behind a rule that drops its traffic after 16 KB, as a
// blocking middlebox does.
#include "core/base64.h"
#include "data/app_preferences.h"
#include "data/encrypted_file_secure_store.h"
#include "data/mirvo_secure_storage.h"
#include "diagnostics/vpn_system_log.h"
#include "features/shell/main_shell_state.h"
#include "features/v41/shell/server_rows41_model.h"
#include "features/v41/shell/ui41_host.h"
#include "native/tunnel_channel.h"
#include "native/xray/windows_xray_logs.h"
#include "runner/net_probe_handler.h"
#include "ui/app_user_banners.h"

#include "native/core_double_fixture.h"
#include "runner/runner_shell_end.h"
#include "shell/shell_fixture.h"
#include "support/child_run.h"
#include "support/run_task.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <unistd.h>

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

QString runTool(const QString &program, const QStringList &arguments, const QByteArray &input = {})
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(15000)) {
        process.kill();
        process.waitForFinished();
        return QStringLiteral("(timed out)");
    }
    const QString output = QString::fromUtf8(process.readAll());
    return process.exitCode() == 0 ? output : QStringLiteral("(exit %1) ").arg(process.exitCode()) + output;
}

SubscriptionServer vmess(const QString &name, const QString &host, int port)
{
    const Json link = {{"v", "2"}, {"ps", toStdString(name)}, {"add", toStdString(host)}, {"port", std::to_string(port)},
        {"id", kUuid}, {"aid", "0"}, {"scy", "auto"}, {"net", "tcp"}, {"type", "none"}, {"tls", ""}};
    SubscriptionServer server;
    server.protocol = QStringLiteral("vmess");
    server.host = host;
    server.port = port;
    server.name = name;
    server.raw = QStringLiteral("vmess://") + base64Encode(jsonCompactBytes(link));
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

class PingSweepNetns : public ::testing::Test {
protected:
    void TearDown() override
    {
        for (QProcess *process : {&m_engine, &m_web, &m_tls}) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished();
            }
        }
        for (const QString &ns : {m_client, m_server}) {
            if (!ns.isEmpty())
                runTool("ip", {"netns", "del", ns});
        }
    }

    QString m_client;
    QString m_server;
    QTemporaryDir m_dir;
    QProcess m_engine;
    QProcess m_web;
    QProcess m_tls;
};

TEST_F(PingSweepNetns, SweepsWithTheVpnOffAndOnAndTheTspuCheck)
{
    if (!childAction().isEmpty())
        GTEST_SKIP() << "already inside a namespace";
    if (geteuid() != 0)
        GTEST_SKIP() << "network namespaces need root; CI runs the tests as root";
    for (const char *tool : {"v2ray", "nft", "openssl", "python3"})
        ASSERT_FALSE(QStandardPaths::findExecutable(tool).isEmpty()) << tool << " is missing: run scripts/setup.sh";

    const QString id = QString::number(getpid());
    ASSERT_EQ(runTool("ip", {"netns", "add", "mv42c" + id}), "");
    m_client = "mv42c" + id;
    ASSERT_EQ(runTool("ip", {"netns", "add", "mv42s" + id}), "");
    m_server = "mv42s" + id;
    ASSERT_EQ(runTool("ip", {"link", "add", "c0", "netns", m_client, "type", "veth", "peer", "name", "s0", "netns", m_server}), "");
    ASSERT_EQ(runTool("ip", {"-n", m_client, "-batch", "-"},
                  "addr add 10.200.1.2/24 dev c0\nlink set c0 up\nlink set lo up\nroute add default via 10.200.1.1\n"),
        "");
    ASSERT_EQ(runTool("ip", {"-n", m_server, "-batch", "-"},
                  "addr add 10.200.1.1/24 dev s0\nlink set s0 up\nlink set lo up\naddr add 203.0.113.1/32 dev lo\n"
                  "addr add 203.0.113.2/32 dev lo\naddr add 203.0.113.3/32 dev lo\naddr add 203.0.113.4/32 dev lo\n"
                  "addr add 198.51.100.1/32 dev lo\n"),
        "");
    // The middlebox: once a connection to the blocked server has carried 16 KB, nothing more passes.
    ASSERT_EQ(runTool("ip", {"netns", "exec", m_server, "nft", "-f", "-"},
                  "table inet middlebox {\n chain input {\n  type filter hook input priority 0;\n"
                  "  ip daddr 203.0.113.3 tcp dport 443 ct original bytes > 16384 drop\n }\n}\n"),
        "");

    Json inbounds = Json::array();
    for (int port : {20001, 20002})
        inbounds.push_back({{"listen", "0.0.0.0"}, {"port", port}, {"protocol", "vmess"},
            {"settings", {{"clients", Json::array({{{"id", kUuid}, {"alterId", 0}}})}}}});
    const Json server = {{"log", {{"loglevel", "warning"}}}, {"inbounds", inbounds},
        {"outbounds", Json::array({{{"protocol", "freedom"}}})}};
    const QString serverConfig = m_dir.filePath("server.json");
    writeBytes(serverConfig, jsonCompactBytes(server));
    m_engine.setProcessChannelMode(QProcess::MergedChannels);
    m_engine.start("ip", {"netns", "exec", m_server, QStandardPaths::findExecutable("v2ray"), "-config", serverConfig});
    QByteArray engineOutput;
    for (int i = 0; i < 50 && !engineOutput.contains(" started"); ++i) {
        m_engine.waitForReadyRead(100);
        engineOutput += m_engine.readAll();
    }
    ASSERT_TRUE(engineOutput.contains(" started")) << engineOutput.toStdString();
    m_web.setWorkingDirectory(m_dir.path());
    m_web.start("ip", {"netns", "exec", m_server, "python3", "-m", "http.server", "8080", "--bind", "198.51.100.1"});
    ASSERT_TRUE(m_web.waitForStarted());

    const QString cert = m_dir.filePath("cert.pem");
    const QString key = m_dir.filePath("key.pem");
    ASSERT_FALSE(runTool("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                                        "-keyout", key, "-out", cert, "-days", "1", "-subj", "/CN=probe.test"})
                     .startsWith("(exit"));
    const QString script = m_dir.filePath("tls_server.py");
    writeBytes(script, kTlsServer);
    m_tls.setProcessChannelMode(QProcess::MergedChannels);
    m_tls.start("ip", {"netns", "exec", m_server, "python3", script, cert, key, kCleanTls, kBlockedTls});
    QByteArray tlsOutput;
    for (int i = 0; i < 50 && !tlsOutput.contains("listening"); ++i) {
        m_tls.waitForReadyRead(100);
        tlsOutput += m_tls.readAll();
    }
    ASSERT_TRUE(tlsOutput.contains("listening")) << tlsOutput.toStdString();

    const ChildOutcome inside = runChildTest(QStringLiteral("InsidePingSweep.*"), QString::fromLatin1(kInsideAction),
        QProcessEnvironment::systemEnvironment(), {"ip", "netns", "exec", m_client}, 400000);
    const std::string output = (inside.output + inside.errors).toStdString();
    EXPECT_EQ(inside.exitCode, 0) << output;
    EXPECT_FALSE(inside.crashed) << output;
    EXPECT_TRUE(inside.output.contains("[  PASSED  ] 3 tests")) << output;
}

// --- Inside the client namespace --------------------------------------------------------------

class InsidePingSweep : public CoreLibraryFixture {
protected:
    void SetUp() override
    {
        if (childAction() != QLatin1String(kInsideAction))
            GTEST_SKIP() << "runs only inside the namespace PingSweepNetns makes";
        CoreLibraryFixture::SetUp();
        useLibrary(standInCorePath());
        MirvoSecureStorage::setBackend(std::make_shared<EncryptedFileSecureStore>(path(QStringLiteral("secure"))));
        VpnSystemLog::instance().clear();
        AppUserBanners::instance().attachHost(&m_bannerHost);
        m_netProbe = std::make_unique<NetProbeHandler>(BinaryMessenger::platform());
        // The runner's own shell channel answers the window and tray calls of start-up.
        m_runner = std::make_unique<RunnerShellEnd>(path(QStringLiteral("autostart/mirvo.desktop")));
        shell = std::make_unique<MainShellState>();
        shell->_apiBaseUrl = kClosedLoopbackPanel;
        shell->initState();
        ASSERT_TRUE(waitUntil([&] { return shell->startup._bootstrapDone; }, 30s));
        shell->settings._smartVpnButtonMode = SmartVpnButtonMode::regular;
        shell->settings._vpnConnectionCheckIntervalSec = 0; // its endpoints lie outside these namespaces
        shell->settings._httpPingProbeUrl = QString::fromLatin1(kProbePage);
        runTask(AppPreferences().setVpnProminentDisclosureAccepted());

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
        if (childAction() != QLatin1String(kInsideAction))
            return;
        runTask(shell->_tunnel->stop(), 30s);
        Ui41Host::instance().detach(shell.get());
        shell->dispose();
        spinEventLoop(200ms);
        shell.reset();
        m_runner.reset();
        m_netProbe.reset();
        AppUserBanners::instance().detachHost(&m_bannerHost);
        MirvoSecureStorage::resetBackend();
        CoreLibraryFixture::TearDown();
    }

    std::optional<int> msOf(const SubscriptionServer &s) const { return shell->pings._pingMsByRaw.value(s.raw.trimmed()); }
    void expectLiveTimedAndDeadSilent()
    {
        EXPECT_GT(msOf(live1).value_or(0), 0) << probeLog().toStdString();
        EXPECT_GT(msOf(live2).value_or(0), 0);
        EXPECT_TRUE(shell->pings._pingMsByRaw.contains(dead.raw));
        EXPECT_EQ(msOf(dead), std::nullopt);
        EXPECT_EQ(AppUserBanners::instance().text(), QStringLiteral("2 of 3 servers responded"));
    }
    QString probeLog() const { return readText(windowsXrayLogsDirectory() + QStringLiteral("/mirvo_proxy_ping_probe.log")); }
    void connect()
    {
        runTask(shell->_toggleVpn(), 120s);
        ASSERT_TRUE(shell->conn._vpnConnected) << diagLog().toStdString();
    }

    QObject m_bannerHost;
    std::unique_ptr<NetProbeHandler> m_netProbe;
    std::unique_ptr<RunnerShellEnd> m_runner;
    std::unique_ptr<MainShellState> shell;
    SubscriptionServer home;
    SubscriptionServer live1;
    SubscriptionServer live2;
    SubscriptionServer dead;
};

TEST_F(InsidePingSweep, WithTheVpnOffLiveServersAreTimedAndTheDeadOneIsNot)
{
    // The servers page's cells as the sweep goes: each live row measured, then a green latency.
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

    // A host that cannot be resolved: no route for anyone, the VPN goes down for the sweep and
    // comes back silently with its old uptime.
    SubscriptionServer unknown = vmess(QStringLiteral("nowhere"), QStringLiteral("unknown"), 443);
    shell->subs._subscriptions[1].parsed.servers.append(unknown);
    runTask(shell->_runServerPingSweep(QStringLiteral("pings")), 180s);
    const QString log = probeLog();
    EXPECT_TRUE(log.contains(QStringLiteral("unresolved → fallback to vpn-off"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("vpn-on ping restore VPN reason=done"))) << log.toStdString();
    EXPECT_GT(msOf(live1).value_or(0), 0);
    EXPECT_EQ(msOf(dead), std::nullopt);
    EXPECT_EQ(AppUserBanners::instance().text(), QStringLiteral("2 of 4 servers responded"));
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
