// The tunnel facade and the probes end to end: the facade's start pipeline, the runner's net-probe
// handler, the stand-in core and a v2ray server, in two network namespaces made for the purpose
// ("mv25c<pid>" for the client, "mv25s<pid>" for the server, joined by a dual-stack veth pair that
// exists only inside them).
//
// The server namespace runs v2ray (vmess and trojan) on 203.0.113.1; the core library tests' echo
// agent, which answers HTTP on port 8080 (and 53) and datagrams on ports 9000 and 53 with the
// address it saw, on every address (198.51.100.1, fd20:2::1, the gateway 192.168.200.1, the public
// resolver 1.1.1.1); and this
// program again with 1 MiB on 198.51.100.1:8081 and two kept-alive TLS services on 203.0.113.1,
// port 8443 behind a filter that drops a connection's packets once 16 KB have passed (a DPI box
// freezing the flow) and port 8444 unfiltered. Through the tunnel the echo sees the server's own
// address; directly it sees the client's 192.168.200.2 (fd20::2). The server counts every packet the
// client sends over the link besides its connections to the proxy ports.
#include "core/base64.h"
#include "data/app_preferences.h"
#include "domain/tspu_probe_models.h"
#include "native/host_resolver.h"
#include "native/net_probe_channel.h"
#include "native/net_probe_tcp_connect_prober.h"
#include "native/tunnel_channel.h"
#include "native/xray/windows_tspu_probe.h"
#include "native/xray/windows_xray_logs.h"
#include "runner/net_probe_handler.h"
#include "services/server_host_probe_service.h"
#include "services/server_ping_service.h"

#include "native/core_double_fixture.h"
#include "native/qstring_print.h"
#include "netns_agent_client.h"
#include "support/run_task.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <QCoroNetworkReply>

#include <signal.h>
#include <unistd.h>

#include <thread>

using namespace mirvo;
using namespace mirvo::test;
using namespace std::chrono_literals;

namespace {

// Set for the copy of this program that runs inside the client namespace: its name.
constexpr char kInsideVariable[] = "MIRVO_TEST_TUNNEL_START_NETNS";
constexpr char kServerVariable[] = "MIRVO_TEST_TUNNEL_START_SERVER";
// The outer test's own folder (its server document holds every password), left out of the scan
// for files that keep a credential.
constexpr char kScratchVariable[] = "MIRVO_TEST_TUNNEL_START_SCRATCH";
// Set for the copy that serves in the server namespace: the folder holding its TLS certificate.
constexpr char kServeVariable[] = "MIRVO_TEST_TUNNEL_START_SERVE";
// Set for the copy that holds a tunnel until it is killed.
constexpr char kHoldVariable[] = "MIRVO_TEST_TUNNEL_START_HOLD";
constexpr char kLeakTable[] = "mv25watch";
constexpr char kUuid[] = "5783a3e7-e373-51cd-8642-c83782b807c5";
constexpr char kServerAddress[] = "203.0.113.1";
// Outside 10.0.0.0/8, which the runner's connect probe takes for a tunnel's source.
constexpr char kClientAddress[] = "192.168.200.2";
constexpr char kGateway[] = "192.168.200.1";
// A resolver the tunnel's documents name (the echo answers there too).
constexpr char kPublicResolver[] = "1.1.1.1";
constexpr char kEchoUrl[] = "http://198.51.100.1:8080/";
constexpr char kEcho6Url[] = "http://[fd20:2::1]:8080/";
constexpr char kMibUrl[] = "http://198.51.100.1:8081/mib";
constexpr int kFrozenTlsPort = 8443;
constexpr int kCleanTlsPort = 8444;

std::string envText(const char *name)
{
    return qEnvironmentVariable(name).toStdString();
}

// The password of the trojan user the killed program connects with: unique to the run, so that a
// file keeping it can only have been written by the client.
QString holderSecret()
{
    return QStringLiteral("mv25-holder-") + qEnvironmentVariable(kServerVariable);
}

QString vmessLink()
{
    const Json link = {{"v", "2"}, {"ps", "netns vmess"}, {"add", kServerAddress}, {"port", "20001"}, {"id", kUuid},
        {"aid", "0"}, {"scy", "auto"}, {"net", "tcp"}, {"type", "none"}, {"tls", ""}};
    return QStringLiteral("vmess://") + base64Encode(jsonCompactBytes(link));
}

QString trojanLink(const QString &password = QStringLiteral("secret"), int port = 20003)
{
    return QStringLiteral("trojan://%1@%2:%3?security=tls&sni=mirvo.test&allowInsecure=1&type=tcp#netns")
        .arg(password, QString::fromLatin1(kServerAddress))
        .arg(port);
}

// --- The outer test: namespaces, the server side, and this program again inside the client ----

class TunnelStartNetns : public ::testing::Test {
protected:
    void TearDown() override
    {
        if (m_service.state() != QProcess::NotRunning) {
            m_service.kill();
            m_service.waitForFinished();
        }
        m_echo.reset();
        m_engine.reset();
        m_net.reset();
    }

