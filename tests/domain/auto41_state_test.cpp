// Reading the core's automatic-mode state and its answers to route checks, heals and switches.
#include "domain/auto41_state.h"

#include "native/qstring_print.h"

#include <gtest/gtest.h>

using namespace mirvo;

namespace {

const char *kAuto41FullState = R"({"v":1,"active":true,"notice":"lte","uplink":"cellular","tier":"lte","phase":"holding",
  "spilled":true,"noWorking":false,"sticky":{"searching":false},
  "current":{"balancer":"LTE","tag":"lte-proxy","host":" Node.Example ","port":443},
  "lastSwitch":{"atMs":1700000000123,"reason":"spill","from":"proxy","to":"lte-proxy"},
  "appleViaVpnActive":true,"appleViaVpnMode":2,"appleViaVpnOnLte":true})";

TEST(Auto41State, ReadsEveryMemberAndItsDerivedValues)
{
    const auto s = Auto41State::tryParse(QString::fromUtf8(kAuto41FullState));
    // Asserted because the optional is dereferenced on the lines that follow.
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->active);
    EXPECT_EQ(s->notice, Auto41Notice::lte);
    EXPECT_EQ(s->uplink, u"cellular");
    EXPECT_EQ(s->tier, u"lte");
    EXPECT_EQ(s->phase, u"holding");
    EXPECT_TRUE(s->spilled);
    EXPECT_FALSE(s->noWorking);
    EXPECT_FALSE(s->searching);
    EXPECT_EQ(s->balancer, u"LTE");
    EXPECT_EQ(s->tag, u"lte-proxy");
    // The host is kept as sent, with its spaces and case. Code that compares hosts has to
    // normalise it first, as the live node key does when it turns " N.Example " into "n.example".
    EXPECT_EQ(s->host, u" Node.Example ");
    EXPECT_EQ(s->port, 443);
    // This millisecond time is far beyond 32 bits, so the member has to stay a 64-bit integer.
    EXPECT_EQ(s->switchAtMs, 1700000000123);
    EXPECT_EQ(s->switchReason, u"spill");
    EXPECT_EQ(s->switchFrom, u"proxy");
    EXPECT_EQ(s->switchTo, u"lte-proxy");
    EXPECT_TRUE(s->appleViaVpnActive);
    EXPECT_EQ(s->appleViaVpnMode, 2);
    EXPECT_TRUE(s->onLte());
    EXPECT_EQ(s->currentPoolKey(), u"LTE");
    EXPECT_TRUE(s->hasCurrent());
    EXPECT_TRUE(s->isHolding());
}

TEST(Auto41State, RefusesWhatIsNoStateOfThisVersion)
{
    // The version must be there and be the number 1; the text "1" doesn't count. A number member
    // of the wrong type, such as a port given as "443", rejects the whole state, while the same
    // member left out just takes its default.
    for (const char *text : {"", "   ", "not json", "[1]", R"({"active":true})", R"({"v":2})", R"({"v":"1"})",
             R"({"v":1,"current":{"port":"443"}})", R"({"v":1,"lastSwitch":{"atMs":true}})",
             R"({"v":1,"appleViaVpnMode":null})"})
        EXPECT_FALSE(Auto41State::tryParse(QString::fromUtf8(text))) << text;
    EXPECT_FALSE(Auto41State::tryParse(std::nullopt));
}

