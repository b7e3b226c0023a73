// The in-process core runner against the scriptable double: start confirmation through the
// tunnel log, the retry classes, the stop guard and the start-up error record. The runner looks
// at and clears TUN links and the metrics port, so these tests run inside the namespace that
// CoreInNetns makes.
#include "core/errors.h"
#include "diagnostics/log_sanitizer.h"
#include "native/tunnel_channel.h"
#include "native/xray/windows_xray_lib_tunnel.h"

#include "native/core_double_fixture.h"
#include "native/qstring_print.h"
#include "support/run_task.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpServer>
#include <QTemporaryDir>

using namespace mirvo;
using namespace mirvo::test;
using namespace std::chrono_literals;

namespace {

const QString kConfig = QStringLiteral(R"({"log":{"loglevel":"debug"},"outbounds":[{"tag":"direct","protocol":"freedom"}]})");
const QByteArray kUp = "2026/03/07 09:05:01.123456 [Warning] core: MirvoVPN created\n"
                       "2026/03/07 09:05:01.130000 [Warning] core: MirvoVPN up\n";

// The facade with its engine in reach, as the start pipeline holds it.
class EngineTunnelChannel : public TunnelChannel {
public:
    using TunnelChannel::xray;
};

class XrayLibTunnelTest : public CoreLibraryFixture {
protected:
    void SetUp() override
    {
        if (!insideTestNamespace())
            GTEST_SKIP() << "runs only inside the namespace CoreInNetns makes";
        CoreLibraryFixture::SetUp();
        m_script = std::make_unique<CoreDoubleScript>(coreDoublePath(QStringLiteral("XrayDouble")));
    }
    void TearDown() override
    {
        if (!insideTestNamespace())
            return;
        m_script.reset();
        CoreLibraryFixture::TearDown();
    }

    // The state error text the call raised, or a note that it raised none.
    static std::string startError(WindowsXrayLibTunnel &tunnel, const QString &config = kConfig)
    {
        try {
            runTask(tunnel.start(config), 60s);
        } catch (const StateError &e) {
            return e.message().toStdString();
        }
        return "(started)";
    }

    CoreDoubleScript &script() { return *m_script; }

private:
    std::unique_ptr<CoreDoubleScript> m_script;
};

TEST_F(XrayLibTunnelTest, StartCountsOnceTheAdapterIsUpAndStopReleasesTheCore)
{
    CoreLogWriter core(script(), kUp);
    WindowsXrayLibTunnel tunnel;
    EXPECT_TRUE(tunnel.prepare());
    tunnel.setRuntimeEnv({.memoryLimitMb = 45, .gcPercent = 35});
    EXPECT_EQ(startError(tunnel), "(started)");
    EXPECT_TRUE(tunnel.isRunning());
    // The Go runtime's knobs go to the core with its start; this process's environment is no
    // channel for them.
    EXPECT_FALSE(qEnvironmentVariableIsSet("GOMEMLIMIT"));
    EXPECT_FALSE(qEnvironmentVariableIsSet("GOGC"));

    // The core got the configuration with its log paths, its data folder and the map cache.
    const QList<Json> starts = script().calls("CGoRunXrayFromJSON");
    ASSERT_EQ(starts.size(), 1);
    const QString data = windowsXrayRuntimeDataDir();
    EXPECT_EQ(fromStdString(starts[0]["args"]["datDir"]), data);
    EXPECT_EQ(fromStdString(starts[0]["args"]["mphCachePath"]), data + "/xray_geodata.mph.cache");
    EXPECT_EQ(starts[0]["args"]["goMemoryLimitMiB"], 45);
    EXPECT_EQ(starts[0]["args"]["goGcPercent"], 35);
    const Json started = *parseJson(fromStdString(starts[0]["args"]["configJSON"]));
    const QString logs = windowsXrayLogsDirectory();
    EXPECT_EQ(started["log"], Json({{"loglevel", "debug"}, {"access", toStdString(logs + "/mirvo_xray_access.log")},
                                  {"error", toStdString(logs + "/mirvo_tunnel_xray.log")}}));
    EXPECT_EQ(script().calls("CGoSetTCPBufMaxKB").size(), 1);

    // Without a metrics listener the running state is never cleared by looking at the port.
    tunnel.reconcileStillRunning();
    EXPECT_TRUE(tunnel.isRunning());

    runTask(tunnel.stop());
    EXPECT_FALSE(tunnel.isRunning());
    EXPECT_EQ(script().calls("CGoStopXray").size(), 1);
    runTask(tunnel.stop());
    EXPECT_EQ(script().calls("CGoStopXray").size(), 1) << "nothing is held, so nothing is stopped";

    const QString diag = diagLog();
    EXPECT_TRUE(diag.contains(" [Mirvo] start: waiting for leftovers to clear\n"));
    EXPECT_TRUE(diag.contains(" [Mirvo] tun limits: tcpBuf=4096KB tcpInFlight=2048 udp=4096\n"));
    EXPECT_TRUE(diag.contains(" [Mirvo] started datDir=" + data + " bind=null\n"));
    EXPECT_FALSE(diag.contains("retry"));
}

TEST_F(XrayLibTunnelTest, RefusalsAreRetriedOnlyWhenATeardownCanCureThem)
{
    const Json busy = {{"success", false}, {"error", "listen tcp 127.0.0.1:21089: bind: address already in use"}};
    const Json refused = {{"success", false}, {"error", "unsupported by this core: flow \"x\""}};
    struct Case {
        const char *name;
        Json answers;
        int runs;
        std::string error;
    };
    const Case cases[] = {
        {"busy once", Json::array({busy, {{"success", true}}}), 2, "(started)"},
        {"busy three times", Json::array({busy}), 3, "listen tcp 127.0.0.1:21089: bind: address already in use"},
        {"refused", Json::array({refused}), 1, "unsupported by this core: flow \"x\""},
    };
    CoreLogWriter core(script(), kUp);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(windowsXrayLogsDirectory() + "/mirvo_tunnel_diag.log");
        script().clearCalls();
        script().set({{"CGoRunXrayFromJSON", {{"answers", c.answers}}}});
        EngineTunnelChannel channel;
        WindowsXrayLibTunnel &tunnel = channel.xray().lib();
        EXPECT_EQ(startError(tunnel), c.error);
        EXPECT_EQ(script().calls("CGoRunXrayFromJSON").size(), c.runs);
        // Each retry stopped the refused core first.
        EXPECT_EQ(script().calls("CGoStopXray").size(), c.runs - 1);

        const QString diag = diagLog();
        EXPECT_EQ(diag.count("retry "), std::min(c.runs - 1, 2));
        if (c.runs > 1) {
            EXPECT_TRUE(diag.contains(" [Mirvo] retry 1/3 (busy) → teardown+prepare: Bad state: listen tcp "));
        }
        if (c.error == "(started)") {
            EXPECT_TRUE(tunnel.isRunning());
            EXPECT_EQ(channel.consumeStartupError(), std::nullopt);
        } else {
            EXPECT_FALSE(tunnel.isRunning());
            EXPECT_TRUE(diag.contains(QStringLiteral(" [Mirvo] start failed on attempt %1/3: Bad state: ").arg(c.runs)));
            const QString recorded = LogSanitizer::sanitize(QStringLiteral("Bad state: ") + QString::fromStdString(c.error));
            EXPECT_EQ(runTask(channel.readTunnelDebugLog("  startup ")),
                TunnelLogEntry({"startup", LogSanitizer::sanitize(recorded), true}));
            EXPECT_EQ(channel.consumeStartupError(), recorded);
            EXPECT_EQ(channel.consumeStartupError(), std::nullopt);
        }
        // A held or running core is stopped when the facade is done with it.
        runTask(tunnel.stop());
        script().set(Json::object());
    }
}

