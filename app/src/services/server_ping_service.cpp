/*
 * Measures how long a server takes to answer, either by a TCP connect through the shared prober or
 * by running the system's ping program and reading what it prints. pingBestCandidate spreads
 * directServerPing over a list of addresses in batches and keeps the lowest time. The ICMP calls
 * all end in _icmpPingWindowsProcess, which tries one output parser after the other and falls back
 * to its own stopwatch. Throughout, an empty optional means no answer, whether from a failure, a
 * time-out or a cancellation.
 */
#include "services/server_ping_service.h"

#include "core/await_within.h"
#include "core/process_wait.h"
#include "core/text_util.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QProcess>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <vector>

namespace mirvo {

namespace {

// Limit of one connect; for a host name, the 3000 ms gate below leaves 2000 ms beyond it for the
// look-up.
constexpr std::chrono::milliseconds kTcpProbeTimeout {1000};
// The whole gate of one server named by a host name, the runner's look-up of it included: a name
// that never resolves (its resolver does not answer) fails the row in this time, not in the
// resolver's. An address needs no look-up: the runner's own connect time-out bounds its answer,
// and a busy machine that is slow to give the probe a thread does not make a live server dead.
constexpr std::chrono::milliseconds kTcpGateLimit {3000};

// An address written out in full (a shorthand such as "10.1" is left to the runner's look-up,
// as it reads it).
bool isAddressLiteral(const QString &host)
{
    const QString trimmed = host.trimmed();
    const QHostAddress address(trimmed);
    // The round trip through toString rejects shorthands: "10.1" comes back in four parts and no
    // longer matches. IPv6 is not compared this way, since one address has several valid
    // spellings.
    if (address.protocol() == QAbstractSocket::IPv4Protocol)
        return address.toString() == trimmed;
    return address.protocol() == QAbstractSocket::IPv6Protocol;
}

// Compares the text as it stands, so surrounding blanks must be trimmed by the caller, as icmpPing
// does.
bool isUnknownHost(const QString &host)
{
    return host.isEmpty() || host == QLatin1String("unknown");
}

std::optional<int> groupNumber(const QRegularExpression &pattern, const QString &text)
{
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    bool ok = false;
    const int value = match.captured(1).toInt(&ok);
    // A digit run too large for int fails the conversion and counts as no match.
    return ok ? std::optional<int>(value) : std::nullopt;
}

} // namespace

ServerPingService::ServerPingService(TcpConnectProber &probeChannel) : m_probeChannel(probeChannel) { }

QCoro::Task<std::optional<int>> ServerPingService::directServerPing(QString host, int port, IsCancelled isCancelled)
{
    if (isUnknownHost(host))
        co_return std::nullopt;
    if (isCancelled && isCancelled())
        co_return std::nullopt;
    auto connecting = m_probeChannel.tcpConnectMs(host, port, kTcpProbeTimeout);
    std::optional<int> ms;
    if (isAddressLiteral(host)) {
        ms = co_await std::move(connecting);
    } else {
        auto gated = awaitWithin(std::move(connecting), kTcpGateLimit);
        // The outer optional is empty when the gate's limit passes, the inner one when the connect
        // fails; both collapse into no value.
        ms = (co_await std::move(gated)).value_or(std::nullopt);
    }
    // A cancellation during the connect discards the time even if the server answered.
    if (isCancelled && isCancelled())
        co_return std::nullopt;
    co_return ms && *ms >= 0 ? ms : std::nullopt;
}

QCoro::Task<std::optional<int>> ServerPingService::pingBestCandidate(
    QList<QPair<QString, int>> candidates, IsCancelled isCancelled)
{
    if (candidates.isEmpty())
        co_return std::nullopt;
    // Must be at least 1, or start would never advance. With 10 candidates and a batch of 4, the
    // batches start at 0, 4 and 8, and the last holds 2.
    const int batch = _balancerProbeMaxParallel(candidates.size());
    std::optional<int> best;
    for (qsizetype start = 0; start < candidates.size(); start += batch) {
        // Stopping between batches still returns the best time found so far.
        if (isCancelled && isCancelled())
            break;
        std::vector<QCoro::Task<std::optional<int>>> running;
        for (qsizetype i = start; i < std::min<qsizetype>(start + batch, candidates.size()); ++i) {
            MsProbe probe = [this, host = candidates[i].first, port = candidates[i].second, isCancelled] {
                return directServerPing(host, port, isCancelled);
            };
            // A QCoro task starts running when it is called, so filling the vector first makes the
            // whole batch run side by side; the loop below only collects results.
            running.push_back(minOfParallelProbes(std::move(probe)));
        }
        for (auto &task : running) {
            const std::optional<int> ms = co_await std::move(task);
            // Times of 80, none, 0 and 35 give 35: a 0 is not taken as a measurement, and on a tie
            // the earlier candidate's time stays.
            if (ms && *ms > 0 && (!best || *ms < *best))
                best = ms;
        }
    }
    co_return best;
}

// Calls the probe once. Holding it by value keeps its captured host, port and canceller alive in
// this coroutine until the result is in.
QCoro::Task<std::optional<int>> ServerPingService::minOfParallelProbes(MsProbe probe)
{
    co_return co_await probe();
}

// Returns the first positive time and does not compare further: none, 0, 42 ends with 42 on the
// third attempt. An attempts value of 0 or less still makes one.
QCoro::Task<std::optional<int>> ServerPingService::minOfSequentialProbes(
    IsCancelled isCancelled, MsProbe probe, int attempts)
{
    for (int i = 0; i < std::max(attempts, 1); ++i) {
        if (isCancelled && isCancelled())
            break;
        const std::optional<int> ms = co_await probe();
        if (ms && *ms > 0)
            co_return ms;
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<int>> ServerPingService::icmpPing(
    QString host, IsCancelled isCancelled, std::chrono::milliseconds timeout)
{
    host = trimText(host);
    if (isUnknownHost(host))
        co_return std::nullopt;
    auto pinging = _icmpPingWindowsProcess(host, std::move(isCancelled), timeout);
    co_return co_await std::move(pinging);
}

QCoro::Task<std::optional<int>> ServerPingService::icmpPingAdaptive(QString host, std::chrono::milliseconds timeout)
{
    // Passes an empty canceller, so a caller that wants to stop must do so between pings.
    return icmpPing(std::move(host), {}, timeout);
}

qint64 ServerPingService::_icmpWaitBudgetMs(std::chrono::milliseconds timeout)
{
    // Keeps the wait given to ping within half a second and a minute: 100 becomes 500, 90000
    // becomes 60000.
    return std::clamp<qint64>(timeout.count(), 500, 60000);
}

QStringList ServerPingService::_pingArguments(qint64 waitMs, const QString &host)
{
    // The wait is written in seconds, so 1500 ms becomes "1.500". The "--" ends the options, so a
    // host beginning with "-" cannot be read as one.
    return {QStringLiteral("-n"), QStringLiteral("-c"), QStringLiteral("1"), QStringLiteral("-W"),
        QString::number(double(waitMs) / 1000.0, 'f', 3), QStringLiteral("--"), host};
}

QCoro::Task<std::optional<int>> ServerPingService::_icmpPingWindowsProcess(
    QString host, IsCancelled isCancelled, std::chrono::milliseconds timeout)
{
    try {
        const qint64 wait = _icmpWaitBudgetMs(timeout);
        QElapsedTimer stopwatch;
        stopwatch.start();
        QProcess process;
        // The C locale gives the output the parsers read (and a "." in the wait argument).
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
        process.setProcessEnvironment(env);
        process.setStandardInputFile(QProcess::nullDevice());
        // An argument list, never a command interpreter: the host comes from subscription data.
        process.setProgram(m_pingProgram);
        process.setArguments(_pingArguments(wait, host));
        process.start();
        const bool started = co_await processStarted(process, std::chrono::seconds(5));
        if (!started)
            co_return std::nullopt;
        // The process gets two seconds more than the timeout, so that ping can normally give up by
        // itself and print its result first.
        const bool finished = co_await processFinished(process, timeout + std::chrono::seconds(2));
        if (!finished) {
            process.kill();
            // Waiting for the killed process to end matters because the QProcess destructor would
            // otherwise block the thread until it does.
            co_await processFinished(process, std::chrono::seconds(1));
            co_return std::nullopt;
        }
        // The canceller is not watched while ping runs; it is asked only once the process has
        // ended.
        if (isCancelled && isCancelled())
            co_return std::nullopt;
        // The line break keeps the end of one stream from running into the start of the other and
        // forming a false match.
        const QString output = QString::fromLocal8Bit(process.readAllStandardOutput()) + u'\n'
            + QString::fromLocal8Bit(process.readAllStandardError());
        // A whole number such as "time=12 ms" is read by the first parser. "time=12.3 ms" fails
        // there at the decimal point and is left to the second, which gives 12.
        std::optional<int> ms = _parseWindowsPingOutputMs(output);
        if (!ms)
            ms = _parseLinuxPingOutputMs(output);
        if (ms)
            co_return ms;
        // A time found in the output is returned above whatever the exit code; only without one
        // does a failed exit decide.
        if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
            co_return std::nullopt;
        if (_looksLikeRealPingReply(output))
            co_return int(stopwatch.elapsed());
        co_return std::nullopt;
    } catch (...) {
        co_return std::nullopt;
    }
}

std::optional<int> ServerPingService::_parseWindowsPingOutputMs(const QString &output)
{
    if (output.isEmpty())
        return std::nullopt;
    // No Unicode word rule: "\b" stays the ASCII boundary the patterns were written for.
    const auto ci = QRegularExpression::CaseInsensitiveOption;
    static const QRegularExpression kTime(QStringLiteral(R"((?:time|время)\s*=\s*(\d+)\s*(?:ms|мс|msec|мсек)\b)"), ci);
    static const QRegularExpression kBelowOne(QStringLiteral(R"((?:time|время)\s*<\s*1\s*(?:ms|мс)\b)"), ci);
    static const QRegularExpression kBeforeTtl(QStringLiteral(R"(=\s*(\d{1,5})\s*(?:ms|мс|msec|мсек)\s*TTL\s*=)"), ci);
    static const QRegularExpression kAverage(QStringLiteral(R"((?:Average|Среднее)\s*=\s*(\d+)\s*(?:ms|мс|msec|мсек)\b)"), ci);
    if (const auto ms = groupNumber(kTime, output))
        return ms;
    if (kBelowOne.match(output).hasMatch())
        return 1;
    // Finds the time by its place before "TTL=", so the word in front of the equals sign may be in
    // any language.
    if (const auto ms = groupNumber(kBeforeTtl, output))
        return ms;
    if (const auto ms = groupNumber(kAverage, output); ms && *ms > 0)
        return ms;
    const QString lower = output.toLower();
    // A plain substring test, which needs no word boundary after the unit.
    if (lower.contains(QLatin1String("time<1ms")) || lower.contains(QStringLiteral("время<1мс")))
        return 1;
    return std::nullopt;
}

std::optional<int> ServerPingService::_parseLinuxPingOutputMs(const QString &output)
{
    // "64 bytes from 10.0.0.1: icmp_seq=1 ttl=64 time=0.045 ms"; a reply faster than a
    // millisecond counts as 1, as the Windows program's "time<1ms" does.
    static const QRegularExpression kReply(QStringLiteral(R"(\bttl=\d+\s+time=(\d+(?:\.\d+)?)\s*ms\b)"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = kReply.match(output);
    if (!match.hasMatch())
        return std::nullopt;
    bool ok = false;
    const double ms = match.captured(1).toDouble(&ok);
    if (!ok || !std::isfinite(ms))
        return std::nullopt;
    // 0.045 rounds to 0 and is raised to 1; 12.5 becomes 13.
    return std::max(1, int(std::lround(ms)));
}

bool ServerPingService::_looksLikeRealPingReply(const QString &output)
{
    if (output.isEmpty())
        return false;
    const QString lower = output.toLower();
    static const QStringList kFailures = {QStringLiteral("unreachable"), QStringLiteral("недоступен"),
        QStringLiteral("недостижим"), QStringLiteral("timed out"), QStringLiteral("превышен интервал"),
        QStringLiteral("transmit failed"), QStringLiteral("general failure"), QStringLiteral("could not find host"),
        QStringLiteral("не удалось найти узел")};
    for (const QString &failure : kFailures) {
        if (lower.contains(failure))
            return false;
    }
    static const QStringList kReplies = {QStringLiteral("ttl="), QStringLiteral("ттл="), QStringLiteral("reply from"),
        QStringLiteral("ответ от")};
    return std::any_of(kReplies.begin(), kReplies.end(), [&lower](const QString &r) { return lower.contains(r); });
}

void ServerPingService::interruptSweepWork()
{
    // The list is emptied before the callbacks run, so each runs once, and one registered
    // meanwhile waits for the next call without disturbing this loop.
    const QList<std::function<void()>> callbacks = std::exchange(m_interruptCallbacks, {});
    for (const auto &callback : callbacks) {
        try {
            callback();
        } catch (...) {
            // One failing callback must not keep the others from running.
        }
    }
}

QCoro::Task<void> ServerPingService::invalidateNetProbeAdapterCache()
{
    co_await m_probeChannel.invalidateAdapterCache();
}

} // namespace mirvo
