// A speed test run by the core, against the scriptable double of the core library: the
// capability answer, busy retries, the answers mapped onto the legs, and the core's refusals and
// failures. Time runs on a clock the test moves.
#include "features/v41/speedtest41_controller/speedtest41_controller.h"
#include "features/v41/speedtest41_core_channel_transport/speedtest41_core_channel_transport.h"

#include "native/core_double_fixture.h"
#include "native/qstring_print.h"
#include "support/fake_clock.h"
#include "support/run_task.h"
#include "support/speedtest_script_transport.h"

#include <gtest/gtest.h>

using namespace mirvo;
using namespace mirvo::test;
using namespace std::chrono_literals;

namespace {

// Stands for a poll answer that keeps the run going; a script that repeats it for good produces a
// run that has to be stopped from outside.
Json running(const char *phase)
{
    return Json {{"state", "running"}, {"phase", phase}};
}

// Builds the last poll answer of a leg. The two download samples lie one below and one above the
// average, so 50 gives 49 and 51, and the stray "odd" is no object and must be skipped by whoever
// reads the series.
Json finished(double down, double up, double medianMs, const char *exitIp)
{
    return Json {{"state", "done"}, {"exitIp", exitIp}, {"ping", {{"medianMs", medianMs}, {"sent", 5}}},
        {"down", {{"mbps", down}, {"samples", Json::array({{{"mbps", down - 1}}, {{"mbps", down + 1}}, "odd"})}}},
        {"up", {{"mbps", up}, {"samples", Json::array({{{"mbps", up}}})}}}};
}

// One fake clock drives the core transport, the HTTP double and the controller, so waits and
// timeouts pass only when a test advances it. A test scripts the double, calls make(), and then
// runs a request.
class Speedtest41CoreTest : public CoreLibraryFixture {
protected:
    CoreDoubleScript script {coreDoublePath(QStringLiteral("XrayDouble"))};
    // Must stay above http, whose initialiser takes the clock: members are initialised in the
    // order of declaration.
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    std::shared_ptr<SpeedtestScriptTransport> http = std::make_shared<SpeedtestScriptTransport>(clock);
    std::shared_ptr<MemorySpeedtestStore> store = std::make_shared<MemorySpeedtestStore>();
    std::shared_ptr<Speedtest41CoreChannelTransport> core;
    std::shared_ptr<Speedtest41Controller> controller;
    QStringList log;
    // Read through the signature callback on each request, so assigning a new value during a run
    // looks like a change of network.
    QString network = QStringLiteral("eth0=192.168.1.10");
    // Counts how often the controller paused the VPN; it stays 0 when both legs run in the core.
    int pauses = 0;

    void SetUp() override
    {
        CoreLibraryFixture::SetUp();
        // The capability answer is kept for the whole process, so one found by an earlier test
        // would otherwise decide this one.
        speedtest41ForgetCoreCapable();
        http->exitIps.insert(QStringLiteral("Cloudflare"), QStringLiteral("198.51.100.20"));
    }
    void TearDown() override
    {
        // A test that never calls make() has no controller to dispose of.
        if (controller)
            controller->dispose();
        speedtest41ForgetCoreCapable();
        CoreLibraryFixture::TearDown();
    }

    // Builds a fresh transport and controller around the shared clock, store and log, so a test
    // may call it repeatedly and still see what earlier runs saved.
    void make(bool coreDirect = true)
    {
        // Six extra attempts, 150 ms apart, after a busy start; the busy test derives its 450 ms
        // and its seven calls from these two numbers.
        core = std::make_shared<Speedtest41CoreChannelTransport>(SpeedtestWindowsBackend::bound(), 6, 150ms, clock);
        // The same HTTP double serves the tunnel and the direct fallback, so its list of runs
        // shows anything measured outside the core.
        controller = Speedtest41Controller::create({
            .transport = core,
            .httpTransport = http,
            .directTransport = http,
            .coreDirect = coreDirect,
            .log = [this](const QString &line) { log.append(line); },
            .store = store,
            .vpn = std::make_shared<Speedtest41FnVpn>(
                [this]() -> QCoro::Task<bool> {
                    ++pauses;
                    co_return true;
                },
                []() -> QCoro::Task<bool> { co_return true; }, [](QString) -> QCoro::Task<void> { co_return; },
                [](QString expect) -> QCoro::Task<std::optional<QString>> { co_return expect; }),
            .clock = clock,
            .lookup = [](QString) -> QCoro::Task<QStringList> { co_return QStringList(); },
            .signature = [this] { return network; },
        });
        // The user's answer is no, so a direct leg that has to ask for a pause ends as declined.
        controller->confirmPause = []() -> QCoro::Task<bool> { co_return false; };
    }