TEST(Auto41State, MissingAndOddMembersTakeTheirDefaults)
{
    // A whole-number float version counts; nested members that are no objects read as empty ones.
    const auto s = Auto41State::tryParse(
        QStringLiteral(R"({"v":1.0,"active":"true","notice":"LTE","current":[1],"sticky":3,"phase":7,"spilled":1})"));
    ASSERT_TRUE(s);
    EXPECT_FALSE(s->active) << "only the boolean true is true";
    // Notices are matched by case, so "LTE" is not "lte" and falls back to none without rejecting
    // the state.
    EXPECT_EQ(s->notice, Auto41Notice::none);
    EXPECT_EQ(s->uplink, u"unknown");
    EXPECT_EQ(s->tier, u"regular");
    // A text member takes a number as its text, so 7 becomes "7". The booleans are stricter:
    // spilled is 1 here and still reads as false.
    EXPECT_EQ(s->phase, u"7");
    EXPECT_FALSE(s->spilled);
    // "current" is an array here and reads as an empty object, so host and port get their defaults
    // and there is no current node.
    EXPECT_EQ(s->host, u"");
    EXPECT_EQ(s->port, 0);
    EXPECT_FALSE(s->hasCurrent());
    EXPECT_FALSE(s->isHolding());
    EXPECT_FALSE(s->onLte());
    // With no balancer given, the pool key falls back to the regular pool's "REG" and isn't left
    // empty.
    EXPECT_EQ(s->currentPoolKey(), u"REG");

    const struct {
        const char *notice;
        Auto41Notice expected;
    } notices[] = {{"no_network", Auto41Notice::noNetwork}, {"no_working", Auto41Notice::noWorking},
        {"searching", Auto41Notice::searching}, {"lte", Auto41Notice::lte}, {"none", Auto41Notice::none}};
    // The state is dereferenced without a check, which holds because "v" is 1 and the notice alone
    // can't make the text be refused.
    for (const auto &n : notices)
        EXPECT_EQ(Auto41State::tryParse(QStringLiteral(R"({"v":1,"notice":"%1"})").arg(QLatin1String(n.notice)))->notice,
            n.expected)
            << n.notice;

    // Holding needs a current node with a usable host and port.
    EXPECT_FALSE(Auto41State::tryParse(QStringLiteral(
        R"({"v":1,"active":true,"phase":"holding","current":{"host":"unknown","port":443}})"))->isHolding());
    // A fractional port is still a number and leaves the node usable, unlike the text "443", which
    // rejects the whole state.
    EXPECT_TRUE(Auto41State::tryParse(QStringLiteral(
        R"({"v":1,"active":true,"phase":"holding","current":{"host":"a","port":443.9}})"))->isHolding());
}

TEST(Auto41RouteResult, ReadsVerdictsAndFallsBackToUnknown)
{
    // An answer is read by its exact lower-case name. "OK" and a missing verdict both end as
    // unknown, so a caller must not take unknown for success or for a particular failure.
    const struct {
        const char *text;
        Auto41Verdict verdict;
    } cases[] = {
        {R"({"v":1,"verdict":"ok"})", Auto41Verdict::ok},
        {R"({"v":1,"verdict":"failed"})", Auto41Verdict::failed},
        {R"({"v":1,"verdict":"switched"})", Auto41Verdict::switched},
        {R"({"v":1,"verdict":"network_down"})", Auto41Verdict::networkDown},
        {R"({"v":1,"verdict":"no_working"})", Auto41Verdict::noWorking},
        {R"({"v":1,"verdict":"spilled_lte"})", Auto41Verdict::spilledLte},
        {R"({"v":1,"verdict":"no_alternative"})", Auto41Verdict::noAlternative},
        {R"({"v":1,"verdict":"target_failed"})", Auto41Verdict::targetFailed},
        {R"({"v":1,"verdict":"not_in_pool"})", Auto41Verdict::notInPool},
        {R"({"v":1,"verdict":"OK"})", Auto41Verdict::unknown},
        {R"({"v":1})", Auto41Verdict::unknown},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Auto41RouteResult::parse(QString::fromUtf8(c.text)).verdict, c.verdict) << c.text;

    // verdictText keeps the word as the core sent it, next to the enum value made from it.
    const Auto41RouteResult r = Auto41RouteResult::parse(
        QStringLiteral(R"({"v":1,"verdict":"switched","from":"proxy-3","to":"proxy","detail":"x"})"));
    EXPECT_EQ(r.verdictText, u"switched");
    EXPECT_EQ(r.from, u"proxy-3");
    EXPECT_EQ(r.to, u"proxy");
    EXPECT_EQ(r.detail, u"x");

    // Unlike tryParse, parse returns a result even for broken text. The version is checked before
    // the members are used: "ok" under version 2 or under the text "1" is dropped, and the result
    // stays empty as if nothing had been sent.
    for (const char *text : {"{}", "", "x", R"({"v":2,"verdict":"ok"})", R"({"v":"1","verdict":"ok"})"}) {
        const Auto41RouteResult unknown = Auto41RouteResult::parse(QString::fromUtf8(text));
        EXPECT_EQ(unknown.verdict, Auto41Verdict::unknown) << text;
        EXPECT_TRUE(unknown.verdictText.isEmpty() && unknown.from.isEmpty() && unknown.detail.isEmpty()) << text;
    }
}

} // namespace
