// Which measured server smart connect takes, and the progress its search shows.
#include "features/shell/smart_connect_rules.h"

#include "native/qstring_print.h"

#include <gtest/gtest.h>

namespace mirvo::test::smart_connect_rules {
namespace {

// Checks two pure functions with hand-made servers and ping times: the pick of a server and the
// progress figure. Each server gets a link built from its name, since the ping table is keyed by
// that link and the pick is returned as one.
SubscriptionServer server(const QString &name)
{
    SubscriptionServer s;
    s.name = name;
    s.raw = QStringLiteral("vless://u@%1:443#x").arg(name);
    return s;
}

TEST(SmartConnectRules, FastestAnsweredServerEarlierOfEquals)
{
    const QList<SubscriptionServer> servers = {server(QStringLiteral("a")), server(QStringLiteral("b")),
        server(QStringLiteral("c")), server(QStringLiteral("d"))};
    // b and c tie at 40, so the earlier b wins; the -1 of d means no answer, though it is the
    // smallest number.
    PingMsByRaw pings {{servers[0].raw, 90}, {servers[1].raw, 40}, {servers[2].raw, 40}, {servers[3].raw, -1}};
    EXPECT_EQ(smartConnectPick(servers, pings, false), servers[1].raw);
    EXPECT_FALSE(smartConnectPick(servers, {{servers[3].raw, 0}}, false)) << "no positive time";
    EXPECT_FALSE(smartConnectPick({}, pings, false));
}

TEST(SmartConnectRules, OnACellularUplinkARegularServerWinsOverAFasterMobileOne)
{
    // The LTE in the name marks the mobile server. With a cellular uplink 300 beats 20; without
    // one 20 wins.
    const QList<SubscriptionServer> servers = {server(QStringLiteral("fast LTE")), server(QStringLiteral("slow"))};
    const PingMsByRaw pings {{servers[0].raw, 20}, {servers[1].raw, 300}};
    EXPECT_EQ(smartConnectPick(servers, pings, true), servers[1].raw);
    EXPECT_EQ(smartConnectPick(servers, pings, false), servers[0].raw);
    EXPECT_EQ(smartConnectPick(servers, {{servers[0].raw, 20}}, true), servers[0].raw) << "only mobile ones answered";
}

TEST(SmartConnectRules, ProgressStaysBelowOneUntilThePick)
{
    QList<double> seen;
    for (int answered = 0; answered <= 4; ++answered)
        seen.append(smartConnectProgress(SmartConnectPhase::searching, answered, 4));
    // Searching fills only the first 0.8: two of four answered gives 0.4.
    EXPECT_EQ(seen, (QList<double> {0.0, 0.2, 0.4, 0.6, 0.8}));
    EXPECT_EQ(smartConnectProgress(SmartConnectPhase::connecting, 0, 4), 1.0);
    // No servers to count gives 0, not a division by zero.
    EXPECT_EQ(smartConnectProgress(SmartConnectPhase::searching, 3, 0), 0.0);
    EXPECT_EQ(smartConnectProgress(SmartConnectPhase::idle, 3, 4), 0.0);
}

} // namespace
} // namespace mirvo::test::smart_connect_rules
