// Traffic totals carried across core restarts, the memory guard and its figures, and the uplink
// the core's automatic mode is told about.
#include "native/tunnel_channel.h"
#include "native/xray/tunnel_traffic_session.h"
#include "native/xray/windows_mem_protect.h"
#include "native/xray/windows_xray_lib_tunnel.h"

#include "native/core_double_fixture.h"
#include "native/qstring_print.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

using namespace mirvo;

namespace {

TEST(TunnelTrafficSessionTest, RestartsAreCarriedAndBeginStartsAgain)
{
    TunnelTrafficSession session;
    session.readCumulative(5000, 9000);
    // Both counters fall below the last reading, so 5000/9000 moves into the carry and the new
    // reading is added to it: 5000 + 100 and 9000 + 200.
    session.readCumulative(100, 200); // the core restarted
    EXPECT_EQ(session.totals(), (TunnelTrafficStats {5100, 9200}));
    // Only the uplink falls, from 100 to 50, yet 100/200 is carried for both. Judging each counter
    // alone would take the downlink's rise from 200 to 300 as growth and give 9300 instead of
    // 9500.
    session.readCumulative(50, 300); // one counter falling is a restart for both
    EXPECT_EQ(session.totals(), (TunnelTrafficStats {5150, 9500}));
    EXPECT_EQ(session.toString(), "TunnelTrafficSession(carry=5100/9200 last=50/300)");
    // The first call moves the last reading, 50/300, into the carry. The second must find nothing
    // left to move, or the totals would grow to 5200/9800.
    session.carryStoppedCore();
    session.carryStoppedCore();
    EXPECT_EQ(session.totals(), (TunnelTrafficStats {5150, 9500})) << "carrying twice counts nothing twice";
    // A new session drops the carry as well as the last reading; otherwise the traffic of the
    // previous one would show up in it.
    session.begin();
    EXPECT_EQ(session.totals(), (TunnelTrafficStats {0, 0}));
}

TEST(TunnelTrafficSessionTest, OnlyProxyOutboundsOfTheExpvarDocumentCount)
{
    const QString document = R"({"cmdline":[],"stats":{"outbound":{
        "proxy":{"uplink":1000,"downlink":2000},"pool-2":{"uplink":5.9,"downlink":"x"},
        "direct":{"uplink":70,"downlink":80},"block":{"uplink":1,"downlink":1},"probe_a":{"uplink":9,"downlink":9}}}})";
    // Uplink is 1000 + 5, because 5.9 is cut down, not rounded. The text "x" adds nothing to the
    // downlink and does not spoil the rest of the document.
    EXPECT_EQ(outboundCumulativeFromExpvar(document), (std::pair<qint64, qint64> {1005, 2000}));
    // With no counted outbound the answer is nullopt, not a pair of zeros. Zeros fed to the
    // session would look like a restart, and the next real reading would be added on top of the
    // carried one.
    EXPECT_EQ(outboundCumulativeFromExpvar(R"({"stats":{"outbound":{"direct":{"uplink":1},"block":{"uplink":2}}}})"), std::nullopt);
    EXPECT_EQ(outboundCumulativeFromExpvar(R"({"stats":{"outbound":[]}})"), std::nullopt);
    EXPECT_EQ(outboundCumulativeFromExpvar("not json"), std::nullopt);
}

TEST(WindowsMemProtectTest, AtMostThreeForcedCollectionsInARow)
{
    WindowsMemProtect guard;
    int collections = 0;
    // The count shows whether the guard really called the collector, which the returned action
    // alone would not prove.
    const auto collect = [&collections] {
        ++collections;
        return true;
    };
    const TunnelMemoryStats high {std::nullopt, QString("500.0")};
    QList<WindowsMemProtectAction> actions;
    for (int tick = 0; tick < 4; ++tick)
        actions.append(guard.tick(collect, high));
    using A = WindowsMemProtectAction;
    // The heap stays high for all four ticks, but the fourth neither asks for a collection nor
    // runs one, so a heap that does not shrink is not collected on every tick.
    EXPECT_EQ(actions, (QList<A> {A::forceGc, A::forceGc, A::forceGc, A::none}));
    EXPECT_EQ(collections, 3);

    EXPECT_EQ(guard.tick(collect, {std::nullopt, QString("449.9")}), A::none);
    EXPECT_EQ(guard.forceGcStreak, 0) << "a heap below the alarm level resets the streak";
    // The alarm level itself, 450, already triggers, and spaces around the figure are ignored. The
    // streak stood at 3 before the 449.9 tick, so this collection also proves that the reset took
    // effect.
    EXPECT_EQ(guard.tick(collect, {std::nullopt, QString(" 450 ")}), A::forceGc);
    EXPECT_EQ(guard.tick(collect, {}), A::none);
    EXPECT_EQ(guard.forceGcStreak, 0) << "an unreadable heap resets it too";

    // A collector that returns false is reported as no action and does not use up one of the three
    // attempts.
    EXPECT_EQ(guard.tick([] { return false; }, high), A::none) << "a core without the collection export";
    EXPECT_EQ(guard.forceGcStreak, 0);
}

