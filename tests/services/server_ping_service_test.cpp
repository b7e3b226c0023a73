// Direct latency probes: the ping program's output, the way the host reaches it, the candidate
// batches and the short probe series of the server information dialog.
#include "core/wake_signal.h"
#include "native/host_resolver.h"
#include "services/server_host_probe_service.h"
#include "services/server_ping_service.h"

#include "native/qstring_print.h"
#include "support/run_task.h"
#include "support/temp_dir_fixture.h"

#include <QCoroTimer>
#include <QFile>
#include <QMap>

#include <gtest/gtest.h>

using namespace mirvo;
using namespace mirvo::test;
using namespace std::chrono_literals;

namespace {

// Answers connects from a script per host (one value per call, the last repeating) and records
// every call with how many were in flight at once.
class ScriptedProber final : public TcpConnectProber {
public:
    // Scripts are looked up by host alone, so the port has no influence on the answer. A host
    // without a script, or with an empty one, answers null like a failed connect.
    QMap<QString, QList<std::optional<int>>> answers;
    QStringList calls;
    int inFlight = 0;
    int maxInFlight = 0;
    int invalidations = 0;

    // Not a coroutine itself: it hands on the task of connect() and ignores the time-out, so a
    // test's timing depends on the fixed sleep there.
    QCoro::Task<std::optional<int>> tcpConnectMs(QString host, int port, std::chrono::milliseconds) override
    {
        return connect(host, port);
    }
    QCoro::Task<std::optional<int>> connect(QString host, int port)
    {
        calls.append(QStringLiteral("%1:%2").arg(host).arg(port));
        // The count goes up before the sleep and down after it, so connects started together
        // overlap for about 10 ms and the peak shows the batch size. Without the suspension each
        // call would finish before the next began and the peak would stay at 1.
        maxInFlight = std::max(maxInFlight, ++inFlight);
        co_await QCoro::sleepFor(10ms);
        --inFlight;
        // The reference is taken after the sleep. Other connects can insert hosts into the map
        // while this one is suspended, and from here to the return nothing suspends.
        QList<std::optional<int>> &script = answers[host];
        if (script.isEmpty())
            co_return std::nullopt;
        // The last value is left in the list and repeats: a script of 0, 15, 16 answers 0, 15, 16,
        // 16, 16 over five calls.
        co_return script.size() > 1 ? script.takeFirst() : script.first();
    }
    QCoro::Task<void> invalidateAdapterCache() override
    {
        ++invalidations;
        co_return;
    }
};

// A runner whose name look-up never comes back (the host's resolver does not answer) while it
// lives; its end ends the wait, so that nothing is left suspended after the test.
class SilentProber final : public TcpConnectProber {
public:
    QCoro::Task<std::optional<int>> tcpConnectMs(QString, int, std::chrono::milliseconds) override
    {
        // Nothing in this class raises the signal, so the null below is not an answer the service
        // gets while it is waiting.
        co_await m_never.next();
        co_return std::nullopt;
    }
    QCoro::Task<void> invalidateAdapterCache() override { co_return; }

private:
    WakeSignal m_never;
};

// A resolver that counts its calls and gives the same three addresses for whatever name it is
// asked. One address comes twice and the last is IPv6, so a test can see both the removal of
// duplicates and the order of the result.
class NoLookups final : public HostResolver {
public:
    int lookups = 0;
    QCoro::Task<HostLookupResult> lookup(QString) override
    {
        ++lookups;
        co_return HostLookupResult {true, {QHostAddress("192.0.2.7"), QHostAddress("192.0.2.7"), QHostAddress("2001:db8::1")}};
    }
};

// A free coroutine, so that its arguments are copied into the coroutine frame and the shared list
// lives as long as the task. In a coroutine lambda the captures would stay in the closure, which
// can be gone while the task still runs.
QCoro::Task<std::optional<int>> nextTry(std::shared_ptr<QList<std::optional<int>>> remaining, int *tries)
{
    // Counted before the list is looked at, so a try made after the script ran out, which answers
    // null, counts as well.
    ++*tries;
    co_return remaining->isEmpty() ? std::nullopt : remaining->takeFirst();
}

// Copies of the returned probe share one list through the shared pointer, so a value taken through
// one copy is gone for the others. The counter is held as a plain pointer and must outlive the
// probe.
MsProbe scripted(QList<std::optional<int>> values, int *tries)
{
    auto remaining = std::make_shared<QList<std::optional<int>>>(std::move(values));
    return [remaining, tries] { return nextTry(remaining, tries); };
}

} // namespace

