// The balancer rows of a sweep: times taken from matching node rows as they arrive, candidates
// without a node measured on their own, and how candidates match nodes.
#include "domain/balancer_ping_cascade.h"

#include "native/qstring_print.h"

#include <gtest/gtest.h>

using namespace mirvo;

namespace {

// Trimmed raw text is the identity here, so every SubscriptionServer in these tests needs its own
// raw; two servers with equal raw would share one key and their results would mix.
const PingKeyFn kKey = [](const SubscriptionServer &server) { return server.raw.trimmed(); };

// The raw text also serves as the name. Passing std::nullopt as port makes a node without one,
// which the matching test relies on.
SubscriptionServer cascadeNode(const QString &raw, const QString &host, std::optional<qint64> port = 443)
{
    SubscriptionServer server;
    server.raw = raw;
    server.host = host;
    server.port = port;
    server.name = raw;
    return server;
}

// The two lists are parallel: entry i of pairs and entry i of raws describe the same candidate, so
// both must have the same length and order.
SubscriptionServer cascadeBalancer(const QString &name, QList<BalancerCandidate> pairs, QStringList raws)
{
    SubscriptionServer server;
    // The raw text is built from the name only so that kKey gives each balancer a distinct key.
    server.raw = QStringLiteral("{\"balancer\":\"%1\"}").arg(name);
    server.name = name;
    ServerProfileParts parts;
    parts.balancerCandidates = std::move(pairs);
    parts.balancerCandidateRaws = std::move(raws);
    server.profile = std::move(parts);
    return server;
}

// Each text is used both as a node's raw and as a candidate's raw, which makes the pair match. The
// addresses differ, so no candidate matches a second node.
const QString kOutA = QStringLiteral(R"({"protocol":"vless","tag":"a","settings":{"vnext":[{"address":"a.example","port":443}]}})");
const QString kOutB = QStringLiteral(R"({"protocol":"vless","tag":"b","settings":{"vnext":[{"address":"b.example","port":443}]}})");
const QString kOutC = QStringLiteral(R"({"protocol":"vless","tag":"c","settings":{"vnext":[{"address":"c.example","port":443}]}})");

} // namespace

TEST(BalancerPingCascadeTest, NodeResultsImproveTheRowLiveAndTheLogCountsThem)
{
    const QList<SubscriptionServer> nodes {cascadeNode(kOutA, "a.example"), cascadeNode(kOutB, "b.example"), cascadeNode(kOutC, "c.example")};
    const SubscriptionServer best = cascadeBalancer(QStringLiteral("BEST"),
        {{"a.example", 443}, {"b.example", 443}, {"c.example", 443}}, {kOutA, kOutB, kOutC});
    BalancerPingCascade cascade({best}, kKey, nodes);
    const QString key = kKey(best);
    EXPECT_TRUE(cascade.settleEmpty().isEmpty());
    // Output appears only when the best time gets better: 120 is the first answer, then 80 beats
    // it. The failure of the third node changes nothing on the row, yet it still counts in
    // fromNodes=3.
    EXPECT_EQ(cascade.onNodeResult(kOutA, 120), (BalancerPingOutput {{key, 120}}));
    EXPECT_EQ(cascade.onNodeResult(kOutB, 80), (BalancerPingOutput {{key, 80}}));
    EXPECT_TRUE(cascade.onNodeResult(kOutC, std::nullopt).isEmpty());
    EXPECT_TRUE(cascade.onNodeResult(kOutA, 5).isEmpty()) << "a node's second result is ignored";
    // All three candidates have had their result by now, so finishing has nothing left to report.
    // The log keeps 80, not the ignored 5.
    EXPECT_TRUE(cascade.finish().isEmpty());
    EXPECT_EQ(cascade.describe(key), QStringLiteral("balancer ok 80ms candidates=3 fromNodes=3 measured=0 node=BEST"));
}

