// The power button in automatic mode end to end: the shell controller with the stand-in core (it
// reports build 89 and has the auto group), the runner's net-probe and shell-channel handlers and
// three v2ray servers, in two network namespaces made for the purpose ("mv43c<pid>" for the
// client, "mv43s<pid>" for the servers, joined by a veth pair that exists only inside them). The
// client side is this program again, run inside the client namespace. A small web server in the
// server namespace stands in for the check URL the core probes its nodes with.
#include "core/json.h"
#include "data/app_preferences.h"
#include "data/encrypted_file_secure_store.h"
#include "data/mirvo_secure_storage.h"
#include "diagnostics/vpn_system_log.h"
#include "domain/auto41_state.h"
#include "domain/subscription_parser.h"
#include "features/shell/main_shell_state.h"
#include "native/tunnel_channel.h"
#include "native/xray_config_builder.h"
#include "runner/installed_apps_scan.h"
#include "runner/main_window.h"
#include "runner/net_probe_handler.h"
#include "runner/tray_manager.h"
#include "runner/windows_shell_handler.h"

#include "native/core_double_fixture.h"
#include "shell/shell_fixture.h"
#include "shell/system_log_lines.h"
#include "support/child_run.h"
#include "support/run_task.h"

#include <QProcess>
#include <QQuickView>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <unistd.h>

using namespace std::chrono_literals;