TEST(PingOutput, WindowsAndLinuxRepliesAreRead)
{
    struct Case {
        const char *output;
        std::optional<int> ms;
    };
    // The reply time is read whatever the language of the words around it. "<1ms" counts as 1
    // while "time=0ms" stays 0, but an average of 0 in the summary line is taken as no result, and
    // an average of 7 as 7.
    const Case windows[] = {
        {"Reply from 1.2.3.4: bytes=32 time=23ms TTL=117", 23},
        {"Reply from 1.2.3.4: bytes=32 time<1ms TTL=117", 1},
        {"Ответ от 1.2.3.4: число байт=32 время=23мс TTL=117", 23},
        {"Reply from 1.2.3.4: bytes=32 time=0ms TTL=64", 0},
        {"Minimum = 5ms, Maximum = 9ms, Average = 7ms", 7},
        {"Average = 0ms", std::nullopt},
        {"Request timed out.", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case &c : windows)
        EXPECT_EQ(ServerPingService::_parseWindowsPingOutputMs(QString::fromUtf8(c.output)), c.ms) << c.output;

    // Fractions become whole milliseconds: 12.6 gives 13, and 0.045 gives 1 and not 0, since later
    // steps treat 0 as a failure. The rtt summary line is not read, even though it carries numbers
    // in ms.
    const Case linux[] = {
        {"64 bytes from 10.0.0.1: icmp_seq=1 ttl=64 time=12.6 ms", 13},
        {"64 bytes from 10.0.0.1: icmp_seq=1 ttl=64 time=0.045 ms", 1},
        {"From 10.0.0.2 icmp_seq=1 Destination Host Unreachable", std::nullopt},
        {"rtt min/avg/max/mdev = 0.045/0.045/0.045/0.000 ms", std::nullopt},
    };
    for (const Case &c : linux)
        EXPECT_EQ(ServerPingService::_parseLinuxPingOutputMs(QString::fromUtf8(c.output)), c.ms) << c.output;

    EXPECT_TRUE(ServerPingService::_looksLikeRealPingReply("Reply from 1.2.3.4: bytes=32 time=? TTL=117"));
    EXPECT_TRUE(ServerPingService::_looksLikeRealPingReply("64 bytes from 10.0.0.1: icmp_seq=1 ttl=64"));
    // A time-out line rules out the whole output, even when a line with "Reply from" and a TTL
    // follows it.
    EXPECT_FALSE(ServerPingService::_looksLikeRealPingReply("Request timed out.\nReply from 1.2.3.4: TTL=1"));
    EXPECT_FALSE(ServerPingService::_looksLikeRealPingReply("Destination host unreachable"));

    // The budget has a lower and an upper bound: 100 ms is raised to 500 and 90 s is cut to 60000.
    EXPECT_EQ(ServerPingService::_icmpWaitBudgetMs(100ms), 500);
    EXPECT_EQ(ServerPingService::_icmpWaitBudgetMs(90s), 60000);
}

class IcmpProgram : public TempDirFixture {
protected:
    // A stand-in ping program: records its arguments one per line, prints `output` and exits
    // with `exitCode`.
    QString program(const QString &output, int exitCode)
    {
        // The path is the same for every call, so a second program replaces the first, and a
        // service already pointed at it runs the new one.
        const QString script = path("ping.sh");
        QFile file(script);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        // The two-argument arg() fills %1 and %2 in a single pass, so text put in for one is not
        // searched for the other. Both land inside single quotes in the script, so neither the
        // folder nor the output may contain a single quote.
        file.write(QStringLiteral("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '%1'\nprintf '%s\\n' '%2'\nexit %3\n")
                       .arg(path("args.txt"), output)
                       .arg(exitCode)
                       .toUtf8());
        // Closing writes out the buffered text and gives up the write handle; Linux refuses to
        // execute a file that is still open for writing.
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return script;
    }
    // An empty list means that no program has recorded its arguments yet. Empty arguments are lost
    // in the split, so a test cannot see them here.
    QStringList arguments()
    {
        QFile file(path("args.txt"));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts)
                                              : QStringList();
    }
};