    std::unique_ptr<NetnsPair> m_net;
    QTemporaryDir m_dir;
    std::unique_ptr<corelib::ChildProcess> m_engine;
    std::unique_ptr<corelib::ChildProcess> m_echo;
    QProcess m_service;
};

TEST_F(TunnelStartNetns, StartsStopsLeaksNothingAndProbesThroughTheFacade)
{
    for (const char *inner : {kInsideVariable, kServeVariable, kHoldVariable}) {
        if (qEnvironmentVariableIsSet(inner))
            GTEST_SKIP() << "already inside a namespace";
    }
    if (const std::string skip = netnsSkipReason(true); !skip.empty())
        GTEST_SKIP() << skip;
    if (const std::string missing = netnsMissingPrerequisite(); !missing.empty())
        FAIL() << missing;

    m_net = std::make_unique<NetnsPair>("mv25",
        "addr add 192.168.200.2/24 dev c0\naddr add fd20::2/64 dev c0 nodad\nlink set c0 up\nlink set lo up\n"
        "route add default via 192.168.200.1\nroute add default via fd20::1\n",
        "addr add 192.168.200.1/24 dev s0\naddr add fd20::1/64 dev s0 nodad\nlink set s0 up\nlink set lo up\n"
        "addr add 198.51.100.1/32 dev lo\naddr add 203.0.113.1/32 dev lo\naddr add fd20:2::1/128 dev lo\n"
        "addr add 1.1.1.1/32 dev lo\n");
    ASSERT_TRUE(m_net->problem().empty()) << m_net->problem();
    const std::string &client = m_net->client();
    const std::string &server = m_net->server();
    ASSERT_EQ(m_net->watchLeaks(kLeakTable, kClientAddress, "{ 20001, 20003 }"), "");
    // The path to port 8443 goes dark once a connection has carried 16 KB.
    ASSERT_EQ(runInNetns(server, {"sysctl", "-qw", "net.netfilter.nf_conntrack_acct=1"}).exitCode, 0);
    const auto freeze = corelib::runCommand({"ip", "netns", "exec", server, "nft", "-f", "-"},
        "table inet mv25dpi {\n chain pre {\n  type filter hook prerouting priority 0; policy accept;\n"
        "  tcp dport "
            + std::to_string(kFrozenTlsPort) + " ct bytes > 16384 drop\n }\n}\n");
    ASSERT_EQ(freeze.exitCode, 0) << freeze.output;

    // The server engine: vmess and trojan (TLS with a certificate made now, which the TLS
    // services use too).
    const auto certificate = corelib::runCommand({"v2ctl", "cert", "--domain=mirvo.test"});
    const auto cert = parseJsonObject(QString::fromStdString(certificate.output));
    ASSERT_TRUE(cert.has_value()) << certificate.output;
    QStringList pem[2];
    for (int i = 0; i < 2; ++i) {
        for (const Json &line : (*cert)[i == 0 ? "certificate" : "key"])
            pem[i].append(fromStdString(line.get<std::string>()));
    }
    writeBytes(m_dir.filePath("tls.crt"), pem[0].join(u'\n').toUtf8());
    writeBytes(m_dir.filePath("tls.key"), pem[1].join(u'\n').toUtf8());
    const Json serverDocument = {
        {"log", {{"loglevel", "warning"}}},
        {"inbounds",
            Json::array({
                {{"listen", kServerAddress}, {"port", 20001}, {"protocol", "vmess"},
                    {"settings", {{"clients", Json::array({{{"id", kUuid}, {"alterId", 0}}})}}}},
                {{"listen", kServerAddress}, {"port", 20003}, {"protocol", "trojan"},
                    {"settings",
                        {{"clients",
                            Json::array({{{"password", "secret"}},
                                {{"password", "mv25-holder-" + server}}})}}},
                    {"streamSettings", {{"security", "tls"}, {"tlsSettings", {{"certificates", Json::array({*cert})}}}}}},
            })},
        {"outbounds", Json::array({{{"protocol", "freedom"}}})},
    };
    const QString serverConfig = m_dir.filePath("server.json");
    writeBytes(serverConfig, jsonCompactBytes(serverDocument));
    corelib::SpawnOptions engine;
    engine.argv = {corelib::findProgram("ip"), "netns", "exec", server, corelib::findProgram("v2ray"), "-config",
        serverConfig.toStdString()};
    m_engine = std::make_unique<corelib::ChildProcess>(engine);
    ASSERT_EQ(awaitEngineStarted(*m_engine), "");

    m_echo = startNetnsAgent(server, "echo");
    ASSERT_EQ(readChildLine(*m_echo, kPatienceMs), "READY");

    // The download and the TLS services: this program again, in the server namespace.
    QProcessEnvironment serveEnv = QProcessEnvironment::systemEnvironment();
    serveEnv.insert(kServeVariable, m_dir.path());
    m_service.setProcessEnvironment(serveEnv);
    m_service.setProcessChannelMode(QProcess::MergedChannels);
    m_service.start("ip", {"netns", "exec", QString::fromStdString(server), QCoreApplication::applicationFilePath(),
                              "--gtest_filter=TunnelStartService.*"});
    QByteArray serviceOutput;
    // A sanitised test program can take many seconds to start on a loaded machine.
    for (QDeadlineTimer ready(60000); !ready.hasExpired() && !serviceOutput.contains("SERVING");) {
        m_service.waitForReadyRead(100);
        serviceOutput += m_service.readAll();
    }
    ASSERT_TRUE(serviceOutput.contains("SERVING")) << serviceOutput.toStdString();

    QProcess inside;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(kInsideVariable, QString::fromStdString(client));
    env.insert(kServerVariable, QString::fromStdString(server));
    env.insert(kScratchVariable, m_dir.path());
    inside.setProcessEnvironment(env);
    inside.setProcessChannelMode(QProcess::MergedChannels);
    inside.start("ip", {"netns", "exec", QString::fromStdString(client), QCoreApplication::applicationFilePath(),
                           "--gtest_filter=InsideTunnelStart.*"});
    const bool finished = inside.waitForFinished(420000);
    if (!finished) {
        inside.kill();
        inside.waitForFinished();
    }
    const QString output = QString::fromUtf8(inside.readAll());
    ASSERT_TRUE(finished) << output.toStdString();
    EXPECT_EQ(inside.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ]")) << output.toStdString();
    EXPECT_FALSE(output.contains("[  SKIPPED ]")) << output.toStdString();
}

// --- The download and TLS services in the server namespace --------------------------------------

// Answers every request of a connection with a short answer and keeps the connection open, as a
// web server behind a proxy's TLS does.
void answerKeptAlive(QTcpSocket *socket)
{
    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
        QByteArray pending = socket->property("pending").toByteArray() + socket->readAll();
        qsizetype end;
        while ((end = pending.indexOf("\r\n\r\n")) >= 0) {
            pending.remove(0, end + 4);
            socket->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
        }
        socket->setProperty("pending", pending);
    });
}