namespace mirvo::test::auto_netns {
namespace {

constexpr char kInsideAction[] = "shell-auto-mode-netns";
constexpr char kUuid[] = "0b6f3f8e-43a1-4c1e-9a43-5e3d2c1b0a43";
// Two regular servers and a mobile one, each on its own address in the server namespace.
const char *const kServerAddresses[] = {"203.0.113.11", "203.0.113.12", "203.0.113.13"};
// Reached through the nodes only: an address of the server namespace the client has no route to.
constexpr char kCheckUrl[] = "http://198.51.100.80:8080/check.bin";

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

Json vmessOutbound(const char *tag, const char *address)
{
    return {{"tag", tag}, {"protocol", "vmess"},
        {"settings", {{"vnext", Json::array({{{"address", address}, {"port", 20001},
                                      {"users", Json::array({{{"id", kUuid}, {"alterId", 0}}})}}})}}}};
}

// What the service serves for the v4.1 screens: a regular and a mobile panel balancer (which
// make the subscription valid but never join a pool) and the three nodes as profiles of their own.
SubscriptionEntry autoSubscription()
{
    const auto balancer = [](const char *name) {
        return Json {{"remarks", name},
            {"routing", {{"balancers", Json::array({{{"tag", "BEST"}, {"selector", Json::array({"proxy"})},
                                           {"strategy", {{"type", "leastPing"}}}}})}}},
            {"outbounds", Json::array({vmessOutbound("proxy", kServerAddresses[0]), vmessOutbound("proxy-2", kServerAddresses[2]),
                              {{"tag", "direct"}, {"protocol", "freedom"}}})}};
    };
    const auto node = [](const char *name, const char *address) {
        return Json {{"remarks", name}, {"outbounds", Json::array({vmessOutbound("proxy", address)})}};
    };
    const Json body = Json::array({balancer("Mirvo Auto"), balancer("Mirvo Auto LTE"), node("Node 1 Germany", kServerAddresses[0]),
        node("Node 2 Finland", kServerAddresses[1]), node("Node 3 LTE", kServerAddresses[2])});
    const qint64 expire = QDateTime::currentSecsSinceEpoch() + 30 * 86400;
    SubscriptionEntry entry;
    entry.id = QStringLiteral("auto43");
    entry.parsed = SubscriptionParser().parse(
        {{QStringLiteral("subscription-userinfo"), {QStringLiteral("upload=0; download=0; total=0; expire=%1").arg(expire)}}},
        QString::fromUtf8(jsonCompactBytes(body)));
    entry.fetchedAt = PreciseTime::now();
    return entry;
}

// --- Outside: the namespaces, the servers, and this program again inside the client namespace ---

class ShellAutoModeNetns : public ::testing::Test {
protected:
    void TearDown() override
    {
        for (QProcess *process : {&m_engine, &m_web}) {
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
};

TEST_F(ShellAutoModeNetns, AutoConnectsWithTheTwoPoolProfileAndTheCoreHoldsARegularNode)
{
    if (!childAction().isEmpty())
        GTEST_SKIP() << "already inside a namespace";
    if (geteuid() != 0)
        GTEST_SKIP() << "network namespaces need root; CI runs the tests as root";
    ASSERT_FALSE(QStandardPaths::findExecutable("v2ray").isEmpty() || QStandardPaths::findExecutable("nft").isEmpty())
        << "v2ray and nftables are missing: run scripts/setup.sh";

    const QString id = QString::number(getpid());
    ASSERT_EQ(runTool("ip", {"netns", "add", "mv43c" + id}), "");
    m_client = "mv43c" + id;
    ASSERT_EQ(runTool("ip", {"netns", "add", "mv43s" + id}), "");
    m_server = "mv43s" + id;
    ASSERT_EQ(runTool("ip", {"link", "add", "c0", "netns", m_client, "type", "veth", "peer", "name", "s0", "netns", m_server}), "");
    ASSERT_EQ(runTool("ip", {"-n", m_client, "-batch", "-"},
                  "addr add 10.200.1.2/24 dev c0\nlink set c0 up\nlink set lo up\nroute add default via 10.200.1.1\n"),
        "");
    QByteArray serverSide = "addr add 10.200.1.1/24 dev s0\nlink set s0 up\nlink set lo up\naddr add 198.51.100.80/32 dev lo\n";
    Json inbounds = Json::array();
    for (const char *address : kServerAddresses) {
        serverSide += QByteArray("addr add ") + address + "/32 dev lo\n";
        inbounds.push_back({{"listen", address}, {"port", 20001}, {"protocol", "vmess"},
            {"settings", {{"clients", Json::array({{{"id", kUuid}, {"alterId", 0}}})}}}});
    }
    ASSERT_EQ(runTool("ip", {"-n", m_server, "-batch", "-"}, serverSide), "");

    const Json server = {{"log", {{"loglevel", "warning"}}}, {"inbounds", inbounds},
        {"outbounds", Json::array({{{"protocol", "freedom"}}})}};
    const QString serverConfig = m_dir.filePath("servers.json");
    writeBytes(serverConfig, jsonCompactBytes(server));
    m_engine.setProcessChannelMode(QProcess::MergedChannels);
    m_engine.start("ip", {"netns", "exec", m_server, QStandardPaths::findExecutable("v2ray"), "-config", serverConfig});
    QByteArray engineOutput;
    for (int i = 0; i < 50 && !engineOutput.contains(" started"); ++i) {
        m_engine.waitForReadyRead(100);
        engineOutput += m_engine.readAll();
    }
    ASSERT_TRUE(engineOutput.contains(" started")) << engineOutput.toStdString();
    // The check URL: 30 KB, more than a route check reads.
    QDir().mkpath(m_dir.filePath("web"));
    writeBytes(m_dir.filePath("web/check.bin"), QByteArray(30 * 1024, 'x'));
    m_web.setProcessChannelMode(QProcess::MergedChannels);
    m_web.start("ip", {"netns", "exec", m_server, "python3", "-m", "http.server", "8080", "--bind", "198.51.100.80",
                          "--directory", m_dir.filePath("web")});
    ASSERT_TRUE(m_web.waitForStarted());
    ASSERT_TRUE(waitUntil([&] { return runTool("ip", {"netns", "exec", m_server, "ss", "-ltn"}).contains("198.51.100.80:8080"); }));

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("MIRVO_TEST_SERVER_NETNS"), m_server);
    const ChildOutcome inside = runChildTest(QStringLiteral("InsideShellAutoMode.*"), QString::fromLatin1(kInsideAction),
        environment, {"ip", "netns", "exec", m_client}, 400000);
    const std::string output = (inside.output + inside.errors).toStdString();
    EXPECT_EQ(inside.exitCode, 0) << output;
    EXPECT_FALSE(inside.crashed) << output;
    EXPECT_TRUE(inside.output.contains("[  PASSED  ] 2 tests")) << output;
}

// --- Inside the client namespace --------------------------------------------------------------

class InsideShellAutoMode : public CoreLibraryFixture {
protected:
    void SetUp() override
    {
        if (childAction() != QLatin1String(kInsideAction))
            GTEST_SKIP() << "runs only inside the namespace ShellAutoModeNetns makes";
        CoreLibraryFixture::SetUp();
        useLibrary(standInCorePath());
        MirvoSecureStorage::setBackend(std::make_shared<EncryptedFileSecureStore>(path(QStringLiteral("secure"))));
        VpnSystemLog::instance().clear();
        m_netProbe = std::make_unique<NetProbeHandler>(BinaryMessenger::platform());
        m_window = std::make_unique<MainWindow>(&m_view, WindowGeometryStore(QString()));
        m_shellChannel = std::make_unique<WindowsShellHandler>(BinaryMessenger::platform(), m_window.get(),
            WindowsShellHandler::Services {.tray = m_tray,
                .installedApps = m_scan,
                .autostart = AutostartEntry(path(QStringLiteral("autostart/mirvo.desktop")), QStringLiteral("/opt/mirvo/mirvo_vpn"))});

        shell = std::make_unique<MainShellState>();
        shell->_apiBaseUrl = kClosedLoopbackPanel;
        shell->initState();
        ASSERT_TRUE(waitUntil([&] { return shell->startup._bootstrapDone; }, 30s));
        shell->settings._smartVpnButtonMode = SmartVpnButtonMode::auto_;
        // The probe and the exit-country lookup ask endpoints outside these namespaces.
        shell->settings._vpnConnectionCheckIntervalSec = 0;
        runTask(AppPreferences().setVpnProminentDisclosureAccepted());
        const SubscriptionEntry entry = autoSubscription();
        shell->subs._subscriptions = {entry};
        shell->subs._currentSubscriptionId = entry.id;
        shell->subs._selectedServerRaw = entry.parsed.servers.first().raw;
    }

