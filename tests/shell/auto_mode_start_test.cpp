// What a start runs in automatic mode: the main outbound and fallback node of a pool, the auto 4.1
// profile once the core is known to hold both pools itself, its refusal when the subscription
// gives no pool, and the attach to a session the core already runs.
#include "data/app_preferences.h"
#include "diagnostics/vpn_system_log.h"
#include "features/shell/auto_mode_start_rules.h"
#include "runner/runner_shell_end.h"
#include "shell/shell_fixture.h"
#include "shell/system_log_lines.h"
#include "support/fake_tunnel_channel.h"
#include "support/run_task.h"

#include "native/qstring_print.h"

#include <QCoroTimer>

using namespace std::chrono_literals;

namespace mirvo::test::auto_start {
namespace {

// Builds a node whose `raw` is a JSON outbound, the form a profile can hold as it is. Host and
// port are written twice, into the fields and into `raw`, and must agree. The name stays out of
// `raw`, so two nodes with the same host and port would share one key in the ping map.
SubscriptionServer jsonNode(const QString &name, const QString &host, qint64 port = 443)
{
    SubscriptionServer server;
    server.name = name;
    server.protocol = QStringLiteral("vmess");
    server.host = host;
    server.port = port;
    server.raw = QStringLiteral(
        R"({"protocol":"vmess","settings":{"vnext":[{"address":"%1","port":%2,"users":[{"id":"5c1f3a1e-6f0e-4b43-9d7a-31c0ffee0031"}]}]}})")
                     .arg(host)
                     .arg(port);
    return server;
}

// The counterpart of `jsonNode`: `raw` is a share link, not JSON. Such a node can sit in a pool
// and have a ping, yet it takes no `proxy-N` position.
SubscriptionServer linkNode(const QString &host)
{
    SubscriptionServer server;
    server.name = host;
    server.protocol = QStringLiteral("vless");
    server.host = host;
    server.port = 443;
    server.raw = QStringLiteral("vless://u@%1:443#x").arg(host);
    return server;
}

// Tags follow the order of the pool: the first outbound is plain `proxy`, the second `proxy-2`.
// With pings of 120, 80 and 80 the tie goes to the earlier node, the second one, hence `proxy-2`.
TEST(AutoModeStartRules, FallbackTagFollowsTheProfilesOwnNumbering)
{
    AutoModePool pool;
    pool.servers = {jsonNode(QStringLiteral("a"), QStringLiteral("a")), jsonNode(QStringLiteral("b"), QStringLiteral("b")),
        jsonNode(QStringLiteral("c"), QStringLiteral("c"))};
    PingMsByRaw pings;
    const int ms[] = {120, 80, 80};
    for (int i = 0; i < 3; ++i)
        pings.insert(pool.servers[i].raw, ms[i]);
    EXPECT_EQ(autoModeFallbackTag(pool, pings), u"proxy-2") << "the first of the two fastest";
    EXPECT_FALSE(autoModeFallbackTag(pool, {})) << "no pings";
    // Neither -1 nor an empty value counts as a measurement. Were -1 compared as a number, the
    // second node would win; instead only the first, at 120, is left.
    pings.insert(pool.servers[1].raw, -1);
    pings.insert(pool.servers[2].raw, std::nullopt);
    EXPECT_EQ(autoModeFallbackTag(pool, pings), u"proxy");

    // A share link has no outbound in the profile: positions count only what the profile holds.
    AutoModePool mixed;
    mixed.servers = {linkNode(QStringLiteral("l1")), jsonNode(QStringLiteral("a"), QStringLiteral("a")),
        jsonNode(QStringLiteral("b"), QStringLiteral("b"))};
    // The fastest node, at 90, is third in the pool but second among the JSON nodes, so its tag is
    // `proxy-2` and not `proxy-3`.
    PingMsByRaw mixedPings {{mixed.servers[0].raw, 200}, {mixed.servers[1].raw, 120}, {mixed.servers[2].raw, 90}};
    EXPECT_EQ(autoModeFallbackTag(mixed, mixedPings), u"proxy-2");
    mixedPings.insert(mixed.servers[0].raw, 10);
    EXPECT_FALSE(autoModeFallbackTag(mixed, mixedPings)) << "the fastest is a link the profile skips: no tag, never a missing one";
}

TEST(AutoModeStartRules, MainOutboundIsRetaggedAndLinksPassUnchanged)
{
    // The result is compared as text, so the order of the keys counts too: `tag` keeps its place
    // with a new value, `_profileOrdinal` is dropped and the outer spaces go.
    EXPECT_EQ(autoModeMainOutboundRaw(QStringLiteral(R"( {"tag":"x","_profileOrdinal":3,"protocol":"vless"} )")),
        QStringLiteral(R"({"tag":"proxy","protocol":"vless"})"));
    EXPECT_EQ(autoModeMainOutboundRaw(QStringLiteral(" vless://u@h:443#n ")), u"vless://u@h:443#n");
    // Text that opens like JSON but doesn't parse comes back as it was, with no exception and no
    // empty result.
    EXPECT_EQ(autoModeMainOutboundRaw(QStringLiteral("{broken")), u"{broken");
}

// A version read that takes a while, so that two callers overlap.
class SlowVersionTunnel : public FakeTunnelChannel {
public:
    QCoro::Task<QMap<QString, QString>> getVersionInfo() override
    {
        // The map is copied after the pause, so a caller gets what `versionInfo` holds when the
        // wait ends, not when the call began.
        co_await QCoro::sleepFor(50ms);
        co_return QMap<QString, QString>(versionInfo);
    }
};

class AutoModeStartTest : public ShellFixture {
protected:
    void SetUp() override
    {
        ShellFixture::SetUp();
        // The log is one instance for the whole process, and the cases count exact numbers of
        // lines, so lines of an earlier case must go first.
        VpnSystemLog::instance().clear();
        // The runner's own shell channel answers the window and tray calls of start-up.
        runner = std::make_unique<RunnerShellEnd>(path(QStringLiteral("autostart/mirvo.desktop")));
        auto fake = std::make_unique<SlowVersionTunnel>();
        // The plain pointer is taken before ownership moves to the shell. It stays usable only
        // while the shell keeps this channel.
        tunnel = fake.get();
        tunnel->versionInfo = {{QStringLiteral("xrayCoreVersion"), QStringLiteral("Xray 1.8.4 (mirvo 86)")}};
        tunnel->autoApi = true;
        // The fake has to be in place, with its version set, before `initState` begins, so that
        // start-up already talks to it.
        shell->_tunnel = std::move(fake);
        shell->initState();
        ASSERT_TRUE(waitUntil([this] { return shell->startup._bootstrapDone; }));
        shell->settings._smartVpnButtonMode = SmartVpnButtonMode::auto_;
        // Each case decides support itself.
        shell->autoMode._auto41SupportKnown = false;
    }