TEST(TunnelStartService, ServesUntilStopped)
{
    if (!qEnvironmentVariableIsSet(kServeVariable))
        GTEST_SKIP() << "runs only as the service of TunnelStartNetns";
    const QDir folder(qEnvironmentVariable(kServeVariable));
    QTcpServer download;
    ASSERT_TRUE(download.listen(QHostAddress(QStringLiteral("198.51.100.1")), 8081));
    QObject::connect(&download, &QTcpServer::newConnection, [&download] {
        while (QTcpSocket *socket = download.nextPendingConnection()) {
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                if (!socket->peek(4096).contains("\r\n\r\n"))
                    return;
                socket->readAll();
                socket->write("HTTP/1.1 200 OK\r\nContent-Length: 1048576\r\nConnection: close\r\n\r\n"
                    + QByteArray(1 << 20, 'x'));
                socket->disconnectFromHost();
            });
        }
    });

    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(QSslCertificate(readText(folder.filePath("tls.crt")).toUtf8()));
    // v2ctl labels its elliptic-curve key as an RSA one: the key is read from its DER body.
    QByteArray keyBody;
    for (const QString &line : readText(folder.filePath("tls.key")).split(u'\n')) {
        if (!line.startsWith(u'-'))
            keyBody += line.toLatin1();
    }
    tls.setPrivateKey(QSslKey(QByteArray::fromBase64(keyBody), QSsl::Ec, QSsl::Der));
    ASSERT_FALSE(tls.privateKey().isNull());
    std::vector<std::unique_ptr<QSslServer>> tlsServers;
    for (const int port : {kFrozenTlsPort, kCleanTlsPort}) {
        auto &server = tlsServers.emplace_back(std::make_unique<QSslServer>());
        server->setSslConfiguration(tls);
        ASSERT_TRUE(server->listen(QHostAddress(QString::fromLatin1(kServerAddress)), quint16(port)));
        QObject::connect(server.get(), &QTcpServer::pendingConnectionAvailable, [s = server.get()] {
            while (QTcpSocket *socket = s->nextPendingConnection())
                answerKeptAlive(socket);
        });
    }
    printf("SERVING\n");
    fflush(stdout);
    QEventLoop loop;
    QTimer::singleShot(420000, &loop, &QEventLoop::quit);
    loop.exec();
}