    void TearDown() override
    {
        if (childAction() != QLatin1String(kInsideAction))
            return;
        runTask(shell->_tunnel->stop(), 30s);
        XrayConfigBuilder::setAutoModeCheckUrlForTests(std::nullopt);
        shell->dispose();
        spinEventLoop(200ms);
        shell.reset();
        m_shellChannel.reset();
        m_window.reset();
        m_netProbe.reset();
        MirvoSecureStorage::resetBackend();
        CoreLibraryFixture::TearDown();
    }

    QQuickView m_view;
    TrayManager m_tray;
    InstalledAppsScan m_scan {InstalledAppsSources {}};
    std::unique_ptr<NetProbeHandler> m_netProbe;
    std::unique_ptr<MainWindow> m_window;
    std::unique_ptr<WindowsShellHandler> m_shellChannel;
    std::unique_ptr<MainShellState> shell;
};

TEST_F(InsideShellAutoMode, AutoConnectsWithTheTwoPoolProfileAndTheCoreHoldsARegularNode)
{
    EXPECT_TRUE(shell->_autoModeActive());
    runTask(shell->_toggleVpn(), 120s);
    ASSERT_TRUE(shell->conn._vpnConnected) << shell->conn._lastError.value_or(QString()).toStdString() << "\n"
                                           << diagLog().toStdString();
    EXPECT_TRUE(shell->autoMode._auto41Supported);
    EXPECT_TRUE(shell->autoMode._auto41SessionActive);
    EXPECT_TRUE(shell->autoMode._autoModeShapeRunning);
    ASSERT_TRUE(shell->autoMode._auto41Profile);
    EXPECT_EQ(shell->autoMode._auto41Profile->regTags.size(), 2);
    EXPECT_EQ(shell->autoMode._auto41Profile->lteTags.size(), 1);
    EXPECT_EQ(systemLogLinesContaining(QStringLiteral("АВТО: обычных 2, мобильных 1 — Node 3 LTE (name)")), 1);
    EXPECT_TRUE(shell->_tunnel->checkUrlPrimary().value_or(QString()).startsWith(u"https://"))
        << "the check URLs went to the core before the start";

    // Nothing outside these namespaces answers the core's probes, so it may keep searching; the
    // node it routes through is a regular one all the same.
    std::optional<Auto41State> state;
    ASSERT_TRUE(waitUntil(
        [&] {
            state = Auto41State::tryParse(shell->_tunnel->mirvoAutoState());
            return state && state->active && state->hasCurrent();
        },
        60s))
        << shell->_tunnel->mirvoAutoState().value_or(QStringLiteral("no state")).toStdString();
    EXPECT_TRUE(state->active);
    EXPECT_EQ(state->balancer, u"REG");
    EXPECT_FALSE(state->onLte());
    const QString host = state->host;
    EXPECT_TRUE(host == QLatin1String(kServerAddresses[0]) || host == QLatin1String(kServerAddresses[1])) << host.toStdString();

    shell->_ui41PowerManual();
    ASSERT_TRUE(waitUntil([&] { return !shell->conn._vpnConnected && !shell->ui41._ui41PowerRunning; }, 60s));
    EXPECT_FALSE(shell->autoMode._auto41SessionActive);
    EXPECT_FALSE(runTask(shell->_tunnel->status()));
}

// Takes a server's address away, or gives it back, in the server namespace (named by the outside).
void setServerAlive(const char *address, bool alive)
{
    const QString ns = qEnvironmentVariable("MIRVO_TEST_SERVER_NETNS");
    ASSERT_FALSE(ns.isEmpty());
    // The namespaces' own tool, run from inside the client namespace: only the server's side changes.
    ASSERT_EQ(runTool("ip", {"-n", ns, "addr", alive ? "add" : "del", QString::fromLatin1(address) + "/32", "dev", "lo"}), "");
}

TEST_F(InsideShellAutoMode, ChangeMovesTheCoreToTheOtherCountryAndAResumeHealsADeadNode)
{
    XrayConfigBuilder::setAutoModeCheckUrlForTests(QString::fromLatin1(kCheckUrl));
    runTask(shell->_toggleVpn(), 120s);
    ASSERT_TRUE(shell->conn._vpnConnected) << shell->conn._lastError.value_or(QString()).toStdString();
    ASSERT_TRUE(shell->autoMode._auto41SessionActive);
    shell->_tunnel->setCheckUrls({QString::fromLatin1(kCheckUrl)});
    const auto holding = [&] {
        const std::optional<Auto41State> state = Auto41State::tryParse(shell->_tunnel->mirvoAutoState());
        return state && state->isHolding() && state->balancer == u"REG" ? state : std::nullopt;
    };
    ASSERT_TRUE(waitUntil([&] { return holding().has_value(); }, 60s)) << shell->_tunnel->mirvoAutoState().value_or(QString()).toStdString();
    runTask(shell->_auto41PollOnce());
    const QString first = holding()->host;

    // "Change": the core moves to the other regular node, in the other country.
    runTask(shell->_ui41ChangeServer(), 60s);
    ASSERT_TRUE(shell->ui41._ui41SwitchNote) << VpnSystemLog::instance().lines().join(u'\n').toStdString();
    const std::optional<Auto41State> moved = holding();
    ASSERT_TRUE(moved);
    EXPECT_NE(moved->host, first);
    EXPECT_EQ(shell->ui41._ui41SwitchNote->line,
        first == QLatin1String(kServerAddresses[0]) ? QStringLiteral("Germany → Finland") : QStringLiteral("Finland → Germany"));
    // The route goes through the new node: the core fetches the check URL through it.
    const Auto41RouteResult through = Auto41RouteResult::parse(runTask(shell->_tunnel->mirvoCheckRoute(auto41CheckRouteRequest(false)), 30s));
    EXPECT_EQ(through.verdict, Auto41Verdict::ok) << through.detail.toStdString();
    EXPECT_EQ(through.from, moved->tag);

    // The held node dies while the window is hidden; the resume's check fails and the heal
    // moves the core back to the first node.
    const QByteArray dead = moved->host.toLatin1();
    setServerAlive(dead.constData(), false);
    shell->autoMode._auto41LastCheckAt.reset();
    shell->autoMode._auto41LastCheckOkAt.reset();
    runTask(shell->_auto41AfterResume([]() -> QCoro::Task<void> { co_return; }()), 90s);
    EXPECT_EQ(systemLogLinesContaining(QStringLiteral("АВТО 4.1: проверка 24 КБ не прошла")), 1);
    EXPECT_TRUE(shell->autoMode._auto41LastCheckOkAt) << "the heal found a working node";
    ASSERT_TRUE(waitUntil([&] { return holding() && holding()->host == first; }, 30s));
    setServerAlive(dead.constData(), true);
}

} // namespace
} // namespace mirvo::test::auto_netns