    // Needs make() first, because the loop asks the controller whether it is running. It waits for
    // both the task and the controller, as either may finish later than the other.
    void runToEnd(QCoro::Task<void> task)
    {
        auto outcome = std::make_shared<TaskOutcome<void>>();
        auto run = settleInto(std::move(task), outcome);
        // 6000 steps of 50 ms allow 300 s of fake time, well beyond the 60 s after which the
        // controller gives up on a run.
        for (int i = 0; i < 6000 && (!outcome->done || controller->running()); ++i)
            clock->advance(50ms);
        // Leaves this helper only; the calling test carries on with its own checks.
        ASSERT_TRUE(outcome->done) << "the test did not end";
    }

    // The tag names the outbound for the tunnel leg, and the blank-tag case overrides it. The
    // node's address is what the core later receives as "expect".
    static Speedtest41StartRequest request(std::optional<QString> tag = QStringLiteral("proxy"))
    {
        return Speedtest41StartRequest {
            .build = QStringLiteral("4.1.0"),
            .node = Speedtest41Node {.expect = QStringLiteral("a.example:443")},
            .tag = std::move(tag),
            .connected = true,
        };
    }
};

} // namespace

// Swaps the library under a kept answer: the capable double is still reported as incapable until
// the answer is forgotten.
TEST_F(Speedtest41CoreTest, CoreCapabilityIsAskedOncePerProcess)
{
    useLibrary(coreDoublePath(QStringLiteral("XrayDoubleMinimal")));
    EXPECT_FALSE(speedtest41WindowsCoreCapable());
    // The factory follows the same kept answer and returns null instead of a transport that could
    // not run.
    EXPECT_EQ(Speedtest41CoreChannelTransport::forPlatform(), nullptr);
    useLibrary(coreDoublePath(QStringLiteral("XrayDouble")));
    EXPECT_FALSE(speedtest41WindowsCoreCapable()) << "a no is kept for the process";
    speedtest41ForgetCoreCapable();
    EXPECT_TRUE(speedtest41WindowsCoreCapable());
    EXPECT_NE(Speedtest41CoreChannelTransport::forPlatform(), nullptr);

    // A capable main transport whose core says no hands the run to HTTP.
    speedtest41ForgetCoreCapable();
    useLibrary(coreDoublePath(QStringLiteral("XrayDoubleMinimal")));
    // make() builds the transport directly and bypasses the factory's check, so the controller
    // finds out at the start of the run and has to switch to HTTP itself.
    make();
    runToEnd(controller->start(request()));
    EXPECT_EQ(controller->phase(), Speedtest41Phase::done);
    EXPECT_FALSE(controller->inCore());
    EXPECT_EQ(log.first(), QStringLiteral("спидтест: ядро расширения не умеет замер, замер по HTTP"));
    EXPECT_EQ(http->runs.size(), 2);
}