// --- The client side, inside the client namespace -----------------------------------------------

class InsideTunnelStart : public CoreLibraryFixture {
protected:
    void SetUp() override
    {
        if (!qEnvironmentVariableIsSet(kInsideVariable))
            GTEST_SKIP() << "runs only inside the namespace TunnelStartNetns makes";
        CoreLibraryFixture::SetUp();
        useLibrary(standInCorePath());
        m_runner = std::make_unique<NetProbeHandler>(BinaryMessenger::platform());
    }
    void TearDown() override
    {
        if (!qEnvironmentVariableIsSet(kInsideVariable))
            return;
        m_runner.reset();
        CoreLibraryFixture::TearDown();
    }

    // The host route the runner keeps for the proxy server, as the routing table lists it.
    static bool serverRouteExists()
    {
        const auto routes = corelib::runCommand({"ip", "-o", "-4", "route", "show", "table", "all"});
        return QString::fromStdString(routes.output)
            .split(u'\n')
            .filter(QRegularExpression(QStringLiteral("^203\\.0\\.113\\.1 .* dev c0")))
            .size()
            > 0;
    }

    // The body of a GET, or the failure.
    static QString get(const QString &url, std::chrono::milliseconds timeout = 8s)
    {
        QNetworkAccessManager manager;
        QNetworkRequest request {QUrl(url)};
        request.setTransferTimeout(int(timeout.count()));
        auto fetch = [&]() -> QCoro::Task<QString> {
            QNetworkReply *reply = co_await manager.get(request);
            reply->deleteLater();
            if (reply->error() != QNetworkReply::NoError)
                co_return QStringLiteral("failed: ") + reply->errorString();
            co_return QString::fromLatin1(reply->readAll());
        };
        try {
            return runTask(fetch(), timeout + 10s);
        } catch (const std::exception &e) {
            return QStringLiteral("failed: ") + QString::fromUtf8(e.what());
        }
    }

    // What the echo's datagram port at address:port answered, "no answer" or "refused: …". Where
    // no answer is expected, fewer tries keep the wait short.
    static std::string udpEcho(const std::string &address, int port, int tries = 6)
    {
        auto agent = startNetnsAgent(envText(kInsideVariable), "udp", {}, {address, std::to_string(port), std::to_string(tries)});
        return readChildLine(*agent, kPatienceMs);
    }

    // Packets that left over the link outside the tunnel since the last call.
    static long long leakedPackets() { return readLeakCounter(envText(kServerVariable), kLeakTable); }

    // The stop leaves nothing of a core here (neither its TUN nor its nftables table), and both
    // families go direct again.
    static void expectStopRestoresTheDirectPath(TunnelChannel &tunnel)
    {
        EXPECT_TRUE(runTask(tunnel.stop(), 30s));
        EXPECT_NE(corelib::runCommand({"ip", "link", "show", TunnelChannel::kTunInterfaceName}).exitCode, 0);
        EXPECT_NE(corelib::runCommand({"nft", "list", "table", "inet", "mirvo_core"}).exitCode, 0);
        EXPECT_EQ(get(kEchoUrl), kClientAddress);
        EXPECT_EQ(get(kEcho6Url), "fd20::2");
    }

