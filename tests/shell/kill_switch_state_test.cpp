// What the window says once the core's engine is gone: the core's account of its engine and
// capture decides between traffic blocked by the kill switch (Reconnect, Turn off) and the network
// direct, read by the watchdog, the connectivity probe and the foreground reconcile.
#include "diagnostics/vpn_system_log.h"
#include "features/shell/tunnel_failure_text.h"
#include "features/shell/vpn_capture_rules.h"
#include "l10n/app_l10n.h"
#include "shell/shell_fixture.h"
#include "shell/system_log_lines.h"
#include "support/fake_tunnel_channel.h"
#include "support/run_task.h"

namespace mirvo::test {
namespace {

const QString kEngineExitedCapturePresent
    = QStringLiteral(R"({"v":1,"engine":"exited","capture":"present","detail":"the engine was killed by signal 9"})");
const QString &kNothing = CaptureTunnel::kNoCapture;

TEST(VpnCaptureRules, TheCoresAccountDecidesWhatTheWindowSays)
{
    const struct {
        const char *answer; // nullptr: a core without the export
        bool engineRunning; // the tunnel's own status
        VpnTunnelTruth truth;
    } cases[] = {
        {nullptr, true, VpnTunnelTruth::connected},
        {nullptr, false, VpnTunnelTruth::notConnected},
        {R"({"engine":"running","capture":"present"})", true, VpnTunnelTruth::connected},
        // Never "connected" without a capture, whatever the engine does.
        {R"({"engine":"running","capture":"absent"})", true, VpnTunnelTruth::notConnected},
        {R"({"engine":"exited","capture":"present","detail":"killed"})", true, VpnTunnelTruth::blockedByKillSwitch},
        {R"({"engine":"exited","capture":"present"})", false, VpnTunnelTruth::blockedByKillSwitch},
        {R"({"engine":"none","capture":"present","detail":"left by a program"})", false,
            VpnTunnelTruth::blockedByKillSwitch},
        {R"({"engine":"none","capture":"present","holder":"self"})", false, VpnTunnelTruth::blockedByKillSwitch},
        // Another user's program left it: neither this user's kill switch nor a connection.
        {R"({"engine":"none","capture":"present","holder":"other_user"})", false, VpnTunnelTruth::blockedByOtherUser},
        {R"({"engine":"none","capture":"absent","holder":"other_user"})", false, VpnTunnelTruth::notConnected},
        // Another user's VPN is connected: its live capture carries this user's traffic, and
        // one of this user's own (or one left) says more than it.
        {R"({"engine":"none","capture":"absent","others_live":true})", false, VpnTunnelTruth::carriedByOtherUser},
        {R"({"engine":"exited","capture":"absent","others_live":true})", true, VpnTunnelTruth::carriedByOtherUser},
        {R"({"engine":"none","capture":"absent","others_live":"yes"})", false, VpnTunnelTruth::notConnected},
        {R"({"engine":"running","capture":"present","others_live":true})", true, VpnTunnelTruth::connected},
        {R"({"engine":"none","capture":"present","holder":"other_user","others_live":true})", false,
            VpnTunnelTruth::blockedByOtherUser},
        {R"({"engine":"exited","capture":"absent"})", true, VpnTunnelTruth::notConnected},
        {R"({"engine":"none","capture":"absent"})", false, VpnTunnelTruth::notConnected},
        {R"({"engine":"starting","capture":"absent"})", false, VpnTunnelTruth::starting},
        // An answer the core could not give, or no answer at all: the tunnel's status decides.
        {R"({"engine":"unknown","capture":"unknown","detail":"netlink"})", true, VpnTunnelTruth::connected},
        {R"({"engine":"exited"})", false, VpnTunnelTruth::notConnected},
        {"not json", true, VpnTunnelTruth::connected},
    };
    for (const auto &c : cases) {
        const std::optional<QString> answer = c.answer ? std::optional(QString::fromUtf8(c.answer)) : std::nullopt;
        EXPECT_EQ(vpnTunnelTruth(CoreCaptureState::parse(answer), c.engineRunning), c.truth)
            << (c.answer ? c.answer : "(none)") << " running=" << c.engineRunning;
    }
    const std::optional<CoreCaptureState> dead = CoreCaptureState::parse(kEngineExitedCapturePresent);
    ASSERT_TRUE(dead);
    EXPECT_EQ(dead->detail, QStringLiteral("the engine was killed by signal 9"));
}

class KillSwitchStateTest : public ShellFixture {
protected:
    void SetUp() override
    {
        ShellFixture::SetUp();
        VpnSystemLog::instance().clear();
        auto fake = std::make_unique<CaptureTunnel>();
        tunnel = fake.get();
        shell->_tunnel = std::move(fake);
        shell->initState();
        shell->startup._bootstrapDone = true;
    }