TEST_F(Speedtest41CoreTest, BusyStartsAreAskedAgainThenReportedBusy)
{
    // "answers" is a list handed out one per call, so the first three starts are busy and the
    // fourth succeeds; "answer" further down repeats for each call.
    script.set({{"CGoSpeedtestStart", {{"answers", Json::array({{{"error", "busy"}}, {{"error", "busy"}}, {{"error", "busy"}}, {{"ok", true}}})}}}});
    make();
    const QDateTime before = clock->nowUtc();
    auto outcome = std::make_shared<TaskOutcome<Json>>();
    auto started = settleInto(core->coreStart(Json {{"tag", "proxy"}}), outcome);
    for (int i = 0; i < 100 && !outcome->done; ++i)
        clock->advance(50ms);
    ASSERT_TRUE(outcome->done);
    EXPECT_EQ(outcome->value, std::optional<Json>(Json {{"ok", true}}));
    // Three busy answers cost three waits of 150 ms, 450 in all. The 50 ms steps divide that
    // evenly, so the figure is exact.
    EXPECT_EQ(before.msecsTo(clock->nowUtc()), 450);
    EXPECT_EQ(script.calls("CGoSpeedtestStart").size(), 4);

    // Always busy: six more tries, then the run fails as busy.
    script.clearCalls();
    script.set({{"CGoSpeedtestStart", {{"answer", {{"error", "busy"}}}}}});
    runToEnd(controller->start(request()));
    // The first call and six retries make seven; the recorded calls were cleared beforehand, so
    // the four from above do not count.
    EXPECT_EQ(script.calls("CGoSpeedtestStart").size(), 7);
    EXPECT_EQ(controller->failReason(), Speedtest41FailReason::busy);
    EXPECT_EQ(log.last(), QStringLiteral("спидтест: прежний замер ещё не закрыт"));
}

// Both legs share one poll script: the first three answers, ping, down and done, belong to the
// tunnel leg, and the fourth ends the direct leg at its first poll.
TEST_F(Speedtest41CoreTest, BothLegsRunInTheCoreWithTheVpnOn)
{
    script.set({{"CGoSpeedtestStart", {{"answer", {{"ok", true}}}}},
        {"CGoSpeedtestPoll",
            {{"answers",
                Json::array({running("ping"), running("down"), finished(50, 20, 22.6, "198.51.100.20"),
                    finished(90, 40, 9, "203.0.113.50")})}}}});
    make();
    runToEnd(controller->start(request()));
    ASSERT_EQ(controller->phase(), Speedtest41Phase::done) << log.join(u'\n').toStdString();
    EXPECT_TRUE(controller->inCore());
    EXPECT_EQ(pauses, 0);
    EXPECT_TRUE(http->runs.isEmpty()) << "nothing measured from the app";
    EXPECT_EQ(controller->tunnelExitIp(), QStringLiteral("198.51.100.20"));
    EXPECT_EQ(controller->directExitIp(), QStringLiteral("203.0.113.50"));
    // Samples of 50 minus 1 and 50 plus 1; the "odd" entry has left no trace.
    EXPECT_EQ(controller->tunnel().downSeries, QList<double>({49, 51}));
    // The median of 22.6 ms is rounded to the nearest whole number, not cut to 22.
    EXPECT_EQ(controller->tunnel().ping, 23);

    const QList<Json> starts = script.calls("CGoSpeedtestStart");
    ASSERT_EQ(starts.size(), 2);
    // The arguments reach the core as JSON text, so they are parsed before comparing. The settings
    // of the run, such as 6 streams down, 4 up and 10000 ms, are pinned here.
    EXPECT_EQ(parseJson(QString::fromStdString(starts.at(0)["args"].get<std::string>())),
        (Json {{"tag", "proxy"}, {"expect", "a.example:443"}, {"source", "cloudflare"}, {"downStreams", 6}, {"upStreams", 4},
            {"durationMs", 10000}, {"pingCount", 5}}));
    // The direct leg uses the same call and differs by its tag, which sends it past the proxy
    // outbound.
    EXPECT_EQ((*parseJson(QString::fromStdString(starts.at(1)["args"].get<std::string>())))["tag"], "direct");

    ASSERT_EQ(store->saved.size(), 1);
    const Speedtest41Result &saved = store->saved.first();
    EXPECT_EQ(saved.down, 50);
    EXPECT_EQ(saved.up, 20);
    EXPECT_EQ(saved.directDown, 90);
    EXPECT_EQ(saved.directPing, 9);
    EXPECT_EQ(saved.source, QStringLiteral("Cloudflare"));
    EXPECT_TRUE(log.contains(QStringLiteral("спидтест: напрямую через ядро (direct)")));
    EXPECT_TRUE(log.contains(QStringLiteral("спидтест: напрямую в ядре, выход IPv4 (справочно)")));
    // Only the ending is checked, so the rest of that log line may change freely.
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const QString &line) { return line.endsWith(QStringLiteral(" (замер в ядре)")); }));
}

