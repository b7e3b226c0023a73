// How the engine's document is rewritten for balancers the library runs itself.
#include "balancer.h"

#include <gtest/gtest.h>

namespace mirvo::test::balancer_plan {
namespace {

using corelib::Json;

// Builds a document whose single rule sends all its traffic to the balancer tagged "REG", so the
// balancer passed in has to carry that tag. The tags "proxy" and "proxy-2" share a prefix on
// purpose: the selector "proxy" takes both and leaves "direct" out.
Json document(const Json &balancer, const Json &observatory = Json())
{
    Json doc = {{"outbounds",
                    Json::array({{{"tag", "proxy"}, {"protocol", "vmess"},
                                     {"settings", {{"vnext", Json::array({{{"address", "a.example"}, {"port", 443}}})}}}},
                        {{"tag", "proxy-2"}, {"protocol", "trojan"},
                            {"settings", {{"servers", Json::array({{{"address", "b.example"}, {"port", 8443}}})}}}},
                        {{"tag", "direct"}, {"protocol", "freedom"}}})},
        {"routing",
            {{"balancers", Json::array({balancer})},
                {"rules", Json::array({{{"type", "field"}, {"network", "tcp,udp"}, {"balancerTag", "REG"}}})}}}};
    // A default Json is null; the key is then left out altogether instead of being written as
    // null.
    if (!observatory.is_null())
        doc["burstObservatory"] = observatory;
    return doc;
}

TEST(BalancerPlanTest, BalancersBecomeLoopbackRelaysAndInbounds)
{
    // The strategy is written "LeastLoad" with a capital here and "leastPing" in the other tests;
    // the plan has to recognise this spelling too.
    const Json balancer = {{"tag", "REG"}, {"selector", {"proxy"}}, {"strategy", {{"type", "LeastLoad"}}},
        {"fallbackTag", "direct"}, {"mirvoSticky", {{"initial", "proxy-2"}}}};
    // The observatory selects only "proxy-2" while the balancer selects both, so the two lists
    // cannot be mixed up unnoticed. The durations use different units: "1m" must become 60000 ms
    // and "1500ms" 1500.
    const Json observatory = {{"subjectSelector", {"proxy-2"}}, {"mirvoOnDemand", true},
        {"pingConfig", {{"destination", "https://check.example/generate_204"}, {"interval", "1m"}, {"sampling", 5},
                           {"timeout", "1500ms"}}}};
    corelib::Translation t = corelib::translateConfig(document(balancer, observatory), {});
    // Planning works on the finished translation and rewrites its config in place, which is why t
    // is not const and is read again below.
    const corelib::BalancerPlan plan = corelib::planBalancers(t);

    ASSERT_EQ(plan.balancers.size(), 1u);
    const auto &setup = plan.balancers[0];
    EXPECT_TRUE(setup.leastLoad);
    // Selectors match by prefix: "proxy" takes "proxy" and "proxy-2", in the document's order.
    EXPECT_EQ(setup.members, (std::vector<std::string> {"proxy", "proxy-2"}));
    EXPECT_EQ(setup.fallbackTag, "direct");
    EXPECT_TRUE(setup.sticky);
    EXPECT_EQ(setup.stickyInitial, "proxy-2");
    EXPECT_EQ(plan.mainBalancer, "REG");
    EXPECT_EQ(plan.observatory.subjects, (std::vector<std::string> {"proxy-2"}));
    EXPECT_EQ(plan.observatory.url, "https://check.example/generate_204");
    EXPECT_EQ(plan.observatory.intervalMs, 60000);
    EXPECT_EQ(plan.observatory.timeoutMs, 1500);
    EXPECT_EQ(plan.observatory.sampling, 5);
    EXPECT_TRUE(plan.observatory.onDemand);
    // This outbound keeps its address under settings.servers, while "proxy" has it under
    // settings.vnext.
    EXPECT_EQ(plan.nodes.at("proxy-2").host, "b.example");
    EXPECT_EQ(plan.nodes.at("proxy-2").port, 8443);
    EXPECT_EQ(plan.mark, 0u) << "without a TUN the engine's outbounds carry no mark";

    const Json &config = t.config;
    EXPECT_FALSE(config["routing"].contains("balancers")) << "the engine never sees the balancer";
    const Json &rules = config["routing"]["rules"];
    // The rule keeps its place and conditions; only its target changes, from the balancer's tag to
    // the outbound that leads to the relay.
    EXPECT_EQ(rules.back()["outboundTag"], "mirvo-balancer-REG");
    EXPECT_FALSE(rules.back().contains("balancerTag"));
    // Every tag the balancer may use has its own inbound, reachable from this machine only and
    // only with this start's password, which the relay's outbound gives.
    const Json account = {{"user", plan.socksAuth.user}, {"pass", plan.socksAuth.password}};
    EXPECT_GE(plan.socksAuth.password.size(), 32u);
    int inbounds = 0;
    for (const auto &inbound : config["inbounds"]) {
        EXPECT_EQ(inbound["listen"], "127.0.0.1");
        EXPECT_EQ(inbound["settings"]["auth"], "password");
        EXPECT_EQ(inbound["settings"]["accounts"], Json::array({account}));
        ++inbounds;
    }
    // Two members and the fallback "direct" make three. The document has no inbounds of its own,
    // so each one here comes from the translation and the plan.
    EXPECT_EQ(inbounds, 3);
    // The relay's outbound is appended after the document's own, hence back().
    const Json &relay = config["outbounds"].back()["settings"]["servers"][0];
    EXPECT_EQ(relay["port"], setup.relayPort);
    EXPECT_EQ(relay["users"], Json::array({account}));
    // A fresh translation is needed, because the first one no longer holds a balancer to plan.
    corelib::Translation again = corelib::translateConfig(document(balancer, observatory), {});
    EXPECT_NE(corelib::planBalancers(again).socksAuth.password, plan.socksAuth.password) << "one password per start";
}

// planBalancers gets nothing but the translation, so the mark given to translateConfig has to
// travel in it, both to the plan and to the relay's outbound that planning adds.
TEST(BalancerPlanTest, BehindATunTheRelayAndTheLibrarysOwnDialsCarryTheOutboundMark)
{
    Json doc = document({{"tag", "REG"}, {"selector", {"proxy"}}, {"strategy", {{"type", "leastPing"}}}});
    doc["inbounds"] = Json::array({{{"tag", "tun-in"}, {"port", 0}, {"protocol", "tun"},
        {"settings", {{"name", "MirvoVPN"}, {"gateway", {"198.18.0.1/15"}}, {"autoSystemRoutingTable", {"0.0.0.0/0"}}}}}});
    corelib::Translation t = corelib::translateConfig(doc, {.tunPort = 4321, .outboundMark = 77});
    const corelib::BalancerPlan plan = corelib::planBalancers(t);
    EXPECT_EQ(plan.mark, 77u);
    EXPECT_EQ(t.config["outbounds"].back()["streamSettings"]["sockopt"]["mark"], 77);
}

TEST(BalancerPlanTest, DocumentsThatCannotWorkAreRefused)
{
    // Each error is the part of the message that names the culprit. No tag begins with "none-", no
    // outbound is called "gone", and the document's only balancer is "REG", so there is no "LTE"
    // to spill to.
    const struct {
        Json balancer;
        std::string error;
    } cases[] = {
        {{{"tag", "REG"}, {"selector", {"none-"}}, {"strategy", {{"type", "leastPing"}}}}, "selects no outbound"},
        {{{"tag", "REG"}, {"selector", {"proxy"}}, {"strategy", {{"type", "leastPing"}}}, {"fallbackTag", "gone"}},
            "missing outbound \"gone\""},
        {{{"tag", "REG"}, {"selector", {"proxy"}}, {"strategy", {{"type", "leastPing"}}},
             {"mirvoSpill", {{"balancerTag", "LTE"}, {"uplink", {"cellular"}}}}},
            "spills to \"LTE\""},
        {{{"tag", "REG"}, {"selector", {"proxy"}}, {"strategy", {{"type", "roundRobin"}}}}, "\"roundRobin\""},
    };
    for (const auto &c : cases) {
        try {
            // Both steps stand inside the try, so a refusal by either one counts, as long as it is
            // a ConfigError.
            corelib::Translation t = corelib::translateConfig(document(c.balancer), {});
            corelib::planBalancers(t);
            ADD_FAILURE() << "accepted " << c.balancer.dump();
        } catch (const corelib::ConfigError &e) {
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
        }
    }
}

} // namespace
} // namespace mirvo::test::balancer_plan
