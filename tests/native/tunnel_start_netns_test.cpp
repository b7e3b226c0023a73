// The tunnel start pipeline end to end: the facade, the runner's net-probe handler, the stand-in
// core and a v2ray server, in two network namespaces made for the purpose ("mv25c<pid>" for the
// client, "mv25s<pid>" for the server, joined by a veth pair that exists only inside them).
//
// The server namespace runs v2ray (vmess and trojan) on 203.0.113.1 and a small HTTP service on
// 198.51.100.1 that answers "/peer" with the address it saw and "/mib" with 1 MiB; both addresses
// lie beyond the client's gateway 10.200.1.1, as a real server would. Through the tunnel the
// service sees the server's own address; directly it sees the client's 10.200.1.2.
#include "core/base64.h"
#include "native/net_probe_channel.h"
#include "native/tunnel_channel.h"
#include "native/xray/windows_xray_logs.h"
#include "runner/net_probe_handler.h"

#include "native/core_double_fixture.h"
#include "native/qstring_print.h"
#include "support/run_task.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <QCoroNetworkReply>

#include <unistd.h>

using namespace mirvo;
using namespace mirvo::test;
using namespace std::chrono_literals;

namespace {

constexpr char kInsideVariable[] = "MIRVO_TEST_TUNNEL_START_NETNS";
constexpr char kServeVariable[] = "MIRVO_TEST_TUNNEL_START_SERVE";
constexpr char kUuid[] = "5783a3e7-e373-51cd-8642-c83782b807c5";
constexpr char kServiceAddress[] = "198.51.100.1";
constexpr char kServerAddress[] = "203.0.113.1";

QString runTool(const QString &program, const QStringList &arguments, const QByteArray &input = {})
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!input.isEmpty())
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

QString vmessLink()
{
    const Json link = {{"v", "2"}, {"ps", "netns vmess"}, {"add", kServerAddress}, {"port", "20001"}, {"id", kUuid},
        {"aid", "0"}, {"scy", "auto"}, {"net", "tcp"}, {"type", "none"}, {"tls", ""}};
    return QStringLiteral("vmess://") + base64Encode(jsonCompactBytes(link));
}

QString trojanLink()
{
    return QStringLiteral("trojan://secret@%1:20003?security=tls&sni=mirvo.test&allowInsecure=1&type=tcp#netns")
        .arg(kServerAddress);
}

// --- The outer test: namespaces, the server side, and this program again inside the client ----

