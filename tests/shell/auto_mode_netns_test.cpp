// The power button in automatic mode end to end: the shell controller with the stand-in core (it
// reports build 89 and has the auto group) and three v2ray servers, in network namespaces made for
// the purpose (tests/shell/shell_netns.h); a small web server there stands in for the check URL
// the core fetches through its nodes. Then "Change" and a resume with the held node gone, and a
// server picked by hand after leaving AUTO while connected.
#include "core/json.h"
#include "diagnostics/vpn_system_log.h"
#include "domain/auto41_protocol.h"
#include "domain/auto41_state.h"
#include "domain/subscription_parser.h"
#include "features/shell/main_shell_state.h"
#include "native/tunnel_channel.h"
#include "native/xray_config_builder.h"

#include "shell/shell_netns.h"
#include "shell/system_log_lines.h"
#include "support/child_run.h"
#include "support/run_task.h"

#include <QDir>
#include <QRegularExpression>
#include <QTimer>

using namespace std::chrono_literals;

namespace mirvo::test::auto_netns {
namespace {

constexpr char kInsideAction[] = "shell-auto-mode-netns";
constexpr char kUuid[] = "0b6f3f8e-43a1-4c1e-9a43-5e3d2c1b0a43";
// Two regular servers and a mobile one, each on its own address in the server namespace.
const char *const kServerAddresses[] = {"203.0.113.11", "203.0.113.12", "203.0.113.13"};
// Reached through the nodes only: an address of the server namespace the client has no route to.
constexpr char kCheckAddress[] = "198.51.100.80";
constexpr char kCheckUrl[] = "http://198.51.100.80:8080/check.bin";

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

class ShellAutoModeNetns : public ShellNetnsTest {};

TEST_F(ShellAutoModeNetns, AutoConnectsWithTheTwoPoolProfileAndTheCoreHoldsARegularNode)
{
    if (const std::optional<QString> skip = skipReason({"v2ray", "nft"}))
        GTEST_SKIP() << skip->toStdString();
    ASSERT_FALSE(HasFailure());
    QStringList addresses;
    Json inbounds = Json::array();
    for (const char *address : kServerAddresses) {
        addresses << QString::fromLatin1(address);
        inbounds.push_back(vmessInbound(address, 20001, kUuid));
    }
    addresses << QString::fromLatin1(kCheckAddress);
    ASSERT_EQ(makeNamespaces("mv43", addresses), "");
    ASSERT_EQ(startV2ray(inbounds), "");
    // The check URL: 30 KB, more than a route check reads.
    QDir().mkpath(m_dir.filePath("web"));
    writeBytes(m_dir.filePath("web/check.bin"), QByteArray(30 * 1024, 'x'));
    ASSERT_EQ(startInServer({"python3", "-u", "-m", "http.server", "8080", "--bind", kCheckAddress, "--directory",
                  m_dir.filePath("web")},
                  "Serving HTTP"),
        "");

    // The inside test takes a server's address away and gives it back.
    qputenv("MIRVO_TEST_SERVER_NETNS", m_server.toUtf8());
    expectInsidePasses("InsideShellAutoMode.*", kInsideAction, "3 tests", 500000);
    qunsetenv("MIRVO_TEST_SERVER_NETNS");
}

// --- Inside the client namespace --------------------------------------------------------------

class InsideShellAutoMode : public InsideShellNetns {
protected:
    void SetUp() override
    {
        if (childAction() != QLatin1String(kInsideAction))
            GTEST_SKIP() << "runs only inside the namespace ShellAutoModeNetns makes";
        startShell();
        ASSERT_FALSE(HasFatalFailure());
        shell->settings._smartVpnButtonMode = SmartVpnButtonMode::auto_;
        const SubscriptionEntry entry = autoSubscription();
        shell->subs._subscriptions = {entry};
        shell->subs._currentSubscriptionId = entry.id;
        shell->subs._selectedServerRaw = entry.parsed.servers.first().raw;
    }