TEST_F(IcmpProgram, HostWithShellCharactersIsOneArgumentAndNothingElseRuns)
{
    ScriptedProber prober;
    ServerPingService service(prober);
    service.setPingProgram(program("64 bytes from 10.0.0.1: icmp_seq=1 ttl=64 time=7.4 ms", 0));
    const QString marker = path("pwned");
    // The host starts with a dash, as an option would, and tries a separator, both forms of
    // command substitution and a pipe. If a shell ever read it, the marker file would appear.
    const QString host = QStringLiteral("-x 1.2.3.4; touch %1 $(touch %1) `touch %1` | touch %1").arg(marker);

    // The blanks around the host are there to be trimmed, the printed 7.4 ms rounds to 7, and the
    // limit of 1500 ms must reach the program as "1.500" seconds.
    EXPECT_EQ(runTask(service.icmpPing(" " + host + " ", {}, 1500ms)), 7);
    const QStringList args = arguments();
    ASSERT_FALSE(args.isEmpty());
    EXPECT_EQ(args.last(), host) << "the trimmed host, whole, as the last argument";
    EXPECT_EQ(args[args.size() - 2], "--") << "nothing after the options is read as one";
    EXPECT_EQ(args.mid(0, 5), (QStringList {"-n", "-c", "1", "-W", "1.500"}));
    EXPECT_FALSE(QFile::exists(marker));

    // The program still prints a good reply and exits with 0, so a null here comes from the host
    // being the placeholder word or blank, not from the output.
    EXPECT_EQ(runTask(service.icmpPing("unknown", {}, 1s)), std::nullopt);
    EXPECT_EQ(runTask(service.icmpPing(" ", {}, 1s)), std::nullopt);
}

TEST_F(IcmpProgram, UnparsedReplyCountsOnlyWithExitZeroAndARealReply)
{
    ScriptedProber prober;
    ServerPingService service(prober);
    // The reply has a TTL but no time, so the service falls back on the time it measured itself.
    // That depends on the machine, which is why the check below sets just a lower bound.
    service.setPingProgram(program("Reply from 10.0.0.1: bytes=32 TTL=64", 0));
    const std::optional<int> elapsed = runTask(service.icmpPing("10.0.0.1", {}, 1s));
    ASSERT_TRUE(elapsed);
    EXPECT_GE(*elapsed, 0);
    service.setPingProgram(program("Reply from 10.0.0.1: bytes=32 TTL=64", 1));
    EXPECT_EQ(runTask(service.icmpPing("10.0.0.1", {}, 1s)), std::nullopt);
    service.setPingProgram(program("Request timed out.", 0));
    EXPECT_EQ(runTask(service.icmpPing("10.0.0.1", {}, 1s)), std::nullopt);
    // Here the output is perfectly readable and the exit code is 0, so the null can come from
    // nothing but the cancel callback.
    service.setPingProgram(program("64 bytes from 10.0.0.1: icmp_seq=1 ttl=64 time=3 ms", 0));
    EXPECT_EQ(runTask(service.icmpPing("10.0.0.1", [] { return true; }, 1s)), std::nullopt) << "cancelled";
    service.setPingProgram(path("missing-ping"));
    EXPECT_EQ(runTask(service.icmpPing("10.0.0.1", {}, 1s)), std::nullopt);
}

// A server whose name never resolves fails its TCP gate in the gate's own time: a sweep of many
// such servers ends.
TEST(ServerPing, AGateThatNeverAnswersFailsTheRow)
{
    SilentProber prober;
    ServerPingService service(prober);
    EXPECT_EQ(runTask(service.directServerPing("nowhere.invalid", 443, {}), 20s), std::nullopt);
}

