// The app's ends of "mirvo/net_probe" and "mirvo/windows_shell" over the real message layer: a
// handler on the runner's end answers as the test scripts it and records what it was sent.
#include "native/net_probe_channel.h"
#include "native/windows_shell.h"

#include "native/qstring_print.h"
#include "support/run_task.h"

#include <QCoroTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

#include <unistd.h>

using namespace mirvo;
using namespace mirvo::test;
using namespace std::chrono_literals;

namespace {

// The runner's end of one channel: each method answers its scripted value (an absent method is
// "not implemented"); every call is recorded.
class ScriptedRunnerEnd {
public:
    // The object stands on the platform side of the messenger, opposite the code under test. The
    // handler captures this, so the object has to stay where it was built while calls can still
    // arrive.
    explicit ScriptedRunnerEnd(const QString &channel) : m_channel(channel, BinaryMessenger::platform())
    {
        m_channel.setMethodCallHandler([this](const MethodCall &call, std::shared_ptr<MethodResult> result) {
            // Recorded before the lookup, so a call answered with "not implemented" still shows up
            // in the list.
            calls.append(call);
            // Tests for the key, not the value: a method scripted with a null QVariant succeeds
            // with no value, which callers can tell apart from a missing method.
            if (!answers.contains(call.method))
                return result->notImplemented();
            result->success(answers.value(call.method));
        });
    }
    // Read at the time of the call, so a test can change an answer between two calls on the same
    // channel.
    QVariantMap answers;
    QList<MethodCall> calls;
    // Declared last, so it is built after the map and list its handler uses and destroyed before
    // them.
    MethodChannel m_channel;
};

TEST(NetProbeChannelTest, TcpConnectReadsTheRunnersAnswers)
{
    ScriptedRunnerEnd runner(NetProbeChannel::kChannelName);
    NetProbeChannel probe;
    struct Case {
        QVariant answer;
        TcpConnectProbeResult expected;
    };
    // A time of zero or more is a success whatever its integer width, and "mode" is not needed for
    // it. An error text is passed on. A negative time such as -1, or a null answer, becomes
    // "no_reply".
    const QList<Case> cases {
        {QVariantMap {{"mode", "direct"}, {"ms", 42}}, {42, std::nullopt}},
        {QVariantMap {{"mode", "offline"}, {"error", "dns"}}, {std::nullopt, "dns"}},
        {QVariantMap {{"ms", -1}}, {std::nullopt, "no_reply"}},
        {QVariantMap {{"ms", qint64(7)}}, {7, std::nullopt}},
        {QVariant(), {std::nullopt, "no_reply"}},
    };
    for (const Case &c : cases) {
        runner.answers["tcpConnect"] = c.answer;
        EXPECT_EQ(runTask(probe.tcpConnect(" 10.0.0.1 ", 443, 1500ms)), c.expected) << c.answer.toString().toStdString();
    }
    const QVariantMap sent = runner.calls.last().arguments.toMap();
    EXPECT_EQ(sent.value("host").toString(), "10.0.0.1");
    EXPECT_EQ(sent.value("port").toInt(), 443);
    EXPECT_EQ(sent.value("timeoutMs").toLongLong(), 1500);

    runner.calls.clear();
    // The host is trimmed before it is judged, so "  unknown " counts as the placeholder and "   "
    // as empty; port 0 is refused in the same way.
    for (const auto &[host, port] : QList<std::pair<QString, int>> {{"  unknown ", 443}, {"   ", 443}, {"10.0.0.1", 0}})
        EXPECT_EQ(runTask(probe.tcpConnect(host, port, 1s)).error, "host");
    EXPECT_TRUE(runner.calls.isEmpty()) << "a host the probe cannot reach is answered without a call";
}

TEST(NetProbeChannelTest, TcpConnectFallsBackToItsOwnConnectAndNotesItInTheRunnersLog)
{
    QTemporaryDir dir;
    const QString log = dir.filePath("mirvo_net_probe.log");
    // No answer is scripted for "tcpConnect", so the runner reports it as not implemented, and
    // that is what sends the probe to its own connect.
    ScriptedRunnerEnd runner(NetProbeChannel::kChannelName);
    runner.answers["getDiagLogPath"] = log;
    QTcpServer server;
    // With no port given the system picks a free one, so the test cannot clash with a service
    // already listening.
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    NetProbeChannel probe;

    const TcpConnectProbeResult reached = runTask(probe.tcpConnect("127.0.0.1", server.serverPort(), 2s));
    ASSERT_TRUE(reached.ms.has_value()) << reached.error.value_or("").toStdString();
    // Zero is a valid result, since a loopback connect can take less than a millisecond.
    EXPECT_GE(*reached.ms, 0);
    // Taken before close(), after which serverPort() returns 0; the probe would then answer "host"
    // instead of "refused".
    const quint16 closedPort = server.serverPort();
    server.close();
    EXPECT_EQ(runTask(probe.tcpConnect("127.0.0.1", closedPort, 2s)).error, "refused");

    // Leaves time for the log note to reach the file; the finished probe alone is not taken as
    // proof that it was written.
    runTask([]() -> QCoro::Task<void> { co_await QCoro::sleepFor(50ms); }());
    QFile file(log);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    // One note for the connect that succeeded and one for the refused one: both outcomes are
    // logged.
    EXPECT_EQ(text.count("[app-tcp-fallback] host=127.0.0.1 port="), 2) << text.toStdString();
    file.close();

    // A link planted in the log's place is never written through, nor is a file of another user.
    const QString victim = dir.filePath("victim");
    ASSERT_TRUE(QFile(victim).open(QIODevice::WriteOnly));
    // QFile::link does not replace an existing file, so the real log has to go first.
    ASSERT_TRUE(QFile::remove(log));
    ASSERT_TRUE(QFile::link(victim, log));
    // The answer stays "refused": being unable to log does not change the probe's result.
    EXPECT_EQ(runTask(probe.tcpConnect("127.0.0.1", closedPort, 2s)).error, "refused");
    runTask([]() -> QCoro::Task<void> { co_await QCoro::sleepFor(50ms); }());
    EXPECT_EQ(QFileInfo(victim).size(), 0);
    // Giving a file to another user needs root, so other users skip this part. Root could write to
    // the file regardless of its permissions, so an empty file here shows that the owner itself is
    // checked.
    if (geteuid() == 0) {
        ASSERT_TRUE(QFile::remove(log));
        ASSERT_TRUE(QFile(log).open(QIODevice::WriteOnly));
        ASSERT_EQ(chown(QFile::encodeName(log).constData(), 65534, 65534), 0);
        EXPECT_EQ(runTask(probe.tcpConnect("127.0.0.1", closedPort, 2s)).error, "refused");
        runTask([]() -> QCoro::Task<void> { co_await QCoro::sleepFor(50ms); }());
        EXPECT_EQ(QFileInfo(log).size(), 0);
    }
}

TEST(NetProbeChannelTest, ErrorKeysOfTheAppsOwnConnect)
{
    const QList<std::pair<QString, QString>> cases {
        {"Connection timed out", "timeout"},
        {"connection refused", "refused"},
        {"Failed host lookup: x", "dns"},
        {"No address associated with hostname", "dns"},
        {"Network is unreachable", "unreachable"},
        {"something else", "no_reply"},
    };
    // Different wordings share a key, as the two lookup failures do with "dns", and a text that
    // matches nothing falls back to "no_reply".
    for (const auto &[text, key] : cases)
        EXPECT_EQ(NetProbeChannel::_tcpErrorKey(text), key) << text.toStdString();
}

TEST(NetProbeChannelTest, UplinkAnswersAndTheChangeStream)
{
    ScriptedRunnerEnd runner(NetProbeChannel::kChannelName);
    NetProbeChannel probe;

    // A blank interface name voids the whole uplink, even with a gateway present.
    runner.answers["getPhysicalUplink"] = QVariantMap {{"interface", "   "}, {"gateway", "10.0.0.1"}};
    EXPECT_EQ(runTask(probe.readPhysicalUplink()), std::nullopt);
    // Texts are trimmed and a blank gateway becomes nullopt; 71.9 is cut to 71, not rounded to 72.
    runner.answers["getPhysicalUplink"] = QVariantMap {{"interface", " eth0 "}, {"localAddress", "10.0.0.2"},
        {"gateway", " "}, {"ifIndex", 3}, {"ifType", 71.9}};
    EXPECT_EQ(runTask(probe.readPhysicalUplink()),
        (WindowsPhysicalUplink {"eth0", QString("10.0.0.2"), std::nullopt, 71}));
    runner.answers["getPhysicalUplink"] = QVariantMap {{"interface", "eth0"}, {"ifType", "6"}};
    EXPECT_EQ(runTask(probe.readPhysicalUplink()), std::nullopt) << "an interface type that is no number";

    runner.answers["getUplinkKind"] = "cellular";
    EXPECT_EQ(runTask(probe.readUplinkKind()), UplinkKind::cellular);
    runner.answers["getUplinkKind"] = "ethernet";
    EXPECT_EQ(runTask(probe.readUplinkKind()), UplinkKind::other);

    // Cleared so that the check below proves an empty host list is answered with 0 without asking
    // the runner.
    runner.calls.clear();
    EXPECT_EQ(runTask(probe.addPingBypassHostRoutes({})), 0);
    EXPECT_TRUE(runner.calls.isEmpty());
    EXPECT_EQ(runTask(probe.setProxyBypassHostRoutes({"10.0.0.9"})), 0) << "not implemented counts as nothing set";
    runner.answers["setProxyBypassHostRoutes"] = 1;
    EXPECT_EQ(runTask(probe.setProxyBypassHostRoutes({"10.0.0.9"})), 1);
    EXPECT_EQ(runner.calls.last().arguments.toMap().value("hosts").toStringList(), QStringList {"10.0.0.9"});

    // The runner reports changes once the watch runs.
    runner.answers["startUplinkWatch"] = true;
    QList<std::optional<WindowsPhysicalUplink>> seen;
    // Context object of the connection. It is declared after the list, so it is destroyed first
    // and the lambda cannot run on a dead list.
    QObject listening;
    QObject::connect(&NetProbeChannel::uplinkChanges(), &UplinkChangeStream::changed, &listening,
        [&seen](const std::optional<WindowsPhysicalUplink> &uplink) { seen.append(uplink); });
    EXPECT_TRUE(runTask(probe.startUplinkWatch()));
    // A second channel of the same name on the runner's side, used to call into the app; the
    // scripted end handles the opposite direction.
    MethodChannel runnerCalls(NetProbeChannel::kChannelName, BinaryMessenger::platform());
    // A report without an interface is still delivered, as nullopt, so listeners learn that the
    // uplink is gone.
    runTask(runnerCalls.invokeMethod("uplinkChanged", QVariantMap {}));
    runTask(runnerCalls.invokeMethod("uplinkChanged", QVariantMap {{"interface", "wlan0"}, {"ifType", 71}}));
    ASSERT_EQ(seen.size(), 2);
    EXPECT_EQ(seen[0], std::nullopt);
    EXPECT_EQ(seen[1]->interface, "wlan0");
}

TEST(WindowsShellTest, AutostartInstalledAppsAndTrayActions)
{
    ScriptedRunnerEnd runner(WindowsShell::kChannelName);
    WindowsShell shell(BinaryMessenger::app());

    EXPECT_FALSE(runTask(shell.isAutostartRegistered())) << "a runner without the method";
    runner.answers["autostart.register"] = true;
    // A text that QVariant::toBool() would turn into true, so a plain conversion would not pass
    // the check below.
    runner.answers["autostart.isRegistered"] = "true";
    EXPECT_TRUE(runTask(shell.registerAutostart()));
    EXPECT_FALSE(runTask(shell.isAutostartRegistered())) << "only the boolean true counts";

    runner.answers["listInstalledApps"] = QVariantList {
        QVariantMap {{"name", "zeta"}, {"path", "/usr/bin/zeta"}},
        QVariantMap {{"name", "Alpha"}, {"path", "/usr/bin/alpha"}, {"icon", QByteArray("PNG")}},
        QVariantMap {{"name", "nopath"}},
    };
    // The entry without a path is dropped and the rest come back ordered by name, not in the
    // runner's order.
    const QList<InstalledAppRecord> apps = runTask(shell.listInstalledApps());
    ASSERT_EQ(apps.size(), 2);
    EXPECT_EQ(apps[0], (InstalledAppRecord {QByteArray("PNG"), "Alpha", "/usr/bin/alpha"}));
    EXPECT_EQ(apps[1].name, "zeta");
    EXPECT_THROW(runTask(shell.minimizeWindow()), std::exception) << "window calls pass failures on";

    // Null answers make these two methods succeed with no value; without the keys they would count
    // as not implemented.
    runner.answers["init"] = QVariant();
    runner.answers["updateTray"] = QVariant();
    QStringList actions;
    // The action is taken by value, so the coroutine frame holds its own copy.
    runTask(shell.registerShell([&actions](QString action) -> QCoro::Task<void> {
        actions.append(action);
        co_return;
    }));
    runTask(shell.updateTray({.tunnelRunning = true, .serverList = {"A", "B"}, .currentServerIndex = 1}));
    const QVariantMap tray = runner.calls.last().arguments.toMap();
    EXPECT_EQ(tray.value("tunnelRunning"), true);
    EXPECT_EQ(tray.value("currentServerIndex").toInt(), 1);
    EXPECT_EQ(tray.value("serverList").toStringList(), (QStringList {"A", "B"}));

    // The same contents again (the uptime ticker of a tray that shows no uptime) are not sent;
    // new ones are.
    const auto trayCalls = [&runner] {
        return std::count_if(
            runner.calls.cbegin(), runner.calls.cend(), [](const auto &call) { return call.method == "updateTray"; });
    };
    // Baseline for the two checks that follow: an identical update must leave the count as it is,
    // and one that differs just in uptimeText must raise it by one.
    const auto sent = trayCalls();
    runTask(shell.updateTray({.tunnelRunning = true, .serverList = {"A", "B"}, .currentServerIndex = 1}));
    EXPECT_EQ(trayCalls(), sent);
    runTask(shell.updateTray(
        {.tunnelRunning = true, .uptimeText = "00:00:01", .serverList = {"A", "B"}, .currentServerIndex = 1}));
    EXPECT_EQ(trayCalls(), sent + 1);

    MethodChannel runnerCalls(WindowsShell::kChannelName, BinaryMessenger::platform());
    runTask(runnerCalls.invokeMethod("onTrayAction", "selectServer:1"));
    // A call without an action text must not reach the handler, so the list keeps its single
    // entry, passed on whole as "selectServer:1".
    runTask(runnerCalls.invokeMethod("onTrayAction", QVariant()));
    EXPECT_EQ(actions, QStringList {"selectServer:1"});
}

} // namespace
