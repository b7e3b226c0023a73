// The speed test run by the core end to end, in network namespaces made for the purpose
// (tests/shell/shell_netns.h): the speed-test service and a v2ray server in the server namespace,
// the shell connected through that server in the client namespace. The tunnel leg reaches the
// service through the v2ray server, the direct leg from the client's own address, and the VPN
// stays on throughout.
#include "core/json.h"
#include "diagnostics/vpn_system_log.h"
#include "features/shell/main_shell_state.h"
#include "features/v41/speedtest41_controller/http_speedtest41_transport.h"
#include "features/v41/speedtest41_controller/speedtest41_controller.h"
#include "features/v41/speedtest41_core_channel_transport/speedtest41_core_channel_transport.h"

#include "shell/shell_netns.h"
#include "support/child_run.h"
#include "support/run_task.h"
#include "support/speedtest_fixture_server.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslKey>

#include <iostream>

using namespace std::chrono_literals;

namespace mirvo::test {
namespace {

// These two values tell the children of this test binary apart. Each guarded test or fixture
// compares childAction() with its own value and skips on a mismatch, so a plain run of the whole
// binary starts neither the service nor the inner test.
constexpr char kInsideAction[] = "speedtest-netns";
constexpr char kServiceAction[] = "speedtest-netns-service";
constexpr char kUuid[] = "0c3c1f2b-5a41-4d6e-9a0e-64d1c0ffee64";
constexpr char kServerAddress[] = "203.0.113.1";
// The same address is repeated in the certificate's subjectAltName and in the address the service
// binds, and the port in its .port; the client reaches the service only while all of them agree.
constexpr char kServiceHost[] = "10.200.1.1:8443";
// Where the outer test leaves the service's certificate and key for the two children.
constexpr char kCertVariable[] = "MIRVO_TEST_SPEEDTEST_CERT";
constexpr char kKeyVariable[] = "MIRVO_TEST_SPEEDTEST_KEY";

QString vmessLink()
{
    // The UUID here is the one given to the inbound of the outer test. VMess identifies the user
    // by it, so a different one would leave the tunnel leg without a connection.
    return vmessShareLink(QStringLiteral("speedtest vmess"), kServerAddress, 20001, kUuid);
}

class SpeedtestNetns : public ShellNetnsTest {};

TEST_F(SpeedtestNetns, TheCoreMeasuresBothLegsWithTheVpnOn)
{
    if (const std::optional<QString> skip = skipReason({"v2ray", "nft", "openssl"}))
        GTEST_SKIP() << skip->toStdString();
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ(makeNamespaces("mv64", {kServerAddress}), "");
    ASSERT_EQ(startV2ray(Json::array({vmessInbound(kServerAddress, 20001, kUuid)})), "");
    const QString cert = m_dir.filePath(QStringLiteral("service.crt"));
    const QString key = m_dir.filePath(QStringLiteral("service.key"));
    // The certificate is self-signed, so the client can use the file itself as its CA. -nodes
    // leaves the key without a passphrase, which lets the service load it unattended. The IP entry
    // in subjectAltName is needed because the service is addressed by IP and not by a host name.
    // The tool's output is kept only to explain a missing certificate.
    const QString made = runTool(QStringLiteral("openssl"),
        {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"), QStringLiteral("-nodes"),
            QStringLiteral("-keyout"), key, QStringLiteral("-out"), cert, QStringLiteral("-days"), QStringLiteral("1"),
            QStringLiteral("-subj"), QStringLiteral("/CN=10.200.1.1"), QStringLiteral("-addext"),
            QStringLiteral("subjectAltName=IP:10.200.1.1")});
    ASSERT_TRUE(QFile::exists(cert)) << made.toStdString();
    // Children inherit the environment as it is when they start, so both paths are set before the
    // service and the inner run are launched.
    qputenv(kCertVariable, QFile::encodeName(cert));
    qputenv(kKeyVariable, QFile::encodeName(key));
    qputenv(childActionVariable(), kServiceAction);
    // The last argument is the text the service prints once its server object exists; the two
    // strings must stay the same.
    const QString service = startInServer({QCoreApplication::applicationFilePath(),
                                              QStringLiteral("--gtest_filter=SpeedtestNetnsService.ServesUntilStopped")},
        "service listening");
    qunsetenv(childActionVariable());
    // Checked only after the action variable is removed, so a failed start does not leave it set
    // in this process. An empty string means success.
    ASSERT_EQ(service, "");

    // The filter takes the whole InsideSpeedtestNetns fixture, which holds one test, hence "1
    // test".
    expectInsidePasses("InsideSpeedtestNetns.*", kInsideAction, "1 test", 300000);
    qunsetenv(kCertVariable);
    qunsetenv(kKeyVariable);
}

// --- The speed-test service, in the server namespace ------------------------------------------

TEST(SpeedtestNetnsService, ServesUntilStopped)
{
    if (childAction() != QLatin1String(kServiceAction))
        GTEST_SKIP() << "runs only in the server namespace SpeedtestNetns makes";
    QFile certFile(qEnvironmentVariable(kCertVariable));
    QFile keyFile(qEnvironmentVariable(kKeyVariable));
    // A fatal check: without both files the TLS configuration below would be built from empty
    // data.
    ASSERT_TRUE(certFile.open(QIODevice::ReadOnly) && keyFile.open(QIODevice::ReadOnly));
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(QSslCertificate(certFile.readAll(), QSsl::Pem));
    // QSslKey has to be told the algorithm; Rsa matches the rsa:2048 key the outer test asks
    // openssl for.
    tls.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Rsa, QSsl::Pem));
    SpeedtestFixtureServer server({.address = QHostAddress(QStringLiteral("10.200.1.1")), .port = 8443, .tls = tls});
    server.setBehaviour({.downloadRate = 4000000});
    // std::endl also flushes. Output to a pipe is buffered, so without the flush the line could
    // stay in this process while the outer test waits for it.
    std::cout << "service listening" << std::endl;
    // The server lives on this function's stack and answers from the event loop, so the loop has
    // to keep running for as long as the measurement lasts.
    spinEventLoop(std::chrono::hours(1)); // ended by the outer test
}

