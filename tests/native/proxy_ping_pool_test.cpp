// The proxy ping pool against the core library's double: slots, ports and passwords, first-come hand-over
// of freed slots, the discard limit, time-out clamping, cancels, and the private throwaway
// configuration files with the purge of stale ones.
#include "native/xray/ping_gates.h"
#include "native/xray/windows_proxy_ping_pool.h"

#include "native/probe_core_fixture.h"
#include "native/qstring_print.h"
#include "support/run_task.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QTemporaryDir>
#include <QThreadPool>

#include <sys/stat.h>
#include <utime.h>

using namespace mirvo;
using namespace mirvo::test;
using namespace std::chrono_literals;

namespace {

// A server whose outbound needs no lookup: the SOCKS probe configuration dials it directly.
SubscriptionServer server(const QString &host = QStringLiteral("192.0.2.10"))
{
    SubscriptionServer s;
    s.host = host;
    s.port = 443;
    s.raw = QStringLiteral("trojan://secret@%1:443?security=tls&sni=edge.example#edge").arg(host);
    return s;
}

void age(const QString &path, int seconds)
{
    const time_t when = time(nullptr) - seconds;
    utimbuf times {when, when};
    ASSERT_EQ(utime(QFile::encodeName(path).constData(), &times), 0);
}

} // namespace

class ProxyPingPool : public ProbeCoreFixture {
protected:
    QCoro::Task<std::optional<qint64>> measure(WindowsProxyPingPool &pool, IsCancelled cancelled = {},
        std::chrono::milliseconds timeout = 3s, const SubscriptionServer &s = server())
    {
        return pool.measure(std::move(cancelled), std::nullopt, XrayMuxPolicy::fromProfile, timeout,
            QStringLiteral("http://127.0.0.1:9/generate_204"), s);
    }
    QList<Json> pings() const { return m_script->calls("CGoPing"); }
};