    static bool processGone(qint64 pid)
    {
        const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
        return stat.empty() || stat.find(") Z") != std::string::npos;
    }

    static TunnelStartParams params(const QString &raw, bool applyToRunning = false)
    {
        TunnelStartParams p;
        p.raw = raw;
        p.serverLabel = QStringLiteral("netns");
        p.applyToRunningCore = applyToRunning;
        return p;
    }

    void startOrFail(TunnelChannel &tunnel, const QString &link)
    {
        try {
            runTask(tunnel.start(params(link)), 90s);
        } catch (const TunnelStartException &e) {
            FAIL() << e.message().toStdString() << "\n" << diagLog().toStdString();
        }
    }

    std::unique_ptr<NetProbeHandler> m_runner;
};

// The facade with its engine in reach.
class EngineTunnelChannel : public TunnelChannel {
public:
    using TunnelChannel::xray;
};

// Route and link changes in this namespace, in the order the kernel made them.
class NetlinkMonitor {
public:
    NetlinkMonitor()
    {
        m_monitor.setProcessChannelMode(QProcess::MergedChannels);
        m_monitor.start(QStringLiteral("ip"), {QStringLiteral("-o"), QStringLiteral("monitor"), QStringLiteral("route"), QStringLiteral("link")});
        // Ready once it reports a change made after it began to listen.
        m_monitor.waitForStarted();
        for (QDeadlineTimer ready(test::kPatience); !m_output.contains("192.0.2.77") && !ready.hasExpired();) {
            corelib::runCommand({"ip", "route", "add", "192.0.2.77/32", "via", kGateway});
            corelib::runCommand({"ip", "route", "del", "192.0.2.77/32"});
            m_monitor.waitForReadyRead(100);
            m_output += m_monitor.readAll();
        }
    }
    ~NetlinkMonitor()
    {
        m_monitor.kill();
        m_monitor.waitForFinished();
    }
    bool ready() const { return m_output.contains("192.0.2.77"); }
    // Every line so far, once one matching `last` has come: ip reports a change some time after
    // it was made, later still on a loaded machine.
    QStringList linesThrough(const QRegularExpression &last)
    {
        QDeadlineTimer deadline(test::kPatience);
        while (!last.match(QString::fromUtf8(m_output)).hasMatch() && !deadline.hasExpired()) {
            m_monitor.waitForReadyRead(100);
            m_output += m_monitor.readAll();
        }
        return QString::fromUtf8(m_output).split(u'\n');
    }

private:
    QProcess m_monitor;
    QByteArray m_output;
};