    void TearDown() override
    {
        if (childAction() == QLatin1String(kInsideAction))
            stopShell();
        XrayConfigBuilder::setAutoModeCheckUrlForTests(std::nullopt);
    }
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
    // Only the server's side changes: the tool is told which namespace to work in.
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
    const QString check = auto41CheckRouteRequest(false);
    const Auto41RouteResult through = Auto41RouteResult::parse(runTask(shell->_tunnel->mirvoCheckRoute(check), 30s));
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

// Connected in AUTO, then the manual mode and another server: the core is stopped and started
// again on that server alone, Home stays in the connection's states throughout, and the tray's
// label and the speed test name it. A server the core refuses then ends in its words on Home,
// with the server list as the way out.
TEST_F(InsideShellAutoMode, AServerPickedAfterLeavingAutoWhileConnectedIsTheOneTheCoreRuns)
{
    runTask(shell->_toggleVpn(), 120s);
    ASSERT_TRUE(shell->conn._vpnConnected) << shell->conn._lastError.value_or(QString()).toStdString();
    ASSERT_TRUE(shell->autoMode._auto41SessionActive);
    runTask(shell->_ui41SetServerMode(ServerMode41::manual));
    EXPECT_TRUE(shell->autoMode._auto41SessionActive) << "choosing the mode alone restarts nothing";
    EXPECT_TRUE(shell->_selectedServerLabel().startsWith(u"AUTO")) << shell->_selectedServerLabel().toStdString();

    const QList<SubscriptionServer> &servers = shell->subs._subscriptions.first().parsed.servers;
    const auto finland = std::find_if(servers.cbegin(), servers.cend(), [](const auto &s) { return s.name.contains(u"Finland"); });
    ASSERT_NE(finland, servers.cend());
    const QString raw = finland->raw;
    const qsizetype startsBefore = systemLogLinesContaining(QStringLiteral("Start tunnel requested."));
    const qsizetype cyclesBefore = systemLogLinesContaining(QStringLiteral("full disconnect, server switch"));
    // Home's state as a frame could show it: read when the event loop next runs after a change.
    QStringList states;
    // Goes before `states` does: the shell's changes during the tear-down are no longer recorded.
    QObject recording;
    QObject::connect(shell.get(), &MainShellState::changed, &recording, [&] {
        QTimer::singleShot(0, &recording, [&] { states << home41StateName(shell->_ui41Derived().state); });
    });
    runTask(shell->_selectServer(raw), 120s);
    ASSERT_TRUE(shell->conn._vpnConnected) << shell->conn._lastError.value_or(QString()).toStdString() << "\n"
                                           << diagLog().toStdString();
    EXPECT_FALSE(shell->autoMode._autoModeShapeRunning);
    EXPECT_FALSE(shell->autoMode._auto41SessionActive);
    EXPECT_EQ(systemLogLinesContaining(QStringLiteral("VPN was on — full disconnect, server switch, and reconnect.")), cyclesBefore + 1);
    EXPECT_EQ(systemLogLinesContaining(QStringLiteral("Start tunnel requested.")), startsBefore + 1);
    EXPECT_TRUE(states.filter(QRegularExpression(QStringLiteral("^(off|nosub|error)$"))).isEmpty()) << states.join(u',').toStdString();
    EXPECT_TRUE(shell->_selectedServerLabel().startsWith(u"Node 2 Finland")) << shell->_selectedServerLabel().toStdString();
    EXPECT_EQ(shell->_ui41Model().speedtestNode, QStringLiteral("%1:20001").arg(QLatin1String(kServerAddresses[1])));

    // Only that server carries the traffic: with the other two gone, the page still comes through.
    setServerAlive(kServerAddresses[0], false);
    setServerAlive(kServerAddresses[2], false);
    shell->settings._httpPingProbeUrl = QString::fromLatin1(kCheckUrl);
    shell->settings._vpnConnectionCheckIntervalSec = 5;
    runTask(shell->_runVpnConnectionProbeOnce(), 30s);
    shell->settings._vpnConnectionCheckIntervalSec = 0;
    EXPECT_EQ(shell->conn._connProbeOkByRaw.value(raw), true) << diagLog().toStdString();
    setServerAlive(kServerAddresses[0], true);
    setServerAlive(kServerAddresses[2], true);

    // A server whose security this core refuses: its words and the server list, not "Connected".
    SubscriptionEntry refused;
    refused.id = QStringLiteral("plain");
    refused.parsed = SubscriptionParser().parse({},
        QStringLiteral("vless://%1@203.0.113.14:443?type=tcp&security=reality&sni=r.example&fp=chrome"
                       "&pbk=Z84J2IelR9ch3k8VtlVhhs5ycBUlXA7wHBWcBrjqnAw&sid=6ba85179e30d4fc2#Reality")
            .arg(QLatin1String(kUuid)));
    ASSERT_EQ(refused.parsed.servers.size(), 1);
    refused.fetchedAt = PreciseTime::now();
    shell->subs._subscriptions.append(refused);
    runTask(shell->_selectServer(refused.parsed.servers.first().raw), 120s);
    EXPECT_FALSE(shell->conn._vpnConnected);
    const Shell41Model home = shell->_ui41Model();
    EXPECT_EQ(home.state, Home41State::error);
    EXPECT_TRUE(home.copy.sub.contains(u"REALITY")) << home.copy.sub.toStdString();
    EXPECT_EQ(home.copy.act, Home41Act::pickOther);
    EXPECT_FALSE(runTask(shell->_tunnel->status()));
}

} // namespace
} // namespace mirvo::test::auto_netns
