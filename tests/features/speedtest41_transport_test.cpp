// The HTTP speed-test transport against the loopback speed-test service: request numbers, one
// connection per stream, retries on refusing answers, WebSocket uploads and closeAll.
#include "features/v41/speedtest41_controller/http_speedtest41_transport.h"

#include "native/qstring_print.h"
#include "support/run_task.h"
#include "support/speedtest_fixture_server.h"
#include "support/temp_dir_fixture.h"

#include <QElapsedTimer>
#include <QSet>

#include <gtest/gtest.h>

using namespace mirvo;
using namespace mirvo::test;
using namespace std::chrono_literals;

namespace {

// Runs a phase in the background and records what its callbacks heard.
struct Phase {
    // The counters and the outcome are shared, not plain members, because the callbacks and a task
    // left running may still use them after the Phase itself is gone.
    std::shared_ptr<qint64> bytes = std::make_shared<qint64>(0);
    std::shared_ptr<QList<int>> statuses = std::make_shared<QList<int>>();
    std::shared_ptr<TaskOutcome<void>> outcome = std::make_shared<TaskOutcome<void>>();
    QCoro::Task<void> running;

    // Starts the run at once. The callbacks capture the shared pointers by value and not this, so
    // a late call writes to memory that still exists. Bytes are summed into one total over all
    // streams, and statuses are kept in the order they were heard.
    Phase(HttpSpeedtest41Transport &transport, const Speedtest41Source &source, Speedtest41Dir dir, int streams)
    {
        auto counted = bytes;
        auto heard = statuses;
        running = settleInto(transport.run(source, dir, streams, 5s, [counted](qint64 n) { *counted += n; },
                                 [heard](int status) { heard->append(status); }),
            outcome);
    }

    // A failed ASSERT leaves the test body while the run may still be going. The unfinished task
    // is then handed on, because destroying it here would tear down a coroutine that is still
    // waiting.
    ~Phase()
    {
        if (!done())
            detail::parkAbandonedTask(std::move(running));
    }

    bool done() const { return outcome->done; }
};

class Speedtest41TransportTest : public TempDirFixture {
protected:
    // Declared before the transport and so destroyed after it: the transport goes away while the
    // server it talks to is still there.
    SpeedtestFixtureServer server;
    HttpSpeedtest41Transport transport;

    // Returns a new value on each call, so a test can change its copy without touching another's.
    // No socket addresses are set, so uploads go to upUrl unless a test replaces it. The {r}
    // markers let the server's log show each request's number.
    Speedtest41Source source()
    {
        return Speedtest41Source {
            .host = server.host(),
            .label = QStringLiteral("Fixture"),
            .ipUrl = server.url("/cdn-cgi/trace"),
            .pingUrl = server.url("/__down?bytes=0&r={r}"),
            .downUrl = server.url("/__down?bytes=200000&r={r}"),
            .upUrl = server.url("/__up?r={r}"),
        };
    }

    // The streams in these tests start again after each answer, so a run is ended by closeAll.
    // Waiting for it to settle matters too: only then are the counters final and may the next
    // phase change the server's behaviour.
    void endPhase(const Phase &phase)
    {
        transport.closeAll();
        EXPECT_TRUE(waitUntil([&] { return phase.done(); }, 30s)) << "run completes after closeAll";
    }
};

} // namespace

TEST_F(Speedtest41TransportTest, RequestNumbersCountEveryKindOfRequest)
{
    // The ping takes request number 1, so the download that follows has to begin at 2: the
    // transport keeps one count for both kinds.
    const std::optional<qint64> ping = runTask(transport.pingMs(source(), 10s));
    ASSERT_TRUE(ping.has_value());
    EXPECT_GE(*ping, 0);
    Phase phase(transport, source(), Speedtest41Dir::download, 1);
    ASSERT_TRUE(waitUntil([&] { return *phase.bytes > 0; }, 30s));
    endPhase(phase);
    const QList<SpeedtestFixtureRequest> requests = server.requests("/__down");
    ASSERT_GE(requests.size(), 2);
    EXPECT_EQ(requests[0].line, "GET /__down?bytes=0&r=1 HTTP/1.1");
    EXPECT_EQ(requests[1].line, "GET /__down?bytes=200000&r=2 HTTP/1.1");
    // A single stream sends its requests one after another, so position and number keep step:
    // index 1 carries r=2, index 2 carries r=3.
    for (qsizetype i = 1; i < requests.size(); ++i)
        EXPECT_EQ(requests[i].query.queryItemValue("r").toInt(), i + 1) << "a finished body is followed by the next request";
}