// A runner kept from answering until after the gate's 3 s, as a loaded machine keeps its probe
// waiting for a thread; its connect itself took 7 ms.
class LateProber final : public TcpConnectProber {
public:
    QCoro::Task<std::optional<int>> tcpConnectMs(QString, int, std::chrono::milliseconds) override
    {
        // The delay ends half a second past the gate, and the value is the runner's own
        // measurement. A result of 7 therefore shows that the service passes on the answer and not
        // the time it waited.
        co_await QCoro::sleepFor(3500ms);
        co_return 7;
    }
    QCoro::Task<void> invalidateAdapterCache() override { co_return; }
};

// Only a name's look-up can hang: an address is waited for until the runner answers, whose own
// connect time-out bounds it, and a name still fails at the gate.
TEST(ServerPing, ALateAnswerCountsForAnAddressButNotForAName)
{
    LateProber prober;
    ServerPingService service(prober);
    const struct {
        const char *host;
        std::optional<int> ms;
    } cases[] = {
        {"203.0.113.4", 7},
        {" 2001:db8::4 ", 7},
        {"server.example", std::nullopt},
        {"10.1", std::nullopt}, // a shorthand the runner would look up
    };
    // All at once, so the table costs one runner's delay.
    std::vector<QCoro::Task<std::optional<int>>> running;
    // A QCoro task starts running when it is called, so the four waits overlap before the first
    // result is collected.
    for (const auto &c : cases)
        running.push_back(service.directServerPing(QString::fromLatin1(c.host), 443, {}));
    // Results are matched to the table by index, so both must keep the same order. A task can be
    // moved but not copied, hence the move out of the vector.
    for (std::size_t i = 0; i < running.size(); ++i) {
        SCOPED_TRACE(cases[i].host);
        EXPECT_EQ(runTask(std::move(running[i]), 20s), cases[i].ms);
    }
}

TEST(ServerPing, CandidatesAreProbedInBatchesOfThreeAndTheLowestPositiveWins)
{
    ScriptedProber prober;
    ServerPingService service(prober);
    QList<QPair<QString, int>> seven;
    // h0 to h4 answer 40 to 44, and the two lines after the loop set h5 to 0 and h6 to 12. The
    // batches are h0-h2, h3-h5 and h6 alone, so stopping at the first batch with an answer would
    // give 40 instead of 12.
    for (int i = 0; i < 7; ++i) {
        seven.append({QStringLiteral("h%1").arg(i), 443});
        prober.answers[QStringLiteral("h%1").arg(i)] = {40 + i};
    }
    prober.answers["h5"] = {0};
    prober.answers["h6"] = {12};
    EXPECT_EQ(runTask(service.pingBestCandidate(seven, {})), 12) << "the last batch's answer counts too";
    EXPECT_EQ(prober.calls.size(), 7);
    EXPECT_EQ(prober.maxInFlight, 3);

    prober.calls.clear();
    prober.maxInFlight = 0;
    EXPECT_EQ(runTask(service.pingBestCandidate({{"h0", 443}}, {})), 40);
    EXPECT_EQ(prober.maxInFlight, 1);
    EXPECT_EQ(runTask(service.pingBestCandidate({{"h5", 1}, {"none", 1}}, {})), std::nullopt) << "0 and null never win";
    EXPECT_EQ(runTask(service.pingBestCandidate({}, {})), std::nullopt);

    prober.calls.clear();
    EXPECT_EQ(runTask(service.directServerPing("unknown", 443, {})), std::nullopt);
    EXPECT_EQ(runTask(service.directServerPing("", 443, {})), std::nullopt);
    EXPECT_TRUE(prober.calls.isEmpty()) << "no channel call for a host without address";

    int tries = 0;
    EXPECT_EQ(runTask(ServerPingService::minOfSequentialProbes({}, scripted({std::nullopt}, &tries), 0)), std::nullopt);
    EXPECT_EQ(tries, 1) << "attempts 0 still make one attempt";
    tries = 0;
    // The series ends at the first positive value and does not go on to look for a smaller one: 0
    // and null are passed over, 9 is returned on the third try and the 5 is never asked for.
    EXPECT_EQ(runTask(ServerPingService::minOfSequentialProbes({}, scripted({0, std::nullopt, 9, 5}, &tries), 5)), 9);
    EXPECT_EQ(tries, 3);

    // Each callback appends its digit: 0 becomes 1, then 1 * 10 + 3 = 13. If the second interrupt
    // ran them again the number would be 1313.
    int order = 0;
    service.addInterruptCallback([&order] { order = order * 10 + 1; });
    service.addInterruptCallback([] { throw std::runtime_error("boom"); });
    service.addInterruptCallback([&order] { order = order * 10 + 3; });
    service.interruptSweepWork();
    service.interruptSweepWork();
    EXPECT_EQ(order, 13) << "each callback once, in order, past a failing one";
    runTask(service.invalidateNetProbeAdapterCache());
    EXPECT_EQ(prober.invalidations, 1);
}