TEST_F(ProxyPingPool, SlotsAreClampedAndFreedSlotsGoToWaitersInArrivalOrder)
{
    EXPECT_EQ(WindowsProxyPingPool(0).slotCount(), 1);
    EXPECT_EQ(WindowsProxyPingPool(50).slotCount(), 20);

    m_script->set({{"CGoPing", {{"delayMs", 300}, {"answers", Json::array({{{"success", true}, {"data", 120}}})}}}});
    WindowsProxyPingPool pool(2);
    EXPECT_EQ(pool.sessionId().size(), 8);
    std::vector<QCoro::Task<std::optional<qint64>>> running;
    for (int i = 0; i < 3; ++i)
        running.push_back(measure(pool));
    for (auto &task : running)
        EXPECT_EQ(runTask(std::move(task)), 120);

    const QList<Json> calls = pings();
    ASSERT_EQ(calls.size(), 3);
    // Every probe's inbound has a port and a password of its own, which the core's ping dials with.
    static const QRegularExpression proxyForm(
        QRegularExpression::anchoredPattern(QStringLiteral("socks5://mirvo:([0-9a-f]{32})@127\\.0\\.0\\.1:([0-9]+)")));
    QSet<QString> passwords;
    for (const Json &call : calls) {
        const QString proxy = fromStdString(call["args"]["proxy"]);
        const QRegularExpressionMatch match = proxyForm.match(proxy);
        ASSERT_TRUE(match.hasMatch()) << proxy.toStdString();
        EXPECT_GT(match.captured(2).toInt(), 0);
        passwords.insert(match.captured(1));
    }
    EXPECT_EQ(passwords.size(), 3);
    EXPECT_EQ(calls[0]["args"]["datDir"], toStdString(path("program")));

    // The configuration was private while it existed and is gone now.
    const QString config = fromStdString(calls[0]["args"]["configPath"]);
    EXPECT_TRUE(config.startsWith(folders().localAppData + "/MirvoVPN/ping/ping_" + QString::number(QCoreApplication::applicationPid()) + "_" + pool.sessionId() + "_"))
        << config.toStdString();
    EXPECT_FALSE(QFileInfo::exists(config));
    struct stat info {};
    ASSERT_EQ(stat(QFile::encodeName(_pingConfigDir()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700);
    runTask(pool.stopAll());
}

// Every slot pings at once even where Qt's global pool has fewer threads than the pool has slots
// (a machine with fewer cores, or a global pool busy with other work): each ping waits in the
// core until all ten have come in.
TEST_F(ProxyPingPool, EverySlotPingsAtOnceWhateverTheGlobalThreadPool)
{
    QThreadPool *global = QThreadPool::globalInstance();
    const int globalThreads = global->maxThreadCount();
    global->setMaxThreadCount(2);
    m_script->set({{"CGoPing", {{"gather", 10}, {"answer", {{"success", true}, {"data", 77}}}}}});
    WindowsProxyPingPool pool(10);
    std::vector<QCoro::Task<std::optional<qint64>>> running;
    for (int i = 0; i < 10; ++i)
        running.push_back(measure(pool));
    QList<std::optional<qint64>> results;
    for (auto &task : running)
        results.append(runTask(std::move(task), 60s));
    global->setMaxThreadCount(globalThreads);
    EXPECT_EQ(results, QList<std::optional<qint64>>(10, 77));
    runTask(pool.stopAll());
}

TEST_F(ProxyPingPool, DiscardLimitTimeoutClampAndFailures)
{
    m_script->set({{"CGoPing", {{"answers", Json::array({{{"success", true}, {"data", 9999}},
                                                 {{"success", true}, {"data", 10000}}, {{"success", false}, {"error", "eof"}}})}}}});
    WindowsProxyPingPool pool(1);
    EXPECT_EQ(runTask(measure(pool, {}, 500ms)), 9999);
    EXPECT_EQ(runTask(measure(pool, {}, 45s)), std::nullopt) << "10,000 ms is no answer";
    EXPECT_EQ(runTask(measure(pool)), std::nullopt);
    const QList<Json> calls = pings();
    ASSERT_EQ(calls.size(), 3);
    EXPECT_EQ(calls[0]["args"]["timeout"], 1);
    EXPECT_EQ(calls[1]["args"]["timeout"], 30);

    SubscriptionServer broken = server();
    broken.raw = QStringLiteral("gopher://nothing");
    EXPECT_EQ(runTask(measure(pool, {}, 3s, broken)), std::nullopt);
    EXPECT_EQ(pings().size(), 3) << "no core call for a server without configuration";
    const QString log = readText(windowsXrayLogsDirectory() + "/mirvo_proxy_ping_probe.log");
    EXPECT_TRUE(log.contains(
        QRegularExpression("\\[win-pool\\] pool slot=0 port=[0-9]+ measure exc host=192\\.0\\.2\\.10 err=")))
        << log.toStdString();
    EXPECT_TRUE(log.contains(
        QRegularExpression("\\[win-pool\\] pool slot=0 port=[0-9]+ CGoPing ok ms=9999 host=192\\.0\\.2\\.10")));
    EXPECT_FALSE(log.contains("mirvo:")) << "a probe's password stays out of the log";
}

TEST_F(ProxyPingPool, StopAndCancelEndWaitersAndDropResults)
{
    // Every ping the core gets hangs until the test lets it go: the waiters must end without one.
    QTemporaryDir dir;
    const QString held = dir.filePath(QStringLiteral("ping-held"));
    writeBytes(held, {});
    m_script->set({{"CGoPing", {{"holdWhile", toStdString(held)}, {"answer", {{"success", true}, {"data", 50}}}}}});
    WindowsProxyPingPool pool(1);
    const auto release = qScopeGuard([&] { QFile::remove(held); }); // before the pool waits for its pings
    bool cancelled = false;
    auto holder = measure(pool, [&cancelled] { return cancelled; });
    auto waiter1 = measure(pool);
    auto waiter2 = measure(pool);
    ASSERT_TRUE(waitUntil([&] { return pings().size() == 1; })) << "the holder's ping reached the core";
    runTask(pool.stopAll());
    EXPECT_EQ(runTask(std::move(waiter1)), std::nullopt);
    EXPECT_EQ(runTask(std::move(waiter2)), std::nullopt);
    EXPECT_EQ(pings().size(), 1) << "a waiter reached the core after the stop";
    cancelled = true;
    QFile::remove(held);
    EXPECT_EQ(runTask(std::move(holder)), std::nullopt) << "a ping that ended after the cancel is dropped";
    EXPECT_EQ(pings().size(), 1);
    EXPECT_EQ(runTask(measure(pool)), std::nullopt) << "a stopped pool measures nothing";

    ServerInfoProxyPinger pinger(QStringLiteral("http://127.0.0.1:9/"), 2s, XrayMuxPolicy::off, std::nullopt);
    runTask(pinger.dispose());
    EXPECT_EQ(runTask(pinger.measureOnce(server())), std::nullopt);
    EXPECT_FALSE(pinger.hasPool());
}

TEST_F(ProxyPingPool, StaleFilesOfOtherProcessesArePurged)
{
    const QString dir = _pingConfigDir();
    const QString legacy = _legacyPingConfigDir();
    QDir().mkpath(dir);
    QDir().mkpath(legacy);
    const QString own = QStringLiteral("%1/ping_%2_0a1b2c3d_0.json").arg(dir).arg(QCoreApplication::applicationPid());
    const QStringList files = {dir + "/ping_999_0a1b2c3d_0.json", legacy + "/ping_999_tspu_10870.json",
        dir + "/ping_998_0a1b2c3d_1.json", own, dir + "/other.json"};
    for (const QString &file : files) {
        writeBytes(file, "{}");
        age(file, 7200);
    }
    age(files[2], 1800);
    WindowsProxyPingPool pool(1);
    EXPECT_FALSE(QFileInfo::exists(files[0]));
    EXPECT_FALSE(QFileInfo::exists(files[1]));
    EXPECT_TRUE(QFileInfo::exists(files[2])) << "half an hour old";
    EXPECT_TRUE(QFileInfo::exists(own)) << "this process's own file";
    EXPECT_TRUE(QFileInfo::exists(files[4]));

    // A planted link where the configuration goes is replaced, never written through.
    const QString target = path("elsewhere.txt");
    writeBytes(target, "keep");
    const QString planted = pool.configPath(0);
    ASSERT_TRUE(QFile::link(target, planted));
    m_script->set({{"CGoPing", {{"answer", {{"success", true}, {"data", 5}}}}}});
    EXPECT_EQ(runTask(measure(pool)), 5);
    EXPECT_EQ(readText(target), "keep");
}