class TunnelStartNetns : public ::testing::Test {
protected:
    void TearDown() override
    {
        for (QProcess *child : {&m_service, &m_engine}) {
            if (child->state() != QProcess::NotRunning) {
                child->kill();
                child->waitForFinished();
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
    QProcess m_service;
};

TEST_F(TunnelStartNetns, StartsStopsAndFailsThroughTheFacade)
{
    if (qEnvironmentVariableIsSet(kInsideVariable) || qEnvironmentVariableIsSet(kServeVariable))
        GTEST_SKIP() << "already inside a namespace";
    if (geteuid() != 0)
        GTEST_SKIP() << "network namespaces need root; CI runs the tests as root";
    if (QStandardPaths::findExecutable("v2ray").isEmpty() || QStandardPaths::findExecutable("nft").isEmpty())
        GTEST_SKIP() << "v2ray and nftables are needed (scripts/setup.sh installs them)";

    const QString id = QString::number(getpid());
    ASSERT_EQ(runTool("ip", {"netns", "add", "mv25c" + id}), "");
    m_client = "mv25c" + id;
    ASSERT_EQ(runTool("ip", {"netns", "add", "mv25s" + id}), "");
    m_server = "mv25s" + id;
    ASSERT_EQ(runTool("ip", {"link", "add", "c0", "netns", m_client, "type", "veth", "peer", "name", "s0", "netns", m_server}), "");
    ASSERT_EQ(runTool("ip", {"-n", m_client, "-batch", "-"},
                  "addr add 10.200.1.2/24 dev c0\nlink set c0 up\nlink set lo up\nroute add default via 10.200.1.1\n"),
        "");
    ASSERT_EQ(runTool("ip", {"-n", m_server, "-batch", "-"},
                  "addr add 10.200.1.1/24 dev s0\nlink set s0 up\nlink set lo up\naddr add 198.51.100.1/32 dev lo\naddr add 203.0.113.1/32 dev lo\n"),
        "");

    // The server engine: vmess and trojan (TLS with a certificate made now).
    const QString certificate = runTool("v2ctl", {"cert", "--domain=mirvo.test"});
    const auto cert = parseJsonObject(certificate);
    ASSERT_TRUE(cert.has_value()) << certificate.toStdString();
    const Json server = {
        {"log", {{"loglevel", "warning"}}},
        {"inbounds",
            Json::array({
                {{"listen", kServerAddress}, {"port", 20001}, {"protocol", "vmess"},
                    {"settings", {{"clients", Json::array({{{"id", kUuid}, {"alterId", 0}}})}}}},
                {{"listen", kServerAddress}, {"port", 20003}, {"protocol", "trojan"},
                    {"settings", {{"clients", Json::array({{{"password", "secret"}}})}}},
                    {"streamSettings", {{"security", "tls"}, {"tlsSettings", {{"certificates", Json::array({*cert})}}}}}},
            })},
        {"outbounds", Json::array({{{"protocol", "freedom"}}})},
    };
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

    // The HTTP service: this program again, in the server namespace.
    QProcessEnvironment serveEnv = QProcessEnvironment::systemEnvironment();
    serveEnv.insert(kServeVariable, "1");
    m_service.setProcessEnvironment(serveEnv);
    m_service.setProcessChannelMode(QProcess::MergedChannels);
    m_service.start("ip", {"netns", "exec", m_server, QCoreApplication::applicationFilePath(), "--gtest_filter=TunnelStartService.*"});
    QByteArray serviceOutput;
    for (int i = 0; i < 100 && !serviceOutput.contains("SERVING"); ++i) {
        m_service.waitForReadyRead(100);
        serviceOutput += m_service.readAll();
    }
    ASSERT_TRUE(serviceOutput.contains("SERVING")) << serviceOutput.toStdString();

    QProcess inside;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(kInsideVariable, "1");
    inside.setProcessEnvironment(env);
    inside.setProcessChannelMode(QProcess::MergedChannels);
    inside.start("ip", {"netns", "exec", m_client, QCoreApplication::applicationFilePath(), "--gtest_filter=InsideTunnelStart.*"});
    const bool finished = inside.waitForFinished(240000);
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

// --- The HTTP service in the server namespace ---------------------------------------------------

TEST(TunnelStartService, ServesUntilStopped)
{
    if (!qEnvironmentVariableIsSet(kServeVariable))
        GTEST_SKIP() << "runs only as the service of TunnelStartNetns";
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress(QString::fromLatin1(kServiceAddress)), 8080));
    QObject::connect(&server, &QTcpServer::newConnection, [&server] {
        while (QTcpSocket *socket = server.nextPendingConnection()) {
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                const QByteArray request = socket->peek(4096);
                if (!request.contains("\r\n\r\n"))
                    return;
                socket->readAll();
                const QByteArray body = request.startsWith("GET /mib") ? QByteArray(1 << 20, 'x')
                                                                       : socket->peerAddress().toString().toUtf8();
                socket->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size())
                    + "\r\nConnection: close\r\n\r\n" + body);
                socket->disconnectFromHost();
            });
        }
    });
    printf("SERVING\n");
    fflush(stdout);
    QEventLoop loop;
    QTimer::singleShot(240000, &loop, &QEventLoop::quit);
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
        const QString routes = runTool("ip", {"-o", "-4", "route", "show", "table", "all"});
        for (const QString &line : routes.split(u'\n')) {
            if (line.startsWith(QString::fromLatin1(kServerAddress) + u' ') && line.contains(" dev c0"))
                return true;
        }
        return false;
    }

    // The body of a GET to the service, or the failure.
    static QString get(const QString &path)
    {
        QNetworkAccessManager manager;
        QNetworkRequest request(QUrl(QStringLiteral("http://%1:8080%2").arg(kServiceAddress, path)));
        request.setTransferTimeout(8000);
        auto fetch = [&]() -> QCoro::Task<QString> {
            QNetworkReply *reply = co_await manager.get(request);
            reply->deleteLater();
            if (reply->error() != QNetworkReply::NoError)
                co_return QStringLiteral("failed: ") + reply->errorString();
            co_return QString::fromLatin1(reply->readAll());
        };
        try {
            return runTask(fetch(), 20s);
        } catch (const std::exception &e) {
            return QStringLiteral("failed: ") + QString::fromUtf8(e.what());
        }
    }

    static TunnelStartParams params(const QString &raw, bool applyToRunning = false)
    {
        TunnelStartParams p;
        p.raw = raw;
        p.serverLabel = QStringLiteral("netns");
        p.applyToRunningCore = applyToRunning;
        return p;
    }

    std::unique_ptr<NetProbeHandler> m_runner;
};