// The tunnel start succeeds and the direct start is refused. The controller then falls back to the
// app's own direct leg, which asks for a pause and gets the fixture's no, yet the tunnel result is
// still saved and the run ends as done.
TEST_F(Speedtest41CoreTest, ADirectLegTheCoreCannotRunFallsBackToTheApp)
{
    script.set({{"CGoSpeedtestStart", {{"answers", Json::array({{{"ok", true}}, {{"error", "unknown_cmd"}}})}}},
        {"CGoSpeedtestPoll", {{"answer", finished(50, 20, 22, "198.51.100.20")}}}});
    make();
    runToEnd(controller->start(request()));
    ASSERT_EQ(controller->phase(), Speedtest41Phase::done);
    EXPECT_TRUE(log.contains(QStringLiteral("спидтест: напрямую через ядро нельзя (unknown_cmd), прежний порядок: эхо маршрута и вопрос")));
    EXPECT_TRUE(controller->directDeclined()) << "the app's own direct leg asked the user";
    EXPECT_EQ(store->saved.size(), 1);
}

// A tunnel leg without a result leaves nothing worth keeping, so the direct leg cannot rescue the
// run as it could be spared in the test above.
TEST_F(Speedtest41CoreTest, CoreFailuresOfTheTunnelLegSaveNothing)
{
    struct Case {
        const char *why;
        Json exports;
        std::optional<QString> tag;
        Speedtest41Phase phase;
        // Empty for an unreachable source, which has a phase of its own and is not counted as a
        // failure with a reason.
        std::optional<Speedtest41FailReason> reason;
        QString line;
    };
    const Json started = {{"answer", {{"ok", true}}}};
    // A tag of blanks counts as no tag and fails as unknownNode. The last row polls "running"
    // without end, so it is the fake clock that carries it past the 60 s limit.
    const QList<Case> cases = {
        {"source unreachable",
            {{"CGoSpeedtestStart", started}, {"CGoSpeedtestPoll", {{"answer", {{"state", "failed"}, {"error", "source_unreachable"}}}}}},
            QStringLiteral("proxy"), Speedtest41Phase::noSource, std::nullopt, QStringLiteral("спидтест: источник недоступен через узел")},
        {"a poll without state", {{"CGoSpeedtestStart", started}, {"CGoSpeedtestPoll", {{"answer", {{"phase", "down"}}}}}},
            QStringLiteral("proxy"), Speedtest41Phase::failed, Speedtest41FailReason::noData, QStringLiteral("спидтест: нет данных")},
        {"no answer from the core", {{"CGoSpeedtestStart", {{"text", "not json"}}}}, QStringLiteral("proxy"), Speedtest41Phase::failed,
            Speedtest41FailReason::noLink, QStringLiteral("спидтест: нет связи")},
        {"run cap in the core",
            {{"CGoSpeedtestStart", started}, {"CGoSpeedtestPoll", {{"answer", {{"state", "failed"}, {"error", "run_cap"}}}}}},
            QStringLiteral("proxy"), Speedtest41Phase::failed, Speedtest41FailReason::nodeTooSlow,
            QStringLiteral("спидтест: узел слишком медленный, тест не уложился во время")},
        {"no outbound tag", Json::object(), QStringLiteral("  "), Speedtest41Phase::failed, Speedtest41FailReason::unknownNode,
            QStringLiteral("спидтест: узел не найден в ядре")},
        {"a core that never ends", {{"CGoSpeedtestStart", started}, {"CGoSpeedtestPoll", {{"answer", running("down")}}}},
            QStringLiteral("proxy"), Speedtest41Phase::failed, Speedtest41FailReason::runTimeout, QStringLiteral("спидтест: замер дольше 60 с")},
    };
    for (const Case &c : cases) {
        script.set(c.exports);
        // The log belongs to the fixture and outlives the controller, so it is emptied to keep the
        // last line tied to this case.
        log.clear();
        make();
        runToEnd(controller->start(request(c.tag)));
        EXPECT_EQ(controller->phase(), c.phase) << c.why;
        EXPECT_EQ(controller->failReason(), c.reason) << c.why;
        // value() gives an empty string when nothing was logged, where last() on an empty list
        // would not be allowed.
        EXPECT_EQ(log.value(log.size() - 1), c.line) << c.why;
        EXPECT_TRUE(store->saved.isEmpty()) << c.why;
    }
    // Asked once after the loop, so it proves that a cancel was sent, not which case sent it.
    EXPECT_FALSE(script.calls("CGoSpeedtestCancel").isEmpty()) << "a failed run is cancelled in the core";
}