TEST_F(Speedtest41TransportTest, SixStreamsShareFourUrlsEachOnItsOwnConnection)
{
    Speedtest41Source probes = source();
    // Once downUrls is filled it is used in place of the single downUrl, which still points at
    // /__down and is not expected in the log.
    for (int i = 1; i <= 4; ++i)
        probes.downUrls.append(server.url(QStringLiteral("/probes/p%1/50mb?r={r}").arg(i)));
    SpeedtestFixtureBehaviour slow;
    // Limited to 65536 bytes a second so that the bodies last longer and the six streams overlap.
    slow.downloadRate = 64 * 1024;
    server.setBehaviour(slow);
    Phase phase(transport, probes, Speedtest41Dir::download, 6);
    ASSERT_TRUE(waitUntil([&] { return server.requests().size() >= 6; }, 30s));
    ASSERT_TRUE(waitUntil([&] { return *phase.bytes > 0; }, 30s));
    endPhase(phase);

    // Keyed by request number, because requests on separate connections may reach the server in
    // another order than they were numbered. Stream i takes address i modulo 4 and, at the start,
    // number i + 1: stream 4 gets 4 mod 4 = 0, so p1 with number 5, and stream 5 gets p2 with
    // number 6.
    QHash<int, QString> pathOfNumber;
    QSet<int> connections;
    for (const SpeedtestFixtureRequest &request : server.requests()) {
        pathOfNumber.insert(request.query.queryItemValue("r").toInt(), request.path);
        connections.insert(request.connection);
    }
    EXPECT_EQ(pathOfNumber.value(1), "/probes/p1/50mb") << "stream 0";
    EXPECT_EQ(pathOfNumber.value(5), "/probes/p1/50mb") << "stream 4";
    EXPECT_EQ(pathOfNumber.value(2), "/probes/p2/50mb") << "stream 1";
    EXPECT_EQ(pathOfNumber.value(6), "/probes/p2/50mb") << "stream 5";
    EXPECT_EQ(pathOfNumber.value(4), "/probes/p4/50mb");
    EXPECT_EQ(connections.size(), 6) << "each stream owns a connection";
}

TEST_F(Speedtest41TransportTest, ARefusedDownloadIsReportedAndTriedAgainUntilCloseAll)
{
    SpeedtestFixtureBehaviour refusing;
    refusing.downloadStatus = 404;
    server.setBehaviour(refusing);
    Phase phase(transport, source(), Speedtest41Dir::download, 1);
    // There is only one stream, so a third status can come only from a retry.
    ASSERT_TRUE(waitUntil([&] { return phase.statuses->size() >= 3; }, 30s));
    endPhase(phase);
    // The body of a refused answer must not count as downloaded data, or an error page would show
    // up as speed.
    EXPECT_EQ(*phase.bytes, 0);
    EXPECT_EQ(QSet<int>(phase.statuses->begin(), phase.statuses->end()), QSet<int> {404});
    const qsizetype heard = phase.statuses->size();
    // Half a second of event loop gives a retry that was already scheduled the time to fire, so an
    // unchanged count means it was really cancelled.
    spinEventLoop(500ms);
    EXPECT_EQ(phase.statuses->size(), heard) << "nothing after closeAll";
}

TEST_F(Speedtest41TransportTest, UploadsAreSentAgainAfterEveryAnswer)
{
    Phase accepted(transport, source(), Speedtest41Dir::upload, 1);
    // A stream sends its second body only after the first was answered, so by now at least one
    // whole body has been sent and counted.
    ASSERT_TRUE(waitUntil([&] { return server.requests("/__up").size() >= 2; }, 60s));
    endPhase(accepted);
    EXPECT_TRUE(accepted.statuses->isEmpty());
    EXPECT_GE(*accepted.bytes, HttpSpeedtest41Transport::kUploadBodyBytes);
    // closeAll may cut off the second body at any point, yet the total stays a multiple of the
    // block size because bytes are reported in whole blocks.
    EXPECT_EQ(*accepted.bytes % HttpSpeedtest41Transport::kBlockBytes, 0);
    EXPECT_GE(server.uploadedBytes(), HttpSpeedtest41Transport::kUploadBodyBytes);

    SpeedtestFixtureBehaviour tooLarge;
    tooLarge.uploadStatus = 413;
    server.setBehaviour(tooLarge);
    // The log still holds the accepted uploads. Without clearing it, the request count at the end
    // would pass even if the refused phase had sent nothing.
    server.clearRequests();
    Phase refused(transport, source(), Speedtest41Dir::upload, 1);
    ASSERT_TRUE(waitUntil([&] { return refused.statuses->size() >= 2; }, 60s));
    endPhase(refused);
    EXPECT_EQ(refused.statuses->first(), 413);
    EXPECT_GE(server.requests("/__up").size(), 2);
}