TEST_F(InsideTunnelStart, LinksConnectCountTrafficAndStopCleanly)
{
    ASSERT_EQ(get("/peer"), "10.200.1.2") << "directly, before any tunnel";
    ASSERT_EQ(get("/mib").size(), 1 << 20);
    NetProbeChannel netProbe;
    const auto uplink = runTask(netProbe.readPhysicalUplink());
    ASSERT_TRUE(uplink.has_value());
    EXPECT_EQ(uplink->interface, "c0");
    EXPECT_EQ(uplink->gateway, "10.200.1.1");
    for (const QString &link : {vmessLink(), trojanLink()}) {
        TunnelChannel tunnel;
        try {
            runTask(tunnel.start(params(link)), 90s);
        } catch (const TunnelStartException &e) {
            FAIL() << e.message().toStdString() << "\n" << diagLog().toStdString();
        }
        EXPECT_TRUE(runTask(tunnel.status()));
        EXPECT_TRUE(serverRouteExists()) << diagLog().toStdString();
        EXPECT_EQ(get("/peer"), kServiceAddress) << "through the proxy, the service sees the server's own address";

        const QString mib = get("/mib");
        EXPECT_EQ(mib.size(), 1 << 20) << mib.left(200).toStdString() << "\n" << diagLog().toStdString();
        const auto before = runTask(tunnel.getTunnelTrafficTotals());
        ASSERT_TRUE(before.has_value());
        EXPECT_GE(before->downloadBytes, 1 << 20);

        // A configuration applied to the running core restarts it; the totals carry on.
        runTask(tunnel.start(params(link, true)), 90s);
        EXPECT_TRUE(runTask(tunnel.status()));
        EXPECT_TRUE(serverRouteExists());
        const auto after = runTask(tunnel.getTunnelTrafficTotals());
        ASSERT_TRUE(after.has_value());
        EXPECT_GE(after->downloadBytes, before->downloadBytes);

        EXPECT_TRUE(runTask(tunnel.stop(), 30s));
        EXPECT_FALSE(runTask(tunnel.status()));
        EXPECT_FALSE(serverRouteExists());
        EXPECT_EQ(runTask(tunnel.getTunnelTrafficTotals()), std::nullopt);
        EXPECT_EQ(get("/peer"), "10.200.1.2") << "after the stop, traffic goes direct again";
    }
}

TEST_F(InsideTunnelStart, AGarbageLinkFailsWithTheBuildersMessageAndLeavesNoRoute)
{
    TunnelChannel tunnel;
    try {
        runTask(tunnel.start(params(QStringLiteral("garbage://10.200.1.1:1"))), 60s);
        FAIL() << "a link the builder cannot read started";
    } catch (const TunnelStartException &e) {
        EXPECT_TRUE(e.message().startsWith("Unsupported server format")) << e.message().toStdString();
        EXPECT_EQ(e.code(), std::nullopt);
    }
    EXPECT_FALSE(serverRouteExists());
    EXPECT_FALSE(runTask(tunnel.status()));
}

} // namespace
