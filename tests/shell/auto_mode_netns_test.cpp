// The power button in automatic mode end to end: the shell controller with the stand-in core (it
// reports build 89 and has the auto group) and three v2ray servers, in network namespaces made for
// the purpose (tests/shell/shell_netns.h); a small web server there stands in for the check URL
// the core fetches through its nodes. Then "Change" and a resume with the held node gone.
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
    expectInsidePasses("InsideShellAutoMode.*", kInsideAction, "2 tests", 400000);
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

} // namespace
} // namespace mirvo::test::auto_netns