// The only node is a.example, which fits neither x.example nor y.example, so both candidates of
// the first balancer become extras to be measured.
TEST(BalancerPingCascadeTest, UnmatchedCandidatesAreMeasuredAndAllFailingEndsAsNoAnswerOnlyAtTheLast)
{
    const SubscriptionServer alone = cascadeBalancer(QStringLiteral("ALONE"),
        {{"x.example", 443}, {"y.example", 443}}, {QStringLiteral("trojan://p@x.example:443"), QStringLiteral("trojan://p@y.example:443")});
    // With no candidates no result can ever arrive for this row, so settleEmpty has to give it its
    // "no answer" at once.
    const SubscriptionServer empty = cascadeBalancer(QStringLiteral("EMPTY"), {}, {});
    BalancerPingCascade cascade({alone, empty}, kKey, {cascadeNode(kOutA, "a.example")});
    EXPECT_EQ(cascade.extrasOf(kKey(alone)).size(), 2);
    EXPECT_EQ(cascade.settleEmpty(), (BalancerPingOutput {{kKey(empty), std::nullopt}}));
    // One of two extras has failed and the other could still answer, so the row stays open. The
    // second failure leaves none outstanding and only then is std::nullopt reported.
    EXPECT_TRUE(cascade.onExtraResult(kKey(alone), std::nullopt).isEmpty());
    EXPECT_EQ(cascade.onExtraResult(kKey(alone), std::nullopt), (BalancerPingOutput {{kKey(alone), std::nullopt}}));
    EXPECT_TRUE(cascade.onExtraResult(kKey(alone), 40).isEmpty()) << "no more extras than it has";
    EXPECT_TRUE(cascade.finish().isEmpty());
    // The late 40 left no trace: the row is still FAIL and measured stays at 2.
    EXPECT_EQ(cascade.describe(kKey(alone)), QStringLiteral("balancer FAIL candidates=2 fromNodes=0 measured=2 node=ALONE"));
    EXPECT_EQ(cascade.describe(QStringLiteral("nope")), QStringLiteral("balancer ? key=nope"));
}

TEST(BalancerPingCascadeTest, CandidatesMatchNodesByOutboundThenByHostAndPort)
{
    // The host is deliberately a different one, so a match with kOutA can come only from comparing
    // the outbounds.
    const SubscriptionServer reordered = cascadeNode(QStringLiteral(
        R"({"settings":{"vnext":[{"port":443,"address":"a.example"}]},"protocol":"vless","remarks":"x","mux":{"enabled":true}})"),
        "elsewhere.example");
    const SubscriptionServer byHost = cascadeNode(QStringLiteral("trojan://p@B.example:443#b"), " b.example ", std::nullopt);
    const QList<SubscriptionServer> nodes {reordered, byHost};
    struct Case {
        const char *what;
        QString raw;
        BalancerCandidate pair;
        QStringList expected;
    };
    // The pairs "zzz" and "nowhere" fit no node, which leaves the outbound comparison to decide
    // the first two cases. The last two use share links, which have no canonical outbound, so host
    // and port decide: 443 meets the node without a port, 8443 does not.
    const QList<Case> cases {
        {"only tag, remarks, mux or key order differ", kOutA, {"zzz", 1}, {kKey(reordered)}},
        {"a nested difference other than order", QStringLiteral(R"({"protocol":"vless","settings":{"vnext":[{"address":"a.example","port":8443}]}})"),
            {"nowhere", 1}, {}},
        {"same host ignoring case and blanks, a node without a port is 443", QStringLiteral("vless://u@b.example:443"),
            {"B.Example ", 443}, {kKey(byHost)}},
        {"another port", QStringLiteral("vless://u@b.example:8443"), {"b.example", 8443}, {}},
    };
    for (const Case &c : cases) {
        const QList<QStringList> matches = matchBalancerCandidatesToNodes({c.pair}, {c.raw}, kKey, nodes);
        // One list comes back per candidate, even when it is empty; the assertion also guards the
        // index on the next line.
        ASSERT_EQ(matches.size(), 1) << c.what;
        EXPECT_EQ(matches[0], c.expected) << c.what;
    }
    // Only a JSON object has a canonical form. A link is not JSON, and an array is valid JSON but
    // no outbound.
    EXPECT_EQ(_canonicalOutbound(QStringLiteral("vless://x")), std::nullopt);
    EXPECT_EQ(_canonicalOutbound(QStringLiteral("[1]")), std::nullopt);
}