// --- Inside the client namespace --------------------------------------------------------------

class InsideSpeedtestNetns : public InsideShellNetns {
protected:
    void SetUp() override
    {
        if (childAction() != QLatin1String(kInsideAction))
            GTEST_SKIP() << "runs only inside the namespace SpeedtestNetns makes";
        // Set before the core starts: its threads read the environment while they spawn helpers,
        // and setenv may move the environment under them.
        qputenv("MIRVO_CORE_SPEEDTEST_HOST", kServiceHost);
        // The certificate path is passed on as raw bytes, just as the outer test encoded it.
        qputenv("MIRVO_CORE_SPEEDTEST_CA", qgetenv(kCertVariable));
        startShell();
        // A fatal assertion inside startShell() leaves only that function, so it is checked for
        // here before the shell is used.
        ASSERT_FALSE(HasFatalFailure());
        // The subscription is planted straight into the shell's state, with no fetch. The selected
        // raw is the same string as the server's raw, which is how the selection finds its server.
        SubscriptionServer server;
        server.protocol = QStringLiteral("vmess");
        server.host = QString::fromLatin1(kServerAddress);
        server.port = 20001;
        server.name = QStringLiteral("speedtest vmess");
        server.raw = vmessLink();
        SubscriptionEntry entry;
        entry.id = QStringLiteral("sub1");
        entry.parsed.servers = {server};
        shell->subs._subscriptions = {entry};
        shell->subs._selectedServerRaw = server.raw;
    }
    void TearDown() override
    {
        // googletest calls TearDown even when SetUp skipped. In that case no shell was started, so
        // there is nothing to stop.
        if (childAction() != QLatin1String(kInsideAction))
            return;
        stopShell();
        qunsetenv("MIRVO_CORE_SPEEDTEST_HOST");
        qunsetenv("MIRVO_CORE_SPEEDTEST_CA");
    }
};

TEST_F(InsideSpeedtestNetns, BothLegsAreMeasuredInTheCore)
{
    runTask(shell->_toggleVpn(), 120s);
    ASSERT_TRUE(shell->conn._vpnConnected) << shell->conn._lastError.value_or(QString()).toStdString() << "\n"
                                           << diagLog().toStdString();
    speedtest41ForgetCoreCapable();
    const std::shared_ptr<Speedtest41CoreChannelTransport> core = Speedtest41CoreChannelTransport::forPlatform();
    ASSERT_NE(core, nullptr) << "the stand-in core has the speed-test group";

    // The pause hook is wrapped to count its calls, while the other three hooks pass straight
    // through. The count must still be 0 at the end.
    int pauses = 0;
    Speedtest41FnVpn hooks = shell->_ui41SpeedtestVpn();
    const auto http = std::make_shared<HttpSpeedtest41Transport>();
    // An HTTP transport is supplied besides the core's, so a finished run alone does not prove
    // that the core measured; inCore() and the log line below do.
    const std::shared_ptr<Speedtest41Controller> controller = Speedtest41Controller::create({
        .transport = core,
        .httpTransport = http,
        .directTransport = http,
        .coreDirect = true,
        .log = [](const QString &line) { VpnSystemLog::instance().append(line); },
        .store = std::make_shared<PrefsSpeedtest41Store>(),
        .vpn = std::make_shared<Speedtest41FnVpn>(
            [&pauses, hooks]() mutable -> QCoro::Task<bool> {
                ++pauses;
                const bool off = co_await hooks.pause();
                co_return off;
            },
            [hooks]() mutable { return hooks.resume(); }, [hooks](QString key) mutable { return hooks.freezeNode(key); },
            [hooks](QString key) mutable { return hooks.forceNode(key); }),
    });
    const Speedtest41StartRequest request {
        .build = QStringLiteral("4.1.0"),
        .node = Speedtest41Node {.expect = QStringLiteral("203.0.113.1:20001"), .name = QStringLiteral("speedtest vmess")},
        .tag = shell->_ui41SpeedtestTag(),
        .connected = true,
    };
    runTask(controller->start(request), 180s);
    const QString systemLog = VpnSystemLog::instance().lines().join(u'\n');
    // Fatal, because the history read below is only meaningful after a finished run. Both logs are
    // printed to show where it stopped.
    ASSERT_EQ(controller->phase(), Speedtest41Phase::done) << systemLog.toStdString() << "\n" << diagLog().toStdString();
    EXPECT_TRUE(controller->inCore());
    EXPECT_EQ(pauses, 0) << "the VPN stayed on";
    EXPECT_TRUE(shell->conn._vpnConnected);
    // The tunnel itself is asked too, since the shell's flag alone could lag behind it.
    EXPECT_TRUE(runTask(shell->_tunnel->status()));
    ASSERT_EQ(controller->history().size(), 1);
    const Speedtest41Result result = controller->history().first();
    EXPECT_GT(result.down, 0);
    // A missing direct leg becomes 0 and fails the comparison, with no empty optional
    // dereferenced.
    EXPECT_GT(result.directDown.value_or(0), 0);
    EXPECT_TRUE(result.ping.has_value());
    EXPECT_TRUE(systemLog.contains(QStringLiteral(" (замер в ядре)"))) << systemLog.toStdString();
    // Disposed while pauses still exists, because the pause hook holds it by reference.
    controller->dispose();
}

} // namespace
} // namespace mirvo::test