TEST_F(InsideTunnelStart, LinksConnectCountTrafficAndStopCleanly)
{
    ASSERT_EQ(get(kEchoUrl), kClientAddress) << "directly, before any tunnel";
    ASSERT_EQ(get(kMibUrl).size(), 1 << 20);
    NetProbeChannel netProbe;
    const auto uplink = runTask(netProbe.readPhysicalUplink());
    ASSERT_TRUE(uplink.has_value());
    EXPECT_EQ(uplink->interface, "c0");
    EXPECT_EQ(uplink->gateway, kGateway);
    // The VPN for one program only: the core here cannot tell programs apart, so the list is left
    // out of the configuration (which it would refuse) and this program's traffic still goes
    // through the tunnel.
    runTask(AppPreferences().setWindowsVpnAppPaths(
        {VpnAppFilterMode::vpnOnlyForSelected, {QStringLiteral("/usr/bin/curl")}}));
    for (const QString &link : {vmessLink(), trojanLink()}) {
        EngineTunnelChannel tunnel;
        NetlinkMonitor monitor;
        ASSERT_TRUE(monitor.ready());
        startOrFail(tunnel, link);
        if (HasFatalFailure())
            return;
        EXPECT_TRUE(runTask(tunnel.status()));
        EXPECT_TRUE(serverRouteExists()) << diagLog().toStdString();
        // The host route was in place before the core made its adapter, so the core's own
        // connection to the server never went into the tunnel.
        const QRegularExpression adapterMade(QStringLiteral("\\d+: MirvoVPN:"));
        const QStringList changes = monitor.linesThrough(adapterMade);
        const auto first = [&changes](const QRegularExpression &expression) {
            for (qsizetype i = 0; i < changes.size(); ++i) {
                if (expression.match(changes[i]).hasMatch())
                    return i;
            }
            return qsizetype(-1);
        };
        const qsizetype route = first(QRegularExpression(QStringLiteral("\\b203\\.0\\.113\\.1 via 192\\.168\\.200\\.1 dev c0")));
        const qsizetype adapter = first(adapterMade);
        EXPECT_GE(route, 0) << changes.join(u'\n').toStdString();
        EXPECT_GT(adapter, route) << changes.join(u'\n').toStdString();

        EXPECT_EQ(get(kEchoUrl), "198.51.100.1") << "through the proxy, the echo sees the server's own address";
        const ConnectivityLatencyResult latency = runTask(tunnel.tunnelHeadProbeLatency(kEchoUrl, 5), 60s);
        EXPECT_TRUE(latency.ms && *latency.ms >= 0) << latency.error.value_or("").toStdString();

        const QString mib = get(kMibUrl);
        EXPECT_EQ(mib.size(), 1 << 20) << mib.left(200).toStdString() << "\n" << diagLog().toStdString();
        const auto before = runTask(tunnel.getTunnelTrafficTotals());
        ASSERT_TRUE(before.has_value());
        EXPECT_GE(before->downloadBytes, 1 << 20);

        // A configuration applied to the running core restarts it; the totals carry on, and the
        // core's metrics listener moves to a port of its own.
        const std::optional<int> metricsPort = tunnel.xray().lib().metricsPort();
        ASSERT_TRUE(metricsPort.has_value());
        runTask(tunnel.start(params(link, true)), 90s);
        EXPECT_TRUE(runTask(tunnel.status()));
        EXPECT_TRUE(serverRouteExists());
        EXPECT_TRUE(tunnel.xray().lib().metricsPort().has_value());
        EXPECT_NE(tunnel.xray().lib().metricsPort(), metricsPort);
        const auto after = runTask(tunnel.getTunnelTrafficTotals());
        ASSERT_TRUE(after.has_value());
        EXPECT_GE(after->downloadBytes, before->downloadBytes);

        EXPECT_TRUE(runTask(tunnel.stop(), 30s));
        EXPECT_FALSE(runTask(tunnel.status()));
        EXPECT_FALSE(serverRouteExists());
        EXPECT_EQ(runTask(tunnel.getTunnelTrafficTotals()), std::nullopt);
        EXPECT_EQ(runTask(tunnel.tunnelHeadProbeLatency(kEchoUrl, 5)),
            ConnectivityLatencyResult::failed(QStringLiteral("no_reply")));
        EXPECT_EQ(get(kEchoUrl), kClientAddress) << "after the stop, traffic goes direct again";
    }
}

TEST_F(InsideTunnelStart, AGarbageLinkFailsWithTheBuildersMessageAndLeavesNoRoute)
{
    TunnelChannel tunnel;
    try {
        runTask(tunnel.start(params(QStringLiteral("garbage://192.168.200.1:1"))), 60s);
        FAIL() << "a link the builder cannot read started";
    } catch (const TunnelStartException &e) {
        EXPECT_TRUE(e.message().startsWith("Unsupported server format")) << e.message().toStdString();
        EXPECT_EQ(e.code(), std::nullopt);
    }
    EXPECT_FALSE(serverRouteExists());
    EXPECT_FALSE(runTask(tunnel.status()));
}

