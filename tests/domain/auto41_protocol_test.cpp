// The app's requests to the core's automatic mode and the small choices around its answers.
#include "domain/auto41_protocol.h"

#include "core/json.h"
#include "native/qstring_print.h"

#include <gtest/gtest.h>

namespace mirvo::test::auto41_protocol_test {
namespace {

// A fixed instant handed in as the present, so the ages below are exact at their limits and don't
// depend on the machine's clock.
const QDateTime kNow = QDateTime::fromSecsSinceEpoch(1800000000, Qt::UTC);

// The requests are compared as whole strings, so member order, spacing and number form count too.
// Reordering the members fails here even though the JSON would mean the same.
TEST(Auto41Protocol, RequestsCarryTheirKeysInOrder)
{
    EXPECT_EQ(auto41CheckRouteRequest(false),
        QStringLiteral(R"({"v":1,"mode":"check","balancer":"REG","bytes":24576,"minStallMs":1500,"maxFirstByteMs":5000,)"
                       R"("timeoutMs":6000,"reason":"foreground"})"));
    // Healing is the check request with three more members, placed between timeoutMs and reason.
    // The limits it shares with the check stay equal.
    EXPECT_EQ(auto41CheckRouteRequest(true),
        QStringLiteral(R"({"v":1,"mode":"heal","balancer":"REG","bytes":24576,"minStallMs":1500,"maxFirstByteMs":5000,)"
                       R"("timeoutMs":6000,"maxSwitches":3,"excludeMin":15,"closeConnections":true,"reason":"foreground"})"));
    // The target is trimmed before it is written, so the core gets the bare tag.
    EXPECT_EQ(auto41SwitchRouteRequest(QStringLiteral(" proxy-2 ")),
        QStringLiteral(R"({"v":1,"mode":"switch","reason":"manual","target":"proxy-2"})"));
    // A missing target and a blank one give the same request: the member is left out altogether,
    // not sent as an empty string.
    for (const std::optional<QString> &blank : {std::optional<QString>(), std::optional<QString>(QStringLiteral("  "))})
        EXPECT_EQ(auto41SwitchRouteRequest(blank), QStringLiteral(R"({"v":1,"mode":"switch","reason":"manual"})"));
}

TEST(Auto41Protocol, CheckUrlsAreThreeHttpsDownloadsHandedOverAsFirstAndRest)
{
    const QStringList urls = auto41CheckUrls();
    // The size is asserted first because the list is indexed below.
    ASSERT_EQ(urls.size(), 3);
    for (const QString &url : urls)
        EXPECT_TRUE(url.startsWith(u"https://")) << url.toStdString();
    EXPECT_TRUE(urls[0].endsWith(u"/npm/jquery@3.7.1/dist/jquery.min.js"));
    EXPECT_TRUE(urls[1].endsWith(u"/jquery-3.7.1.min.js"));
    // The same 24576 as "bytes" in the check request, so a change of one number calls for a change
    // of the other.
    EXPECT_TRUE(urls[2].endsWith(u"/__down?bytes=24576"));

    // Blank items are dropped and the rest trimmed. The first one left goes alone and the others
    // are joined by one space, so five items with two blanks give one address and then two.
    const auto pair = auto41CheckUrlsForCore({QStringLiteral(" "), QStringLiteral(" https://a/x "), QString(),
        QStringLiteral("https://b/y"), QStringLiteral("https://c/z ")});
    EXPECT_EQ(pair.first, u"https://a/x");
    EXPECT_EQ(pair.second, u"https://b/y https://c/z");
    EXPECT_EQ(auto41CheckUrlsForCore({QStringLiteral("  ")}), std::pair(QString(), QString()));
}

TEST(Auto41Protocol, CoreBuildAndTheGate)
{
    const QString v86 = QStringLiteral("Xray 1.8.4 (MIRVO 86)");
    EXPECT_EQ(auto41CoreBuildOf(v86), 86);
    // The name is matched in either case and with several spaces before the number. It must stand
    // as a word of its own, so "notmirvo" below gives no build.
    EXPECT_EQ(auto41CoreBuildOf(QStringLiteral("Xray 1.8.4 (mirvo   112)")), 112);
    EXPECT_FALSE(auto41CoreBuildOf(QStringLiteral("Xray 1.8.4 (notmirvo 86)")));
    EXPECT_FALSE(auto41CoreBuildOf(QStringLiteral("Xray 1.8.4")));
    EXPECT_FALSE(auto41CoreBuildOf(std::nullopt));

    // The three conditions must hold together, and the rows below drop one at a time. The build
    // limit lies between 85, refused, and 86, accepted; a core whose version is unknown is refused
    // as well.
    EXPECT_TRUE(auto41WindowsGate(true, v86, true));
    EXPECT_FALSE(auto41WindowsGate(true, QStringLiteral("Xray (mirvo 85)"), true));
    EXPECT_FALSE(auto41WindowsGate(false, v86, true)) << "the core lacks the auto group";
    EXPECT_FALSE(auto41WindowsGate(true, v86, false)) << "the legacy screens";
    EXPECT_FALSE(auto41WindowsGate(true, std::nullopt, true));
}

TEST(Auto41Protocol, ProbeNodeLabel)
{
    const auto state = Auto41State::tryParse(
        QStringLiteral(R"({"v":1,"active":true,"current":{"host":"Node.Example","port":443,"tag":"proxy-2"}})"));
    // While the state is active, its current node replaces the host and port passed in, so h:1
    // doesn't show. The host's case is kept, and without a tag the suffix is left out.
    EXPECT_EQ(auto41ProbeNodeLabel(QStringLiteral("h"), 1, state), u"Node.Example:443 tag=proxy-2");
    const auto untagged = Auto41State::tryParse(QStringLiteral(R"({"v":1,"active":true,"current":{"host":"n","port":8}})"));
    EXPECT_EQ(auto41ProbeNodeLabel(QStringLiteral("h"), 1, untagged), u"n:8");
    // A missing "active" counts as false, so the passed pair is used although the state names a
    // node.
    const auto inactive = Auto41State::tryParse(QStringLiteral(R"({"v":1,"current":{"host":"n","port":8}})"));
    EXPECT_EQ(auto41ProbeNodeLabel(QStringLiteral("h"), 1, inactive), u"h:1");
    // A missing port is printed as 0.
    EXPECT_EQ(auto41ProbeNodeLabel(QStringLiteral("h"), std::nullopt, std::nullopt), u"h:0");
}

TEST(Auto41Protocol, LineMessageFreshMessageWinsThenTheNotice)
{
    // Turns an age in milliseconds into the time at which a message was set.
    const auto at = [](qint64 agoMs) { return std::optional<QDateTime>(kNow.addMSecs(-agoMs)); };
    // A message stays fresh for under 15 seconds: at 14999 ms it still covers the notice, at
    // exactly 15000 ms the notice takes over.
    EXPECT_EQ(auto41LineMessage(Auto41Message::noAlternative, at(14999), Auto41Notice::noWorking, kNow),
        Auto41Message::noAlternative);
    EXPECT_EQ(auto41LineMessage(Auto41Message::noAlternative, at(15000), Auto41Notice::noWorking, kNow),
        Auto41Message::noWorking);
    EXPECT_EQ(auto41LineMessage(std::nullopt, std::nullopt, Auto41Notice::noNetwork, kNow), Auto41Message::noNetwork);
    EXPECT_EQ(auto41LineMessage(std::nullopt, std::nullopt, Auto41Notice::searching, kNow), Auto41Message::searching);
    EXPECT_FALSE(auto41LineMessage(std::nullopt, std::nullopt, Auto41Notice::lte, kNow)) << "a banner announces it";
    // The message is stale at 20 seconds and there is no notice to fall back on, so the line stays
    // empty.
    EXPECT_FALSE(auto41LineMessage(Auto41Message::lte, at(20000), Auto41Notice::none, kNow));
}

TEST(Auto41Protocol, ForegroundCheckDecisionInItsOrder)
{
    const auto ago = [](qint64 seconds) { return std::optional<QDateTime>(kNow.addSecs(-seconds)); };
    // Neither a last check nor a last success is set, and the answer is still to run: a missing
    // time doesn't hold a check back.
    const Auto41CheckInputs ready {.autoSession = true, .connected = true, .now = kNow, .vpnWanted = true};
    EXPECT_EQ(auto41ForegroundCheckDecision(ready), Auto41CheckDecision::run);

    Auto41CheckInputs in = ready;
    in.lastCheckAt = ago(59);
    in.lastSuccessAt = ago(3600);
    EXPECT_EQ(auto41ForegroundCheckDecision(in), Auto41CheckDecision::tooSoon);
    in.lastCheckAt = ago(61);
    // The check 61 seconds ago no longer blocks, so only the success does. At 179 seconds it is
    // still recent, at 180 it is not.
    in.lastSuccessAt = ago(179);
    EXPECT_EQ(auto41ForegroundCheckDecision(in), Auto41CheckDecision::recentSuccess);
    in.lastSuccessAt = ago(180);
    EXPECT_EQ(auto41ForegroundCheckDecision(in), Auto41CheckDecision::run);
    // From here the obstacles pile up and none is taken away, so each answer shows which one is
    // looked at earlier: no auto session before VPN off, before not connected, before busy.
    in.busy = true;
    EXPECT_EQ(auto41ForegroundCheckDecision(in), Auto41CheckDecision::busy);
    in.connected = false;
    EXPECT_EQ(auto41ForegroundCheckDecision(in), Auto41CheckDecision::notConnected);
    in.vpnWanted = false;
    EXPECT_EQ(auto41ForegroundCheckDecision(in), Auto41CheckDecision::vpnOff);
    in.autoSession = false;
    EXPECT_EQ(auto41ForegroundCheckDecision(in), Auto41CheckDecision::notAutoSession);
}

TEST(Auto41Protocol, MessagesHaveBothLanguages)
{
    EXPECT_EQ(auto41MessageText(Auto41Message::notInPool, false), u"This server is not available in AUTO right now");
    EXPECT_EQ(auto41MessageText(Auto41Message::notInPool, true), u"Этот сервер сейчас недоступен в АВТО");
    // Relies on the messages being numbered from 0 without gaps and on this one being the last. A
    // message added after it would not be reached by the loop.
    for (int m = 0; m <= int(Auto41Message::autoGroupsWithoutServers); ++m) {
        EXPECT_FALSE(auto41MessageText(Auto41Message(m), false).isEmpty()) << m;
        EXPECT_NE(auto41MessageText(Auto41Message(m), false), auto41MessageText(Auto41Message(m), true)) << m;
    }
}

} // namespace
} // namespace mirvo::test::auto41_protocol_test
