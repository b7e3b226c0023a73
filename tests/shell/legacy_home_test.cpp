// The earlier screens' Home tab: the dashboard card's tiles and actions, the smart-connect
// journey's sprite, take-off and overlay, the AUTO line, the host-information gate, and
// pictures of the tab.
#include "core/app_assets.h"
#include "features/shell/dashboard_island.h"
#include "features/shell/legacy_home_state.h"
#include "features/shell/legacy_shell_state.h"
#include "features/shell/main_shell_state.h"
#include "features/shell/server_info_probe.h"
#include "features/shell/smart_connect_journey.h"
#include "features/v41/shell/ui41_host.h"
#include "native/qstring_print.h"
#include "shell/legacy_screens_fixture.h"
#include "shell/ui41_fixture.h"
#include "support/qml_page_view.h"
#include "support/quick_items.h"
#include "support/run_task.h"
#include "support/screen_shots.h"
#include "ui/app_user_banners.h"
#include "ui/fonts41.h"
#include "ui/theme41.h"
#include "ui/tinted_sprite.h"

#include <QElapsedTimer>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace mirvo::test {
namespace {

using namespace std::chrono_literals;

// ---- The journey ----

TEST(SmartConnectJourneyRules, KindTickAndSizeByProgress)
{
    // Each quarter of the way has its own vehicle, and a boundary belongs to the later one: 0.2499
    // still walks, 0.25 rides the scooter. Progress outside 0 to 1 is taken as the nearest end, so
    // 1.3 gives the plane and -0.4 the walker. The last row shows that departing overrides
    // progress: 0.1 would be the walker.
    const struct {
        double progress;
        bool departing;
        JourneyKind kind;
    } cases[] = {
        {0.0, false, JourneyKind::walk},
        {0.2499, false, JourneyKind::walk},
        {0.25, false, JourneyKind::scooter},
        {0.5, false, JourneyKind::car},
        {0.75, false, JourneyKind::plane},
        {1.3, false, JourneyKind::plane},
        {-0.4, false, JourneyKind::walk},
        {0.1, true, JourneyKind::plane},
    };
    for (const auto &c : cases)
        EXPECT_EQ(journeyKindFor(c.progress, c.departing), c.kind) << c.progress << ' ' << c.departing;
    // The strip is cut into 48 steps and a partly covered step is dropped: 0.5 * 48 = 24, while
    // 0.0208 * 48 = 0.9984 gives 0, not 1. Progress is clamped first, so 1.3 stops at 48.
    EXPECT_EQ(journeyTick(0.5), 24);
    EXPECT_EQ(journeyTick(1.3), 48);
    EXPECT_EQ(journeyTick(0.0208), 0);
    // A sprite's height is fixed for its kind and the width follows from the picture's ratio:
    // 29.16 * 713 / 786 is about 26.45 for the walker, 36 * 1.3744 about 49.48 for the plane.
    // Replacing a picture with one of another shape means changing the ratio too.
    EXPECT_NEAR(journeySpriteSize(JourneyKind::walk).height(), 29.16, 1e-9);
    EXPECT_NEAR(journeySpriteSize(JourneyKind::walk).width(), 29.16 * 713 / 786, 1e-9);
    EXPECT_NEAR(journeySpriteSize(JourneyKind::plane).width(), 36 * 1.37444279346211, 1e-9);
    // Frames count from 0 but the file names count from 1, so frame 1 is walk_ch2.
    EXPECT_EQ(journeyAsset(JourneyKind::walk, 1), QStringLiteral("assets/branding/journey/walk_ch2.png"));
    // Every picture exists, in the ratio its sprite is drawn at.
    for (JourneyKind kind : {JourneyKind::walk, JourneyKind::scooter, JourneyKind::car, JourneyKind::plane}) {
        QImage image;
        const std::optional<QByteArray> bytes = AppAssets::load(journeyAsset(kind, 0));
        // Both steps must hold before the comparison: without bytes the optional could not be
        // dereferenced, and an undecoded image has height 0 to divide by.
        ASSERT_TRUE(bytes) << journeyAsset(kind, 0).toStdString();
        ASSERT_TRUE(image.loadFromData(*bytes));
        const QSizeF size = journeySpriteSize(kind);
        // The tolerance leaves room for pictures whose sides are whole pixels and so cannot match
        // the ratio exactly.
        EXPECT_NEAR(double(image.width()) / image.height(), size.width() / size.height(), 0.01);
    }
}

// The arguments of journeySprite are the strip's width, the progress, whether it departs, how far
// the take-off has got (0 to 1) and the walker's frame. The expected y values come from a strip 48
// high with the sprite standing on its bottom edge, so a sprite 36 high rests at y = 12.
TEST(SmartConnectJourneyRules, SpritePlacement)
{
    // Clamped above: the plane at the right end of the strip, rotated.
    JourneySprite s = journeySprite(300, 1.3, false, 0, 0);
    EXPECT_NEAR(s.x + s.size.width(), 300, 1e-9);
    EXPECT_NEAR(s.y, 48 - 36, 1e-9);
    EXPECT_EQ(s.rotation, 10.0);
    // The car jolts up on odd steps only.
    EXPECT_NEAR(journeySprite(300, 0.5, false, 0, 0).y, 12, 1e-9);
    // One step past the middle is step 25, an odd one, and the car rises by 1.5, from 12 to 10.5.
    // Step 24 in the line before is even and leaves it on the ground.
    EXPECT_NEAR(journeySprite(300, 0.5 + 1.0 / 48, false, 0, 0).y, 10.5, 1e-9);
    // A strip narrower than the sprite keeps it at the left edge.
    EXPECT_EQ(journeySprite(20, 0.6, false, 0, 0).x, 0.0);
    // Taking off: from the right end regardless of progress, up and out.
    s = journeySprite(300, 0.1, true, 1.0, 0);
    // At progress 0.1 the walker would be near the left edge, so both the plane's picture and its
    // x prove that departing sets progress aside.
    EXPECT_EQ(s.asset, QStringLiteral("assets/branding/journey/plane.png"));
    // A finished take-off adds 0.42 of the strip's width and lifts by its full height of 48. For
    // 300 that is x = 300 - 49.48 + 126, about 376.5, beyond the right edge, and y = 12 - 48 =
    // -36, which puts a plane 36 high wholly above the strip.
    EXPECT_NEAR(s.x, 300 - s.size.width() + 0.42 * 300, 1e-9);
    EXPECT_NEAR(s.y, 48 - 36 - 48, 1e-9);
}

// Every value here is below 0.25, so the kind stays the walker and a changed asset can only be a
// changed frame. 0.10, 0.12 and 0.14 fall in steps 4, 5 and 6 of 48, and the picture alternates
// between them.
TEST(SmartConnectJourney, WalkerStepsWithProgressAndRestartsWhenItFalls)
{
    SmartConnectJourney journey;
    journey.setStripWidth(300);
    journey.setProgress(0.10);
    EXPECT_EQ(journey.asset(), QStringLiteral("assets/branding/journey/walk_ch1.png"));
    journey.setProgress(0.12);
    EXPECT_EQ(journey.asset(), QStringLiteral("assets/branding/journey/walk_ch2.png"));
    journey.setProgress(0.14);
    EXPECT_EQ(journey.asset(), QStringLiteral("assets/branding/journey/walk_ch1.png"));
    // By the same alternation this step, the 7th, would show the second picture. The fall to 0.05
    // must then bring back the first one.
    journey.setProgress(0.16);
    journey.setProgress(0.05);
    EXPECT_EQ(journey.asset(), QStringLiteral("assets/branding/journey/walk_ch1.png"));
}

// The same spy counts through both halves, so the second take-off is judged by the count staying
// at 1, not by it being 0.
TEST(SmartConnectJourney, TakeOffCallsBackOnceAndAClearedTakeOffNever)
{
    SmartConnectJourney journey;
    journey.setStripWidth(300);
    journey.setProgress(1.0);
    // The spy has to listen before the take-off starts, or an early signal would be missed and the
    // wait would run to its limit.
    QSignalSpy departed(&journey, &SmartConnectJourney::departed);
    QElapsedTimer clock;
    clock.start();
    journey.setDeparting(true);
    ASSERT_TRUE(departed.wait(test::kPatienceMs));
    // The lower bound catches a take-off that jumps to its end and signals without having been
    // drawn.
    EXPECT_GE(clock.elapsed(), 500);
    EXPECT_NEAR(journey.departValue(), 1.0, 1e-9);
    // The extra wait gives a second signal time to arrive; a count read straight after the first
    // one could not show a repeat.
    QTest::qWait(300);
    EXPECT_EQ(departed.count(), 1);

    // Clearing puts the value back to 0 within the call, with no event loop turn between, so the
    // next take-off starts from the ground.
    journey.setDeparting(false);
    EXPECT_EQ(journey.departValue(), 0.0);
    journey.setDeparting(true);
    QTest::qWait(100);
    journey.setDeparting(false);
    EXPECT_EQ(journey.departValue(), 0.0);
    // Together with the 100 ms already flown this is well past the 500 ms minimum above, so a
    // timer or animation left running by the clear would have time to signal.
    QTest::qWait(800);
    EXPECT_EQ(departed.count(), 1) << "a take-off cleared half-way says nothing";
}

// The tint goes by alpha and ignores the source's own colour: opaque black and nearly white pixels
// both come out as exactly the tint. The output size equals the source size, so no scaling blurs
// the pixels that are compared.
TEST(TintedSprite, CoverageTakesTheColourAndTheRestStaysClear)
{
    QImage source(4, 2, QImage::Format_ARGB32);
    source.fill(Qt::transparent);
    source.setPixel(0, 0, qRgba(0, 0, 0, 255));
    source.setPixel(1, 0, qRgba(250, 250, 250, 255));
    const QImage out = tintedSilhouette(source, source.size(), QColor(0x1E, 0x88, 0xE5))
                           .convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(out.pixel(0, 0), qRgba(0x1E, 0x88, 0xE5, 255));
    EXPECT_EQ(out.pixel(1, 0), qRgba(0x1E, 0x88, 0xE5, 255)) << "a white picture is tinted as well";
    EXPECT_EQ(qAlpha(out.pixel(3, 1)), 0);
}

// ---- The dashboard card ----

TEST(DashboardIsland, LayoutScalePingColoursAndTiles)
{
    // The button's layout follows the scale it is given between 1.0 and 1.35 and is held at those
    // ends: 1.6 gives 1.35, 0.9 gives 1.0.
    EXPECT_EQ(vpnButtonLayoutScale(1.6), 1.35);
    EXPECT_EQ(vpnButtonLayoutScale(0.9), 1.0);
    EXPECT_EQ(vpnButtonLayoutScale(1.2), 1.2);

    // The probe reaches the tile as finished text, and each case sets nothing else but the theme,
    // so the colour must be worked out from that text. 87, 750 and 1500 are samples from three
    // bands and do not fix the limits between them; a dash has no number and takes the neutral
    // colour.
    DashboardIslandInput in;
    in.shownConnected = true;
    const struct {
        std::optional<QString> probe;
        QString shown;
        QRgb light;
        QRgb dark;
    } cases[] = {
        {QStringLiteral("87 ms"), QStringLiteral("87 ms"), 0xFF00A159, 0xFF20C45F},
        {QStringLiteral("750 ms"), QStringLiteral("750 ms"), 0xFFCE9200, 0xFFEDB417},
        {QStringLiteral("1500 ms"), QStringLiteral("1500 ms"), 0xFFD33A3C, 0xFFF66B71},
        {QStringLiteral("—"), QStringLiteral("—"), 0xFF657576, 0xFF9298A5},
    };
    for (const auto &c : cases) {
        in.probeLabel = c.probe;
        in.dark = false;
        const IslandTileData ping = islandTiles(in).front();
        EXPECT_EQ(ping.label, QStringLiteral("PING"));
        EXPECT_EQ(ping.value, c.shown);
        EXPECT_EQ(ping.valueColor, c.light) << c.shown.toStdString();
        in.dark = true;
        EXPECT_EQ(islandTiles(in).front().valueColor, c.dark) << c.shown.toStdString();
    }
    // With the probe off, the selected server's last sweep result.
    in.dark = false;
    // A probe label would win over the sweep, so it has to be absent for sweepMs to show. Unlike
    // the label, which is shown as given, the sweep's number gets its unit here and follows the
    // language. A negative sweep result is shown as a dash.
    in.probeLabel.reset();
    in.sweepMs = 120;
    EXPECT_EQ(islandTiles(in).front().value, QStringLiteral("120 ms"));
    in.russian = true;
    EXPECT_EQ(islandTiles(in).front().value, QStringLiteral("120 мс"));
    in.sweepMs = -1;
    EXPECT_EQ(islandTiles(in).front().value, QStringLiteral("—"));

    // The tiles are read by position: ping, memory, upload, download. Reordering them breaks these
    // indexes.
    EXPECT_EQ(islandTiles(in)[1].value, QStringLiteral("—")) << "memory before the first poll";
    in.heapMb = QStringLiteral("12.3");
    in.uploadBytes = 2048;
    in.downloadBytes = 3 * 1024 * 1024 + 512 * 1024;
    // The input is still Russian from above, which changes the label but not the units MB and KB.
    // Sizes step by 1024: 2048 bytes are 2 KB, with no decimals, and 3 MB plus 512 KB are 3.5 MB.
    const QList<IslandTileData> tiles = islandTiles(in);
    EXPECT_EQ(tiles[1].label, QStringLiteral("ПАМЯТЬ"));
    EXPECT_EQ(tiles[1].value, QStringLiteral("12.3 MB"));
    EXPECT_EQ(tiles[2].value, QStringLiteral("2 KB"));
    EXPECT_EQ(tiles[3].value, QStringLiteral("3.5 MB"));
}

TEST(DashboardIsland, ActionsByState)
{
    // Holds just the fields most cases compare, so that a whole list can be checked at once: a
    // missing, extra or reordered button fails as well as a wrong one.
    struct Shown {
        QString label;
        bool primary;
        bool enabled;
        bool operator==(const Shown &) const = default;
    };
    const auto shown = [](const DashboardIslandInput &in) {
        QList<Shown> out;
        for (const IslandActionData &a : islandActions(in))
            out.append({a.label, a.primary, a.enabled});
        return out;
    };
    DashboardIslandInput in;
    in.splitToggle = true;
    const QList<IslandActionData> split = islandActions(in);
    ASSERT_EQ(split.size(), 2);
    EXPECT_EQ(split[0].label, QStringLiteral("FIND"));
    EXPECT_EQ(split[0].icon, QStringLiteral("wand"));
    EXPECT_TRUE(split[0].primary);
    EXPECT_EQ(split[0].kind, IslandActionKind::primary);
    EXPECT_EQ(split[1].label, QStringLiteral("CONNECT"));
    EXPECT_FALSE(split[1].primary);
    EXPECT_EQ(split[1].kind, IslandActionKind::connectSelected);

    // The flags pile up from here until the input is reset. Busy disables the button, yet with
    // busy still set a running sweep turns it into an enabled Cancel, so the sweep has to be
    // considered before busy.
    in.splitToggle = false;
    EXPECT_EQ(shown(in), (QList<Shown> {{QStringLiteral("Connect"), true, true}}));
    in.busy = true;
    EXPECT_EQ(shown(in), (QList<Shown> {{QStringLiteral("Connect"), true, false}})) << "busy and idle";
    in.pingRunning = true;
    EXPECT_EQ(shown(in), (QList<Shown> {{QStringLiteral("Cancel"), false, true}})) << "a sweep stays cancellable";
    in = {};
    in.shownConnected = true;
    EXPECT_EQ(shown(in), (QList<Shown> {{QStringLiteral("Disconnect"), false, true}}));
    in.pingRunning = true;
    EXPECT_FALSE(islandConnectedView(in)) << "no uptime while a sweep runs";
    in = {};
    // Leaving the idle phase is enough by itself to offer Cancel; pingRunning is back at its
    // default after the reset.
    in.smartConnectIdle = false;
    in.russian = true;
    EXPECT_EQ(shown(in), (QList<Shown> {{QStringLiteral("Отмена"), false, true}}));
}

// ---- The tab over a shell ----

QByteArray serversBody()
{
    // The text after # becomes the server's name. The order matters: the fixture selects the first
    // entry, and the connected state below uses the same address and country as that entry.
    return "vless://11111111-2222-3333-4444-555555555555@203.0.113.5:443?security=tls&sni=a.example#Germany DE\n"
           "vless://11111111-2222-3333-4444-555555555555@203.0.113.6:443?security=tls&sni=b.example#Netherlands NL\n"
           "vless://11111111-2222-3333-4444-555555555555@203.0.113.7:443?security=tls&sni=c.example#Finland FI\n";
}

// Call addServers() before connect(): the probe result is stored under the selected server's text,
// and with nothing selected it would land under an empty key where the card does not find it.
class LegacyHomeTest : public LegacyScreensTest {
protected:
    void addServers()
    {
        store({entry(QStringLiteral("s1"), QStringLiteral("https://sub.example/a"), parse(serversBody(), future))},
            QStringLiteral("s1"));
        // The selection is made by the server's raw text and read back from the shell, so the
        // store above has to be finished first.
        shell->setState([&] { shell->subs._selectedServerRaw = shell->subs._subscriptions[0].parsed.servers[0].raw; });
    }
    // Connected for 12 min 34 s through the first server, with an exit address and traffic.
    void connect()
    {
        shell->setState([&] {
            shell->conn._vpnConnected = true;
            shell->conn._vpnUserWants = true;
            // Counted back from now, 754 seconds, because the uptime on the card keeps running
            // while the test does.
            shell->conn._vpnConnectedSince = QDateTime::currentDateTime().addSecs(-(12 * 60 + 34));
            shell->conn._vpnExitIp = QStringLiteral("203.0.113.5");
            shell->conn._vpnExitCountryCode = QStringLiteral("DE");
            shell->conn._tunnelRamHeapText = QStringLiteral("12.3");
            shell->conn._tunnelTraffic = {.uploadBytes = 310 * 1024, .downloadBytes = 5 * 1024 * 1024};
            // The text and the success flag share one key, the trimmed raw text; an untrimmed key
            // could miss the lookup.
            const QString key = shell->subs._selectedServerRaw.value_or(QString()).trimmed();
            shell->conn._connProbeTextByRaw[key] = QStringLiteral("87 ms");
            shell->conn._connProbeOkByRaw[key] = true;
        });
    }
    // isVisible() also takes the parents into account, so an item inside a hidden parent is not
    // shown. An item that does not exist counts as not shown too, so a false result says more when
    // the same name is seen true elsewhere.
    static bool shown(QQuickItem *root, const QString &name)
    {
        QQuickItem *found = itemNamed(root, name);
        return found && found->isVisible();
    }
};

TEST_F(LegacyHomeTest, OverlayFollowsTheModeAndVanishesWithACancel)
{
    addServers();
    LegacyHomeState home;
    shell->setState([&] {
        shell->pings._smartConnectPhase = SmartConnectPhase::searching;
        shell->pings._smartConnectProgress = 0.5;
    });
    EXPECT_FALSE(home.overlayVisible()) << "the regular mode never shows it";
    // The phase is already searching, so the mode alone brings the overlay up: visibility is
    // worked out from both and not set when a search starts.
    shell->setState([&] { shell->settings._smartVpnButtonMode = SmartVpnButtonMode::semiAuto; });
    EXPECT_TRUE(home.overlayVisible());
    EXPECT_EQ(home.overlayText(), QStringLiteral("Looking for a suitable server"));
    shell->setState([&] { shell->pings._smartConnectPhase = SmartConnectPhase::departing; });
    EXPECT_TRUE(home.departing());
    EXPECT_EQ(home.overlayText(), QStringLiteral("Server found, connecting"));
    // The journey's end leaves the smart-connect state.
    home.journeyDeparted();
    EXPECT_EQ(shell->pings._smartConnectPhase, SmartConnectPhase::idle);
    EXPECT_FALSE(home.overlayVisible());

    // The overlay is brought back first, because the departure above left the phase idle and there
    // would be nothing to hide.
    shell->setState([&] { shell->pings._smartConnectPhase = SmartConnectPhase::searching; });
    ASSERT_TRUE(home.overlayVisible());
    home.cancelSmartConnect();
    EXPECT_FALSE(home.overlayVisible()) << "hidden as the cancel begins";
    // Hiding the overlay does not mean the cancel has ended. Waiting for the flag keeps that work
    // from running on while the local state and the shell are torn down.
    ASSERT_TRUE(waitUntil([&] { return !shell->conn._vpnCancelling; }, 30s));
}

TEST_F(LegacyHomeTest, AutoLine)
{
    addServers();
    EXPECT_EQ(legacyAutoModeHomeLine(*shell), QString()) << "not in auto mode";
    shell->settings._smartVpnButtonMode = SmartVpnButtonMode::auto_;
    shell->conn._vpnConnected = true;
    shell->conn._vpnUserWants = true;
    // Auto mode is chosen and the VPN is up, but the running connection was not started in the
    // auto shape, so the line can promise the mode for the next connection and no more.
    shell->autoMode._autoModeShapeRunning = false;
    EXPECT_EQ(legacyAutoModeHomeLine(*shell), QStringLiteral("AUTO takes effect on the next connection"));

    // Auto 4.1 with the core's LTE message: the pool line instead.
    shell->autoMode._autoModeShapeRunning = true;
    shell->autoMode._auto41Supported = true;
    shell->autoMode._auto41SessionActive = true;
    shell->autoMode._auto41Message = Auto41Message::lte;
    shell->autoMode._auto41MessageAt = QDateTime::currentDateTime();
    // The expected line is built from the shell's own label, so the test pins how the parts are
    // joined and not the wording of the pool. The last check shows that the LTE message does not
    // get into the line even while it is the current one.
    const std::optional<QString> pool = shell->_autoModeLabel();
    ASSERT_TRUE(pool);
    EXPECT_EQ(legacyAutoModeHomeLine(*shell), *pool + QStringLiteral(" · the core picks the node"));
    EXPECT_FALSE(legacyAutoModeHomeLine(*shell).contains(shell->_auto41MessageText(Auto41Message::lte)));
}

// The gate's order shows through the cases: the developer option first, in silence, then a missing
// address, then the VPN state. A node without an address is told so even while connected, since
// turning the VPN off would not help it.
TEST_F(LegacyHomeTest, HostInformationGate)
{
    addServers();
    const SubscriptionServer plain = shell->subs._subscriptions[0].parsed.servers[0];
    int dialogs = 0;
    // Replaces the real dialog with a counter. The co_return makes the lambda a coroutine, as the
    // awaited type requires.
    shell->_showServerInfoDialog = [&](ServerInfoDialogContent *) -> QCoro::Task<void> {
        ++dialogs;
        co_return;
    };
    const auto refusal = [&](SubscriptionServer server) {
        // The spy is new for each call because the banner's text outlives it: without a change
        // signal, text() could return an earlier refusal. An empty result therefore means no
        // banner, which covers both silence and an opened dialog; the dialogs counter tells them
        // apart.
        QSignalSpy banners(&AppUserBanners::instance(), &AppUserBanners::bannerChanged);
        runTask(shell->_showServerExtendedHostInfo(std::move(server)), 30s);
        return banners.isEmpty() ? QString() : AppUserBanners::instance().text();
    };
    EXPECT_EQ(refusal(plain), QString()) << "the developer option is off";
    EXPECT_EQ(dialogs, 0);
    shell->settings._devExtendedServerInfo = true;

    SubscriptionServer unknown = plain;
    // The spaces check that the placeholder is recognised after trimming.
    unknown.host = QStringLiteral(" unknown ");
    shell->conn._vpnConnected = true;
    shell->conn._vpnUserWants = true;
    EXPECT_EQ(refusal(unknown), QStringLiteral("This node has no address to probe.")) << "even with the VPN on";
    EXPECT_EQ(refusal(plain), QStringLiteral("Server information is available only while the VPN is off."));
    shell->conn._vpnConnected = false;
    shell->conn._vpnUserWants = false;
    // Connecting alone closes the gate, before there is a connection and with the user's wish
    // cleared.
    shell->conn._vpnConnecting = true;
    EXPECT_EQ(refusal(plain), QStringLiteral("Server information is available only while the VPN is off."));
    shell->conn._vpnConnecting = false;

    const SubscriptionServer balancer =
        parse(subscriptionBody(false), future).servers.value(0);
    // Proves that the parsed entry really has candidates; otherwise the refusal below would be
    // tested on an ordinary node.
    ASSERT_TRUE(balancer.profile->balancerCandidates.has_value() && !balancer.profile->balancerCandidates->isEmpty());
    EXPECT_EQ(refusal(balancer), QStringLiteral("For auto-select balancers, pick a regular node with an address."));

    EXPECT_EQ(refusal(plain), QString());
    // One dialog in total also proves that none of the refusals above opened one.
    EXPECT_EQ(dialogs, 1);

    // The timeout is kept between 1 and 15 seconds: 20 becomes 15 and 0 becomes 1. The address is
    // trimmed, and one that is blank after trimming gives way to the default.
    EXPECT_EQ(serverInfoProbeSettings(20, QStringLiteral("x")).timeout, 15s);
    EXPECT_EQ(serverInfoProbeSettings(0, QStringLiteral("x")).timeout, 1s);
    EXPECT_EQ(serverInfoProbeSettings(5, QStringLiteral("   ")).probeUrl, AppPreferences::defaultHttpPingProbeUrl());
    EXPECT_TRUE(AppPreferences::defaultHttpPingProbeUrl().endsWith(QStringLiteral("/generate_204")));
    EXPECT_EQ(serverInfoProbeSettings(5, QStringLiteral(" http://127.0.0.1:9/p ")).probeUrl,
        QStringLiteral("http://127.0.0.1:9/p"));
}

TEST_F(LegacyHomeTest, EmptyHomeAndConnectedIsland)
{
    // The view opens with no servers, and they are added while it is on screen, so the second half
    // checks that the open tab changes over by itself.
    LegacyShellState legacy;
    auto view = show(legacy, QSize(420, 760), false);
    QQuickItem *root = view->rootObject();
    ASSERT_TRUE(root);
    EXPECT_TRUE(shown(root, QStringLiteral("legacyHomeEmpty")));
    EXPECT_FALSE(shown(root, QStringLiteral("dashboardIsland")));
    EXPECT_EQ(textOf(root, QStringLiteral("legacyHomeEmptyText")),
        QStringLiteral("No subscriptions.\nAdd a subscription to get started."));
    EXPECT_TRUE(shown(root, QStringLiteral("legacyHomeClipboard")));
    EXPECT_TRUE(shown(root, QStringLiteral("legacyHomeQr")));
    EXPECT_TRUE(shown(root, QStringLiteral("legacyHomeAdd")));
    saveScreenShot(view->grabWindow(), QStringLiteral("legacy_home_empty_light"));

    addServers();
    connect();
    // Lets the bindings and the layout catch up with the new state before items are looked up.
    QTest::qWait(200);
    EXPECT_FALSE(shown(root, QStringLiteral("legacyHomeEmpty")));
    ASSERT_TRUE(shown(root, QStringLiteral("dashboardIsland")));
    EXPECT_EQ(textOf(root, QStringLiteral("islandCaption")), QStringLiteral("CONNECTED"));
    EXPECT_EQ(textOf(root, QStringLiteral("islandCountry")), QStringLiteral("Germany"));
    // The last digit is left open because time passes during the test: from 12:34 the text may run
    // to 12:39 and still match, about five seconds of slack.
    EXPECT_TRUE(textOf(root, QStringLiteral("islandUptime")).startsWith(QStringLiteral("00:12:3")));
    EXPECT_EQ(textOf(root, QStringLiteral("islandExitIp")), QStringLiteral("203.0.113.5"));
    // The item's name is made from the button's English label, so a changed label breaks this
    // lookup.
    EXPECT_TRUE(shown(root, QStringLiteral("islandAction:Disconnect")));
    EXPECT_TRUE(shown(root, QStringLiteral("islandTile:PING")));
    EXPECT_TRUE(shown(root, QStringLiteral("islandTile:MEMORY")));
    const QImage picture = view->grabWindow();
    EXPECT_TRUE(hasColour(picture, vpnCaptionRgb(VpnCaptionColor::green, false)));
    saveScreenShot(picture, QStringLiteral("legacy_home_connected_light"));

    // The theme is one shared object, so the open view repaints without being built again. This
    // pass makes a picture and checks nothing in it.
    Theme41::instance().setDark(true);
    QTest::qWait(200);
    saveScreenShot(view->grabWindow(), QStringLiteral("legacy_home_connected_dark"));
}

TEST_F(LegacyHomeTest, IslandActionsAndOverlayPictures)
{
    addServers();
    shell->setState([&] { shell->settings._smartVpnButtonMode = SmartVpnButtonMode::semiAuto; });
    LegacyShellState legacy;
    auto view = show(legacy, QSize(360, 640), false);
    QQuickItem *root = view->rootObject();
    ASSERT_TRUE(root);
    EXPECT_EQ(textOf(root, QStringLiteral("islandCaption")), QStringLiteral("DISCONNECTED"));
    EXPECT_TRUE(shown(root, QStringLiteral("islandAction:FIND")));
    EXPECT_TRUE(shown(root, QStringLiteral("islandAction:CONNECT")));
    EXPECT_FALSE(shown(root, QStringLiteral("smartConnectOverlay")));
    saveScreenShot(view->grabWindow(), QStringLiteral("legacy_home_semi_auto_narrow"));

    shell->setState([&] {
        shell->pings._smartConnectPhase = SmartConnectPhase::searching;
        shell->pings._smartConnectProgress = 0.5;
    });
    QTest::qWait(200);
    ASSERT_TRUE(shown(root, QStringLiteral("smartConnectOverlay")));
    QQuickItem *sprite = itemNamed(root, QStringLiteral("journeySprite"));
    ASSERT_TRUE(sprite);
    // Progress 0.5 is the start of the third quarter, hence the car.
    EXPECT_EQ(sprite->property("asset").toString(), QStringLiteral("assets/branding/journey/car.png"));
    EXPECT_TRUE(sprite->property("ready").toBool());
    QQuickItem *text = itemNamed(root, QStringLiteral("smartConnectText"));
    ASSERT_TRUE(text);
    EXPECT_EQ(text->property("text").toString(), QStringLiteral("Looking for a suitable server"));
    const QImage picture = view->grabWindow();
    EXPECT_TRUE(hasColour(picture, QColor(Theme41::instance().primary()).rgb())) << "the tinted car";
    saveScreenShot(picture, QStringLiteral("legacy_home_overlay_light"));

    // Keys stop at the overlay; Escape is its Cancel, which hides it in the same frame the cancel
    // starts.
    QTest::keyClick(view.get(), Qt::Key_Down);
    EXPECT_TRUE(shown(root, QStringLiteral("smartConnectOverlay")));
    // Checked with no wait in between: an overlay that closed only once the cancel had finished
    // would still be visible here. The wait after it lets the cancel end before the view and the
    // shell go.
    QTest::keyClick(view.get(), Qt::Key_Escape);
    EXPECT_FALSE(shown(root, QStringLiteral("smartConnectOverlay")));
    ASSERT_TRUE(waitUntil([&] { return !shell->conn._vpnCancelling; }, 30s));
}

} // namespace
} // namespace mirvo::test