// The program's own document routes IPv4 only: IPv6 must then not leave at all, a resolver on the
// local network is asked through the tunnel, and an engine that dies lets nothing out in clear
// until the program stops the tunnel.
TEST_F(InsideTunnelStart, NothingLeavesBesideTheTunnelNotEvenWhenTheEngineDies)
{
    ASSERT_EQ(get(kEcho6Url), "fd20::2") << "without the tunnel IPv6 goes over the link";
    ASSERT_EQ(udpEcho(kGateway, 53), kClientAddress) << "without the tunnel the gateway is asked directly";
    ASSERT_GT(leakedPackets(), 0) << "the link's counter sees direct traffic";

    TunnelChannel tunnel;
    startOrFail(tunnel, vmessLink());
    if (HasFatalFailure())
        return;
    leakedPackets();
    EXPECT_TRUE(get(kEcho6Url, 2s).startsWith("failed: "));
    const std::string dns6 = udpEcho("fd20:2::1", 53, 2);
    EXPECT_TRUE(dns6 == "no answer" || dns6.rfind("refused: ", 0) == 0) << dns6;
    // The resolver on the local network, and the public one the document names itself.
    for (const char *resolver : {kGateway, kPublicResolver}) {
        EXPECT_NE(udpEcho(resolver, 53, 2), kClientAddress) << resolver;
        EXPECT_NE(get(QStringLiteral("http://%1:53/").arg(resolver), 4s), kClientAddress) << resolver;
    }
    EXPECT_EQ(get(kEchoUrl), "198.51.100.1");
    EXPECT_EQ(leakedPackets(), 0) << "packets left over the link outside the tunnel";

    const std::vector<int> engines = engineChildren(getpid());
    ASSERT_EQ(engines.size(), 1u);
    kill(engines.front(), SIGKILL);
    for (int i = 0; i < 100 && !processGone(engines.front()); ++i)
        std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(get(kEchoUrl, 1s).startsWith("failed: "));
    EXPECT_NE(udpEcho("198.51.100.1", 9000, 2), kClientAddress);
    EXPECT_EQ(leakedPackets(), 0) << "packets left over the link while the engine was dead";
    EXPECT_FALSE(runTask(tunnel.status()));

    expectStopRestoresTheDirectPath(tunnel);
}

// The program is killed while connected: traffic stays refused, no file keeps the user's
// password, and the stop of the program's next run restores the direct path.
TEST_F(InsideTunnelStart, AKilledProgramLeaksNothingAndTheNextRunsStopRestoresTheNetwork)
{
    QProcess holder;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(kHoldVariable, QStringLiteral("1"));
    holder.setProcessEnvironment(env);
    holder.setProcessChannelMode(QProcess::MergedChannels);
    holder.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=TunnelStartHolder.*")});
    ASSERT_TRUE(holder.waitForStarted());
    QByteArray held;
    for (int i = 0; i < 900 && !held.contains("HOLDING ") && holder.state() == QProcess::Running; ++i) {
        holder.waitForReadyRead(100);
        held += holder.readAll();
    }
    ASSERT_TRUE(held.contains("HOLDING ")) << held.toStdString();
    const QString holderFolders = QString::fromUtf8(held.mid(held.indexOf("HOLDING ") + 8).split('\n').first());
    EXPECT_EQ(get(kEchoUrl), "198.51.100.1");
    const std::vector<int> engines = engineChildren(int(holder.processId()));
    ASSERT_EQ(engines.size(), 1u);

    holder.kill();
    holder.waitForFinished();
    for (int i = 0; i < 100 && !processGone(engines.front()); ++i)
        std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(processGone(engines.front())) << "the engine outlived its program";

    leakedPackets();
    EXPECT_TRUE(get(kEchoUrl, 1s).startsWith("failed: "));
    EXPECT_TRUE(get(kEcho6Url, 1s).startsWith("failed: "));
    EXPECT_NE(udpEcho(kGateway, 53, 2), kClientAddress);
    EXPECT_NE(udpEcho("198.51.100.1", 9000, 2), kClientAddress);
    EXPECT_EQ(leakedPackets(), 0) << "packets left over the link while the program was dead";

    // The program's own folders, and the usual temporary places as deep as a program puts a
    // private file, outside the test's own folder.
    QStringList keeping;
    const QString secret = holderSecret();
    const QString scratch = qEnvironmentVariable(kScratchVariable);
    const QDateTime now = QDateTime::currentDateTime();
    const auto scan = [&](const QString &folder, int depthLeft, const auto &self) -> void {
        const auto entries = QDir(folder).entryInfoList(
            QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks);
        for (const QFileInfo &entry : entries) {
            if (!scratch.isEmpty() && entry.absoluteFilePath().startsWith(scratch))
                continue;
            if (entry.isDir()) {
                if (depthLeft > 0)
                    self(entry.absoluteFilePath(), depthLeft - 1, self);
            } else if (entry.size() <= (1 << 20) && entry.lastModified().secsTo(now) <= 600
                && readText(entry.absoluteFilePath()).contains(secret)) {
                keeping.append(entry.absoluteFilePath());
            }
        }
    };
    scan(holderFolders, 8, scan);
    for (const char *root : {"/tmp", "/var/tmp", "/dev/shm"})
        scan(QString::fromLatin1(root), 1, scan);
    EXPECT_EQ(keeping, QStringList()) << "files keep the user's password";
    QDir(holderFolders).removeRecursively();

    TunnelChannel nextRun;
    expectStopRestoresTheDirectPath(nextRun);
}

