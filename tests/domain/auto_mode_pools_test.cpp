// Automatic mode's pools of a subscription, their sources for the two-balancer profile, the tier
// machine of the older mode, and the guard against a panel's balancer.
#include "domain/auto41_panel_guard.h"
#include "domain/auto_mode_pools.h"

#include "native/qstring_print.h"

#include <gtest/gtest.h>

namespace mirvo::test::auto_mode_pools_test {
namespace {

// A server whose raw outbound carries the same address and port as its fields. The raw text
// matters on its own: trimmed, it is the key for pings, and the sources hand it on as the node.
// The host is filled in before the port, so it must not contain "%2".
SubscriptionServer node(const QString &name, const QString &host, qint64 port = 443)
{
    SubscriptionServer server;
    server.name = name;
    server.host = host;
    server.port = port;
    server.raw = QStringLiteral(R"({"protocol":"vless","settings":{"vnext":[{"address":"%1","port":%2}]}})").arg(host).arg(port);
    return server;
}

// Works on its own copy, so the server passed in keeps its profile. No value stands for a server
// without routing of its own.
SubscriptionServer withRouting(SubscriptionServer server, const std::optional<QString> &routing)
{
    server.profile.edit().routingJson = routing;
    return server;
}

TEST(AutoModePools, FortyOneRegularServersKeepTheFortyFastestInSubscriptionOrder)
{
    QList<SubscriptionServer> servers;
    AutoPingMsByKey pings;
    for (int i = 0; i < 41; ++i) {
        servers.append(node(QStringLiteral("n%1").arg(i), QStringLiteral("h%1.example").arg(i)));
        // 7 and 50 share no factor, so the pings all differ and lie out of list order: n7 gets 149
        // and n8 gets 106. Sorted by ping the pool would begin n0, n36, which is how the order
        // checks below tell subscription order from ping order.
        if (i != 3) // one server without a ping: it is the one left out
            pings.insert(servers.last().raw.trimmed(), 100 + (i * 7) % 50);
    }
    const AutoModePools pools = buildAutoModePools(servers, pings);
    ASSERT_TRUE(pools.regular);
    EXPECT_FALSE(pools.lte);
    EXPECT_EQ(pools.regular->size(), 40);
    // 41 servers against a limit of 40 leave one over, and the report names the same count.
    EXPECT_EQ(pools.regular->overflowCount, 1);
    EXPECT_EQ(pools.regular->servers[2].name, u"n2");
    EXPECT_EQ(pools.regular->servers[3].name, u"n4") << "kept in subscription order, the unpinged one dropped";
    EXPECT_TRUE(pools.report.contains(u"; в обычный пуле не поместилось 1 узл.")) << pools.report.toStdString();
    EXPECT_TRUE(pools.report.startsWith(u"АВТО: обычных 40, мобильных 0")) << pools.report.toStdString();
}

TEST(AutoModePools, SkipsBalancerRecordsLockedRowsAndDuplicates)
{
    SubscriptionServer balancer = node(QStringLiteral("Auto"), QStringLiteral("b.example"));
    // This record adds no server to a pool. Only the burstObservatory from its context lives on,
    // as the regular pool's observatoryJson checked below.
    balancer.profile.edit().balancerCandidates = QList<BalancerCandidate> {{QStringLiteral("x"), 1}};
    balancer.profile.edit().profileContextJson = QStringLiteral(R"({"burstObservatory":{"subjectSelector":["proxy"]}})");
    SubscriptionServer locked = node(QStringLiteral("Locked"), QStringLiteral("l.example"));
    // A description that is a single dot once trimmed marks a locked row, which enters neither
    // pool.
    locked.serverDescription = QStringLiteral(" . ");
    SubscriptionServer twin = node(QStringLiteral("Twin"), QStringLiteral("A.EXAMPLE"));
    // The LTE in the name sends this server to the mobile pool; the report gives that ground as
    // "(name)".
    SubscriptionServer mobile = node(QStringLiteral("Fast LTE"), QStringLiteral("m.example"));
    const QList<SubscriptionServer> servers = {balancer, node(QStringLiteral("A"), QStringLiteral("a.example")), locked,
        twin, mobile};

    const AutoModePools pools = buildAutoModePools(servers);
    ASSERT_TRUE(pools.hasRegular() && pools.hasLte());
    ASSERT_EQ(pools.regular->size(), 1);
    EXPECT_EQ(pools.regular->servers[0].name, u"A") << "same host in other case and same port: only the first";
    EXPECT_EQ(pools.regular->observatoryJson, QStringLiteral(R"({"subjectSelector":["proxy"]})"));
    EXPECT_EQ(pools.lte->servers[0].name, u"Fast LTE");
    EXPECT_EQ(pools.report,
        QStringLiteral("АВТО: обычных 1, мобильных 1 — Fast LTE (name); пулы 4.1: обычный — отдельные узлы (1), "
                       "мобильный — отдельные узлы (1)"));
    EXPECT_TRUE(autoModePoolsUsable(servers));
    // A list can have rows and still be unusable: a balancer record and a locked row leave both
    // pools empty, the same as no rows at all.
    EXPECT_FALSE(autoModePoolsUsable({balancer, locked}));
    EXPECT_FALSE(autoModePoolsUsable({}));

    const auto sources = auto41SourcesFromPools(pools);
    ASSERT_TRUE(sources);
    EXPECT_FALSE(sources->lteOnly);
    // The regular pool becomes the primary source. servers[1] is "A", the only row left there
    // after the balancer, the locked row and the twin are dropped.
    EXPECT_EQ(sources->primary.nodeRaws, QStringList {servers[1].raw});
    ASSERT_TRUE(sources->lte);
    EXPECT_EQ(sources->lte->nodeRaws, QStringList {mobile.raw});
}

TEST(AutoModePools, OnlyMobileServersTakeThePrimaryPlace)
{
    const AutoModePools pools = buildAutoModePools({node(QStringLiteral("LTE 1"), QStringLiteral("m1.example")),
        node(QStringLiteral("LTE 2"), QStringLiteral("m2.example"))});
    EXPECT_FALSE(pools.regular);
    const auto sources = auto41SourcesFromPools(pools);
    ASSERT_TRUE(sources);
    // With no regular servers the mobile pool moves into the primary place, lteOnly marks that,
    // and the separate lte source stays empty. Code that reads primary works in both cases, but
    // must look at lteOnly to know which kind it holds.
    EXPECT_TRUE(sources->lteOnly);
    EXPECT_FALSE(sources->lte);
    EXPECT_EQ(sources->primary.nodeRaws.size(), 2);
    EXPECT_FALSE(auto41SourcesFromPools(buildAutoModePools({})));

    // hasRegular is left unset, so the machine goes to the mobile tier at once, without any
    // failures counted first.
    const AutoTierDecision step = nextAutoTier({.hasLte = true, .now = QDateTime::currentDateTime()});
    EXPECT_EQ(step.state.tier, AutoTier::lte);
    EXPECT_EQ(step.reason, u"обычных узлов в подписке нет");
}

TEST(AutoModePools, RoutingMajority)
{
    const QString a = QStringLiteral(R"({"rules":[1]})");
    const QString b = QStringLiteral(R"({"rules":[2]})");
    // Servers without routing vote as a group of their own and can win, as in the second row. In
    // the third row there is one vote each, and the routing seen first is taken. The last number
    // counts the servers that don't share the winner: 2 of 3 there.
    const struct {
        QList<std::optional<QString>> routings;
        std::optional<QString> expected;
        int other;
    } cases[] = {
        {{a, a, std::nullopt}, a, 1},
        {{a, std::nullopt, std::nullopt}, std::nullopt, 1},
        {{a, b, std::nullopt}, a, 2},
    };
    for (const auto &c : cases) {
        QList<SubscriptionServer> servers;
        for (int i = 0; i < c.routings.size(); ++i)
            servers.append(withRouting(node(QStringLiteral("n%1").arg(i), QStringLiteral("h%1").arg(i)), c.routings[i]));
        const AutoModePools pools = buildAutoModePools(servers);
        EXPECT_EQ(pools.regular->routingJson, c.expected);
        EXPECT_EQ(pools.regular->otherRoutingCount, c.other);
    }
}

// Plays the caller's part around nextAutoTier, which is given the state and the clock and returns
// the next state. The state carries over from step to step, so the order of the calls matters, and
// time moves only when a test changes now.
class AutoTierMachine : public ::testing::Test {
protected:
    AutoTierDecision step(int failures, bool offline, bool cellular = false, bool uplinkChanged = false)
    {
        // Designated initializers must follow the order in which the members are declared, so
        // reordering the input struct stops this from compiling.
        const AutoTierDecision d = nextAutoTier({.failures = failures,
            .hasLte = true,
            .hasRegular = true,
            .uplinkChanged = uplinkChanged,
            .now = now,
            .offline = offline,
            .cellular = cellular,
            .state = state});
        state = d.state;
        return d;
    }
    QDateTime now = QDateTime::fromSecsSinceEpoch(1800000000, Qt::UTC);
    AutoTierState state;
};

TEST_F(AutoTierMachine, RegularFailsOverToLteWithLongerStaysAfterFailedReturns)
{
    EXPECT_FALSE(step(3, true).reason) << "three failures on Wi-Fi are not enough";
    const AutoTierDecision over = step(4, true);
    EXPECT_EQ(over.reason, u"через обычные узлы нет интернета");
    EXPECT_EQ(state.tier, AutoTier::lte);
    // The first stay on the mobile tier is 300 seconds; after that a return to the regular servers
    // is due.
    EXPECT_EQ(state.returnAt, now.addSecs(300));

    // Each failed return doubles the stay: 300 becomes 600, then 1200, and the next 2400 is cut to
    // 1800, where it remains.
    for (const int stay : {600, 1200, 1800, 1800}) {
        // The clock is set to the very moment of the return, which already counts as due.
        now = *state.returnAt;
        EXPECT_EQ(step(0, false).reason, u"проверяем обычные узлы");
        EXPECT_EQ(state.tier, AutoTier::regular);
        EXPECT_TRUE(state.probingRegular);
        // The clock hasn't moved since the return, yet the switch back happens at once: while
        // regular servers are being probed, the gap between switches doesn't hold a failure back.
        EXPECT_EQ(step(4, true).reason, u"обычные снова без интернета сразу после возврата");
        EXPECT_EQ(state.returnAt, now.addSecs(stay));
    }
}

TEST_F(AutoTierMachine, CellularNeedsTwoFailures)
{
    // On a cellular uplink two failures are enough, where Wi-Fi needs four.
    EXPECT_EQ(step(2, true, true).state.tier, AutoTier::lte);
}

TEST_F(AutoTierMachine, BothPoolsDownEndExhaustedUntilAProbeSucceeds)
{
    step(4, true);
    // Just past the 120 seconds that must lie between two switches. Any earlier and the step below
    // could not leave the mobile tier.
    now = now.addSecs(121);
    const AutoTierDecision back = step(4, true);
    EXPECT_EQ(back.reason, u"на мобильных узлах интернета тоже нет");
    EXPECT_EQ(state.tier, AutoTier::regular);
    // Remembers that the mobile pool failed too. Without it the next failure would send the
    // machine back there, and it would swing between two dead pools.
    EXPECT_TRUE(state.lteDown);

    // This step enters the exhausted state and is the one that reports noWorkingNodes. The later
    // step with nine failures stays silent, so the user isn't told again and again.
    const AutoTierDecision dead = step(5, true);
    EXPECT_FALSE(dead.reason);
    EXPECT_TRUE(dead.noWorkingNodes);
    EXPECT_TRUE(state.exhausted);
    now = now.addSecs(600);
    const AutoTierDecision still = step(9, true);
    EXPECT_FALSE(still.reason || still.noWorkingNodes) << "no switching while exhausted";
    EXPECT_EQ(state.tier, AutoTier::regular);
    step(0, false);
    EXPECT_FALSE(state.exhausted) << "a probe that is no longer offline clears it";
}

TEST_F(AutoTierMachine, ANetworkChangeOnLteTriesRegularAfterTheGap)
{
    step(4, true);
    now = now.addSecs(60);
    EXPECT_FALSE(step(0, false, false, true).reason) << "within the gap";
    // Switched at 0 and now at 60, so the return is set to 120 and no longer to the usual 300: the
    // network change brings it forward, but not inside the gap.
    EXPECT_EQ(state.returnAt, now.addSecs(60)) << "the return waits for the gap";
    now = now.addSecs(60);
    // The change flag isn't passed again. The earlier returnAt, kept in the state, is enough to
    // bring the return about.
    EXPECT_EQ(step(0, false).reason, u"проверяем обычные узлы");
}

TEST(Auto41PanelGuard, TheAppsOwnProfilePassesAPanelsDoesNot)
{
    // What a profile needs to pass: mirvoSticky on its balancer and mirvoOnDemand in its
    // burstObservatory. No value means no violation; otherwise the result is the text that names
    // it.
    const QString own = QStringLiteral(
        R"({"routing":{"balancers":[{"tag":"REG","mirvoSticky":{}}]},"burstObservatory":{"mirvoOnDemand":true}})");
    EXPECT_FALSE(auto41PanelBalancerViolation(own));
    QString withObservatory = own;
    // Takes off the closing brace so that one more member can be added to the object.
    withObservatory.chop(1);
    withObservatory += QStringLiteral(R"(,"observatory":{}})");
    EXPECT_EQ(auto41PanelBalancerViolation(withObservatory), u"observatory (периодические пробы)");
    // Violations are gathered, not cut off at the first, and joined by "; ". A blank tag is shown
    // as "?" and a missing strategy is named as the default one.
    EXPECT_EQ(auto41PanelBalancerViolation(QStringLiteral(
                  R"({"routing":{"balancers":[{"tag":" ","strategy":{"type":"leastPing"}},{"tag":"B"}]},"burstObservatory":{}})")),
        QStringLiteral("балансировщик «?» (leastPing) без mirvoSticky; балансировщик «B» (стратегия по умолчанию) без "
                       "mirvoSticky; burstObservatory без mirvoOnDemand"));
    // Text that can't be parsed, or that isn't an object, counts as a violation, while blank text
    // below does not: there is no profile to judge.
    EXPECT_EQ(auto41PanelBalancerViolation(QStringLiteral("{x")), u"профиль не разобрать");
    EXPECT_EQ(auto41PanelBalancerViolation(QStringLiteral("[1]")), u"профиль не объект");
    EXPECT_FALSE(auto41PanelBalancerViolation(QStringLiteral("  ")));
}

TEST(Auto41PanelGuard, ADialerChainIsOneProxyOutbound)
{
    // "hop" is named by dialerProxy, matched after trimming, so it belongs to "proxy" and isn't
    // counted by itself. freedom and DNS are no proxies, whatever the case of the name. That
    // leaves "proxy" and the trojan, which makes 2.
    const Json chain = Json::parse(R"({"outbounds":[
        {"tag":"proxy","protocol":"vless","streamSettings":{"sockopt":{"dialerProxy":" hop "}}},
        {"tag":"hop","protocol":"vless"},
        {"tag":"direct","protocol":"freedom"},{"protocol":"DNS"},{"protocol":"trojan"},{"tag":"proxy","protocol":"vmess"}]})");
    EXPECT_EQ(auto41ProxyOutboundCount(chain), 2) << "the chain once, the untagged trojan once, a repeated tag not again";
    EXPECT_EQ(auto41ProxyOutboundCount(Json::object()), 0);