TEST_F(Speedtest41TransportTest, WebSocketUploadsCountTheServersReceipts)
{
    Speedtest41Source yandex = source();
    // With the plain address removed, the sockets are the only way to upload. Both streams share
    // the single socket address given below.
    yandex.upUrl.reset();
    yandex.upWsUrls = {QStringLiteral("wss://%1/upload-ws?mid=m1&type=upload&duration=10").arg(server.host())};
    Phase phase(transport, yandex, Speedtest41Dir::upload, 2);
    ASSERT_TRUE(waitUntil([&] { return *phase.bytes >= 4 * HttpSpeedtest41Transport::kBlockBytes; }, 30s));
    endPhase(phase);
    EXPECT_TRUE(phase.statuses->isEmpty());
    // Exactly two requests for two streams: each keeps its socket open and sends on, unlike the
    // plain uploads, which make a new request per body.
    EXPECT_EQ(server.requests("/upload-ws").size(), 2);

    SpeedtestFixtureBehaviour refusing;
    refusing.refuseSockets = true;
    server.setBehaviour(refusing);
    Phase refused(transport, yandex, Speedtest41Dir::upload, 1);
    ASSERT_TRUE(waitUntil([&] { return refused.done(); }, 30s)) << "a refused socket ends its stream";
    // The phase has to end by itself, as closeAll has not been called yet. A refused socket is
    // reported as a negative number, which sets it apart from the positive 404 and 413 of plain
    // requests.
    EXPECT_EQ(*refused.statuses, QList<int> {-403});

    // closeAll follows with no event loop turn in between. The server still refuses sockets, so
    // without the cancellation a -403 would be heard here as well.
    Phase cancelled(transport, yandex, Speedtest41Dir::upload, 1);
    transport.closeAll();
    ASSERT_TRUE(waitUntil([&] { return cancelled.done(); }, 30s));
    spinEventLoop(200ms);
    EXPECT_TRUE(cancelled.statuses->isEmpty()) << "closeAll came first";
}