// Real probes against the server namespace: ICMP through the system's ping program and the
// runner's TCP connect probe, through the services' own prober.
TEST_F(InsideTunnelStart, PingsReachTheServerAndAClosedPortFails)
{
    NetProbeTcpConnectProber prober;
    ServerPingService ping(prober);
    const std::optional<int> tcp = runTask(ping.directServerPing(kServerAddress, 20001, {}));
    EXPECT_TRUE(tcp && *tcp >= 0 && *tcp < 1000) << (tcp ? *tcp : -1);
    EXPECT_EQ(runTask(ping.directServerPing(kServerAddress, 20999, {})), std::nullopt);
    EXPECT_EQ(runTask(ping.pingBestCandidate({{kServerAddress, 20999}, {kServerAddress, 20998}}, {})), std::nullopt);

    const std::optional<int> icmp = runTask(ping.icmpPing(kServerAddress, {}, 2s));
    EXPECT_TRUE(icmp && *icmp >= 1 && *icmp < 1000) << (icmp ? *icmp : -1);
    EXPECT_EQ(runTask(ping.icmpPing(QStringLiteral("203.0.113.99"), {}, 500ms)), std::nullopt)
        << "no host answers there";

    SystemHostResolver resolver;
    ServerHostProbeService hostProbe(prober, resolver);
    const ServerCheckResult series = runTask(hostProbe.checkIcmp(kServerAddress, {}, 1s), 60s);
    EXPECT_TRUE(series.ok);
    EXPECT_GE(series.ms.value_or(0), 1);
    EXPECT_EQ(runTask(hostProbe.checkTcp(kServerAddress, {}, 20999, 1s), 60s), ServerCheckResult::failed);
}

// The TSPU check of a TLS server whose flow a box on the path freezes after 16 KB: two frozen
// attempts, the verdict "ban"; the same server on an unfiltered port is clean.
TEST_F(InsideTunnelStart, TheTspuCheckBansAServerWhoseFlowFreezesAfter16KB)
{
    SystemHostResolver resolver;
    const auto check = [&resolver](int port) {
        SubscriptionServer server;
        server.host = QString::fromLatin1(kServerAddress);
        server.port = port;
        server.raw = trojanLink(QStringLiteral("secret"), port);
        const TspuTargetOrSkip target = runTask(windowsTspuTarget(resolver, server));
        TspuCheck result;
        if (!target.target) {
            result.skipReason = target.skipReason.value_or(QStringLiteral("no target"));
            return result;
        }
        for (int attempt = 0; attempt < 2; ++attempt) {
            const std::optional<TspuRawResult> answer = runTask(windowsTspuRawProbe(*target.target), 60s);
            if (!answer)
                break;
            result.raw.append(*answer);
            if (!tspuNeedsSecondAttempt(*answer))
                break;
        }
        return result;
    };
    const TspuCheck frozen = check(kFrozenTlsPort);
    EXPECT_EQ(frozen.raw.size(), 2) << frozen.describe().toStdString();
    EXPECT_EQ(frozen.verdict(), TspuVerdict::ban) << frozen.describe().toStdString();
    const TspuCheck clean = check(kCleanTlsPort);
    EXPECT_EQ(clean.verdict(), TspuVerdict::ok) << clean.describe().toStdString();
}

// Holds a tunnel until it is killed (for the killed-program test): its app folders follow
// "HOLDING ".
class TunnelStartHolder : public InsideTunnelStart {
protected:
    void SetUp() override
    {
        if (!qEnvironmentVariableIsSet(kHoldVariable))
            GTEST_SKIP() << "runs only as the program that InsideTunnelStart kills";
        InsideTunnelStart::SetUp();
    }
};

TEST_F(TunnelStartHolder, HoldsATunnelUntilKilled)
{
    TunnelChannel tunnel;
    startOrFail(tunnel, trojanLink(holderSecret()));
    if (HasFatalFailure())
        return;
    printf("HOLDING %s\n", qPrintable(QFileInfo(folders().applicationSupport).absolutePath()));
    fflush(stdout);
    QEventLoop loop;
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace
