// The speed-test controller measuring from the app: the ping stage, the phases and their
// failures, the VPN pause for the direct leg with its watchdog and restore, the start-up
// recovery, and a whole run against the loopback speed-test service. Time runs on a clock the
// test moves (or, against the real service, a clock running fast).
#include "features/v41/speedtest41_controller/speedtest41_controller.h"

#include "data/settings_store.h"
#include "features/v41/shell/speedtest41_flag_guard.h"
#include "features/v41/speedtest41_controller/http_speedtest41_transport.h"
#include "native/qstring_print.h"
#include "support/fake_clock.h"
#include "support/run_task.h"
#include "support/scaled_clock.h"
#include "support/speedtest_fixture_server.h"
#include "support/speedtest_script_transport.h"
#include "support/temp_dir_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace mirvo;
using namespace mirvo::test;
using namespace std::chrono_literals;

namespace {

// Two different exit addresses let a test script what a transport sees: the same address as the
// tunnel means its traffic goes through the tunnel, another one means it goes past it.
const QString kTunnelExit = QStringLiteral("198.51.100.20");
const QString kHomeExit = QStringLiteral("203.0.113.50");

// The shell's side of the pause as a test scripts it: each hook counts its calls and may take
// time on the test's clock.
struct ScriptVpn {
    // Has to be the clock the controller runs on, or the delays below would not count against its
    // limits.
    std::shared_ptr<Clock> clock;
    bool pauseAnswer = true;
    bool resumeAnswer = true;
    std::chrono::milliseconds pauseTakes {0};
    std::chrono::milliseconds resumeTakes {0};
    std::optional<QString> forced = {}; // forceNode's answer; none: the key asked for
    int pauses = 0;
    int resumes = 0;
    QStringList frozen = {};
    QStringList forcedAsked = {};
    // Stays empty until the pause hook runs, so it also shows whether a pause was asked for.
    std::optional<QString> flagWhilePaused = {};

    static ScriptVpn on(std::shared_ptr<Clock> clock)
    {
        ScriptVpn vpn;
        vpn.clock = std::move(clock);
        return vpn;
    }

    // The hooks keep a pointer to this object, so it has to outlive them and must not be moved or
    // copied in their place once they are handed out. Counts and answers are read at the time of
    // each call, which lets a test change them between two runs of one controller.
    std::shared_ptr<Speedtest41Vpn> hooks()
    {
        return std::make_shared<Speedtest41FnVpn>(
            [this]() -> QCoro::Task<bool> {
                // Counted before the wait, so a pause that the watchdog overtakes still shows up.
                ++pauses;
                // Reads the stored marker at the moment the VPN would go off. This proves the
                // order: a marker written only after the pause would read as empty here.
                flagWhilePaused = PrefsSpeedtest41PauseFlag::read();
                if (pauseTakes.count() > 0)
                    co_await clock->sleep(pauseTakes);
                co_return bool(pauseAnswer);
            },
            [this]() -> QCoro::Task<bool> {
                ++resumes;
                if (resumeTakes.count() > 0)
                    co_await clock->sleep(resumeTakes);
                co_return bool(resumeAnswer);
            },
            [this](QString expect) -> QCoro::Task<void> {
                frozen.append(expect);
                co_return;
            },
            [this](QString expect) -> QCoro::Task<std::optional<QString>> {
                forcedAsked.append(expect);
                // An empty forced answer means the wanted node was reached, so the key comes back
                // unchanged and the controller has no fallback to report.
                co_return forced ? forced : std::optional<QString>(expect);
            });
    }
};

// Ties a controller to a scripted transport, a memory store and a scripted VPN, all on one fake
// clock. Stages that last seconds or minutes therefore pass only when a test advances that clock.
// The members that the initialisers read have to be declared first: the clock comes before the
// transport and the VPN script.
class Speedtest41ControllerTest : public TempDirFixture {
protected:
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    std::shared_ptr<SpeedtestScriptTransport> transport = std::make_shared<SpeedtestScriptTransport>(clock);
    std::shared_ptr<MemorySpeedtestStore> store = std::make_shared<MemorySpeedtestStore>();
    ScriptVpn vpn = ScriptVpn::on(clock);
    QStringList log;
    // The signature option reads this on each call, so changing it in the middle of a run looks to
    // the controller like a switch of network.
    QString network = QStringLiteral("eth0=192.168.1.10");
    // An empty answer is handled as a refusal, the same as false.
    std::optional<bool> confirmAnswer = true;
    int confirmations = 0;
    std::shared_ptr<Speedtest41Controller> controller;
    QList<Speedtest41Phase> phases;

    // The flag guard keeps its state outside the fixture, so it is reset before and after each
    // test; a leftover from one would otherwise reach the next. Only Cloudflare gets an exit
    // address here, so LibreSpeed has none unless a test adds it.
    void SetUp() override
    {
        TempDirFixture::SetUp();
        Speedtest41FlagGuard::reset();
        transport->exitIps.insert(QStringLiteral("Cloudflare"), kTunnelExit);
    }
    void TearDown() override
    {
        // Some tests never build a controller. Where there is one, it is disposed while the log,
        // the VPN script and the clock it uses still exist.
        if (controller)
            controller->dispose();
        Speedtest41FlagGuard::reset();
        TempDirFixture::TearDown();
    }

    // Builds the controller from the fixture's current members, so changes to the transport have
    // to be made before this call when the transport is replaced. Without a direct transport the
    // direct leg goes through the tunnel and needs the VPN paused; a test that passes one with
    // another exit address avoids the pause. The lookup answers with an empty list, so no real
    // name resolution takes place.
    std::shared_ptr<Speedtest41Controller> make(std::shared_ptr<Speedtest41Transport> direct = {})
    {
        Speedtest41ControllerOptions options {
            .transport = transport,
            .httpTransport = transport,
            .directTransport = std::move(direct),
            .log = [this](const QString &line) { log.append(line); },
            .store = store,
            .vpn = vpn.hooks(),
            .clock = clock,
            .lookup = [](QString) -> QCoro::Task<QStringList> { co_return QStringList(); },
            .signature = [this] { return network; },
        };
        controller = Speedtest41Controller::create(std::move(options));
        controller->confirmPause = [this]() -> QCoro::Task<bool> {
            ++confirmations;
            co_return confirmAnswer.value_or(false);
        };
        QObject::connect(controller.get(), &Speedtest41Controller::changed, [this] {
            // The signal can come again within one phase, so only a change is recorded and the
            // list reads as the path of the run. An empty list takes even the first idle signal,
            // which means that an empty list proves silence.
            if (phases.isEmpty() || phases.last() != controller->phase())
                phases.append(controller->phase());
        });
        return controller;
    }

    // Everything a start needs is filled in, so a test can break one field and know which one
    // stopped the run.
    static Speedtest41StartRequest request(const QString &expect = QStringLiteral("a:443"))
    {
        return Speedtest41StartRequest {
            .build = QStringLiteral("4.1.0"),
            .country = QStringLiteral("Finland"),
            .node = Speedtest41Node {.expect = expect, .name = QStringLiteral("Helsinki")},
            .connected = true,
        };
    }

    // Runs the test to its end, moving the clock on in small steps.
    void runToEnd(QCoro::Task<void> task, std::chrono::milliseconds limit = 10min)
    {
        // The outcome is shared because the wrapped task writes it when it ends, and the loop here
        // polls it. The task object stays in a local until then, so it lives through the wait.
        auto outcome = std::make_shared<TaskOutcome<void>>();
        auto running = settleInto(std::move(task), outcome);
        // The limit is time on the fake clock: ten minutes are 6000 steps of 100 ms. Small steps
        // let each timer fire near its moment, while one big jump would look to the controller
        // like a late tick.
        for (std::chrono::milliseconds spent {0}; !outcome->done && spent < limit; spent += 100ms)
            clock->advance(100ms);
        ASSERT_TRUE(outcome->done) << "the test did not end";
        settleUntilIdle();
    }
    // Lets detached ends (abort, stop, the watchdog) finish.
    void settleUntilIdle()
    {
        // At most 300 s of fake time, 3000 steps of 100 ms, so an end that never comes stops the
        // loop instead of hanging the test.
        for (int i = 0; i < 3000 && controller->running(); ++i)
            clock->advance(100ms);
    }

    QStringList speedtestLines() const { return log; }
};

} // namespace

TEST_F(Speedtest41ControllerTest, StartDoesNothingWithoutAConnectedNodeOrWhileRunning)
{
    make();
    Speedtest41StartRequest off = request();
    off.connected = false;
    runToEnd(controller->start(off));
    Speedtest41StartRequest noNode = request();
    // Connected but without a node: each of the two conditions is missing once, so neither can
    // cover for the other.
    noNode.node.reset();
    runToEnd(controller->start(noNode));
    EXPECT_EQ(controller->phase(), Speedtest41Phase::idle);
    // The recording slot stores any phase while the list is empty, so an empty list means that
    // changed was not emitted at all.
    EXPECT_TRUE(phases.isEmpty());
    EXPECT_TRUE(log.isEmpty());

    // A second start while the first runs changes nothing of it.
    auto first = std::make_shared<TaskOutcome<void>>();
    auto running = settleInto(controller->start(request()), first);
    // Two seconds bring the run past its start and well short of its end.
    clock->advance(2s);
    ASSERT_TRUE(controller->running());
    const Speedtest41Phase during = controller->phase();
    // The clock is not moved here, so a refused start has to return at once instead of waiting for
    // the first run.
    runTask(controller->start(request(QStringLiteral("other:443"))));
    EXPECT_EQ(controller->node()->expect, QStringLiteral("a:443"));
    EXPECT_EQ(controller->phase(), during);
    controller->stop();
    settleUntilIdle();
}

TEST_F(Speedtest41ControllerTest, CloudflareWithoutAnyAnsweringSourceEndsInNoSourceQuietly)
{
    transport->exitIps.clear();
    make();
    runToEnd(controller->start(request()));
    EXPECT_EQ(controller->phase(), Speedtest41Phase::noSource);
    // Each source is asked once, in this order, before the run gives up. No answer counts as an
    // outcome of its own and not as a failure, so nothing is logged.
    EXPECT_EQ(transport->exitIpAsked, QStringList({QStringLiteral("Cloudflare"), QStringLiteral("LibreSpeed")}));
    EXPECT_TRUE(log.isEmpty());
    EXPECT_EQ(controller->result(), std::nullopt);
    EXPECT_TRUE(store->saved.isEmpty());
}

TEST_F(Speedtest41ControllerTest, PingStageTakesTheMedianOfAnsweredPingsAndNeverTheWarmUp)
{
    struct Case {
        const char *why;
        QList<std::optional<qint64>> pings; // warm-up first
        std::optional<int> ping;
        bool unreliable;
    };
    const std::optional<qint64> none;
    // The first value of each row is the warm-up. Row one leaves 10, 20, 31 and 40, whose middle
    // is 25.5 and rounds to 26. Row two leaves 30, 10 and 20, so 20. Row three has only two
    // counted answers, and the warm-up's 5 does not make up the third. Fewer than three answers
    // give no value and set the unreliable mark.
    const QList<Case> cases = {
        {"four answers, 25.5 goes up", {1, 10, 20, none, 31, 40}, 26, false},
        {"three answers are enough", {none, 30, none, 10, 20, none}, 20, false},
        {"two answers are too few", {5, 10, none, none, 20, none}, std::nullopt, true},
        {"the warm-up alone never counts", {7, none}, std::nullopt, true},
    };
    for (const Case &c : cases) {
        transport->pings = c.pings;
        // The same transport serves every row, so its count has to start again for the 6 below to
        // be about one run.
        transport->pingCalls = 0;
        store->saved.clear();
        log.clear();
        make();
        // With the pause refused there is no direct leg, whose own pings would otherwise add to
        // the count.
        confirmAnswer = false;
        runToEnd(controller->start(request()));
        EXPECT_EQ(transport->pingCalls, 6) << c.why << ": a warm-up and five counted";
        EXPECT_EQ(controller->tunnel().ping, c.ping) << c.why;
        EXPECT_EQ(controller->tunnel().pingUnreliable, c.unreliable) << c.why;
        // A missing ping does not fail the run: the speeds were measured, so the result is saved
        // with an empty ping.
        ASSERT_EQ(controller->phase(), Speedtest41Phase::done) << c.why << ": saved with a download above 0";
        ASSERT_EQ(store->saved.size(), 1) << c.why;
        EXPECT_EQ(store->saved.first().ping, c.ping) << c.why;
    }
}

TEST_F(Speedtest41ControllerTest, PhasesSampleOnceASecondAndAverageWithoutTheFirstSecond)
{
    make();
    confirmAnswer = false;
    runToEnd(controller->start(request()));
    ASSERT_EQ(controller->phase(), Speedtest41Phase::done);
    const Speedtest41LegValues &tunnel = controller->tunnel();
    // One sample a second over a phase of ten seconds gives ten points, in each direction.
    EXPECT_EQ(tunnel.downSeries.size(), 10);
    EXPECT_EQ(tunnel.upSeries.size(), 10);
    ASSERT_TRUE(tunnel.down && tunnel.up);
    // A tolerance is needed because the samples fall on clock steps of 100 ms and not on exact
    // seconds.
    EXPECT_NEAR(*tunnel.down, 10.0, 0.5);
    EXPECT_NEAR(*tunnel.up, 10.0, 0.5);
    EXPECT_NEAR(tunnel.downSeries.at(4), 10.0, 0.5);
    EXPECT_EQ(transport->runs, QList<Speedtest41Dir>({Speedtest41Dir::download, Speedtest41Dir::upload}));
    // The closing check belongs to the direct leg: it looks at the route before asking about the
    // pause, so it appears even though the answer is no.
    EXPECT_EQ(phases.mid(0, 5), QList<Speedtest41Phase>({Speedtest41Phase::checking, Speedtest41Phase::ping,
                                  Speedtest41Phase::download, Speedtest41Phase::upload, Speedtest41Phase::checking}));

    const Speedtest41Result &saved = store->saved.first();
    EXPECT_EQ(saved.node, QStringLiteral("a:443"));
    EXPECT_EQ(saved.name, QStringLiteral("Helsinki"));
    EXPECT_EQ(saved.source, QStringLiteral("Cloudflare"));
    EXPECT_EQ(saved.country, QStringLiteral("Finland"));
    EXPECT_EQ(saved.downStreams, 6);
    EXPECT_EQ(saved.upStreams, 4);
    EXPECT_EQ(saved.route, std::nullopt);
    EXPECT_EQ(controller->last(), saved);

    // Each pair holds the bytes so far and the milliseconds so far. A single point spans no time,
    // so the average is 0 and nothing is divided by zero.
    EXPECT_EQ(speedtest41AverageMbps({{0, 0}}), 0);
    EXPECT_EQ(speedtest41AverageMbps({{100, 1000}, {100, 2000}}), 0);
    // The point at one second is the baseline: 2,500,000 bytes over the next 2 s are 20 megabits
    // in 2 s, so 10 Mbps. Counting from zero would give a lower figure that includes the ramp-up.
    EXPECT_DOUBLE_EQ(speedtest41AverageMbps({{1000000, 1000}, {3500000, 3000}}), 10.0);
    EXPECT_EQ(speedtest41Median({}), std::nullopt);
    // The middle of -3 and -2 is -2.5, which rounds to -3. Rounding by adding a half and cutting
    // down would give -2.
    EXPECT_EQ(speedtest41Median({-3, -2}), -3) << "halves away from zero";
}

TEST_F(Speedtest41ControllerTest, PhaseFailuresEndTheRunWithTheirReason)
{
    struct Case {
        const char *why;
        std::function<void(SpeedtestScriptTransport &)> script;
        Speedtest41FailReason reason;
        QString line;
    };
    // Silence alone means no link. The same silence after a 429 or 503 means the server refused
    // for load, so the status seen earlier decides the reason. The last row fails in the upload,
    // after a complete download.
    const QList<Case> cases = {
        {"no byte for 5 s", [](SpeedtestScriptTransport &t) { t.down.silent = true; }, Speedtest41FailReason::noLink,
            QStringLiteral("спидтест: нет связи")},
        {"silence after 429", [](SpeedtestScriptTransport &t) {
             t.down.silent = true;
             t.down.statuses = {429};
         },
            Speedtest41FailReason::overloaded, QStringLiteral("спидтест: сервер перегружен")},
        {"silence after 503", [](SpeedtestScriptTransport &t) {
             t.up.silent = true;
             t.up.statuses = {503};
         },
            Speedtest41FailReason::overloaded, QStringLiteral("спидтест: сервер перегружен")},
    };
    for (const Case &c : cases) {
        // A new transport for each row keeps the silence and the statuses of the previous script
        // out of the next run.
        transport = std::make_shared<SpeedtestScriptTransport>(clock);
        transport->exitIps.insert(QStringLiteral("Cloudflare"), kTunnelExit);
        c.script(*transport);
        log.clear();
        store->saved.clear();
        make();
        runToEnd(controller->start(request()));
        EXPECT_EQ(controller->phase(), Speedtest41Phase::failed) << c.why;
        EXPECT_EQ(controller->failReason(), c.reason) << c.why;
        // value() gives an empty string for an empty log, so a missing line shows as a mismatch
        // where last() would stop on an assertion.
        EXPECT_EQ(log.value(log.size() - 1), c.line) << c.why;
        // Holds for the upload failure too: a finished download alone is not kept as a result.
        EXPECT_TRUE(store->saved.isEmpty()) << c.why;
        EXPECT_GE(transport->closeCalls, 1) << c.why;
        // The question about the pause belongs to the direct leg, and a run that fails in the
        // tunnel leg does not get that far.
        EXPECT_EQ(confirmations, 0) << c.why;
    }
}

TEST_F(Speedtest41ControllerTest, TicksLateByMoreThanFifteenSecondsFailThePhase)
{
    make();
    auto outcome = std::make_shared<TaskOutcome<void>>();
    auto running = settleInto(controller->start(request()), outcome);
    // Steps of 10 ms stop the clock just as the download begins, before its first tick is due.
    // Larger steps could overshoot that moment. The bound is 2 s of fake time.
    for (int i = 0; i < 200 && controller->phase() != Speedtest41Phase::download; ++i)
        clock->advance(10ms);
    ASSERT_EQ(controller->phase(), Speedtest41Phase::download);
    // A single jump stands for an app that was not scheduled. It is longer than the 15 s limit,
    // and the reason has to be the late tick, not the absence of bytes, although 5 s without a
    // byte is also a failure.
    clock->advance(16s); // the first tick comes 16 s late
    // The run is already under way; runToEnd takes over the wait for it and does not start another
    // one.
    runToEnd(std::move(running));
    EXPECT_EQ(controller->failReason(), Speedtest41FailReason::phaseTimeout);
    EXPECT_EQ(log.last(), QStringLiteral("спидтест: фаза дольше 15 с"));
}

TEST_F(Speedtest41ControllerTest, ANetworkChangeDuringTheTunnelLegAbortsWithBothSignatures)
{
    transport->onPing = [this] {
        // The signature changes on the third ping, so the run has started with the old one and the
        // controller has to notice the difference while the stage is running.
        if (transport->pingCalls == 3)
            network = QStringLiteral("wlan0=10.0.0.5");
    };
    make();
    runToEnd(controller->start(request()));
    EXPECT_EQ(controller->phase(), Speedtest41Phase::aborted);
    EXPECT_EQ(controller->abortReason(), Speedtest41AbortReason::networkChanged);
    // The whole log is compared, so the abort writes this line alone, with the old signature
    // before the new one.
    EXPECT_EQ(log, QStringList({QStringLiteral(
                       "спидтест прерван: сеть переключилась (подпись сети была [eth0=192.168.1.10], стала [wlan0=10.0.0.5])")}));
    EXPECT_TRUE(store->saved.isEmpty());

    // A second abort, and a stop of a finished test, change nothing.
    controller->abort(Speedtest41AbortReason::leftScreen);
    controller->stop();
    EXPECT_EQ(controller->phase(), Speedtest41Phase::aborted);
    EXPECT_EQ(controller->abortReason(), Speedtest41AbortReason::networkChanged);
    EXPECT_EQ(log.size(), 1);
}

TEST_F(Speedtest41ControllerTest, DirectLegPausesTheVpnWithTheUsersAgreementAndBringsItBack)
{
    // The direct transport sees the home address: the direct leg would bypass... only once the
    // VPN is off. Through the tunnel it sees the tunnel's exit, so the VPN must go off.
    make();
    // The shell answers with another node than the one asked for, as when the old one cannot be
    // reached after the pause.
    vpn.forced = QStringLiteral("b:443");
    runToEnd(controller->start(request()));
    ASSERT_EQ(controller->phase(), Speedtest41Phase::done);
    EXPECT_EQ(confirmations, 1);
    EXPECT_EQ(vpn.pauses, 1);
    EXPECT_EQ(vpn.resumes, 1);
    EXPECT_EQ(vpn.frozen, QStringList({QStringLiteral("a:443")}));
    EXPECT_EQ(vpn.forcedAsked, QStringList({QStringLiteral("a:443")}));
    EXPECT_EQ(vpn.flagWhilePaused, QStringLiteral("a:443")) << "the marker is written before the VPN goes off";
    EXPECT_EQ(PrefsSpeedtest41PauseFlag::read(), std::nullopt) << "and removed once it is back";
    EXPECT_EQ(controller->fallbackNode(), QStringLiteral("b:443"));
    // Still true after the VPN is back: it records that this run had paused it. A stopped run
    // clears it instead.
    EXPECT_TRUE(controller->vpnPaused());
    EXPECT_FALSE(controller->routeUnverified());
    EXPECT_EQ(Speedtest41FlagGuard::runningCount(), 0);
    // The first four phases belong to the tunnel leg, so the list starts at the route check. After
    // the agreement and the pause the route is checked again, and the direct leg goes through
    // ping, download and upload before the VPN is restored.
    EXPECT_EQ(phases.mid(4), QList<Speedtest41Phase>({Speedtest41Phase::checking, Speedtest41Phase::confirming,
                                 Speedtest41Phase::pausing, Speedtest41Phase::checking, Speedtest41Phase::ping,
                                 Speedtest41Phase::download, Speedtest41Phase::upload, Speedtest41Phase::restoring,
                                 Speedtest41Phase::done}));
    // The verdict behind the pause: the exit address seen for the direct leg equals the tunnel's,
    // so measuring directly needs the VPN off.
    EXPECT_TRUE(log.contains(QStringLiteral("спидтест: маршрут Cloudflare: эхо есть, выход IPv4, IPv4 узла: 0, по фазе через хост — через туннель")));
    EXPECT_TRUE(log.contains(QStringLiteral("спидтест: узел a:443 недоступен, выбран другой: b:443")));
    EXPECT_TRUE(log.contains(QStringLiteral("спидтест: VPN включён обратно")));
    const Speedtest41Result &saved = store->saved.first();
    EXPECT_EQ(saved.directSource, QStringLiteral("Cloudflare"));
    ASSERT_TRUE(saved.directDown.has_value());
    EXPECT_NEAR(*saved.directDown, 10.0, 0.5);
    EXPECT_EQ(saved.directPing, 20);
}

TEST_F(Speedtest41ControllerTest, DeclinedOrFailedPauseKeepsTheTunnelResultWithoutDirectValues)
{
    confirmAnswer = false;
    make();
    runToEnd(controller->start(request()));
    ASSERT_EQ(controller->phase(), Speedtest41Phase::done);
    EXPECT_TRUE(controller->directDeclined());
    EXPECT_EQ(vpn.pauses, 0);
    EXPECT_EQ(vpn.resumes, 0) << "the VPN is left alone";
    EXPECT_TRUE(log.contains(QStringLiteral("спидтест: напрямую не мерили, отказ от выключения VPN")));
    ASSERT_EQ(store->saved.size(), 1);
    EXPECT_EQ(store->saved.first().directSource, std::nullopt);
    EXPECT_EQ(store->saved.first().directDown, std::nullopt);

    // The VPN that does not go off is still asked back on; the marker stays only if that fails.
    confirmAnswer = true;
    vpn.pauseAnswer = false;
    vpn.resumeAnswer = false;
    log.clear();
    // The same controller runs again, so this also checks that the refusal of the first run does
    // not carry over. The log was cleared, while the store keeps the first result.
    runToEnd(controller->start(request()));
    ASSERT_EQ(controller->phase(), Speedtest41Phase::done);
    EXPECT_TRUE(controller->pauseFailed());
    EXPECT_TRUE(controller->restoreFailed());
    EXPECT_EQ(vpn.resumes, 1);
    EXPECT_TRUE(log.contains(QStringLiteral("спидтест: напрямую не измерено, VPN не удалось выключить")));
    EXPECT_TRUE(log.contains(QStringLiteral("спидтест: VPN не включился обратно")));
    // The marker outlives the run because the VPN did not come back; the start-up recovery reads
    // it to try again.
    EXPECT_EQ(PrefsSpeedtest41PauseFlag::read(), QStringLiteral("a:443"));
    // Neither the failed pause nor the failed restore costs the tunnel result, so each of the two
    // runs has saved one.
    EXPECT_EQ(store->saved.size(), 2);
    EXPECT_EQ(Speedtest41FlagGuard::runningCount(), 0);
}

TEST_F(Speedtest41ControllerTest, TheWatchdogEndsATestThatKeepsTheVpnOffTooLong)
{
    // Ten seconds longer than the 120 s limit, so the watchdog fires while the pause hook is still
    // waiting. The time the pause itself takes therefore counts as time with the VPN off.
    vpn.pauseTakes = 130s;
    make();
    runToEnd(controller->start(request()));
    EXPECT_EQ(controller->phase(), Speedtest41Phase::failed);
    EXPECT_EQ(controller->failReason(), Speedtest41FailReason::runTimeout);
    EXPECT_TRUE(log.contains(QStringLiteral("спидтест: VPN выключен дольше 120 с — замер снят, VPN возвращается")));
    EXPECT_EQ(vpn.resumes, 1) << "the restore waits for the pause to end, then turns the VPN on";
    // The tunnel leg had finished, but a run ended by the watchdog is a failure and its values are
    // not stored.
    EXPECT_TRUE(store->saved.isEmpty());
    // The resume succeeded, so the marker goes even though the run failed; what matters for it is
    // the VPN, not the outcome of the test.
    EXPECT_EQ(PrefsSpeedtest41PauseFlag::read(), std::nullopt);
}

TEST_F(Speedtest41ControllerTest, StopOrAbortWhileTheVpnIsOffRestoreItOnce)
{
    // Stop during the direct leg: restoring, then idle with a cleared state.
    make();
    auto outcome = std::make_shared<TaskOutcome<void>>();
    auto running = settleInto(controller->start(request()), outcome);
    // The tunnel leg has a download phase too, so the leg is checked along with the phase.
    // Stopping in the wrong one would leave no VPN to restore.
    for (int i = 0; i < 3000 && !(controller->leg() == Speedtest41Leg::direct && controller->phase() == Speedtest41Phase::download); ++i)
        clock->advance(50ms);
    ASSERT_TRUE(controller->vpnPaused());
    // The VPN is off because the test asked for it, so during this leg the controller must not
    // follow the state of the connection.
    EXPECT_FALSE(controller->watchesModel());
    // Only the phases after the stop are of interest, and they are compared as a complete list.
    phases.clear();
    controller->stop();
    runToEnd(std::move(running));
    EXPECT_EQ(phases, QList<Speedtest41Phase>({Speedtest41Phase::restoring, Speedtest41Phase::idle}));
    EXPECT_EQ(vpn.resumes, 1);
    EXPECT_FALSE(controller->vpnPaused());
    EXPECT_TRUE(controller->tunnel().downSeries.isEmpty());
    EXPECT_TRUE(store->saved.isEmpty());

    // An abort while the completion waits for the VPN: one resume, the result stays saved.
    vpn.resumes = 0;
    // A slow resume keeps the run in the restoring phase long enough for the abort to arrive in
    // the middle of it. With no delay that moment would be gone within one step.
    vpn.resumeTakes = 5s;
    log.clear();
    auto second = std::make_shared<TaskOutcome<void>>();
    auto again = settleInto(controller->start(request()), second);
    for (int i = 0; i < 6000 && controller->phase() != Speedtest41Phase::restoring; ++i)
        clock->advance(50ms);
    ASSERT_EQ(controller->phase(), Speedtest41Phase::restoring);
    controller->abort(Speedtest41AbortReason::appHidden);
    runToEnd(std::move(again));
    // The abort finds a resume already under way and has to wait for it. A second one would show
    // as 2.
    EXPECT_EQ(vpn.resumes, 1);
    EXPECT_EQ(controller->phase(), Speedtest41Phase::aborted);
    // The result is stored before the VPN is restored, so an abort at this point cannot take it
    // back. The controller itself shows no result afterwards, because the run counts as aborted.
    EXPECT_EQ(store->saved.size(), 1);
    EXPECT_EQ(controller->result(), std::nullopt);
    EXPECT_TRUE(log.contains(QStringLiteral("спидтест прерван: приложение было свёрнуто")));
}

TEST_F(Speedtest41ControllerTest, TheNodesAddressesAreLookedUpOnceAndReadWholeByEveryCheck)
{
    // The direct leg asks for the node's addresses twice: for its route verdict and for the log.
    auto direct = std::make_shared<SpeedtestScriptTransport>(clock);
    // An exit address other than the tunnel's means this transport already goes past the VPN, so
    // the run needs neither the question nor the pause.
    direct->exitIps.insert(QStringLiteral("LibreSpeed"), kHomeExit);
    make(direct);
    // The key holds a literal address. The fixture's lookup returns nothing, so the one address
    // counted below can only come from the key itself.
    runToEnd(controller->start(request(QStringLiteral("192.0.2.7:443"))));
    ASSERT_EQ(controller->phase(), Speedtest41Phase::done);
    const auto routeLine = std::find_if(log.cbegin(), log.cend(),
        [](const QString &line) { return line.startsWith(QStringLiteral("спидтест: маршрут Cloudflare:")); });
    // The iterator is read in the next line, so a missing log line has to end the test here; the
    // whole log is printed to show what was written instead.
    ASSERT_NE(routeLine, log.cend()) << log.join(u'\n').toStdString();
    EXPECT_TRUE(routeLine->contains(QStringLiteral("IPv4 узла: 1"))) << routeLine->toStdString();
}

TEST_F(Speedtest41ControllerTest, ADirectLegThatFailsKeepsTheTunnelResult)
{
    auto direct = std::make_shared<SpeedtestScriptTransport>(clock);
    direct->exitIps.insert(QStringLiteral("LibreSpeed"), kHomeExit); // bypasses the tunnel: no pause
    // Only the direct transport falls silent. The tunnel leg runs on the fixture's own transport
    // and completes.
    direct->down.silent = true;
    make(direct);
    runToEnd(controller->start(request()));
    // The failure of the second leg does not become the failure of the run; it is reported through
    // directFailed and the log.
    ASSERT_EQ(controller->phase(), Speedtest41Phase::done);
    EXPECT_TRUE(controller->directFailed());
    EXPECT_EQ(confirmations, 0);
    EXPECT_EQ(vpn.pauses, 0);
    EXPECT_TRUE(log.contains(QStringLiteral("спидтест: маршрут Cloudflare: эхо есть, выход IPv4, IPv4 узла: 0 — мимо туннеля")));
    EXPECT_TRUE(log.contains(QStringLiteral("спидтест: напрямую не измерено (нет связи), результат через хост сохранён")));
    ASSERT_EQ(store->saved.size(), 1);
    // The direct part is left out as a whole, so a stored result does not name a direct source
    // without a speed.
    EXPECT_EQ(store->saved.first().directSource, std::nullopt);
    EXPECT_EQ(store->saved.first().directDown, std::nullopt);
}

TEST_F(Speedtest41ControllerTest, StartUpRecoveryBringsBackOnlyARecentPause)
{
    struct Case {
        const char *why;
        qint64 ageSecs;
        bool vpnOff;
        bool back;
        int resumes;
        QString line;
    };
    // A marker is acted on when it is recent and the VPN is off. At 900 s it is already too old,
    // and a negative age, as after the device clock was set back, is refused the same way. With
    // the VPN on there is nothing to bring back.
    const QList<Case> cases = {
        {"300 s old, VPN off", 300, true, true, 1, QStringLiteral("спидтест: VPN возвращён после замера")},
        {"900 s old", 900, true, false, 0, QStringLiteral("спидтест: флаг выключения VPN устарел, VPN не включаю")},
        {"stamped in the future", -60, true, false, 0, QStringLiteral("спидтест: флаг выключения VPN устарел, VPN не включаю")},
        {"VPN already on", 300, false, false, 0, QStringLiteral("спидтест: флаг выключения VPN снят, VPN уже включён")},
    };
    for (const Case &c : cases) {
        // A new script for each row keeps its counts apart. It is declared before the hooks that
        // point into it, so it is destroyed after them.
        ScriptVpn shell = ScriptVpn::on(clock);
        const std::shared_ptr<Speedtest41Vpn> hooks = shell.hooks();
        // The age is taken from the fake clock, the same one the recovery reads, so the 900 s
        // boundary is hit exactly.
        PrefsSpeedtest41PauseFlag::set(QStringLiteral("a:443"), clock->nowUtc().addSecs(-c.ageSecs));
        log.clear();
        const bool back = runTask(speedtest41RecoverPausedVpn([this](const QString &line) { log.append(line); }, *hooks, c.vpnOff, *clock));
        EXPECT_EQ(back, c.back) << c.why;
        EXPECT_EQ(shell.resumes, c.resumes) << c.why;
        EXPECT_EQ(log.last(), c.line) << c.why;
        // The marker goes in every case, refused ones included, so the next start of the app does
        // not decide about the same pause again.
        EXPECT_EQ(PrefsSpeedtest41PauseFlag::read(), std::nullopt) << c.why;
        if (c.back) {
            // The recovery also returns to the node that was in use before the pause, instead of
            // leaving the choice to the reconnect.
            EXPECT_EQ(shell.frozen, QStringList({QStringLiteral("a:443")}));
            EXPECT_EQ(shell.forcedAsked, QStringList({QStringLiteral("a:443")}));
        }
    }

    // A time beyond any date reads as no time.
    SettingsStore::instance().setString(Speedtest41FlagGuard::kPausedKey, QStringLiteral("a:443"));
    // The stored number is valid as an integer but lies outside the range of dates. It has to read
    // as absent, since a wrapped or clamped date could look like a recent pause.
    SettingsStore::instance().setInt(Speedtest41FlagGuard::kPausedAtKey, std::numeric_limits<qint64>::max());
    EXPECT_EQ(PrefsSpeedtest41PauseFlag::readSetAt(), std::nullopt);
}

TEST_F(Speedtest41ControllerTest, NodeHostTakesTheHostOutOfEveryKeyForm)
{
    // Brackets and blanks around the key are removed, but a key that does not parse, with an open
    // bracket or nothing before the colon, comes back whole. Without brackets an IPv6 key is
    // ambiguous: the last group is taken as a port only in the final row, where a full address
    // remains in front of it. In the row above it, cutting there would leave a broken address.
    const QList<std::pair<QString, QString>> cases = {
        {QStringLiteral("a.example:443"), QStringLiteral("a.example")},
        {QStringLiteral(" [2001:db8::1]:443 "), QStringLiteral("2001:db8::1")},
        {QStringLiteral("[2001:db8::1"), QStringLiteral("[2001:db8::1")},
        {QStringLiteral("host"), QStringLiteral("host")},
        {QStringLiteral(":443"), QStringLiteral(":443")},
        {QStringLiteral("2001:db8::1"), QStringLiteral("2001:db8::1")},
        {QStringLiteral("2001:db8::1:443"), QStringLiteral("2001:db8::1")},
    };
    for (const auto &[key, host] : cases)
        EXPECT_EQ(Speedtest41Node {.expect = key}.host(), host) << key.toStdString();
}

// The whole run from the app against the loopback service, in real time: a faster clock makes
// the 5 s stall limit too short for a loaded machine.
class Speedtest41ControllerHttpTest : public TempDirFixture {
protected:
    // A fixture member, so each test gets its own service, and it outlives the controller the test
    // creates as a local.
    SpeedtestFixtureServer server;
};

TEST_F(Speedtest41ControllerHttpTest, ARunOverHttpMeasuresBothLegsAgainstTheService)
{
    // Has to come before the start, so that the sources the controller asks are already the
    // loopback ones.
    server.pointSourcesHere();
    // A steady trickle: the service's one thread never sits on a whole 25 MB body.
    server.setBehaviour({.downloadRate = 1000000});
    // A factor of 1 is real time, so this test takes as long as the measurement does.
    const auto clock = std::make_shared<ScaledClock>(1);
    const auto http = std::make_shared<HttpSpeedtest41Transport>();
    // Nothing is really switched off: the script only answers and counts, and both legs reach the
    // same service.
    ScriptVpn vpn = ScriptVpn::on(clock);
    QStringList log;
    // No direct transport is given. The one HTTP transport sees the same exit in both legs, so the
    // controller judges the direct route to be inside the tunnel and has to ask for the pause.
    const std::shared_ptr<Speedtest41Controller> controller = Speedtest41Controller::create({
        .transport = http,
        .httpTransport = http,
        .log = [&log](const QString &line) { log.append(line); },
        .store = std::make_shared<PrefsSpeedtest41Store>(),
        .vpn = vpn.hooks(),
        .clock = clock,
        .signature = [] { return QStringLiteral("eth0=192.168.1.10"); },
    });
    controller->confirmPause = []() -> QCoro::Task<bool> { co_return true; };
    Speedtest41StartRequest start {
        .build = QStringLiteral("4.1.0"),
        .node = Speedtest41Node {.expect = QStringLiteral("127.0.0.1:443")},
        .connected = true,
    };
    // The limit is real time. Two legs with two phases of about ten seconds each take some 40 s
    // before the pings and checks, so 120 s leaves room for a slow machine.
    runTask(controller->start(start), 120s);
    ASSERT_EQ(controller->phase(), Speedtest41Phase::done) << log.join(u'\n').toStdString();
    EXPECT_EQ(vpn.pauses, 1);
    EXPECT_EQ(vpn.resumes, 1);
    // value() gives an empty result when the history has no entry, so the checks below fail with a
    // message and the test does not stop on an index.
    const Speedtest41Result saved = controller->history().value(0);
    // Real speeds vary from machine to machine, so only a value above zero can be asked for.
    EXPECT_GT(saved.down, 0);
    EXPECT_GT(saved.up.value_or(0), 0);
    EXPECT_TRUE(saved.ping.has_value());
    EXPECT_GT(saved.directDown.value_or(0), 0);
    // A newly made store finds the entry, which shows that the result went into the settings and
    // is not only held by the store the controller owns.
    EXPECT_EQ(PrefsSpeedtest41Store().load().size(), 1);
    // The service's own record confirms that both directions really went over HTTP.
    EXPECT_FALSE(server.requests(QStringLiteral("/__down")).isEmpty());
    EXPECT_FALSE(server.requests(QStringLiteral("/__up")).isEmpty());
    // The hooks refer to the local log and VPN script, so the controller is ended while both still
    // exist.
    controller->dispose();
}