TEST_F(Speedtest41TransportTest, AnUploadWithNowhereToGoCompletesAtOnce)
{
    Speedtest41Source none = source();
    // source() gives no socket addresses, so removing upUrl leaves no target. The run has to
    // return without starting any of the four streams, calling a callback or sending a request.
    none.upUrl.reset();
    bool called = false;
    runTask(transport.run(none, Speedtest41Dir::upload, 4, 5s, [&](qint64) { called = true; }, [&](int) { called = true; }));
    EXPECT_FALSE(called);
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(Speedtest41TransportTest, NoByteAfterCloseAll)
{
    SpeedtestFixtureBehaviour slow;
    slow.downloadRate = 256 * 1024;
    server.setBehaviour(slow);
    Phase phase(transport, source(), Speedtest41Dir::download, 2);
    ASSERT_TRUE(waitUntil([&] { return *phase.bytes > 0; }, 30s));
    transport.closeAll();
    // Read straight after closeAll, before the event loop runs again, so any block delivered later
    // shows up as a difference.
    const qint64 counted = *phase.bytes;
    ASSERT_TRUE(waitUntil([&] { return phase.done(); }, 30s));
    spinEventLoop(300ms);
    EXPECT_EQ(*phase.bytes, counted);
}

TEST_F(Speedtest41TransportTest, TextsPingsAndEchoes)
{
    server.setAnswer("/text", 200, "привет");
    server.setAnswer("/broken", 200, "ok \xff\xfe");
    server.setAnswer("/gone", 404, "no");
    EXPECT_EQ(runTask(transport.getText(server.url("/text"), 10s)), "привет");
    EXPECT_EQ(runTask(transport.getText(server.url("/broken"), 10s)), std::nullopt) << "malformed UTF-8";
    EXPECT_EQ(runTask(transport.getText(server.url("/gone"), 10s)), std::nullopt);

    // The built-in sources take their hosts from settings when they are built, so this has to come
    // before they are created. Each of the three has its own echo format, and all must arrive at
    // the same address.
    server.pointSourcesHere();
    EXPECT_EQ(runTask(transport.exitIp(speedtest41CloudflareSource(), 10s)), "203.0.113.7");
    EXPECT_EQ(runTask(transport.exitIp(speedtest41LibrespeedSource(), 10s)), "203.0.113.7");
    EXPECT_EQ(runTask(transport.exitIp(speedtest41CoreSource(Speedtest41SourceKind::yandex), 10s)), "203.0.113.7");

    // Follows the whole path of the probe list against the server: fetch the text, parse it into a
    // source, then ping the address found in it.
    const std::optional<QString> list = runTask(transport.getText(QUrl(speedtest41YandexProbesUrl(1)), 10s));
    ASSERT_TRUE(list.has_value());
    const std::optional<Speedtest41Source> yandex = speedtest41ParseYandexProbes(*list);
    ASSERT_TRUE(yandex.has_value());
    EXPECT_EQ(yandex->downUrls.size(), 2);
    EXPECT_EQ(yandex->upWsUrls.size(), 2);
    EXPECT_TRUE(runTask(transport.pingMs(*yandex, 10s)).has_value());

    // Kept for last because it replaces the answer for /__down, the path that the fixture's own
    // source pings.
    server.setAnswer("/__down", 204, {});
    EXPECT_EQ(runTask(transport.pingMs(source(), 10s)), std::nullopt) << "a 204 is no ping";
}

TEST_F(Speedtest41TransportTest, AnAnswerPastTheBoundIsNothing)
{
    // The two bodies differ by one byte on either side of the limit. The longer one gives nothing
    // at all and is not cut to size. With one-byte letters the text length equals the byte count,
    // so the same constant can be compared.
    server.setAnswer("/bound", 200, QByteArray(HttpSpeedtest41Transport::kMaxAnswerBytes, 'a'));
    server.setAnswer("/past", 200, QByteArray(HttpSpeedtest41Transport::kMaxAnswerBytes + 1, 'a'));
    EXPECT_EQ(runTask(transport.getText(server.url("/bound"), 60s)).value_or(QString()).size(),
        HttpSpeedtest41Transport::kMaxAnswerBytes);
    EXPECT_EQ(runTask(transport.getText(server.url("/past"), 60s)), std::nullopt);
}

TEST_F(Speedtest41TransportTest, ABodyThatNeverEndsIsDroppedAtTheBoundNotAtTheLimit)
{
    // A timeout would give the same empty answer as the size limit, so the clock is what tells
    // them apart. runTask waits 30 seconds longer than the transport, which leaves the transport
    // time to end first.
    constexpr auto limit = 120s;
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(runTask(transport.getText(server.url("/__endless"), limit), limit + 30s), std::nullopt);
    EXPECT_LT(clock.elapsed(), std::chrono::milliseconds(limit).count()) << "the wait ran to its limit";
    clock.restart();
    Speedtest41Source endless = source();
    // A ping reads its body as well and therefore needs the same limit.
    endless.pingUrl = server.url("/__endless");
    EXPECT_EQ(runTask(transport.pingMs(endless, limit), limit + 30s), std::nullopt);
    EXPECT_LT(clock.elapsed(), std::chrono::milliseconds(limit).count()) << "the wait ran to its limit";
}

TEST_F(Speedtest41TransportTest, ATextThatArrivesAfterCloseAllIsNothing)
{
    SpeedtestFixtureBehaviour slow;
    // 5000 bytes at 20000 a second take about a quarter of a second, which leaves time to call
    // closeAll between the request's arrival and the end of the body.
    slow.downloadRate = 20000;
    server.setBehaviour(slow);
    auto outcome = std::make_shared<TaskOutcome<std::optional<QString>>>();
    auto fetching = settleInto(transport.getText(server.url("/__down?bytes=5000&r=0"), 30s), outcome);
    ASSERT_TRUE(waitUntil([&] { return !server.requests().isEmpty(); }, 30s));
    transport.closeAll();
    ASSERT_TRUE(waitUntil([&] { return outcome->done; }, 30s));
    ASSERT_FALSE(outcome->error);
    // The outer optional says that the task finished with a value, the inner one is that value.
    // Being closed is thus an ordinary empty answer and not an error.
    ASSERT_TRUE(outcome->value.has_value());
    EXPECT_FALSE(outcome->value->has_value());
}