    // Connected as far as the window knows, with the user's wish.
    void connected()
    {
        shell->conn._vpnUserWants = true;
        shell->conn._vpnConnected = true;
        tunnel->running = true;
        tunnel->captureState = QStringLiteral(R"({"v":1,"engine":"running","capture":"present","detail":""})");
    }

    // The engine killed: the tunnel's status may still say it runs (no metrics listener told it).
    void engineKilled() { tunnel->captureState = kEngineExitedCapturePresent; }

    Home41State homeState() { return shell->_ui41Derived().state; }

    CaptureTunnel *tunnel = nullptr;
};

TEST_F(KillSwitchStateTest, EachLookAtADeadEngineShowsTheBlockAndTurnOffRemovesIt)
{
    for (const char *look : {"watchdog", "connectivity probe", "foreground"}) {
        SCOPED_TRACE(look);
        connected();
        shell->settings._vpnConnectionCheckIntervalSec = 5;
        engineKilled();
        const std::string name = look;
        if (name == "watchdog")
            runTask(shell->_tickTunnelWatchdog());
        else if (name == "connectivity probe")
            runTask(shell->_runVpnConnectionProbeOnce());
        else
            runTask(shell->_reconcileWindowsVpnOnForeground());
        EXPECT_FALSE(shell->conn._vpnConnected);
        EXPECT_TRUE(shell->conn._vpnKillSwitchBlocked);
        EXPECT_TRUE(shell->conn._vpnUserWants) << "the wish stays; the user chooses";
        EXPECT_EQ(homeState(), Home41State::blocked);
        EXPECT_FALSE(shell->_vpnUiTreatAsConnected());
        EXPECT_EQ(tunnel->stops, 0) << "nothing is taken down behind the user's back";

        runTask(shell->_turnOffBlockedVpn());
        EXPECT_EQ(tunnel->stops, 1);
        EXPECT_FALSE(shell->conn._vpnKillSwitchBlocked);
        EXPECT_FALSE(shell->conn._vpnUserWants);
        EXPECT_NE(homeState(), Home41State::blocked);
        // The core, asked again, says the network is direct: nothing changes.
        runTask(shell->_reconcileWindowsVpnOnForeground());
        EXPECT_FALSE(shell->conn._vpnKillSwitchBlocked);
        EXPECT_FALSE(shell->_vpnUiTreatAsConnected());
        tunnel->stops = 0;
    }
    EXPECT_EQ(systemLogLinesContaining("the kill switch blocks all traffic"), 3);
    EXPECT_EQ(systemLogLinesContaining("Tunnel status: not connected after start attempt."), 0);
}

TEST_F(KillSwitchStateTest, ACaptureGoneWithItsEngineIsNotConnectedAndACoreWithoutTheExportKeepsTheOldWords)
{
    // The capture went with the engine: not connected, the network direct.
    connected();
    tunnel->captureState = kNothing;
    runTask(shell->_tickTunnelWatchdog());
    EXPECT_FALSE(shell->conn._vpnConnected);
    EXPECT_FALSE(shell->conn._vpnKillSwitchBlocked);
    EXPECT_NE(homeState(), Home41State::blocked);
    EXPECT_EQ(systemLogLinesContaining("Tunnel status: not connected after start attempt."), 1);

    // A core that cannot tell: its status alone decides, as before.
    connected();
    tunnel->captureState.reset();
    runTask(shell->_tickTunnelWatchdog());
    EXPECT_TRUE(shell->conn._vpnConnected);
    tunnel->running = false;
    runTask(shell->_tickTunnelWatchdog());
    EXPECT_FALSE(shell->conn._vpnConnected);
    EXPECT_FALSE(shell->conn._vpnKillSwitchBlocked);

    // Turn off does nothing unless traffic is blocked.
    runTask(shell->_turnOffBlockedVpn());
    EXPECT_EQ(tunnel->stops, 0);
}

// A capture found at start-up with nobody wanting the VPN (the program had died): the window
// shows it, and the quit removes it.
TEST_F(KillSwitchStateTest, ALeftCaptureIsShownAndTheQuitRemovesIt)
{
    tunnel->captureState
        = QStringLiteral(R"({"v":1,"engine":"none","capture":"present","detail":"left by a program that ended"})");
    runTask(shell->_reconcileWindowsVpnOnForeground());
    EXPECT_EQ(homeState(), Home41State::blocked);
    EXPECT_EQ(runTask(shell->_handleAppExitRequested()), AppExitResponse::exit);
    EXPECT_EQ(tunnel->stops, 1);
    EXPECT_FALSE(shell->conn._vpnKillSwitchBlocked);
}

// A capture another user's program left refuses this user's traffic too: Home says whose it is and
// what lifts it (in the window's language), at start-up, in front and after Turn off, never "off"
// with nothing and never this user's own kill switch; once that capture is gone the words go.
TEST_F(KillSwitchStateTest, AnotherUsersLeftCaptureIsSaidInWordsUntilItIsGone)
{
    const QString others = QStringLiteral(
        R"({"v":1,"engine":"none","capture":"present","detail":"left by another user's program","holder":"other_user"})");
    for (const bool russian : {false, true}) {
        SCOPED_TRACE(russian ? "Russian" : "English");
        if (russian)
            AppL10n::install(std::make_shared<AppL10nRu>());
        else
            AppL10n::install(std::make_shared<AppL10nEn>());
        const QString words = otherUsersLeftCaptureText(russian);
        EXPECT_TRUE(words.contains(russian ? u"другого пользователя" : u"Another user's")) << words.toStdString();
        EXPECT_TRUE(words.contains(russian ? u"не выключит VPN" : u"connects or turns it off"))
            << words.toStdString();

        tunnel->captureState = others;
        runTask(shell->_reconcileWindowsVpnOnForeground());
        EXPECT_NE(homeState(), Home41State::off);
        EXPECT_NE(homeState(), Home41State::blocked) << "no Reconnect or Turn off of this user's own";
        EXPECT_EQ(shell->_ui41Derived().errorText, words);
        EXPECT_FALSE(shell->conn._vpnKillSwitchBlocked);
        EXPECT_EQ(tunnel->stops, 0);

        // Turn off while it stands: the stop is made, and Home still says why traffic is blocked.
        shell->conn._vpnUserWants = true;
        tunnel->afterStop = others;
        runTask(shell->_turnVpnOffByUser());
        EXPECT_EQ(tunnel->stops, 1);
        EXPECT_NE(homeState(), Home41State::off);
        EXPECT_EQ(shell->_ui41Derived().errorText, words);

        // That user's next start or stop lifted it.
        tunnel->captureState = tunnel->afterStop = kNothing;
        runTask(shell->_reconcileWindowsVpnOnForeground());
        EXPECT_EQ(shell->_ui41Derived().errorText, std::nullopt);
        tunnel->stops = 0;
    }
    AppL10n::install(std::make_shared<AppL10nEn>());
    // The System log keeps its one language: the same line under either window language.
    EXPECT_EQ(systemLogLinesContaining("another user's VPN ended without turning off"), 2);
    EXPECT_EQ(systemLogLinesContaining("VPN другого пользователя"), 0);
}

} // namespace
} // namespace mirvo::test