TEST_F(XrayLibTunnelTest, ADataPlaneThatNeverComesUpFailsAfterThreeAttempts)
{
    // The core makes its adapter but never reports it up.
    CoreLogWriter core(script(), "MirvoVPN created\n");
    EngineTunnelChannel channel;
    WindowsXrayLibTunnel &tunnel = channel.xray().lib();
    EXPECT_EQ(startError(tunnel), "wintun_dataplane_missing");
    EXPECT_FALSE(tunnel.isRunning());
    EXPECT_EQ(script().calls("CGoRunXrayFromJSON").size(), 3);

    const QString diag = diagLog();
    EXPECT_EQ(diag.count(" [Mirvo] wintun dataplane not ready: created_without_up\n"), 3);
    EXPECT_TRUE(diag.contains(" [Mirvo] retry 2/3 (wintun) → teardown+prepare: Bad state: wintun_dataplane_missing\n"));
    EXPECT_TRUE(diag.contains(" [Mirvo] start failed on attempt 3/3: Bad state: wintun_dataplane_missing\n"));
    const auto error = channel.peekStartupError();
    ASSERT_TRUE(error.has_value());
    EXPECT_TRUE(error->startsWith("TUN: интерфейс создан, но dataplane не поднялся")) << error->toStdString();

    // Nothing is held afterwards: a stop calls nothing more.
    const auto stops = script().calls("CGoStopXray").size();
    runTask(tunnel.stop());
    EXPECT_EQ(script().calls("CGoStopXray").size(), stops);
}