TEST(WindowsMemProtectTest, FiguresAreReadAndFormatted)
{
    EXPECT_EQ(windowsParseHeapAllocMb("gc=12 heap_alloc=449.9MB sys=600MB"), 449.9);
    EXPECT_EQ(windowsParseHeapAllocMb("heap_alloc=MB"), std::nullopt);
    // 432013312 bytes are exactly 412 MB, and the decimal is still written. Negative and NaN
    // values give no text at all.
    EXPECT_EQ(windowsFormatMbOneDecimal(432013312.0 / 1048576.0), "412.0");
    EXPECT_EQ(windowsFormatMbOneDecimal(-1.0), std::nullopt);
    EXPECT_EQ(windowsFormatMbOneDecimal(std::nan("")), std::nullopt);
    const auto workingSet = windowsCurrentProcessWorkingSetMb();
    ASSERT_TRUE(workingSet.has_value());
    EXPECT_GT(*workingSet, 1.0);

    TunnelChannel idle;
    EXPECT_EQ(test::runTask(idle.getTunnelMemoryStats()), TunnelMemoryStats {}) << "no core, no figures";
    EXPECT_FALSE(idle.applyLiveGoMemLimitMb(40));
}

TEST(WindowsCoreUplinkTest, KindAndIdOfThePhysicalUplink)
{
    // The id joins kind, name and the two addresses with colons. A missing address leaves its
    // place empty, hence the colon at the end. The kind follows the last field, and a link without
    // it becomes "other".
    EXPECT_EQ(windowsCoreUplinkFor(WindowsPhysicalUplink {"Wi-Fi", QString("192.168.1.5"), std::nullopt, 71}),
        (WindowsCoreUplink {"wifi", "wifi:Wi-Fi:192.168.1.5:"}));
    EXPECT_EQ(windowsCoreUplinkFor(WindowsPhysicalUplink {"eth0", QString("10.0.0.2"), QString("10.0.0.1"), 6}).id,
        "wired:eth0:10.0.0.2:10.0.0.1");
    EXPECT_EQ(windowsCoreUplinkFor(WindowsPhysicalUplink {"wwan0", std::nullopt, std::nullopt, std::nullopt}).kind, "other");
    EXPECT_EQ(windowsCoreUplinkFor(std::nullopt), WindowsCoreUplink::none());
    EXPECT_EQ(WindowsCoreUplink::none().toString(), "WindowsCoreUplink(none, none)");
}

TEST(TunnelChannelFacadeTest, ConnectivityProbeOfflineRule)
{
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    // The age limit is inclusive: with 30 and 2, a time 120 seconds back still counts and 121 does
    // not.
    EXPECT_TRUE(connProbeSaysOffline(30, 2, now.addSecs(-120), now));
    EXPECT_FALSE(connProbeSaysOffline(30, 2, now.addSecs(-121), now));
    EXPECT_TRUE(connProbeSaysOffline(60, 3, now.addSecs(-180), now));
    // Even a time equal to now is not enough when the second argument is 1 or the first is 0. A
    // time in the future or a missing one never means offline.
    EXPECT_FALSE(connProbeSaysOffline(30, 1, now, now));
    EXPECT_FALSE(connProbeSaysOffline(0, 5, now, now));
    EXPECT_FALSE(connProbeSaysOffline(30, 5, now.addSecs(1), now));
    EXPECT_FALSE(connProbeSaysOffline(30, 5, std::nullopt, now));
}

TEST(TunnelChannelFacadeTest, RouteCheckRefusalsAndCheckUrls)
{
    TunnelChannel tunnel;
    const auto answer = [&tunnel](const QString &request) { return test::runTask(tunnel.mirvoCheckRoute(request)); };
    const auto repaired = answer(R"({"mode":"repair","v":7,"target":"x"})");
    ASSERT_TRUE(repaired.has_value());
    // The reply carries its own v, 1, not the 7 of the request, and the quotes around the mode are
    // escaped so that the reply stays valid JSON. A request that is not an object gets no reply.
    EXPECT_EQ(*repaired, R"({"v":1,"verdict":"unknown","detail":"bad mode \"repair\""})");
    EXPECT_EQ(answer("[1,2]"), std::nullopt);

    tunnel.setCheckUrls({"  ", ""});
    EXPECT_EQ(tunnel.checkUrlPrimary(), std::nullopt) << "nothing sent, nothing stored";
    // Entries are trimmed and blank ones dropped before the first becomes the primary; the others
    // are joined with one space.
    tunnel.setCheckUrls({" https://a.test/gen ", " ", "https://b.test", "https://c.test "});
    EXPECT_EQ(tunnel.checkUrlPrimary(), "https://a.test/gen");
    EXPECT_EQ(tunnel.checkUrlFallbacks(), "https://b.test https://c.test");

    const DialPinMap none = tunnel.currentDialPins();
    EXPECT_TRUE(none.isEmpty());
}

class TunnelChannelVersionTest : public test::CoreLibraryFixture { };

TEST_F(TunnelChannelVersionTest, VersionWithTheCoreBuildWhenTheCoreNamesOne)
{
    TunnelChannel tunnel;
    const QList<std::pair<QString, QString>> cases {
        {"XrayDoubleMinimal", "0.0.0-double"},
        {"XrayDoublePartial", "0.0.0-double (mirvo double)"},
    };
    for (const auto &[library, version] : cases) {
        // The same channel is asked after each switch, so an answer remembered from the previous
        // library would fail the next row.
        useLibrary(test::coreDoublePath(library));
        const QMap<QString, QString> expected {{"xrayCoreVersion", version}};
        EXPECT_EQ(test::runTask(tunnel.getVersionInfo()), expected) << library.toStdString();
    }
    // A library that cannot be found gives an empty map and a false prepare.
    useLibrary(path("missing/libXray.so"));
    EXPECT_TRUE(test::runTask(tunnel.getVersionInfo()).isEmpty());
    EXPECT_FALSE(tunnel.prepare());
}

} // namespace