TEST(HostProbe, SeriesStopAtTheThirdFailureAndRoundTheMeanHalfAway)
{
    struct Case {
        const char *name;
        QList<std::optional<int>> tries;
        ServerCheckResult result;
        int made;
    };
    // The mean covers the successful tries alone: (20 + 30 + 40 + 10) / 4 = 25, and (10 + 11) / 2
    // = 10.5 becomes 11. A third failure ends the series but does not spoil it: 0, 0, 7, 0 stops
    // after four tries and still succeeds with 7. Without one success the result is a failure.
    const Case cases[] = {
        {"mixed", {20, std::nullopt, 30, 40, 10}, {true, 25}, 5},
        {"three failures", {std::nullopt, std::nullopt, std::nullopt, 50, 50}, ServerCheckResult::failed, 3},
        {"half rounds up", {10, 11, std::nullopt, std::nullopt, std::nullopt}, {true, 11}, 5},
        {"zero is a failure", {0, 0, 7, 0}, {true, 7}, 4},
    };
    for (const Case &c : cases) {
        int tries = 0;
        EXPECT_EQ(runTask(ServerHostProbeService::runSeries(scripted(c.tries, &tries), {})), c.result) << c.name;
        EXPECT_EQ(tries, c.made) << c.name;
    }

    int tries = 0;
    // Cancellation turns true while the second try is being made, so its 90 is dropped. The result
    // is the 30 from before it and not the mean of 60.
    auto cancelAfterSecond = [&tries] { return tries >= 2; };
    EXPECT_EQ(runTask(ServerHostProbeService::runSeries(scripted({30, 90, 90}, &tries), cancelAfterSecond)),
        (ServerCheckResult {true, 30}));
    EXPECT_EQ(tries, 2);
}

TEST(HostProbe, TcpSeriesAndLookups)
{
    ScriptedProber prober;
    NoLookups resolver;
    ServerHostProbeService service(prober, resolver);
    // Over a series of five the script gives 0, 15, 16, 16, 16. The zero is dropped and 63 / 4 =
    // 15.75 rounds to 16.
    prober.answers["srv"] = {0, 15, 16};
    EXPECT_EQ(runTask(service.checkTcp("srv", {}, 22, 1s)), (ServerCheckResult {true, 16}));
    EXPECT_EQ(prober.calls.first(), "srv:22");

    EXPECT_EQ(runTask(service.resolveIps("1.2.3.4", 1s)), QStringList {"1.2.3.4"});
    EXPECT_EQ(runTask(service.resolveIps(" unknown ", 1s)), QStringList {});
    // Neither the address literal nor the placeholder word reached the resolver; the name in the
    // next check is the first to do so.
    EXPECT_EQ(resolver.lookups, 0);
    EXPECT_EQ(runTask(service.resolveIps("srv.example", 1s)), (QStringList {"192.0.2.7", "2001:db8::1"}));
    EXPECT_TRUE(ServerHostProbeService::isIpLiteral("2001:db8::1"));
    EXPECT_FALSE(ServerHostProbeService::isIpLiteral("srv.example"));
}