    const QString panel = QStringLiteral(
        R"({"outbounds":[{"tag":"a","protocol":"vless"},{"tag":"b","protocol":"vless"}],"observatory":{}})");
    // Two separate proxies and an observatory make a panel's balancer. The next profile has the
    // observatory too, but its two outbounds form one chain, so it counts as a single server.
    EXPECT_TRUE(auto41RunningIsPanelBalancer(panel));
    EXPECT_FALSE(auto41RunningIsPanelBalancer(QStringLiteral(
        R"({"outbounds":[{"tag":"a","protocol":"vless","streamSettings":{"sockopt":{"dialerProxy":"b"}}},{"tag":"b","protocol":"vless"}],"observatory":{}})")));
    EXPECT_TRUE(auto41ShouldRepairRunning({.autoActive = true, .supported = true, .runningConfigJson = panel, .connected = true}));
    // One flag is enough to stop the repair while everything else still calls for it: repairDone
    // here, attached in the next case.
    EXPECT_FALSE(auto41ShouldRepairRunning(
        {.repairDone = true, .autoActive = true, .supported = true, .runningConfigJson = panel, .connected = true}));
    EXPECT_FALSE(auto41ShouldRepairRunning(
        {.autoActive = true, .supported = true, .attached = true, .runningConfigJson = panel, .connected = true}));
}

TEST(Auto41PanelGuard, LiveNodeKeyOnlyWhileHolding)
{
    // The key is trimmed and in lower case, so it can be compared with other keys whatever way the
    // core wrote the host.
    EXPECT_EQ(auto41LiveNodeKey(Auto41State::tryParse(QStringLiteral(
                  R"({"v":1,"active":true,"phase":"holding","current":{"host":" N.Example ","port":443}})"))),
        u"n.example:443");
    // The node itself is usable, but in the "searching" phase it isn't settled yet, so there is no
    // key.
    EXPECT_FALSE(auto41LiveNodeKey(Auto41State::tryParse(
        QStringLiteral(R"({"v":1,"active":true,"phase":"searching","current":{"host":"n","port":443}})"))));
    EXPECT_FALSE(auto41LiveNodeKey(std::nullopt));
}

} // namespace
} // namespace mirvo::test::auto_mode_pools_test