// A tunnel result may have gaps: missing ping and upload are stored as empty values, not as zero,
// and the download is still saved.
TEST_F(Speedtest41CoreTest, MissingPingAndUploadAreMarkedAndTheResultKeepsTheRest)
{
    // A median of -1 stands for no usable ping, which must come out as empty and marked
    // unreliable.
    Json answer = finished(50, 0, -1, "198.51.100.20");
    // Replaces the whole "up" object, so the flag is what reports the gap and the 0 passed above
    // plays no part.
    answer["up"] = {{"unavailable", true}, {"samples", Json::array()}};
    script.set({{"CGoSpeedtestStart", {{"answers", Json::array({{{"ok", true}}, {{"error", "unknown_tag"}}})}}},
        {"CGoSpeedtestPoll", {{"answer", answer}}}});
    make();
    runToEnd(controller->start(request()));
    ASSERT_EQ(controller->phase(), Speedtest41Phase::done);
    EXPECT_EQ(controller->tunnel().ping, std::nullopt);
    EXPECT_TRUE(controller->tunnel().pingUnreliable);
    EXPECT_TRUE(controller->tunnel().uploadUnavailable);
    EXPECT_TRUE(log.contains(QStringLiteral("спидтест: загрузка Cloudflare недоступна (ядро: upload_unavailable)")));
    ASSERT_EQ(store->saved.size(), 1);
    EXPECT_EQ(store->saved.first().up, std::nullopt);
    EXPECT_EQ(store->saved.first().ping, std::nullopt);
}

TEST_F(Speedtest41CoreTest, ANetworkChangeDuringACoreRunAbortsAndCancelsIt)
{
    script.set({{"CGoSpeedtestStart", {{"answer", {{"ok", true}}}}}, {"CGoSpeedtestPoll", {{"answer", running("down")}}}});
    make();
    auto outcome = std::make_shared<TaskOutcome<void>>();
    auto run = settleInto(controller->start(request()), outcome);
    // Moves time until the core has been polled twice, so the network changes in the middle of a
    // run and not before it starts.
    for (int i = 0; i < 100 && script.calls("CGoSpeedtestPoll").size() < 2; ++i)
        clock->advance(50ms);
    network = QStringLiteral("wlan0=10.0.0.5");
    // The pending task is handed over, so the same run is driven on to its end with the new
    // signature in force.
    runToEnd(std::move(run));
    EXPECT_EQ(controller->phase(), Speedtest41Phase::aborted);
    EXPECT_EQ(log.last(), QStringLiteral("спидтест прерван: сеть переключилась (подпись сети была [eth0=192.168.1.10], стала [wlan0=10.0.0.5])"));
    // Aborting in the app is not enough, as the double would answer "running" for good; the core
    // has to be told as well.
    EXPECT_FALSE(script.calls("CGoSpeedtestCancel").isEmpty());
    EXPECT_TRUE(store->saved.isEmpty());
}