TEST_F(XrayLibTunnelTest, AStuckStopBlocksStartsUntilItEnds)
{
    CoreLogWriter core(script(), kUp);
    WindowsXrayLibTunnel tunnel;
    ASSERT_EQ(startError(tunnel), "(started)");

    // The core's stop hangs until the test lets it go, so only the guard can end the stop.
    QTemporaryDir dir;
    const QString held = dir.filePath(QStringLiteral("stop-held"));
    writeBytes(held, {});
    script().set({{"CGoStopXray", {{"holdWhile", toStdString(held)}}}});
    QElapsedTimer clock;
    clock.start();
    runTask(tunnel.stop(), 120s);
    // Given its time (a coarse timer may fire a little early), however long a loaded machine takes.
    EXPECT_GE(clock.elapsed(), 9000);
    EXPECT_TRUE(tunnel.stopStuck());
    EXPECT_FALSE(tunnel.isRunning());

    EXPECT_EQ(startError(tunnel), "libxray_stop_stuck_restart_required");
    QString diag = diagLog();
    EXPECT_TRUE(diag.contains(" [Mirvo] stop TIMEOUT after 10s — start blocked until it finishes\n"));
    EXPECT_TRUE(diag.contains(" [Mirvo] second stop wait gave up: previous stop still in flight (stuck=true)\n"));
    EXPECT_TRUE(diag.contains(" [Mirvo] start refused: previous stop is still stuck\n"));

    // Once the core returns from its stop, starts go through again.
    script().set(Json::object());
    QFile::remove(held);
    EXPECT_TRUE(waitUntil([&] { return !tunnel.stopStuck(); }));
    EXPECT_TRUE(diagLog().contains(" [Mirvo] stuck stop finished — start unblocked\n"));
    EXPECT_EQ(startError(tunnel), "(started)");
    runTask(tunnel.stop());
}

TEST_F(XrayLibTunnelTest, AStartWaitsForAStopStillTearingDown)
{
    CoreLogWriter core(script(), kUp);
    WindowsXrayLibTunnel tunnel;
    ASSERT_EQ(startError(tunnel), "(started)");
    script().set({{"CGoStopXray", {{"delayMs", 1500}}}});
    auto stopping = tunnel.stop();
    EXPECT_EQ(startError(tunnel), "(started)");
    EXPECT_EQ(script().calls("CGoStopXray").size(), 1) << "the second stop waited instead of calling the core";
    EXPECT_FALSE(diagLog().contains("start refused"));
    runTask(std::move(stopping));
    script().set(Json::object());
    runTask(tunnel.stop());
}

TEST_F(XrayLibTunnelTest, TheMetricsPortTellsWhetherTheCoreIsGone)
{
    const QString config = QStringLiteral(R"({"metrics":{"tag":"mirvo_metrics","listen":"127.0.0.1:21089"}})");
    CoreLogWriter core(script(), kUp);
    WindowsXrayLibTunnel tunnel;
    // Another program holds the port: the start waits for it, says so, and still goes ahead.
    auto holder = std::make_unique<QTcpServer>();
    ASSERT_TRUE(holder->listen(QHostAddress::LocalHost, 21089));
    EXPECT_EQ(startError(tunnel, config), "(started)");
    EXPECT_TRUE(diagLog().contains(" [Mirvo] port 21089 still busy after 3000 ms (pre-start)\n"));

    // While the port is served the core counts as running; once it is free, as gone.
    tunnel.reconcileStillRunning();
    EXPECT_TRUE(tunnel.isRunning());
    holder.reset();
    tunnel.reconcileStillRunning();
    EXPECT_FALSE(tunnel.isRunning());
    EXPECT_TRUE(diagLog().contains(" [Mirvo] core gone: metrics port 21089 free while running\n"));
    runTask(tunnel.stop());
    EXPECT_EQ(script().calls("CGoStopXray").size(), 1) << "the held core is still released";
}

TEST_F(XrayLibTunnelTest, WithoutTheLibraryNothingStarts)
{
    qunsetenv(kCoreLibraryPathVariable);
    WindowsXrayLibBindings::forgetCachedBindings();
    WindowsXrayTunnel tunnel;
    EXPECT_FALSE(tunnel.prepare());
    try {
        runTask(tunnel.start(kConfig, true));
        ADD_FAILURE() << "started without a library";
    } catch (const StateError &e) {
        EXPECT_EQ(e.message(), "missing_libxray_dll");
    }
    EXPECT_FALSE(tunnel.isRunning());
}

TEST(XrayLibTunnelRules, MetricsListenerAndFailureTexts)
{
    const std::pair<QString, std::optional<int>> configs[] = {
        {R"({"metrics":{"tag":"m","listen":"127.0.0.1:21089"}})", 21089},
        {R"({"metrics":{"listen":"127.0.0.1:40123"}})", 40123},
        {R"({"metrics":{"listen":"0.0.0.0:40123"}})", std::nullopt},
        {R"({"metrics":{"listen":"127.0.0.1:0"}})", std::nullopt},
        {R"({"metrics":{"listen":"127.0.0.1:70000"}})", std::nullopt},
        {R"({"metrics":"127.0.0.1:21089"})", std::nullopt},
        {R"({"outbounds":[]})", std::nullopt},
        {"not json", std::nullopt},
    };
    for (const auto &[config, expected] : configs)
        EXPECT_EQ(WindowsXrayLibTunnel::_metricsPortOf(config), expected) << config.toStdString();

    EXPECT_EQ(WindowsXrayLibTunnel::failureText(std::make_exception_ptr(StateError("x"))), "Bad state: x");
    EXPECT_EQ(WindowsXrayLibTunnel::failureText(std::make_exception_ptr(FormatException("y"))), "FormatException: y");
}

} // namespace