    // Makes the given list the only subscription and selects its first server. The list must not
    // be empty, because `first()` needs an element.
    void store(QList<SubscriptionServer> servers)
    {
        SubscriptionEntry entry;
        entry.id = QStringLiteral("auto");
        entry.parsed.servers = std::move(servers);
        shell->subs._subscriptions = {entry};
        shell->subs._currentSubscriptionId = entry.id;
        shell->subs._selectedServerRaw = entry.parsed.servers.first().raw;
    }

    // Runs the whole decision of a start without starting a tunnel. An empty result means the
    // start was refused. Support flags, the profile, the message and the log lines are left in the
    // shell for the case to check.
    std::optional<ShellTunnelStartParams> resolve(bool silent = false)
    {
        return runTask(shell->_resolveTunnelStartParamsForSelectedServer(silent));
    }

    std::unique_ptr<RunnerShellEnd> runner;
    SlowVersionTunnel *tunnel = nullptr;
};

TEST_F(AutoModeStartTest, ARecentCoreStartsTheTwoPoolProfileAndReportsThePools)
{
    store({jsonNode(QStringLiteral("One"), QStringLiteral("r1.example")),
        jsonNode(QStringLiteral("Two"), QStringLiteral("r2.example")),
        jsonNode(QStringLiteral("Phone LTE"), QStringLiteral("m1.example"))});
    // The last working node of each pool outlives the program in the settings.
    runTask(shell->_prefs->setAuto41LastWorking(QStringLiteral("REG"), QStringLiteral("r2.example:443")));
    const auto params = resolve();
    ASSERT_TRUE(params);
    EXPECT_TRUE(shell->autoMode._auto41Supported);
    EXPECT_TRUE(params->autoModeShape);
    EXPECT_TRUE(params->auto41);
    EXPECT_FALSE(params->mirvoHostId);
    const Json profile = Json::parse(params->profileContextJson->toStdString());
    const Json &balancers = profile["routing"]["balancers"];
    ASSERT_EQ(balancers.size(), 2u) << profile.dump();
    EXPECT_EQ(balancers[0]["tag"], "REG");
    // `r2.example:443`, stored above as the last working node, is the second regular one, so the
    // saved address turns into the tag `proxy-2`.
    EXPECT_EQ(balancers[0]["mirvoSticky"].value("initial", ""), "proxy-2") << "the last working node of the pool";
    EXPECT_EQ(balancers[1]["tag"], "LTE");
    EXPECT_TRUE(profile["burstObservatory"]["mirvoOnDemand"].get<bool>());
    EXPECT_EQ(Json::parse(params->raw.toStdString())["tag"], "proxy");
    ASSERT_TRUE(shell->autoMode._auto41Profile);
    EXPECT_EQ(shell->autoMode._auto41Profile->regTags, (QStringList {QStringLiteral("proxy"), QStringLiteral("proxy-2")}));
    EXPECT_EQ(shell->autoMode._auto41Profile->lteTags.size(), 1);
    EXPECT_EQ(systemLogLinesContaining("АВТО: обычных 2, мобильных 1 — Phone LTE (name)"), 1);
    EXPECT_EQ(shell->_autoModeLabel(), QStringLiteral("AUTO • regular (2)"));

    resolve();
    EXPECT_EQ(systemLogLinesContaining("АВТО: обычных 2"), 1) << "an unchanged report is logged once";
}

TEST_F(AutoModeStartTest, ACoreBelowBuild86IsNotAuto41AndAnUnknownCoreRefusesThePush)
{
    store({jsonNode(QStringLiteral("One"), QStringLiteral("r1.example"))});
    // One build below the 86 set in `SetUp`. It takes effect because support is still marked
    // unknown there, so `resolve` has to read the version again.
    tunnel->versionInfo = {{QStringLiteral("xrayCoreVersion"), QStringLiteral("Xray 1.8.4 (mirvo 85)")}};
    const auto older = resolve();
    ASSERT_TRUE(older);
    EXPECT_TRUE(shell->autoMode._auto41SupportKnown);
    EXPECT_FALSE(shell->autoMode._auto41Supported);
    EXPECT_TRUE(older->autoModeShape) << "the older mode's one-pool profile";
    EXPECT_FALSE(older->auto41);
    EXPECT_TRUE(older->profileContextJson->contains(u"leastLoad"));
    EXPECT_EQ(shell->_autoModeLabel(), QStringLiteral("AUTO • regular (1)")) << "no LTE pool: the regular one is shown";

    // Before the settings are read the decision waits: an auto 4.1 start is refused meanwhile.
    shell->autoMode._auto41SupportKnown = false;
    // With support unknown and the settings unread, the start is refused outright; it doesn't fall
    // back to the one-pool profile that the same core got above.
    shell->settings._uiPrefsLoaded = false;
    EXPECT_FALSE(resolve());
    EXPECT_EQ(systemLogLinesContaining("АВТО 4.1: конфиг не отдан (возможности ядра не определены"), 1);
    EXPECT_EQ(shell->autoMode._auto41Message, Auto41Message::switchFailed);
}

TEST_F(AutoModeStartTest, NoUsableNodeRefusesThePushOnceLoudAndThenQuietWhenSilent)
{
    SubscriptionServer balancer = jsonNode(QStringLiteral("Auto"), QStringLiteral("b.example"));
    // The node's `raw` alone would make it usable. The candidates mark it as a group, so it joins
    // no pool and the subscription is left with none.
    balancer.profile.edit().balancerCandidates = QList<BalancerCandidate> {{QStringLiteral("b.example"), 443}};
    store({balancer});
    EXPECT_FALSE(resolve());
    EXPECT_EQ(systemLogLinesContaining("АВТО 4.1: конфиг не отдан (в подписке нет пригодных узлов)"), 1);
    // A panel group without single servers: not a subscription without groups.
    EXPECT_EQ(shell->autoMode._auto41Message, Auto41Message::autoGroupsWithoutServers);
    // The message of the loud start is cleared first, so that one found after the silent start
    // could only come from that start.
    shell->_auto41SetCheckMessage(std::nullopt);
    EXPECT_FALSE(resolve(true));
    EXPECT_EQ(systemLogLinesContaining("АВТО 4.1: конфиг не отдан"), 1) << "the same reason is not logged again";
    EXPECT_FALSE(shell->autoMode._auto41Message) << "nor shown on a silent start";
}

TEST_F(AutoModeStartTest, TwoAttachesShareOneReadOfTheCoreState)
{
    store({jsonNode(QStringLiteral("One"), QStringLiteral("r1.example"))});
    tunnel->autoState = QStringLiteral(
        R"({"v":1,"active":true,"phase":"holding","current":{"balancer":"REG","tag":"proxy","host":"r1.example","port":443}})");
    // The shell is put into the connected state without a start of its own, which is why
    // `_auto41OwnProfile` is expected to be false after the attach.
    shell->conn._vpnConnected = true;
    shell->conn._vpnUserWants = true;
    bool first = false;
    bool second = false;
    // The coroutine reaches `shell` through the lambda's capture and writes through a reference,
    // so `attach`, `first` and `second` must all outlive both tasks.
    auto attach = [&](bool &result) -> QCoro::Task<void> { result = co_await shell->_auto41AttachRunning(); };
    QCoro::Task<void> a = attach(first);
    // The second attach begins while the first is suspended, as a QCoro task runs at once up to
    // its first real wait. Without sharing, the count below would be at least three.
    QCoro::Task<void> b = attach(second);
    ASSERT_TRUE(waitUntil([&] { return first && second; }));
    EXPECT_EQ(tunnel->autoStateReads, 2) << "one read for both attaches, one by the poll the attach starts";
    EXPECT_TRUE(shell->autoMode._auto41SessionActive);
    EXPECT_TRUE(shell->autoMode._autoModeShapeRunning);
    EXPECT_FALSE(shell->autoMode._auto41OwnProfile);
    EXPECT_EQ(systemLogLinesContaining("АВТО 4.1: подключились к работающему туннелю"), 1);

    // Before a configuration is re-applied, the node the core holds becomes its pool's start.
    shell->_auto41RememberLiveNode();
    // The pool name is the key and `host:port` the value, the same form the first case hands to
    // `setAuto41LastWorking`.
    EXPECT_EQ(shell->autoMode._auto41LastWorking.value(QStringLiteral("REG")), u"r1.example:443");
}

} // namespace
} // namespace mirvo::test::auto_start
